// Where a job's changes and log lines go: the front end's "job-updated" and
// "job-log" events, or the agent server's two sinks, which emit the same.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/preview_frame.h"
#include "json/json.h"
#include "lib/app_handle.h"
#include "queue/job_queue.h"

namespace zorvane::queue {

// Payload of "job-log": a line of the job's log, or a live preview picture
// with an empty line.
struct JobLogLine {
  std::string job_id;
  std::string line;
  std::optional<engine::PreviewFrame> preview;

  bool operator==(const JobLogLine&) const = default;
};

// {"jobId":...,"line":...} with "preview" only when there is one.
std::string write_job_log_line(const JobLogLine& line);

// The two ways out of a job. Both are called from the job's task or the
// engine run's reading thread, one call at a time per job; `announce` is
// called with the job-list lock held.
struct JobEvents {
  RecordAnnouncer announce;
  std::function<void(const JobLogLine&)> log;
};

// The front end's form: both go to `app` as events.
JobEvents app_job_events(const AppHandle& app);

}  // namespace zorvane::queue

template <>
struct zorvane::json::Record<zorvane::queue::JobLogLine> {
  using L = zorvane::queue::JobLogLine;
  static constexpr std::string_view name = "JobLogLine";
  static constexpr auto fields = std::make_tuple(req("jobId", &L::job_id), req("line", &L::line),
                                                 opt_omit("preview", &L::preview));
};
