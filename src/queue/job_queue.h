// JobQueue: the render queue's shared state (the job list behind the
// job-list lock, the run permit, the new-work gate handles, the ids of jobs
// deleted while waiting or running, and the slot of the job that holds the
// permit), its listings and the nine record updates.
//
// A JobQueue is a light handle: copies share all of that state, so job
// tasks, guards and log sinks carry copies. Every member may be used from
// any thread. Lock order: current job, job list, deleted ids.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_output.h"
#include "handles/event_sink.h"
#include "handles/work_gate.h"
#include "platform/clock.h"
#include "queue/job_record.h"
#include "runtime/fair_permit.h"
#include "runtime/guarded.h"

namespace zorvane::queue {

inline constexpr std::string_view kJobsLockPoisoned = "Jobs lock poisoned";
// The list keeps this many records after a new job was put in front.
inline constexpr std::size_t kHistoryLimit = 100;
// A running job's figure during the finishing pass, and its highest before
// the job is complete.
inline constexpr float kFinishingPercent = 99.0f;

// Where a changed record is announced: the front end's "job-updated" event
// or the agent server's record sink. Called with the job-list lock held;
// must not touch the queue.
using RecordAnnouncer = std::function<void(const RenderJobRecord&)>;
// Emits "job-updated" with the compact record on `sink` (which must outlive
// the announcer).
RecordAnnouncer job_updated_emitter(handles::EventSink& sink);

// The result of an upscale pass.
struct UpscaleOutcome {
  bool ok = false;
  std::string output_path;          // success
  std::optional<std::string> note;  // success: "x4 stopped at x2 (second pass failed): ..."
  std::uint32_t factor = 0;         // success: 2 or 4
  std::string message;              // failure

  static UpscaleOutcome success(std::string path, std::uint32_t factor,
                                std::optional<std::string> note = std::nullopt);
  static UpscaleOutcome failure(std::string message);
};

using JobList = std::vector<RenderJobRecord>;

class JobQueue {
  struct State;

 public:
  // Clears the current-job slot when it goes away. Move-only.
  class RunningJobGuard {
   public:
    RunningJobGuard(RunningJobGuard&& other) noexcept;
    RunningJobGuard& operator=(RunningJobGuard&&) = delete;
    RunningJobGuard(const RunningJobGuard&) = delete;
    ~RunningJobGuard();

   private:
    friend class JobQueue;
    RunningJobGuard(std::shared_ptr<State> state, std::string id);
    std::shared_ptr<State> state_;
    std::string id_;
  };

  // A queue over `jobs` (newest first) for `data_dir`, with fresh gate
  // handles, an empty deleted-ids set and no current job.
  JobQueue(std::filesystem::path data_dir, JobList jobs,
           const platform::Clock& clock = platform::system_clock_source());

  const std::filesystem::path& data_dir() const;
  std::filesystem::path jobs_file() const;

  // The job-list lock; lock() fails with "Jobs lock poisoned" after a
  // holder failed. Whoever changes the list saves it before unlocking.
  runtime::Guarded<JobList>& jobs() const;
  runtime::FairPermit& run_permit() const;
  // The gate handles; set-up puts the application's own in their place
  // before the queue is used.
  const handles::WorkGate& gate() const;
  void set_gate(handles::WorkGate gate);
  // Where the results are kept now, asked for when a deletion removes a
  // job's files (only files in that folder are removed). Set-up gives the
  // settings' outputs folder; without a source no file is removed.
  // `source` must be thread-safe and take none of this queue's locks.
  using FolderSource = std::function<std::optional<std::filesystem::path>()>;
  void set_outputs_folder(FolderSource source);
  std::optional<std::filesystem::path> outputs_folder() const;

  // Saves the list to jobs_file(). REQUIRES: the job-list lock is held and
  // `jobs` is its list. Every save writes the whole list, so the first one
  // that works after failures writes every change they missed.
  Status save(const JobList& jobs) const;

  // Told once when saves start to fail (WARN on target "queue" then too),
  // with the file and the system's text; a save that works again re-arms
  // it. Called with the job-list lock held: must not touch the queue.
  // Set once, before the queue is shared.
  using SaveFailureReporter =
      std::function<void(const std::filesystem::path& file, const std::string& cause)>;
  void set_save_failure_reporter(SaveFailureReporter reporter);

  // Copies of every record, newest first; empty when the lock is poisoned.
  JobList snapshot_jobs() const;
  // The same without completed records whose result file is gone.
  JobList list_render_jobs() const;
  // A copy of the first record with `id`; none when absent or poisoned.
  std::optional<RenderJobRecord> get_job(std::string_view id) const;

  // True when no record has `id` (or the lock is poisoned), or when the job
  // was deleted while it waited or ran.
  bool is_job_deleted(std::string_view id) const;
  void add_deleted_id(std::string id) const;
  void forget_deleted_id(std::string_view id) const;
  // The job that holds the run permit, if any.
  std::optional<std::string> current_job() const;
  // Runs `action` when `id` is the current job, under the current-job lock:
  // the job cannot end and the next one cannot begin meanwhile, so `action`
  // acts on that job's engine and no other. Answers whether it ran.
  // REQUIRES: `action` takes none of this queue's locks.
  bool if_current_job(std::string_view id, const std::function<void()>& action) const;
  // For the job task that took the permit: none when the job was deleted
  // (its id is then forgotten), otherwise the slot holds `id` until the
  // guard goes away.
  std::optional<RunningJobGuard> begin_job(std::string_view id) const;

  // The record updates. Each finds the first record with `id`, changes it,
  // saves the list (a failed save is ignored), announces a copy, all under
  // the job-list lock, and answers true; false with no effect when the id
  // is not in the list or the lock is poisoned.
  bool mark_job_running(std::string_view id, const RecordAnnouncer& announce) const;
  bool update_job_progress(std::string_view id, const engine::EngineProgress& progress,
                           const RecordAnnouncer& announce) const;
  bool mark_job_finishing(std::string_view id, bool color_pass,
                          const RecordAnnouncer& announce) const;
  bool mark_job_completed(std::string_view id,
                          std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                          std::string output_path, bool upscale_follows,
                          const RecordAnnouncer& announce) const;
  bool mark_job_failed(std::string_view id, std::string message,
                       const RecordAnnouncer& announce) const;
  bool mark_upscale_running(std::string_view id, const RecordAnnouncer& announce) const;
  bool apply_upscale_result(std::string_view id, const UpscaleOutcome& outcome,
                            std::string previous_output, const RecordAnnouncer& announce) const;
  bool mark_upscale_job_running(std::string_view id, const RecordAnnouncer& announce) const;
  bool finish_upscale_job(std::string_view id, const UpscaleOutcome& outcome,
                          std::uint32_t requested_factor, const RecordAnnouncer& announce) const;

  // Puts `record` first, then keeps kHistoryLimit records, dropping the
  // oldest finished ones first (a waiting or running job is never dropped).
  static void insert_job_first(JobList& jobs, RenderJobRecord record);

 private:
  bool update(std::string_view id, const RecordAnnouncer& announce,
              const std::function<void(RenderJobRecord&)>& change) const;
  std::shared_ptr<State> state_;
};

// The queue of data_folder(), loaded from its "jobs.json"; jobs that had
// finished in `outputs_dir` before a crash come back completed
// (recover_finished_jobs).
JobQueue open_job_queue(const std::optional<std::filesystem::path>& outputs_dir = std::nullopt);

// The records whose result is still there: completed records whose trimmed
// outputPath is not empty and names nothing readable are left out.
JobList list_visible_jobs(const JobList& jobs);

// Text defaults of the submissions: the preset or "turbo", the sampler or
// "euler", the source or "studio".
std::string default_quality_preset(const std::optional<std::string>& preset);
std::string default_sampler(const std::optional<std::string>& sampler);
std::string default_job_source(const std::optional<std::string>& source);
// `path` when it names an existing file that is not a folder.
std::optional<std::string> existing_path(const std::optional<std::string>& path);

}  // namespace zorvane::queue
