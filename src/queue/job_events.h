// Where a job's changes and log lines (JobLogLine, job_record.h) go: the front end's "job-updated"
// and "job-log" events, or the agent server's two sinks, which emit the same.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "handles/app_handle.h"
#include "queue/job_queue.h"

namespace zorvane::queue {

// The two ways out of a job. Both are called from the job's task or the
// engine run's reading thread, one call at a time per job; `announce` is
// called with the job-list lock held.
struct JobEvents {
  RecordAnnouncer announce;
  std::function<void(const JobLogLine&)> log;
};

// The front end's form: both go to `app` as events.
JobEvents app_job_events(const handles::AppHandle& app);

}  // namespace zorvane::queue
