/*
 * Keeps the render job list in shared state and changes it one record at a time. A job task calls
 * begin_job once it has the run permit, then the mark and finish methods, which go through update:
 * lock the list, change the record, save the file, announce a copy. Deletions are noted in a set
 * of ids that begin_job consults, and the guard it returns empties the current-job slot when
 * destroyed. The setters for the gate, the outputs folder and the failure reporter take no lock,
 * so they must run before other threads use the queue.
 */
#include "queue/job_queue.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "base/logging.h"
#include "base/trim.h"
#include "platform/known_folders.h"
#include "queue/job_history.h"

namespace zorvane::queue {

// Owned jointly by the queue's copies and the running-job guards, so it lives until the last of
// them goes. The clock is held by reference and must outlive them too.
struct JobQueue::State {
  State(std::filesystem::path dir, JobList list, const platform::Clock& c)
      : data_dir(std::move(dir)), jobs(std::move(list), std::string(kJobsLockPoisoned)), clock(c) {}

  std::filesystem::path data_dir;
  runtime::Guarded<JobList> jobs;
  runtime::FairPermit run_permit;
  handles::WorkGate gate;
  FolderSource outputs_folder;              // set once, before the queue is shared
  SaveFailureReporter report_save_failure;  // likewise
  bool saves_failing = false;               // under the job-list lock
  std::mutex deleted_mutex;
  // std::less<> lets find take a string_view without building a string.
  std::set<std::string, std::less<>> deleted_ids;
  std::mutex current_mutex;
  std::optional<std::string> current_job;
  const platform::Clock& clock;
};

RecordAnnouncer job_updated_emitter(handles::EventSink& sink) {
  return [&sink](const RenderJobRecord& record) {
    sink.emit("job-updated", write_render_job_json(record));
  };
}

UpscaleOutcome UpscaleOutcome::success(std::string path, std::uint32_t factor,
                                       std::optional<std::string> note) {
  UpscaleOutcome o;
  o.ok = true;
  o.output_path = std::move(path);
  o.factor = factor;
  o.note = std::move(note);
  return o;
}

UpscaleOutcome UpscaleOutcome::failure(std::string message) {
  // ok stays false and factor stays 0, so ok must be tested before factor is used in any size.
  UpscaleOutcome o;
  o.message = std::move(message);
  return o;
}

JobQueue::RunningJobGuard::RunningJobGuard(std::shared_ptr<State> state, std::string id)
    : state_(std::move(state)), id_(std::move(id)) {}

// Moving empties the source's state_, which turns its destructor into a no-op. begin_job relies on
// this: its temporary guard is destroyed while current_mutex is still held, and locking that mutex
// again there would deadlock.
JobQueue::RunningJobGuard::RunningJobGuard(RunningJobGuard&& other) noexcept
    : state_(std::move(other.state_)), id_(std::move(other.id_)) {}

JobQueue::RunningJobGuard::~RunningJobGuard() {
  if (!state_) return;
  std::lock_guard lock(state_->current_mutex);
  // The id is compared first so that a slot which meanwhile holds another job is left alone.
  if (state_->current_job == id_) state_->current_job.reset();
}

JobQueue::JobQueue(std::filesystem::path data_dir, JobList jobs, const platform::Clock& clock)
    : state_(std::make_shared<State>(std::move(data_dir), std::move(jobs), clock)) {}

const std::filesystem::path& JobQueue::data_dir() const { return state_->data_dir; }
std::filesystem::path JobQueue::jobs_file() const { return jobs_file_path(state_->data_dir); }
// A const queue still hands out the mutable list, because constness stops at the shared_ptr.
runtime::Guarded<JobList>& JobQueue::jobs() const { return state_->jobs; }
runtime::FairPermit& JobQueue::run_permit() const { return state_->run_permit; }
const handles::WorkGate& JobQueue::gate() const { return state_->gate; }
void JobQueue::set_gate(handles::WorkGate gate) { state_->gate = std::move(gate); }
void JobQueue::set_outputs_folder(FolderSource source) {
  state_->outputs_folder = std::move(source);
}
std::optional<std::filesystem::path> JobQueue::outputs_folder() const {
  if (!state_->outputs_folder) return std::nullopt;
  return state_->outputs_folder();
}

// Logs and reports only when the state flips: for the results failed, failed, saved it gives one
// warning, then nothing, then one info line. saves_failing has no lock of its own, so calling this
// without the job-list lock would be a data race.
Status JobQueue::save(const JobList& jobs) const {
  const std::filesystem::path file = jobs_file();
  Status saved = save_jobs_json(file, jobs);
  auto log = base::logging::get("queue");
  if (saved) {
    if (std::exchange(state_->saves_failing, false))
      log->info("the job history is saved again in {}", file.string());
  } else if (!std::exchange(state_->saves_failing, true)) {
    log->warn("could not save the job history in {}: {}; it is saved again at the next change",
              file.string(), saved.error());
    if (state_->report_save_failure) state_->report_save_failure(file, saved.error());
  }
  return saved;
}

void JobQueue::set_save_failure_reporter(SaveFailureReporter reporter) {
  state_->report_save_failure = std::move(reporter);
}

JobList JobQueue::snapshot_jobs() const {
  auto guard = state_->jobs.lock();
  if (!guard) return {};
  // The copy is made before guard releases the lock, so the caller can read it freely while jobs
  // go on changing.
  return **guard;
}

JobList JobQueue::list_render_jobs() const {
  auto guard = state_->jobs.lock();
  if (!guard) return {};
  return list_visible_jobs(**guard);
}

std::optional<RenderJobRecord> JobQueue::get_job(std::string_view id) const {
  auto guard = state_->jobs.lock();
  if (!guard) return std::nullopt;
  const RenderJobRecord* found = find_job_by_id(**guard, id);
  if (!found) return std::nullopt;
  return *found;
}

bool JobQueue::is_job_deleted(std::string_view id) const {
  {
    // The inner block releases the job-list lock before deleted_mutex is taken, so the two are not
    // held together here. A failed lock counts as deleted, which keeps begin_job from starting a
    // job whose record cannot be reached.
    auto guard = state_->jobs.lock();
    if (!guard || !find_job_by_id(**guard, id)) return true;
  }
  std::lock_guard lock(state_->deleted_mutex);
  return state_->deleted_ids.contains(id);
}

void JobQueue::add_deleted_id(std::string id) const {
  std::lock_guard lock(state_->deleted_mutex);
  state_->deleted_ids.insert(std::move(id));
}

void JobQueue::forget_deleted_id(std::string_view id) const {
  std::lock_guard lock(state_->deleted_mutex);
  if (auto it = state_->deleted_ids.find(id); it != state_->deleted_ids.end())
    state_->deleted_ids.erase(it);
}

std::optional<std::string> JobQueue::current_job() const {
  std::lock_guard lock(state_->current_mutex);
  return state_->current_job;
}

// The guard's destructor needs the same mutex, so the end of the job waits until action returns.
// The mutex is not recursive: an action that calls current_job or begin_job would deadlock.
bool JobQueue::if_current_job(std::string_view id, const std::function<void()>& action) const {
  std::lock_guard lock(state_->current_mutex);
  if (state_->current_job != id) return false;
  action();
  return true;
}

std::optional<JobQueue::RunningJobGuard> JobQueue::begin_job(std::string_view id) const {
  std::lock_guard lock(state_->current_mutex);
  // Checked with current_mutex held, so no other thread can see or change the slot between this
  // test and the assignment below. The test takes the list lock and then the deleted-ids lock,
  // which follows the documented lock order.
  if (is_job_deleted(id)) {
    // The deletion has now been acted on, so its id need not stay in the set. If the record was
    // simply absent from the list, this does nothing.
    forget_deleted_id(id);
    return std::nullopt;
  }
  state_->current_job = std::string(id);
  return RunningJobGuard(state_, std::string(id));
}

// The single path for record changes. change runs under the job-list lock on the record in place,
// so it must not call back into the queue or keep the reference.
bool JobQueue::update(std::string_view id, const RecordAnnouncer& announce,
                      const std::function<void(RenderJobRecord&)>& change) const {
  auto guard = state_->jobs.lock();
  if (!guard) return false;
  JobList& list = **guard;
  RenderJobRecord* record = find_job_by_id(list, id);
  if (!record) return false;
  change(*record);
  // The announcer gets this copy and so has no reference into the list. It runs before the lock is
  // released, which keeps announcements in the same order as the changes.
  RenderJobRecord copy = *record;
  // A failed save leaves the change in memory; the next successful save
  // writes it.
  (void)save(list);
  if (announce) announce(copy);
  return true;
}

bool JobQueue::mark_job_running(std::string_view id, const RecordAnnouncer& announce) const {
  return update(id, announce, [](RenderJobRecord& r) {
    r.status = JobStatus::running;
    r.stage = "starting";
    r.progress_percent = 2.0f;
  });
}

bool JobQueue::update_job_progress(std::string_view id, const engine::EngineProgress& progress,
                                   const RecordAnnouncer& announce) const {
  return update(id, announce, [&](RenderJobRecord& r) {
    r.stage = progress.stage;
    r.step = progress.step;
    r.total_steps = progress.total_steps;
    r.progress_percent = progress.progress;
  });
}

bool JobQueue::mark_job_finishing(std::string_view id, bool color_pass,
                                  const RecordAnnouncer& announce) const {
  return update(id, announce, [&](RenderJobRecord& r) {
    r.stage = color_pass ? "color_stabilize" : "seam_check";
    r.progress_percent = kFinishingPercent;
  });
}

bool JobQueue::mark_job_completed(std::string_view id,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                                  std::string output_path, bool upscale_follows,
                                  const RecordAnnouncer& announce) const {
  // Read before update waits for the list lock, so the finish time does not include that wait.
  const auto now = state_->clock.now();
  return update(id, announce, [&](RenderJobRecord& r) {
    r.status = JobStatus::completed;
    r.stage = "complete";
    r.progress_percent = 100.0f;
    // Without a measured size the record keeps the width and height it already had.
    if (size) {
      r.width = size->first;
      r.height = size->second;
    }
    r.output_path = output_path;
    r.finished_at = json::DateTime(now);
    // Status is already completed here, but a set upscale_state makes insert_job_first treat the
    // record as active and keep it.
    if (upscale_follows) r.upscale_state = "queued";
  });
}

bool JobQueue::mark_job_failed(std::string_view id, std::string message,
                               const RecordAnnouncer& announce) const {
  const auto now = state_->clock.now();
  return update(id, announce, [&](RenderJobRecord& r) {
    r.status = JobStatus::failed;
    r.stage = "failed";
    r.error = message;
    r.finished_at = json::DateTime(now);
  });
}

bool JobQueue::mark_upscale_running(std::string_view id, const RecordAnnouncer& announce) const {
  return update(id, announce, [](RenderJobRecord& r) {
    r.upscale_state = "running";
    // Clears the message of an earlier pass, so that the record does not show it beside the
    // running state.
    r.upscale_error.reset();
  });
}

// Ends an upscale that followed a render. Success multiplies the size, so 640 by 360 with factor 2
// becomes 1280 by 720, and keeps the earlier file as the source. Failure leaves the output, size
// and status as they were and records only the message.
bool JobQueue::apply_upscale_result(std::string_view id, const UpscaleOutcome& outcome,
                                    std::string previous_output,
                                    const RecordAnnouncer& announce) const {
  return update(id, announce, [&](RenderJobRecord& r) {
    r.upscale_state.reset();
    if (outcome.ok) {
      r.upscale_source_path = previous_output;
      r.output_path = outcome.output_path;
      r.width *= outcome.factor;
      r.height *= outcome.factor;
      r.upscale_scale = outcome.factor;
      // A note on a successful pass travels in the error field; without a note the field becomes
      // empty.
      r.upscale_error = outcome.note;
    } else {
      r.upscale_error = outcome.message;
    }
  });
}

bool JobQueue::mark_upscale_job_running(std::string_view id,
                                        const RecordAnnouncer& announce) const {
  return update(id, announce, [](RenderJobRecord& r) {
    r.status = JobStatus::running;
    r.stage = "upscale";
    r.progress_percent = 50.0f;
  });
}

bool JobQueue::finish_upscale_job(std::string_view id, const UpscaleOutcome& outcome,
                                  std::uint32_t requested_factor,
                                  const RecordAnnouncer& announce) const {
  const auto now = state_->clock.now();
  return update(id, announce, [&](RenderJobRecord& r) {
    r.finished_at = json::DateTime(now);
    if (outcome.ok) {
      r.status = JobStatus::completed;
      r.stage = "complete";
      r.progress_percent = 100.0f;
      // The submission never passes 0; guard the division all the same.
      const std::uint32_t requested = requested_factor ? requested_factor : 1;
      // The stored size is taken to include the requested factor, so it is divided out before the
      // achieved one is applied. With width 2560, a request of 4 and a result of 2, this gives 2 *
      // (2560 / 4) = 1280. The division is on integers and drops any remainder.
      r.width = outcome.factor * (r.width / requested);
      r.height = outcome.factor * (r.height / requested);
      r.upscale_scale = outcome.factor;
      r.upscale_error = outcome.note;
      r.output_path = outcome.output_path;
    } else {
      r.status = JobStatus::failed;
      r.stage = "failed";
      r.error = outcome.message;
    }
  });
}

void JobQueue::insert_job_first(JobList& jobs, RenderJobRecord record) {
  jobs.insert(jobs.begin(), std::move(record));
  auto is_active = [](const RenderJobRecord& r) {
    return r.status == JobStatus::queued || r.status == JobStatus::running ||
           r.upscale_state.has_value();
  };
  // Drop the oldest finished records first; work that waits or runs stays,
  // even when that leaves more than the limit.
  for (std::size_t i = jobs.size(); jobs.size() > kHistoryLimit && i-- > 1;) {
    // Walks from the back, where the oldest records are, down to index 1, so the new record at 0
    // is not a candidate. Erasing at i shifts only records already visited, so the walk stays
    // valid. With 101 records it tries index 100 first and stops after one removal.
    if (!is_active(jobs[i])) jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

JobQueue open_job_queue(const std::optional<std::filesystem::path>& outputs_dir) {
  auto dir = platform::data_folder();
  auto& clock = platform::system_clock_source();
  // The list is loaded before a queue exists, so no lock is needed yet.
  JobList jobs = load_jobs_json(dir, clock, outputs_dir);
  return JobQueue(dir, std::move(jobs), clock);
}

JobList list_visible_jobs(const JobList& jobs) {
  JobList out;
  out.reserve(jobs.size());
  for (const auto& r : jobs) {
    if (r.status == JobStatus::completed && r.output_path) {
      // Trimming serves the check alone; the record is copied unchanged. A completed record with a
      // blank path stays listed.
      auto path = std::string(base::trim_whitespace(*r.output_path));
      std::error_code ec;
      if (!path.empty()) {
        (void)std::filesystem::status(path, ec);
        if (ec) continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

// Only a missing value is replaced: an empty string is passed on as it is. The two functions below
// work the same way.
std::string default_quality_preset(const std::optional<std::string>& preset) {
  return preset.value_or("turbo");
}

std::string default_sampler(const std::optional<std::string>& sampler) {
  return sampler.value_or("euler");
}

std::string default_job_source(const std::optional<std::string>& source) {
  return source.value_or("studio");
}

std::optional<std::string> existing_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::error_code ec;
  // The error_code form reports a failed lookup through ec instead of throwing, and that counts as
  // no file.
  auto st = std::filesystem::status(*path, ec);
  if (ec || std::filesystem::is_directory(st)) return std::nullopt;
  return path;
}

}  // namespace zorvane::queue
