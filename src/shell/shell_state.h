// Shared state of the shell's pieces (window, bridge, events, drops,
// dialogs). Internal to src/shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "json/value.h"
#include "platform/file_server.h"
#include "runtime/worker_pool.h"
#include "shell/shell.h"

namespace zorvane::shell {

// Runs `fn` on the GTK main thread later; callable from any thread.
void post_to_main(std::function<void()> fn);

// JSON text of a string value.
std::string json_quote(std::string_view text);
// JSON text of a list of strings.
std::string json_string_list(const std::vector<std::string>& items);

// Queues events from any thread and hands them to the page in order on the
// main thread.
class WindowEvents final : public handles::EventSink {
 public:
  explicit WindowEvents(Shell::State& state) : state_(state) {}
  void emit(std::string_view name, std::string payload_json) override;
  // Hands the waiting events to the page when it can take them. Main thread.
  void flush();

 private:
  Shell::State& state_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> queue_;
};

// Admits files into the shell's scope.
class ScopeAdmission final : public handles::FileAdmission {
 public:
  explicit ScopeAdmission(platform::FileScope& scope) : scope_(scope) {}
  void allow_files(std::span<const std::filesystem::path> files) override {
    for (const auto& file : files) scope_.allow_file(file);
  }

 private:
  platform::FileScope& scope_;
};

struct DragState {
  bool inside = false;  // between the first motion and leave/drop
  bool data_requested = false;
  bool dropping = false;
  std::vector<std::string> paths;
  double x = 0, y = 0;  // physical pixels
  guint leave_timer = 0;
};

struct Shell::State {
  State(const config::AppContext& c, handles::CommandHandler& h, platform::FileScope& s,
        ShellOptions o)
      : context(c), handler(h), scope(s), options(o), admission(s), events(*this) {}

  const config::AppContext& context;
  handles::CommandHandler& handler;
  platform::FileScope& scope;
  ShellOptions options;
  std::unique_ptr<platform::LocalFileServer> files;
  std::string csp;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  ScopeAdmission admission;
  WindowEvents events;
  DragState drag;
  bool page_ready = false;  // a document of the app is committed
  // Runs the commands of the page, so that none runs on the GTK thread.
  std::unique_ptr<runtime::WorkerPool> workers = runtime::make_blocking_pool();

  // Runs a script in the page; no result.
  void run_script(const std::string& script);
};

void install_bridge(Shell::State& state);
void install_file_drop(Shell::State& state);
void emit_drop_event(Shell::State& state, std::string_view name);

using DialogReply = std::function<void(Result<std::string>)>;
// Opens the native open or save dialog for the options in `args` (a JSON
// object of the page) and answers the chosen path(s) as JSON, or null.
void run_file_dialog(Shell::State& state, bool save, const json::Value* args, DialogReply reply);

}  // namespace zorvane::shell
