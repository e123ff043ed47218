// command-runner: the back end without a window. Reads one JSON request per
// line on standard input and writes answers and events as JSON lines on
// standard output (format in json_lines.h). At the end of its input it waits
// for the answers still owed, then ends as the program does at exit: the
// running engine and every child process group are killed, and it exits 0.
// SIGTERM and SIGINT take the same exit path and then end the runner by
// that signal. A runner whose data folder another program (a runner or the
// program, of any session or machine) holds says so on standard error and
// exits 1 at once.
//
// Options (for tests of the updater; the program itself has none of them):
//   --updater-pubkey KEY       the Base64 public key the updater trusts
//                              (default: the one compiled in, if any)
//   --program-dir DIR          the program folder an update replaces; its
//                              program is "zorvane-ai-studio"
//                              (default: this runner's own folder)
//   --first-update-check-ms N  delay of the first periodic check (10000)
//   --running-version V        the version the updater takes as running
//                              (an older build, for installing a newer one)
//   --program-arg ARG          an argument for the program an update starts
//                              (repeatable)

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sodium.h>

#include "app/backend.h"
#include "json_lines.h"
#include "platform/faulty_file_ops.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/single_instance.h"

namespace {

using namespace zorvane;

// What the exit path releases; null before it exists.
std::mutex exit_mutex;
app::Backend* exiting_backend = nullptr;
runner::LineWriter* exiting_writer = nullptr;

// The one way out: the first caller (end of input, or a signal on the
// watcher thread) keeps the lock for good, so the other cannot change how
// the runner ends. 0: end of input, exit 0 once the lines are out; else
// the runner ends by that signal.
[[noreturn]] void exit_through(int sig) {
  exit_mutex.lock();
  if (exiting_backend)
    exiting_backend->end_for_exit();
  else
    platform::kill_all_guarded_processes();
  if (sig == 0) {
    if (exiting_writer) exiting_writer->flush();
    ::_exit(0);
  }
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

// Blocks the ending signals in this thread before any other starts, so
// every thread inherits the mask and only the watcher receives them.
void watch_ending_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::thread([ending] {
    int sig = 0;
    while (::sigwait(&ending, &sig) != 0) {
    }
    exit_through(sig);
  }).detach();
}

// The updater options of the command line; nothing on a bad one.
std::optional<app::UpdaterStartOptions> updater_options(int argc, char** argv) {
  app::UpdaterStartOptions options;
  std::vector<std::string> program_args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (name == "--updater-pubkey") {
      options.public_key = value;
    } else if (name == "--program-dir") {
      options.program = updater::ProgramLocation{value, "zorvane-ai-studio", {}};
    } else if (name == "--first-update-check-ms") {
      options.first_check = std::chrono::milliseconds(std::stoll(value));
    } else if (name == "--running-version") {
      options.running_version = value;
    } else if (name == "--program-arg") {
      program_args.push_back(value);
    } else {
      return std::nullopt;
    }
  }
  if (!program_args.empty()) {
    if (!options.program) return std::nullopt;
    options.program->arguments = std::move(program_args);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = updater_options(argc, argv);
  if (!options) {
    std::cerr << "usage: command-runner [--updater-pubkey KEY] [--program-dir DIR] "
                 "[--first-update-check-ms N] [--running-version V] [--program-arg ARG]...\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  // Only the writer thread may touch std::cout; a tied cin would flush it
  // from this thread before every read.
  std::cin.tie(nullptr);
  if (sodium_init() < 0) return 1;
  watch_ending_signals();
  // No logging layer: standard output carries only JSON lines.

  // Like the program, the runner keeps every other program off its data.
  auto data_lock = platform::DataFolderLock::acquire(platform::data_folder());
  if (!data_lock) {
    std::cerr << data_lock.error() << "\n";
    return 1;
  }

  auto writer = std::make_shared<runner::LineWriter>(std::cout);
  std::mutex mutex;
  std::condition_variable settled;
  std::size_t owed = 0;

  handles::AppHandle app{writer};
  app::AppStateOptions state_options;
  // Tests may make a folder behave like a second volume, or slow copies.
  state_options.file_ops = platform::file_ops_from_environment();
  // Never destroyed: the process ends through the exit path instead, with
  // job tasks possibly still blocked on what it holds.
  auto* backend = new app::Backend(app, std::move(state_options));
  backend->start_updater(std::move(*options));
  {
    std::lock_guard lock(exit_mutex);
    exiting_backend = backend;
    exiting_writer = writer.get();
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json::Value id;
    auto input = runner::parse_input_line(line, id);
    if (!input) {
      writer->write(runner::answer_line(id, fail(input.error())));
      continue;
    }
    {
      std::lock_guard lock(mutex);
      ++owed;
    }
    json::Value answer_id = input->id;
    backend->commands().handle(std::move(input->request),
                               [&, answer_id](Result<std::string> answer) {
                                 writer->write(runner::answer_line(answer_id, answer));
                                 std::lock_guard lock(mutex);
                                 --owed;
                                 settled.notify_all();
                               });
  }
  {
    std::unique_lock lock(mutex);
    settled.wait(lock, [&] { return owed == 0; });
  }
  exit_through(0);
}
