// Deleting a job, which is also the only way to cancel one, and disposing
// of the files a deleted job leaves behind. Files go to the desktop's
// Trash, or are removed when the Trash cannot take them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/try.h"
#include "engine/engine_job_slot.h"
#include "queue/job_queue.h"

namespace zorvane::queue {

// True when nothing is left at `path`: it was not there, went to the
// Trash, or was removed.
bool move_to_recycle_bin(const std::string& path);

// Sends an existing file of a deleted job to the Trash; a failure is only
// logged (WARN "Could not remove the output of a deleted job: {}").
void remove_deleted_job_outputs(const std::string& path);

// Removes the job from the list and saves it; a job still waiting or running
// is remembered as deleted, and the engine is stopped when it runs this job.
// Then its result file and pre-upscale file (not a file upscale's own input,
// nor a file another record names) go to the Trash, each only when it is a
// regular file, not a link, inside queue.outputs_folder(); any other stays
// on disk with a WARN "Kept {} on disk: it is not a file of the outputs
// folder". Answers the visible
// list. "This item is being upscaled. Wait for it to finish first." while an
// upscale of it waits or runs; "Jobs lock poisoned"; a failed save's text.
// May block for a 140 ms retry when the result file resists.
Result<JobList> delete_render_job(const JobQueue& queue, std::string_view id,
                                  engine::EngineJobSlot& slot);

}  // namespace zorvane::queue
