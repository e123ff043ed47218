/*
 * Runs upscales as one or two x2 passes and reports the outcome to the job queue. Two starters
 * schedule the work through run_when_permitted: one upscales the result of an existing job, the
 * other runs a job that is itself an upscale. Both go through the guarded runner, which turns
 * exceptions into failed outcomes, and both remove the produced file when the queue does not
 * accept the outcome.
 */
#include "queue/upscale_runs.h"

#include <fmt/format.h>

#include "base/exception_text.h"
#include "queue/deletion.h"
#include "queue/runner.h"
#include "queue/upscale_rules.h"
#include "runtime/cancel_flag.h"

namespace zorvane::queue {
namespace fs = std::filesystem;

Result<std::string> run_upscale_pass(const UpscaleRunRequest& request, const std::string& input,
                                     const std::string& output, engine::EngineJobSlot& slot,
                                     const engine::EngineRunSinks& sinks) {
  engine::EngineUpscaleRequest pass{
      .input_path = input,
      .output_path = output,
      .gpu_load_mode = request.gpu_load_mode,
      .engine_version = request.engine_version,
      .low_vram = request.low_vram,
  };
  auto result = execute_upscale_pass(request.engine_exe, request.ffmpeg_exe, request.models_dir,
                                     pass, slot, sinks);
  // A failed pass may leave a partial file, so it is removed. Removal errors are ignored and the
  // caller still gets the pass's own error.
  if (!result) {
    std::error_code ec;
    fs::remove(output, ec);
  }
  return result;
}

// x4 is two chained x2 passes: the second reads the file the first wrote. The outcome's factor
// tells what was really reached, which can be 2 when 4 was asked.
UpscaleOutcome run_upscale_x2_or_x4(const UpscaleRunRequest& request, const std::string& input,
                                    const std::string& first, const std::string& second,
                                    engine::EngineJobSlot& slot,
                                    const engine::EngineRunSinks& sinks) {
  auto first_pass = run_upscale_pass(request, input, first, slot, sinks);
  if (!first_pass) return UpscaleOutcome::failure(first_pass.error());
  if (request.scale < 4) return UpscaleOutcome::success(first, 2);
  if (sinks.log) sinks.log(std::string(kX4SecondPassLine));
  auto second_pass = run_upscale_pass(request, first, second, slot, sinks);
  if (!second_pass) {
    // The finished x2 file is kept and reported as a success with a note, so a failed second pass
    // does not discard the first one's work.
    return UpscaleOutcome::success(
        first, 2, fmt::format("x4 stopped at x2 (second pass failed): {}", second_pass.error()));
  }
  std::error_code ec;
  // The x2 file is the second pass's input, so it can go only after that pass has succeeded.
  fs::remove(first, ec);
  return UpscaleOutcome::success(second, 4);
}

namespace {

// Requires a set slot, which is dereferenced here. Turning any exception into a failure lets the
// callers go on to record an outcome, so the job is not left marked as running.
UpscaleOutcome guarded_upscale(const UpscaleRunRequest& request, const std::string& input,
                               const std::string& first, const std::string& second,
                               const JobRunTarget& target) {
  try {
    return run_upscale_x2_or_x4(request, input, first, second, *target.slot, pass_sinks(target));
  } catch (...) {
    return UpscaleOutcome::failure(
        fmt::format("Worker panic: {}", base::current_exception_text("unknown failure")));
  }
}

}  // namespace

void run_job_upscale(const JobRunTarget& target, const UpscaleRunRequest& request,
                     const std::string& source) {
  if (target.queue.is_job_deleted(target.job_id)) return;
  target.queue.mark_upscale_running(target.job_id, target.events.announce);
  const std::string first = upscaled_output_path(source, 2).string();
  // Both names derive from the source, so clip.mp4 gives clip_2x.mp4 and clip_4x.mp4, not
  // clip_2x_4x.mp4.
  const std::string second = upscaled_output_path(source, 4).string();
  const UpscaleOutcome outcome = guarded_upscale(request, source, first, second, target);
  // A false return means the queue did not take the result, so the new file would belong to no
  // record. The path comparison keeps the source itself from being removed.
  if (!target.queue.apply_upscale_result(target.job_id, outcome, source, target.events.announce) &&
      outcome.ok && outcome.output_path != source) {
    remove_deleted_job_outputs(outcome.output_path);
  }
}

void start_result_upscale_task(runtime::WorkerPool& pool, JobRunTarget target,
                               UpscaleRunRequest request, std::string source) {
  // The queue and id are copied out first because target is moved into the closure within the same
  // call that uses them. The closure owns its data and does not depend on this function's locals.
  const JobQueue queue = target.queue;
  std::string id = target.job_id;
  run_when_permitted(pool, queue, std::move(id),
                     [target = std::move(target), request = std::move(request),
                      source = std::move(source)] { run_job_upscale(target, request, source); });
}

void start_upscale_file_task(runtime::WorkerPool& pool, FileUpscaleTask task) {
  const JobQueue queue = task.target.queue;
  std::string id = task.target.job_id;
  run_when_permitted(pool, queue, std::move(id), [task = std::move(task)] {
    const JobRunTarget& target = task.target;
    target.queue.mark_upscale_job_running(target.job_id, target.events.announce);
    const UpscaleOutcome outcome =
        guarded_upscale(task.request, task.input, task.first_pass, task.second_pass, target);
    // Paths are compared in normalized form, so different spellings such as a/./b.mp4 and a/b.mp4
    // count as the same file and the user's input is not deleted.
    if (!target.queue.finish_upscale_job(target.job_id, outcome, task.requested_scale,
                                         target.events.announce) &&
        outcome.ok &&
        fs::path(outcome.output_path).lexically_normal() !=
            fs::path(task.input).lexically_normal()) {
      remove_deleted_job_outputs(outcome.output_path);
    }
  });
}

}  // namespace zorvane::queue
