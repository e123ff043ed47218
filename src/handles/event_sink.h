// Where the back end's events go: the window in the desktop program, a
// JSON-lines stream in the command runner, a recorder in tests.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::handles {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends one event. `payload_json` is compact JSON text. Implementations
  // must never block on the receiver (they queue the event), so callers may
  // emit while holding their own locks. Thread-safe.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// Drops every event; for code paths that have no receiver.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace zorvane::handles
