// What a command body gets as "the application": the way to the front
// end's windows. Cheap to copy; bodies may keep copies for tasks they start.
#pragma once

#include <memory>

#include "handles/event_sink.h"

namespace zorvane::handles {

struct AppHandle {
  // Never null: a NullEventSink when nothing listens.
  std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();

  void emit(std::string_view name, std::string payload_json) const {
    events->emit(name, std::move(payload_json));
  }
};

}  // namespace zorvane::handles
