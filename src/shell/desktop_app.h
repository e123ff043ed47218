// The program's start-up, event loop and exit around the shell.
#pragma once

#include <functional>

#include "config/app_context.h"
#include "handles/command_handler.h"
#include "platform/file_scope.h"
#include "shell/shell.h"

namespace zorvane::shell {

struct DesktopApp {
  // Builds the application context; runs on a thread with an 8 MiB stack.
  // An exception means the context could not be created.
  std::function<config::AppContext()> make_context;
  handles::CommandHandler* handler = nullptr;
  // Runs once on the main thread after window "main" exists.
  std::function<void(Shell&, platform::FileScope&)> setup;
  // Runs on the final exit event, before the process ends with code 0.
  std::function<void()> before_exit;
};

// Installs logging, makes this the single instance (a second start asks the
// first to raise its window and returns 0), creates the context, opens the
// window and runs the event loop until the last window closes. Fatal
// start-up errors print their text on standard error and give 101. Does not
// return after the event loop: the process ends with exit code 0.
// Recognised argument: "--automation" (WebKitWebDriver may drive the window).
int run_desktop_app(int argc, char** argv, DesktopApp app);

}  // namespace zorvane::shell
