// What a command body gets as "the application": the way to the front
// end's windows, for events and for the files its records admit. Cheap to
// copy; bodies may keep copies for tasks they start.
#pragma once

#include <memory>

#include "handles/event_sink.h"
#include "handles/file_admission.h"

namespace zorvane::handles {

struct AppHandle {
  AppHandle() = default;
  AppHandle(std::shared_ptr<EventSink> sink, std::shared_ptr<FileAdmission> admission = nullptr)
      : events(std::move(sink)), files(std::move(admission)) {}

  // Never null: a NullEventSink when nothing listens.
  std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();
  // Null when no client loads local files (the command runner, tests).
  std::shared_ptr<FileAdmission> files;

  void emit(std::string_view name, std::string payload_json) const {
    events->emit(name, std::move(payload_json));
  }

  void allow_files(std::span<const std::filesystem::path> paths) const {
    if (files && !paths.empty()) files->allow_files(paths);
  }
};

}  // namespace zorvane::handles
