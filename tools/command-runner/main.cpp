// command-runner: the back end without a window. Reads one JSON request per
// line on standard input and writes answers and events as JSON lines on
// standard output (format in json_lines.h). At the end of its input it waits
// for the answers still owed, then exits 0.

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <sodium.h>

#include "app/backend.h"
#include "json_lines.h"
#include "platform/faulty_file_ops.h"

int main() {
  using namespace zorvane;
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
    app::AppStateOptions options;
    // Tests may make a folder behave like a second volume, or slow copies.
    if (auto faults = platform::file_faults_from_environment()) {
      options.file_ops = std::make_shared<platform::FaultyFileOps>(std::move(*faults));
    }
    app::Backend backend(app, std::move(options));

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
