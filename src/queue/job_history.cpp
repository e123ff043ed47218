#include "queue/job_history.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "base/logging.h"
#include "base/state_file.h"
#include "config/atomic_save.h"
#include "json/reader.h"

namespace zorvane::queue {
namespace {

// Moves a damaged history aside (copy when the rename fails); false when
// neither worked.
bool keep_damaged_file(const std::filesystem::path& file, const platform::Clock& clock,
                       std::filesystem::path& backup) {
  backup = base::damaged_backup_path(
      file,
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
  std::error_code ec;
  std::filesystem::rename(file, backup, ec);
  if (!ec) return true;
  std::filesystem::copy_file(file, backup, std::filesystem::copy_options::none, ec);
  return !ec;
}

// Every record of a damaged history that still reads: a record another
// version wrote or someone edited is left out on its own, and of a file cut
// short every record before the cut is kept.
std::vector<RenderJobRecord> readable_records(std::string_view bytes) {
  std::vector<RenderJobRecord> jobs;
  for (std::string_view element : json::readable_elements(bytes)) {
    if (auto record = read_render_job_record(element)) jobs.push_back(std::move(*record));
  }
  return jobs;
}

}  // namespace

std::filesystem::path jobs_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "jobs.json";
}

RenderJobRecord restore_job_on_load(RenderJobRecord record) {
  if (record.status == JobStatus::queued || record.status == JobStatus::running) {
    record.status = JobStatus::cancelled;
    record.stage = "interrupted_on_restart";
  }
  record.upscale_state.reset();
  record.upscale_error.reset();
  return record;
}

std::vector<RenderJobRecord> load_jobs_json(const std::filesystem::path& data_dir,
                                            const platform::Clock& clock) {
  const auto file = jobs_file_path(data_dir);
  base::StateFileRead read = base::read_state_file(file);
  if (read.outcome == base::StateFileRead::Outcome::missing) return {};

  std::string problem;
  std::vector<RenderJobRecord> jobs;
  if (read.outcome == base::StateFileRead::Outcome::read ||
      read.outcome == base::StateFileRead::Outcome::too_large) {
    auto list = deserialize_render_job_list(read.bytes);
    if (list && read.outcome == base::StateFileRead::Outcome::read) {
      jobs = std::move(*list);
    } else {
      problem = list ? read.problem : list.error();
      jobs = readable_records(read.bytes);
    }
  } else {
    problem = read.problem;
  }
  if (!problem.empty()) {
    auto log = base::logging::get("queue");
    std::filesystem::path backup;
    if (keep_damaged_file(file, clock, backup))
      log->warn("job history could not be read ({}); kept as {}; {} records still read", problem,
                backup.string(), jobs.size());
    else
      log->warn("job history could not be read ({}) nor kept aside; {} records still read", problem,
                jobs.size());
  }
  for (auto& job : jobs) job = restore_job_on_load(std::move(job));
  return jobs;
}

Status save_jobs_json(const std::filesystem::path& path, const std::vector<RenderJobRecord>& jobs) {
  return config::write_file_atomically(path, write_render_job_list_pretty(jobs));
}

}  // namespace zorvane::queue
