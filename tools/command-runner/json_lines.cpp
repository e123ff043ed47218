/*
 * Turns input lines into command requests, formats answers and events as single JSON lines, and
 * sends lines to a stream through a writer thread. Callers of write() and that thread share the
 * queue, its byte count and the two flags under one mutex. Queued lines wake the thread through
 * wake_, and its progress releases blocked writers and flush() through drained_.
 */
#include "json_lines.h"

#include <sodium.h>

#include <fmt/format.h>

namespace zorvane::runner {

Result<InputLine> parse_input_line(std::string_view line, json::Value& id_out) {
  // Set first, so a line that fails before its id is read is answered with a null id.
  id_out = json::Value(nullptr);
  auto doc = ZTRY(json::parse(line));
  if (!doc.is_object()) return fail("request must be a JSON object");
  if (const json::Value* id = doc.find("id")) id_out = *id;

  InputLine in;
  in.id = id_out;
  const json::Value* cmd = doc.find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return fail("request needs \"cmd\" as a string");
  in.request.name = cmd->as_string();

  if (const json::Value* raw = doc.find("raw"); raw != nullptr && !raw->is_null()) {
    if (!raw->is_string()) return fail("\"raw\" must be Base64 text");
    const std::string& text = raw->as_string();
    // Base64 text is never shorter than what it decodes to ("aGVsbG8=" is 8 characters for 5
    // bytes), so this is enough room; the resize below trims it.
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      return fail("\"raw\" is not valid Base64");
    }
    bytes.resize(length);
    in.request.raw_body = std::move(bytes);
  }
  if (const json::Value* args = doc.find("args"); args != nullptr)
    in.request.args_json = json::write_compact(*args);
  return in;
}

std::string answer_line(const json::Value& id, const Result<std::string>& answer) {
  // The answer goes in unescaped, so it must already be JSON without line breaks: id 7 and answer
  // 42 give {"id":7,"ok":42}. Error text is plain and gets quoted below.
  if (answer) return fmt::format("{{\"id\":{},\"ok\":{}}}", json::write_compact(id), *answer);
  return fmt::format("{{\"id\":{},\"err\":{}}}", json::write_compact(id),
                     json::write_compact(json::Value(answer.error())));
}

std::string event_line(std::string_view name, std::string_view payload_json) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}",
                     json::write_compact(json::Value(std::string(name))), payload_json);
}

// The thread starts here and uses the other members at once, so thread_ must stay the last one
// declared.
LineWriter::LineWriter(std::ostream& out, std::size_t max_queued_bytes)
    : out_(out), max_queued_bytes_(max_queued_bytes), thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LineWriter::write(std::string line) {
  {
    std::unique_lock lock(mutex_);
    // An empty queue admits a line of any size; otherwise one longer than the bound would wait
    // forever.
    drained_.wait(
        lock, [&] { return queue_.empty() || queued_bytes_ + line.size() <= max_queued_bytes_; });
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void LineWriter::emit(std::string_view name, std::string payload_json) {
  write(event_line(name, payload_json));
}

void LineWriter::flush() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, since the last line leaves it before it is written.
  drained_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

void LineWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    while (!queue_.empty()) {
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= line.size();
      writing_ = true;
      // Writes without the lock, so a slow stream does not hold up callers while there is room.
      lock.unlock();
      drained_.notify_all();
      out_ << line << '\n';
      out_.flush();
      lock.lock();
      writing_ = false;
    }
    // flush() needs this second notice: the one in the loop is sent while writing_ is still true.
    drained_.notify_all();
    if (stopping_) return;
  }
}

}  // namespace zorvane::runner
