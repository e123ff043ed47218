/*
 * Downloads queued model files one after another on a background thread that ends when the queue
 * is empty. A request skips installed files, has the progress map admit the rest, and gives each
 * admitted file new flags before queueing its job; the worker then looks the flags up by filename.
 * Pause and cancel set the flag first and then drop a waiting job, so a job already taken still
 * sees the stop. Where two locks nest, queue_mutex_ comes before run_mutex_.
 */
#include "downloads/download_manager.h"

#include <sys/stat.h>

#include "downloads/part_file.h"
#include "models/chunk_meta.h"
#include "models/resolver.h"
#include "net/http_client.h"

namespace zorvane::downloads {

namespace {

// A regular file smaller than kInstalledMinBytes counts as missing, so it can be queued again.
bool installed(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) >= models::kInstalledMinBytes;
}

// A new object for each request, not a reset one: a run still holding the old pointer keeps seeing
// its stop.
std::shared_ptr<std::atomic<bool>> fresh_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace

DownloadManager::DownloadManager(Options options) : options_(std::move(options)) {}

DownloadManager::~DownloadManager() {
  // Set before the queue is cleared, so a worker that finishes a job in between leaves instead of
  // taking the next one.
  shutdown_->store(true);
  {
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
  }
  std::lock_guard lock(thread_mutex_);
  // The thread uses this object's members, so it must end first. The worker takes no
  // thread_mutex_, so joining under it cannot deadlock.
  if (worker_.joinable()) worker_.join();
}

Result<std::vector<DownloadProgress>> DownloadManager::download_models_with_progress(
    const std::vector<catalog::ModelFileSpec>& specs, const fs::path& models_dir,
    handles::AppHandle app) {
  ZTRY_VOID(models::ensure_model_subfolders(models_dir));
  std::vector<ProgressMap::Candidate> candidates;
  for (const auto& spec : specs) {
    if (installed(models::model_file_path(models_dir, spec))) continue;
    ProgressMap::Candidate candidate{.spec = spec};
    const fs::path part = models::partial_file_path(models_dir, spec);
    // A file with a resume record enters the list with the bytes it already has, not at zero.
    if (auto plan = models::load_chunk_resume_meta(models::resume_meta_path(part))) {
      candidate.done_bytes = models::chunk_plan_bytes_done(*plan);
      candidate.total_bytes = plan->total_bytes;
    }
    candidates.push_back(std::move(candidate));
  }
  progress_.set_app(std::move(app));
  auto taken = ZTRY(progress_.admit_queued(candidates, options_.check_new_work));
  for (auto& spec : taken) {
    {
      std::lock_guard lock(pause_mutex_);
      pause_flags_[spec.filename] = fresh_flag();
    }
    {
      std::lock_guard lock(cancel_mutex_);
      cancel_flags_[spec.filename] = fresh_flag();
    }
    // Queued last, because the worker may take the job at once and read its flags.
    std::lock_guard lock(queue_mutex_);
    queue_.push_back({std::move(spec), models_dir});
  }
  start_worker_if_idle();
  return progress_.list();
}

std::vector<DownloadProgress> DownloadManager::list() const { return progress_.list(); }

std::vector<DownloadProgress> DownloadManager::pause(const std::string& filename) {
  {
    std::lock_guard lock(pause_mutex_);
    if (auto it = pause_flags_.find(filename); it != pause_flags_.end()) it->second->store(true);
  }
  // A paused file leaves the queue: a later request queues it anew, with
  // fresh flags, and must not find an old job that would then run too.
  {
    std::lock_guard lock(queue_mutex_);
    std::erase_if(queue_, [&](const DownloadJob& job) { return job.spec.filename == filename; });
  }
  progress_.pause_entry(filename);
  return progress_.list();
}

std::vector<DownloadProgress> DownloadManager::cancel(const std::string& filename,
                                                      const std::string& subfolder,
                                                      const fs::path& models_dir,
                                                      bool delete_partial) {
  {
    std::lock_guard lock(cancel_mutex_);
    if (auto it = cancel_flags_.find(filename); it != cancel_flags_.end()) it->second->store(true);
  }
  {
    std::lock_guard lock(queue_mutex_);
    std::erase_if(queue_, [&](const DownloadJob& job) { return job.spec.filename == filename; });
  }
  progress_.cancel_entry(filename);
  if (delete_partial && is_plain_name(subfolder) && is_plain_name(filename) &&
      filename.find("..") == std::string::npos && subfolder.find("..") == std::string::npos) {
    // The record and the validator go with the part file: a record left alone would vouch for
    // bytes that are gone.
    fs::path part = models_dir / subfolder / (filename + ".part");
    remove_quietly(part);
    remove_quietly(models::resume_meta_path(part));
    remove_quietly(validator_path(part));
  }
  return progress_.list();
}

// A paused or cancelled file can still be winding down in the worker after its entry stops being
// active. With two active entries and one such file the answer is 3.
std::uint64_t DownloadManager::busy_count() const {
  std::optional<std::string> running;
  {
    std::lock_guard lock(run_mutex_);
    running = running_file_;
  }
  std::uint64_t count = progress_.active_count();
  if (running) {
    auto entry = progress_.find(*running);
    if (!entry || !is_active(entry->state)) ++count;
  }
  return count;
}

bool DownloadManager::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(run_mutex_);
  // Also woken after each job, but the predicate holds until the worker ends. False means it was
  // still running at the timeout.
  return run_changed_.wait_for(lock, timeout, [&] { return !worker_running_.load(); });
}

void DownloadManager::start_worker_if_idle() {
  // The exchange lets one caller through; a worker already running picks up the new jobs itself.
  if (worker_running_.exchange(true)) return;
  std::lock_guard lock(thread_mutex_);
  // The previous worker has cleared the flag and is returning.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this] { work(); });
}

// Hands out the shared flags themselves, so a later pause or cancel reaches the running download.
StopFlags DownloadManager::flags_for(const std::string& filename) const {
  StopFlags flags;
  flags.shutdown = shutdown_;
  {
    std::lock_guard lock(pause_mutex_);
    if (auto it = pause_flags_.find(filename); it != pause_flags_.end()) flags.pause = it->second;
  }
  std::lock_guard lock(cancel_mutex_);
  if (auto it = cancel_flags_.find(filename); it != cancel_flags_.end()) flags.cancel = it->second;
  return flags;
}

void DownloadManager::work() {
  for (;;) {
    DownloadJob job;
    {
      std::lock_guard lock(queue_mutex_);
      // Cleared under the queue's lock: a job queued after this point finds
      // the flag clear and starts a new worker, so none is ever stranded.
      if (queue_.empty() || shutdown_->load()) {
        {
          std::lock_guard run_lock(run_mutex_);
          // Cleared under run_mutex_ as well, or wait_idle could miss the wake-up between its
          // check and its sleep.
          worker_running_.store(false);
        }
        run_changed_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    const StopFlags flags = flags_for(job.spec.filename);
    if (flags.pause->load() || flags.cancel->load()) continue;
    {
      std::lock_guard lock(run_mutex_);
      running_file_ = job.spec.filename;
    }
    Status result = run_model_download(job, flags, progress_, options_.services);
    // The message can quote an address, so its query is cut before the text reaches the progress
    // list.
    if (!result) progress_.mark_failed(job.spec.filename, net::without_url_queries(result.error()));
    {
      std::lock_guard lock(run_mutex_);
      running_file_.reset();
    }
    run_changed_.notify_all();
  }
}

}  // namespace zorvane::downloads
