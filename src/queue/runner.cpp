/*
 * Carries one render job from its place in the permit line to a completed, failed or deleted end.
 * start_render_job_task hands run_render_job to run_when_permitted, which runs it from the pool
 * once the permit arrives. The work goes in a fixed order: engine, finishing pass, completion,
 * chained upscale. The job can be deleted while this goes on, so the queue's answers are checked
 * along the way and a deleted job's output files are removed.
 */
#include "queue/runner.h"

#include <fmt/format.h>

#include "base/exception_text.h"
#include "media/color_match.h"
#include "queue/deletion.h"
#include "queue/render_rules.h"
#include "runtime/cancel_flag.h"

namespace zorvane::queue {

runtime::WorkerPool& job_task_pool() {
  // Never destroyed: a job may still be running when the program exits (the
  // shell kills the engine first), and its thread must not meet a pool that
  // static destruction already took apart.
  static runtime::WorkerPool* pool = runtime::make_blocking_pool().release();
  return *pool;
}

void run_when_permitted(runtime::WorkerPool& pool, const JobQueue& queue, std::string job_id,
                        std::function<void()> body) {
  queue.run_permit().acquire_async(pool, runtime::CancelFlag{},
                                   [queue, id = std::move(job_id), body = std::move(body)](
                                       std::optional<runtime::FairPermit::Permit> permit) {
                                     if (!permit) return;
                                     {
                                       // The inner block ends the guard before forget_deleted_id
                                       // runs, while the permit parameter lives until the callback
                                       // returns, so the next job in line starts after both.
                                       auto guard = queue.begin_job(id);
                                       if (!guard) return;
                                       body();
                                     }
                                     queue.forget_deleted_id(id);
                                   });
}

void start_render_job_task(runtime::WorkerPool& pool, RenderJobTask task) {
  // Queue and id are copied out first, because task is moved into the callback within the same
  // call that needs them.
  const JobQueue queue = task.target.queue;
  std::string id = task.target.job_id;
  run_when_permitted(pool, queue, std::move(id),
                     [task = std::move(task)] { run_render_job(task); });
}

void run_render_job(const RenderJobTask& task) {
  const JobRunTarget& target = task.target;
  const JobQueue& queue = target.queue;
  const std::string& id = target.job_id;
  const RecordAnnouncer& announce = target.events.announce;
  const std::string& planned_output = task.request.output_path;

  queue.mark_job_running(id, announce);
  Result<std::string> rendered = [&]() -> Result<std::string> {
    try {
      return execute_render_job(task.engine_exe, task.ffmpeg_exe, task.models_dir, task.request,
                                task.profile, target);
    } catch (...) {
      // An exception becomes an ordinary failure, so the record does not stay at running.
      return fail(fmt::format("Worker panic: {}", base::current_exception_text("unknown failure")));
    }
  }();
  if (!rendered) {
    // No output path came back, so a job deleted meanwhile is cleaned up by its planned path.
    if (!queue.mark_job_failed(id, rendered.error(), announce))
      remove_deleted_job_outputs(planned_output);
    return;
  }
  const std::string output = *rendered;
  if (queue.is_job_deleted(id)) {
    remove_deleted_job_outputs(output);
    return;
  }

  if (task.finishing_pass) {
    queue.mark_job_finishing(id, task.finishing_pass->colour, announce);
    Result<std::string> report = [&]() -> Result<std::string> {
      try {
        return media::stabilise_output_colours(task.finishing_pass->ffmpeg_exe, output,
                                               task.finishing_pass->colour);
      } catch (...) {
        return fail(
            fmt::format("worker panic: {}", base::current_exception_text("unknown failure")));
      }
    }();
    // A failed pass costs a warning line, not the job, which still goes on to completion.
    std::string line =
        report ? *report : fmt::format("[warn] finishing pass skipped: {}", report.error());
    target.events.log(JobLogLine{id, std::move(line), std::nullopt});
  }

  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (is_image_path(output)) {
    if (auto read = read_image_size(output)) size = *read;
  }
  // The job can be deleted during the finishing pass, after the check above; a false answer here
  // catches that and keeps the upscale from starting.
  if (!queue.mark_job_completed(id, size, output, task.upscale.has_value(), announce)) {
    remove_deleted_job_outputs(output);
    return;
  }
  if (task.upscale) run_job_upscale(target, *task.upscale, output);
}

}  // namespace zorvane::queue
