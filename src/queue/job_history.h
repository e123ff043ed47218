// "jobs.json": the job history file in the data folder, read once at start
// and rewritten whole after every change of the job list.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/try.h"
#include "platform/clock.h"
#include "queue/job_record.h"

namespace zorvane::queue {

// The data folder joined with "jobs.json".
std::filesystem::path jobs_file_path(const std::filesystem::path& data_dir);

// The list held in data_dir/"jobs.json", newest first, every record
// repaired by restore_job_on_load and none dropped (also beyond 100). A
// missing file gives an empty list. A file that cannot be read or does not
// hold a valid job array is kept aside as "jobs.json.bad-<unix seconds>"
// (WARN on target "queue") and gives every record that still reads: all
// but the ones that do not, or of a file cut short those before the cut.
// Writes nothing else. With `outputs_dir`, the jobs the file shows as
// waiting or running are first looked for there (recover_finished_jobs).
std::vector<RenderJobRecord> load_jobs_json(
    const std::filesystem::path& data_dir, const platform::Clock& clock,
    const std::optional<std::filesystem::path>& outputs_dir = std::nullopt);

// A record as it comes back after a restart: queued or running becomes
// cancelled with stage "interrupted_on_restart"; upscaleState and
// upscaleError become none; nothing else changes.
RenderJobRecord restore_job_on_load(RenderJobRecord record);

// A start after a crash: a job of `jobs` as read from the file that is
// still waiting or running (before restore_job_on_load cancels it) whose
// result the engine had written in full is completed, with that file as
// its output. Jobs interrupted at earlier starts are never looked for
// again, so a start without a crash does not list the folder. The result
// is found in `outputs_dir` by the name its submission gave it (kind, time,
// first six characters of the id) and must be a whole picture or clip.
void recover_finished_jobs(std::vector<RenderJobRecord>& jobs,
                           const std::filesystem::path& outputs_dir);

// Writes the pretty list ("[]" when empty) atomically: folder created,
// a temporary of its own beside it flushed and renamed over `path`. Returns the
// failing step's system text. Callers hold the job-list lock.
Status save_jobs_json(const std::filesystem::path& path, const std::vector<RenderJobRecord>& jobs);

}  // namespace zorvane::queue
