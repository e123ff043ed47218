// The task of one render job: it waits in line for the queue's run permit,
// claims the job, runs the engine, the optional finishing pass and the
// optional chained upscale, and moves the record to its end. Nobody waits
// for it; everything it does shows in the record and the job's events.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/pellum_adapter.h"
#include "queue/job_execution.h"
#include "queue/upscale_runs.h"
#include "runtime/worker_pool.h"
#include "system/hardware_assessment.h"

namespace zorvane::queue {

// Colour stabilisation (colour) or the seam check of a video result.
struct FinishingPassRequest {
  bool colour = false;
  std::filesystem::path ffmpeg_exe;
};

struct RenderJobTask {
  JobRunTarget target;
  std::filesystem::path engine_exe;
  std::optional<std::filesystem::path> ffmpeg_exe;
  std::filesystem::path models_dir;
  engine::EngineRenderRequest request;  // request.output_path: the planned output
  system::HardwareSafetyProfile profile;
  std::optional<FinishingPassRequest> finishing_pass;
  std::optional<UpscaleRunRequest> upscale;
};

// The pool that job tasks run on (one blocking thread per job that holds or
// waits for nothing else; tasks waiting for the permit hold no thread).
runtime::WorkerPool& job_task_pool();

// Runs `body` once the job holds the run permit and is still present; the
// permit and the current-job slot are given back after it. A job deleted
// while it waited is forgotten without a trace.
void run_when_permitted(runtime::WorkerPool& pool, const JobQueue& queue, std::string job_id,
                        std::function<void()> body);

// Queues the task: it takes its place in line for the run permit now, so
// jobs run in the order of these calls.
void start_render_job_task(runtime::WorkerPool& pool, RenderJobTask task);

// The task's work once it holds the permit and the job is claimed.
void run_render_job(const RenderJobTask& task);

}  // namespace zorvane::queue
