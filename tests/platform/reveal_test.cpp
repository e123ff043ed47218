/*
 * Checks that reveal_in_file_manager refuses a missing path and sends existing ones over the
 * session bus. A fake file manager runs its own GLib loop on a second thread, takes the name
 * org.freedesktop.FileManager1 and writes down the calls it gets. Its constructor waits until that
 * thread knows whether it got the name, so the test can skip itself when there is no bus or the
 * name is taken. The recorded calls pass between the two threads under mutex_.
 */
#include "platform/reveal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace zorvane::platform {
namespace {

// A file manager on the session bus that records what it was asked.
class FakeFileManager {
 public:
  // Returns only once run() has set the state to 1 or 2, so owned() has its final answer from then
  // on.
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return state_ != 0; });
  }
  // Without the name the loop never runs and run() ends by itself, so the join is enough. With it,
  // the join would wait for ever if no quit were sent first.
  ~FakeFileManager() {
    if (owned()) {
      // Through the loop's own context, so a quit sent before the loop runs
      // is not lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(quit, context_);
      // The context keeps its own reference after the attach, so this one can go.
      g_source_unref(quit);
    }
    thread_.join();
  }
  bool owned() const { return state_ == 1; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void run() {
    GMainContext* context = context_ = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread default when the object is
    // registered, so this has to come before the registration below.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
        "direction='in'/></method>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' "
        "direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      static const GDBusInterfaceVTable vtable{
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeFileManager*>(data);
            GVariantIter* iter;
            const gchar* uri;
            const gchar* startup;
            // The & borrows the string from params, while the iterator is a new one that has to be
            // freed after the loop.
            g_variant_get(params, "(as&s)", &iter, &startup);
            std::lock_guard lock(self->mutex_);
            while (g_variant_iter_next(iter, "&s", &uri))
              self->calls_.push_back(std::string(method) + " " + uri);
            g_variant_iter_free(iter);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      // Registered before the name is requested, so a call that comes as soon as the name is owned
      // already finds the object.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      // Stays 0 when the request fails, which then counts as not owning the name.
      guint32 code = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
      }
      // The bus answers 1 to the primary owner. As queueing is refused, a name already taken gives
      // 3, which becomes state 2.
      set_state(code == 1 ? 1 : 2);
      if (code == 1) g_main_loop_run(loop_);
      g_object_unref(bus);
    } else {
      set_state(2);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  void set_state(int s) {
    std::lock_guard lock(mutex_);
    state_ = s;
    ready_.notify_all();
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GMainContext* context_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  int state_ = 0;  // 1 owns the name, 2 could not
  std::vector<std::string> calls_;
};

// One test, so that a single process owns the file manager's bus name.
TEST(Reveal, ShowsExistingPathsOnlyThroughTheFileManager) {
  FakeFileManager manager;
  if (!manager.owned()) GTEST_SKIP() << "needs a session bus (scripts/run-tests.sh gives one)";
  zorvane::testing::TempDir dir;
  auto missing = reveal_in_file_manager(dir.path() / "gone.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_TRUE(manager.calls().empty());

  auto file = dir.path() / "clip one.mp4";
  std::ofstream(file) << "x";
  ASSERT_TRUE(reveal_in_file_manager(file));
  ASSERT_TRUE(reveal_in_file_manager(dir.path()));
  auto uri = "file://" + dir.path().string();
  // The file goes out as ShowItems with its space written as %20, the folder as ShowFolders, in
  // the order of the two requests above.
  EXPECT_EQ(manager.calls(), (std::vector<std::string>{"ShowItems " + uri + "/clip%20one.mp4",
                                                       "ShowFolders " + uri}));
}

}  // namespace
}  // namespace zorvane::platform
