// The command runner's wire format, one JSON document per line.
//   in:  {"id": any, "cmd": "name", "args": {...}}
//        {"id": any, "cmd": "name", "raw": "<Base64 bytes>", "args"?: {...}}
//   out: {"id": any, "ok": <answer>} | {"id": any, "err": "text"}
//        {"event": "name", "payload": <payload>}
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "base/try.h"
#include "handles/command_handler.h"
#include "handles/event_sink.h"
#include "json/json.h"

namespace zorvane::runner {

struct InputLine {
  json::Value id;  // null when the line had none
  handles::CommandRequest request;
};

// Fails with a text for a line that is not a request (the runner answers it
// with the id, if one could be read, and "err").
Result<InputLine> parse_input_line(std::string_view line, json::Value& id_out);

std::string answer_line(const json::Value& id, const Result<std::string>& answer);
std::string event_line(std::string_view name, std::string_view payload_json);

// Writes lines from any thread without making the caller wait for the
// reader, up to a bound: lines queue and a writer thread drains them in
// order. Once the queued lines hold `max_queued_bytes`, write() blocks until
// the reader has taken enough (a line longer than the bound still goes
// through, alone), so a slow reader slows the back end instead of filling
// memory.
class LineWriter final : public handles::EventSink {
 public:
  static constexpr std::size_t kDefaultMaxQueuedBytes = 16u << 20;

  explicit LineWriter(std::ostream& out, std::size_t max_queued_bytes = kDefaultMaxQueuedBytes);
  ~LineWriter() override;  // writes what is queued, then stops

  void write(std::string line);
  void emit(std::string_view name, std::string payload_json) override;
  // Waits until every line written so far is out.
  void flush();

 private:
  void run();

  std::ostream& out_;
  const std::size_t max_queued_bytes_;
  std::mutex mutex_;
  std::condition_variable wake_;     // the writer thread: lines or stop
  std::condition_variable drained_;  // writers and flush(): room or all out
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zorvane::runner
