// The download manager: one first-in, first-out queue of model files that a
// single worker drains one file at a time, a pause and a cancel flag per
// file name, and the progress records (download_progress.h). The commands
// only queue work and answer at once with every record.
//
//   DownloadManager downloads({.services = ..., .check_new_work = ...});
//   auto records = downloads.download_models_with_progress(specs, models_dir, app);
//   downloads.pause("model.safetensors");
//
// Thread safety: every member may be called from any thread. The four
// locks (progress, queue, pause flags, cancel flags) are never held two at
// a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downloads/download_progress.h"
#include "downloads/download_run.h"
#include "downloads/run_context.h"

namespace zorvane::downloads {

class DownloadManager {
 public:
  struct Options {
    RunServices services;
    // The new-work gate; asked under the progress lock before anything is
    // queued.
    std::function<Status()> check_new_work = [] { return Status{}; };
  };

  explicit DownloadManager(Options options);
  // Stops the running transfer (its files stay for a resume) and waits for
  // the worker.
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Queues the files that are not installed and not already active, in
  // order, and answers every record. "Failed creating subfolder {}: {}",
  // "Lock poisoned", the gate's text.
  Result<std::vector<DownloadProgress>> download_models_with_progress(
      const std::vector<catalog::ModelFileSpec>& specs, const std::filesystem::path& models_dir,
      handles::AppHandle app);

  std::vector<DownloadProgress> list() const;
  // Stops the file's transfer and takes its waiting jobs out of the queue;
  // the part file and resume record stay for a later request.
  std::vector<DownloadProgress> pause(const std::string& filename);
  // Stops it for good; with `delete_partial` the part file and its records
  // go too (only for plain names).
  std::vector<DownloadProgress> cancel(const std::string& filename, const std::string& subfolder,
                                       const std::filesystem::path& models_dir,
                                       bool delete_partial);

  // Downloads in progress: entries in an active state, plus a run that is
  // still winding down after a pause or cancel took its entry out of them.
  std::uint64_t busy_count() const;
  // Until the worker has ended; false when the time ran out. For tests and
  // the command runner.
  bool wait_idle(std::chrono::milliseconds timeout) const;

  ProgressMap& progress() { return progress_; }

 private:
  void start_worker_if_idle();
  void work();
  StopFlags flags_for(const std::string& filename) const;

  const Options options_;
  ProgressMap progress_;
  mutable std::mutex queue_mutex_;
  std::deque<DownloadJob> queue_;
  mutable std::mutex pause_mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> pause_flags_;
  mutable std::mutex cancel_mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancel_flags_;
  std::atomic<bool> worker_running_{false};
  const std::shared_ptr<std::atomic<bool>> shutdown_ = std::make_shared<std::atomic<bool>>(false);

  // The file whose run is under way, while it is.
  mutable std::mutex run_mutex_;
  mutable std::condition_variable run_changed_;
  std::optional<std::string> running_file_;

  std::mutex thread_mutex_;
  std::thread worker_;
};

}  // namespace zorvane::downloads
