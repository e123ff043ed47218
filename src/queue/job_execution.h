// The blocking engine work of a job: one render (reference videos shrunk,
// prompt files written, the engine run with its one spectral retry) or one
// x2 upscale pass. Runs on a blocking-pool thread while the job's task holds
// the run permit; the record changes only through the sinks and through
// what the task does with the result.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_job_slot.h"
#include "engine/pellum_adapter.h"
#include "engine/pellum_run.h"
#include "queue/job_events.h"
#include "queue/job_queue.h"
#include "system/hardware_assessment.h"

namespace zorvane::queue {

// The job an engine run belongs to and where its output goes.
struct JobRunTarget {
  JobQueue queue;
  std::string job_id;
  JobEvents events;
  std::shared_ptr<engine::EngineJobSlot> slot;
};

// A log sink for the job: each line as "job-log" without a picture.
std::function<void(const std::string&)> job_log_sink(const JobRunTarget& target);

// The step once the slot holds the job's engine: when the job was deleted
// meanwhile (before its engine was there to end), it releases the engine,
// so a deleted job's engine never runs on. Deletion ends an engine that was
// already there itself.
std::function<void()> stop_engine_if_deleted(const JobRunTarget& target);

// The sinks of a render: progress into the record (saved and announced),
// log lines as above, preview pictures as "job-log" with an empty line, and
// the stop step.
engine::EngineRunSinks render_sinks(const JobRunTarget& target);

// The sinks of an upscale pass: log lines and the stop step.
engine::EngineRunSinks pass_sinks(const JobRunTarget& target);

// This user's private "zorvane-guides-{uid}" in the system's temporary
// folder (on disk: the copies can be large), or why there is none.
Result<std::filesystem::path> default_guide_folder();

// The output path, or one error text. Shrinks reference videos much larger
// than the render into a run folder under "zorvane-guides" (removed after);
// a reference that cannot be probed or copied, or a guide folder that is not
// private, leaves the original file in use.
Result<std::string> execute_render_job(const std::filesystem::path& engine_exe,
                                       const std::optional<std::filesystem::path>& ffmpeg_exe,
                                       const std::filesystem::path& models_dir,
                                       const engine::EngineRenderRequest& request,
                                       const system::HardwareSafetyProfile& profile,
                                       const JobRunTarget& target);

// One x2 pass; the output path, or "Upscale input file was not found",
// "Failed creating output directory: {}", the engine's failure, or "pellum
// finished without writing the upscaled file".
Result<std::string> execute_upscale_pass(const std::filesystem::path& engine_exe,
                                         const std::optional<std::filesystem::path>& ffmpeg_exe,
                                         const std::filesystem::path& models_dir,
                                         const engine::EngineUpscaleRequest& request,
                                         engine::EngineJobSlot& slot,
                                         const engine::EngineRunSinks& sinks);

}  // namespace zorvane::queue
