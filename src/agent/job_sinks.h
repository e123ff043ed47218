// The job event sinks handed to the local agent server, so that a job an
// agent submits shows up in the front end exactly like the user's own: its
// record after every change as "job-updated", its log lines as "job-log".
#pragma once

#include "handles/app_handle.h"
#include "queue/job_events.h"

namespace zorvane::agent {

// A new pair is built at every start of the agent server. Each sink owns a
// copy of `app` and nothing else; callable from any thread; an emit that
// cannot reach a window is dropped, and the caller never learns of it.
inline queue::JobEvents make_agent_job_event_sinks(const handles::AppHandle& app) {
  return queue::app_job_events(app);
}

}  // namespace zorvane::agent
