// A file admission for tests: keeps every file admitted, from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "handles/file_admission.h"

namespace zorvane::testing {

class RecordingFileAdmission final : public handles::FileAdmission {
 public:
  void allow_files(std::span<const std::filesystem::path> files) override {
    std::lock_guard lock(mutex_);
    if (on_allow) on_allow();
    admitted_.insert(admitted_.end(), files.begin(), files.end());
  }

  std::vector<std::filesystem::path> admitted() const {
    std::lock_guard lock(mutex_);
    return admitted_;
  }

  // Called at each admission (under the lock), to see what came before it.
  std::function<void()> on_allow;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> admitted_;
};

}  // namespace zorvane::testing
