// command-runner: the back end without a window. Reads one JSON request per
// line on standard input and writes answers and events as JSON lines on
// standard output (format in json_lines.h). At the end of its input it waits
// for the answers still owed, then exits 0.
//
// Options (for tests of the updater; the program itself has none of them):
//   --updater-pubkey KEY       the Base64 public key the updater trusts
//                              (default: the one compiled in, if any)
//   --program-dir DIR          the program folder an update replaces; its
//                              program is "zorvane-ai-studio"
//                              (default: this runner's own folder)
//   --first-update-check-ms N  delay of the first periodic check (10000)

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <sodium.h>

#include "app/backend.h"
#include "json_lines.h"
#include "platform/faulty_file_ops.h"

namespace {

// The updater options of the command line; nothing on a bad one.
std::optional<zorvane::app::UpdaterStartOptions> updater_options(int argc, char** argv) {
  zorvane::app::UpdaterStartOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (name == "--updater-pubkey") {
      options.public_key = value;
    } else if (name == "--program-dir") {
      options.program = zorvane::updater::ProgramLocation{value, "zorvane-ai-studio", {}};
    } else if (name == "--first-update-check-ms") {
      options.first_check = std::chrono::milliseconds(std::stoll(value));
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvane;
  auto options = updater_options(argc, argv);
  if (!options) {
    std::cerr << "usage: command-runner [--updater-pubkey KEY] [--program-dir DIR] "
                 "[--first-update-check-ms N]\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  // Only the writer thread may touch std::cout; a tied cin would flush it
  // from this thread before every read.
  std::cin.tie(nullptr);
  if (sodium_init() < 0) return 1;
  // No logging layer: standard output carries only JSON lines.

  auto writer = std::make_shared<runner::LineWriter>(std::cout);
  std::mutex mutex;
  std::condition_variable settled;
  std::size_t owed = 0;

  {
    handles::AppHandle app{writer};
    app::AppStateOptions state_options;
    // Tests may make a folder behave like a second volume, or slow copies.
    if (auto faults = platform::file_faults_from_environment()) {
      state_options.file_ops = std::make_shared<platform::FaultyFileOps>(std::move(*faults));
    }
    app::Backend backend(app, std::move(state_options));
    backend.start_updater(std::move(*options));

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
      backend.commands().handle(std::move(input->request),
                                [&, answer_id](Result<std::string> answer) {
                                  writer->write(runner::answer_line(answer_id, answer));
                                  std::lock_guard lock(mutex);
                                  --owed;
                                  settled.notify_all();
                                });
    }
    std::unique_lock lock(mutex);
    settled.wait(lock, [&] { return owed == 0; });
  }
  writer.reset();  // drains the queue
  return 0;
}
