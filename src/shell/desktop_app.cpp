#include "shell/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/exception_text.h"
#include "base/logging.h"
#include "platform/known_folders.h"
#include "platform/single_instance.h"

namespace zorvane::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

int fatal(std::string_view message, std::string_view detail = {}) {
  if (detail.empty())
    std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  else
    std::fprintf(stderr, "%.*s: %.*s\n", int(message.size()), message.data(), int(detail.size()),
                 detail.data());
  std::fflush(stderr);
  return 101;
}

// Tells why the program does not start, on standard error and, where a
// display can be opened, in a dialog the user sees.
int refuse_start(int argc, char** argv, const std::string& text) {
  (void)fatal(text);
  if (gtk_init_check(&argc, &argv)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Zorvane AI Studio");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  return 1;
}

struct ContextJob {
  const std::function<config::AppContext()>* make;
  std::optional<config::AppContext> context;
  std::string error;
};

void* create_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = (*job->make)();
  } catch (...) {
    job->error = base::current_exception_text("unknown error");
  }
  return nullptr;
}

// The web view's helper processes (web content, network) are our children
// and do not notice at once that we ended; without this they linger busy
// for seconds after the window has gone.
void end_web_view_helpers() {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
    if (!f) continue;
    char buffer[512] = {};
    auto n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::string_view stat(buffer, n);
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos ||
        close + 4 > stat.size())
      continue;
    auto comm = stat.substr(open + 1, close - open - 1);
    // After ") " come the state and the parent's id.
    auto rest = stat.substr(close + 2);
    auto space = rest.find(' ');
    if (space == std::string_view::npos) continue;
    pid_t parent = std::atoi(std::string(rest.substr(space + 1)).c_str());
    if (parent == self && comm.starts_with("WebKit")) ::kill(std::atoi(name.c_str()), SIGKILL);
  }
}

struct Watch {
  platform::SingleInstance* instance;
  Shell* shell;
};

// SIGTERM and SIGINT end the main loop, so they take the exit path of a
// closed window; the program then ends by the signal.
int ending_signal = 0;

gboolean on_ending_signal(gpointer data) {
  ending_signal = GPOINTER_TO_INT(data);
  base::logging::get("shell")->info("{} received: releasing child processes and exiting",
                                    ending_signal == SIGTERM ? "SIGTERM" : "SIGINT");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int run_desktop_app(int argc, char** argv, DesktopApp app) {
  if (auto installed = base::logging::install(); !installed) return fatal(installed.error());
  auto log = base::logging::get("shell");
  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;

  // Services in order: single instance first (the link opener and the
  // dialogs are part of the shell itself).
  std::string request;
  for (int i = 0; i < argc; ++i) request.append(argv[i]).push_back('\n');
  std::error_code ec;
  request += std::filesystem::current_path(ec).string();
  std::optional<platform::SingleInstance> instance;
  if (auto acquired =
          platform::SingleInstance::acquire(platform::instance_socket_path(), request)) {
    if (acquired->role() == platform::SingleInstance::Role::secondary) return 0;
    instance.emplace(std::move(*acquired));
  } else {
    log->warn("single instance unavailable: {}", acquired.error());
  }
  // The socket cannot see a program of another session, or of another
  // machine that shares this home folder: the data folder's own lock can.
  auto data_lock = platform::DataFolderLock::acquire(platform::data_folder());
  if (!data_lock) return refuse_start(argc, argv, data_lock.error());

  ContextJob job{&app.make_context, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  int started = pthread_create(&thread, &attr, create_context, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) return fatal("unable to create thread with 8MiB stack", std::strerror(started));
  pthread_join(thread, nullptr);
  if (!job.context) return fatal("the generated context failed during creation", job.error);

  if (!gtk_init_check(&argc, &argv))
    return fatal("error while running Zorvane AI Studio", "cannot open the display");
  platform::FileScope scope;
  Shell shell(*job.context, *app.handler, scope, options);
  if (auto created = shell.create_main_window(); !created)
    return fatal("Failed to setup app", created.error());

  Watch watch{instance ? &*instance : nullptr, &shell};
  if (instance) {
    g_unix_fd_add(
        instance->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto& w = *static_cast<Watch*>(data);
          // The second start's arguments and folder are not used.
          for (const auto& ignored : w.instance->accept_pending()) {
            (void)ignored;
            base::logging::get("shell")->warn("second start: raising window main");
            w.shell->raise_main_window();
          }
          return G_SOURCE_CONTINUE;
        },
        &watch);
  }
  if (app.setup) app.setup(shell, scope);
  for (int sig : {SIGTERM, SIGINT}) g_unix_signal_add(sig, on_ending_signal, GINT_TO_POINTER(sig));
  gtk_main();

  // The final exit event: release what must not outlive us, then end at
  // once without running destructors of the shell or the web view.
  if (app.before_exit) app.before_exit();
  end_web_view_helpers();
  std::fflush(stdout);
  std::fflush(stderr);
  instance.reset();  // removes the socket
  if (ending_signal != 0) {
    ::signal(ending_signal, SIG_DFL);
    ::raise(ending_signal);
  }
  std::_Exit(0);
}

}  // namespace zorvane::shell
