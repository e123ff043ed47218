// Collects the messages one logging target emits while the capture lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/logging.h"

namespace zorvane::testing {

// Hooks a ring buffer into the target's shared logger and sets the logger's level; the destructor
// takes out that one sink and puts the old level back. The buffer holds 1000 messages, and beyond
// that the oldest are dropped.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target,
                      spdlog::level::level_enum level = spdlog::level::trace)
      : logger_(base::logging::get(target)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)),
        old_level_(logger_->level()) {
    // Level and text only, without a time stamp, so tests can compare whole lines.
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    logger_->set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines as "level message", e.g. "warning settings could not be read; ...".
  std::vector<std::string> lines() const {
    // This is a copy of the buffer, oldest message first; reading it does not empty it.
    std::vector<std::string> out = sink_->last_formatted();
    for (std::string& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace zorvane::testing
