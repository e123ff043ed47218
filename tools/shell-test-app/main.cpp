// The real shell with a command handler made for tests:
//   echo          answers its arguments
//   fail          fails with a fixed text
//   emit          emits "test-event" with its arguments as the payload
//   raw_size      answers the length of the raw body (-1 without one)
//   slow          answers after 300 ms, from its worker thread
//   drop          delivers a native drop of {"path": ...} at (10, 20)
//   anything else fails with "Command {} not found"
// ZORVANE_TEST_SCOPE: folders the page may load files from, ":"-separated.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <glib.h>

#include "config/app_context.h"
#include "platform/embedded_assets.h"
#include "shell/desktop_app.h"
#include "shell/shell.h"

namespace {

std::string string_field(const std::string& json, const std::string& key) {
  auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  at += key.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

class TestCommands final : public zorvane::handles::CommandHandler {
 public:
  zorvane::shell::Shell* shell = nullptr;

  void handle(zorvane::handles::CommandRequest r, zorvane::handles::CommandReply reply) override {
    if (r.name == "echo") return reply(r.args_json);
    if (r.name == "fail")
      return reply(zorvane::fail("The test command failed: \"quoted\" ünïcode"));
    if (r.name == "emit") {
      shell->events().emit("test-event", r.args_json);
      return reply(std::string("null"));
    }
    if (r.name == "raw_size")
      return reply(std::to_string(r.raw_body ? static_cast<long>(r.raw_body->size()) : -1L));
    if (r.name == "slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return reply(std::string("\"slow done\""));
    }
    if (r.name == "drop") {
      auto path = string_field(r.args_json, "path");
      reply(std::string("null"));
      auto* s = shell;
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* job = static_cast<std::pair<zorvane::shell::Shell*, std::string>*>(data);
            job->first->deliver_file_drop({job->second}, 10, 20);
            return G_SOURCE_REMOVE;
          },
          new std::pair<zorvane::shell::Shell*, std::string>(s, path),
          [](gpointer data) {
            delete static_cast<std::pair<zorvane::shell::Shell*, std::string>*>(data);
          });
      return;
    }
    reply(zorvane::fail(fmt::format("Command {} not found", r.name)));
  }
};

}  // namespace

int main(int argc, char** argv) {
  TestCommands commands;
  zorvane::shell::DesktopApp app;
  app.handler = &commands;
  app.make_context = [] {
    return zorvane::config::generated_context(zorvane::platform::embedded_asset_table());
  };
  app.setup = [&commands](zorvane::shell::Shell& shell, zorvane::platform::FileScope& scope) {
    commands.shell = &shell;
    // Sent before the page exists; the page must still get it.
    shell.events().emit("test-started", "{}");
    std::vector<std::filesystem::path> folders;
    if (const char* list = std::getenv("ZORVANE_TEST_SCOPE")) {
      std::stringstream in(list);
      for (std::string item; std::getline(in, item, ':');)
        if (!item.empty()) folders.emplace_back(item);
    }
    scope.set_folders(std::move(folders));
  };
  return zorvane::shell::run_desktop_app(argc, argv, std::move(app));
}
