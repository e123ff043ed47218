/*
 * Builds the two callbacks that pass job records and log lines to the app, allowing a record's
 * files before emitting its update.
 */
#include "queue/job_events.h"

namespace zorvane::queue {

JobEvents app_job_events(const handles::AppHandle& app) {
  return JobEvents{
      .announce =
          [app](const RenderJobRecord& record) {
            app.allow_files(record_files(record));
            app.emit("job-updated", write_render_job_json(record));
          },
      .log = [app](const JobLogLine& line) { app.emit("job-log", write_job_log_line(line)); },
  };
}

}  // namespace zorvane::queue
