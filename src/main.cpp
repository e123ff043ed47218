// Zorvane AI Studio: the desktop program.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/backend.h"
#include "base/exception_text.h"
#include "config/app_context.h"
#include "handles/pending_commands.h"
#include "platform/embedded_assets.h"
#include "platform/faulty_file_ops.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "shell/desktop_app.h"
#include "updater/update_package.h"

namespace {

using namespace zorvane;

// What the back end is given: the shell's event sink and file admission,
// which exist once the window does.
class LateEvents final : public handles::EventSink {
 public:
  std::atomic<handles::EventSink*> target{nullptr};
  void emit(std::string_view name, std::string payload_json) override {
    if (auto* t = target.load()) t->emit(name, std::move(payload_json));
  }
};

class LateFiles final : public handles::FileAdmission {
 public:
  std::atomic<handles::FileAdmission*> target{nullptr};
  void allow_files(std::span<const std::filesystem::path> files) override {
    if (auto* t = target.load()) t->allow_files(files);
  }
};

constexpr std::string_view kUsage =
    "Usage: zorvane-ai-studio [OPTION]\n"
    "Local AI video and image studio: opens the Zorvane AI Studio window.\n"
    "\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "      --automation  let WebKitWebDriver drive the window (for tests)\n"
    "\n"
    "Start it from a desktop session. Settings and history stay in\n"
    "~/.local/share/zorvane-ai-studio; models go to ~/.pellum/models unless\n"
    "another models folder is chosen in the program.\n";

// Answers the options that need no window, before anything else starts (a
// running instance would otherwise take the start over). Gives the exit
// status when the program ends here; nothing when the window opens.
std::optional<int> answer_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("Zorvane AI Studio %s\n", ZORVANE_APP_VERSION);
      return 0;
    }
    if (arg != "--automation") {
      std::fprintf(stderr, "zorvane-ai-studio: unknown option '%s'\n", argv[i]);
      std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = answer_options(argc, argv)) return *status;
  // Commands, the back end's pools and the file server run on many short
  // threads; an allocation arena each would keep their pages after they
  // end, for little gain at this program's allocation rate.
  mallopt(M_ARENA_MAX, 2);
  auto events = std::make_shared<LateEvents>();
  auto files = std::make_shared<LateFiles>();
  handles::PendingCommands commands;
  std::unique_ptr<app::Backend> backend;
  std::thread building;

  shell::DesktopApp app;
  app.handler = &commands;
  app.make_context = [] {
    // Lets tests see how the program ends when the context cannot be built.
    if (const char* f = std::getenv("ZORVANE_TEST_FAIL_CONTEXT"); f && *f)
      throw std::runtime_error("context creation failed on request");
    return config::generated_context(platform::embedded_asset_table());
  };
  app.setup = [&](shell::Shell& shell, platform::FileScope& scope) {
    events->target = &shell.events();
    files->target = &shell.files();
    // The back end is built beside the event loop, so the page loads
    // meanwhile; the commands it sends wait until the back end has started.
    building = std::thread([&] {
      try {
        handles::AppHandle handle{events, files};
        app::AppStateOptions state_options;
        // Lets window tests make a folder behave like a second volume, or slow copies.
        state_options.file_ops = platform::file_ops_from_environment();
        auto built = std::make_unique<app::Backend>(handle, std::move(state_options));
        std::shared_ptr<app::AppState> state = built->state();
        scope.set_folder_source([state] { return app::local_file_folders(*state); });
        built->start_telemetry_loop();
        app::UpdaterStartOptions updates;
        if (auto running = updater::running_program_location()) {
          running->arguments.assign(argv + 1, argv + argc);
          updates.program = std::move(*running);
        }
        updates.show_windows = [&shell] { shell.raise_main_window_soon(); };
        built->start_updater(std::move(updates));
        backend = std::move(built);
        commands.attach(backend->commands());
        // Start-up frees much of what it used (the page's files on their way
        // to the web view, the first answers); once the window has settled,
        // the heaps give those pages back.
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(5));
          malloc_trim(0);
        }).detach();
      } catch (...) {
        std::fprintf(stderr, "Failed to setup app: %s\n",
                     base::current_exception_text("unknown error").c_str());
        platform::kill_all_guarded_processes();
        std::_Exit(101);
      }
    });
  };
  app.before_exit = [&] {
    if (building.joinable()) building.join();
    if (backend)
      backend->end_for_exit();
    else
      platform::kill_all_guarded_processes();
  };
  return shell::run_desktop_app(argc, argv, std::move(app));
}
