#include "queue/job_history.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>
#include <tuple>

#include "base/logging.h"
#include "base/state_file.h"
#include "config/atomic_save.h"
#include "json/reader.h"
#include "queue/ideogram_rules.h"
#include "queue/submission.h"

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

namespace fs = std::filesystem;

// The name a job's result was given at submission, "{kind}_{YYYYmmdd_HHMMSS}
// _{first six characters of the id}.{png|mp4}", less the time (see
// stamp_near).
struct PlannedName {
  std::string prefix;  // "ref2va_"
  std::string suffix;  // "_0f3c2b.mp4"
};

std::optional<PlannedName> planned_name(const RenderJobRecord& record) {
  if (record.source == "upscale" || record.id.size() < 6) return std::nullopt;
  const JobKind kind =
      job_kind(record.mode, record.image_model == std::optional<std::string>(kIdeogramModel));
  return PlannedName{.prefix = fmt::format("{}_", kind.prefix),
                     .suffix = fmt::format("_{}.{}", record.id.substr(0, 6), kind.extension)};
}

// The name's time is the submission's, read from the clock a moment apart
// from the record's createdAt.
bool stamp_near(std::string_view stamp, json::DateTime created) {
  const auto second = std::chrono::floor<std::chrono::seconds>(created);
  for (int apart = -2; apart <= 2; ++apart) {
    if (output_stamp(second + std::chrono::seconds(apart)) == stamp) return true;
  }
  return false;
}

std::uint32_t big_endian32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Whether a result file was written to its end: a killed engine leaves a
// picture without its closing chunk or a clip whose boxes run past the end
// of the file or lack the index. The size of a picture, when it is one.
struct WholeResult {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
};

std::optional<WholeResult> whole_result(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const std::uintmax_t length = fs::file_size(path, ec);
  if (!in || ec || length < 24) return std::nullopt;
  unsigned char head[24];
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (path.extension() == ".png") {
    constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr unsigned char kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    unsigned char tail[sizeof kEnd];
    in.seekg(static_cast<std::streamoff>(length - sizeof kEnd));
    in.read(reinterpret_cast<char*>(tail), sizeof tail);
    if (!in || !std::equal(std::begin(kSignature), std::end(kSignature), head) ||
        !std::equal(std::begin(kEnd), std::end(kEnd), tail))
      return std::nullopt;
    return WholeResult{std::pair(big_endian32(head + 16), big_endian32(head + 20))};
  }
  // A clip: top-level boxes that end exactly at the end of the file, one of
  // them the index ("moov"), which is written last.
  bool index = false;
  for (std::uintmax_t at = 0; at < length;) {
    unsigned char box[16];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(box), 8)) return std::nullopt;
    std::uintmax_t size = big_endian32(box);
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(box + 8), 8)) return std::nullopt;
      size = std::uintmax_t(big_endian32(box + 8)) << 32 | big_endian32(box + 12);
    }
    if (size < 8 || size > length - at) return std::nullopt;
    index = index || std::string_view(reinterpret_cast<char*>(box + 4), 4) == "moov";
    at += size;
  }
  if (!index) return std::nullopt;
  return WholeResult{};
}

json::DateTime modified_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return json::DateTime{};
  return json::DateTime(std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)) +
                        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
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

std::vector<RenderJobRecord> load_jobs_json(
    const std::filesystem::path& data_dir, const platform::Clock& clock,
    const std::optional<std::filesystem::path>& outputs_dir) {
  const auto file = jobs_file_path(data_dir);
  base::StateFileRead read = base::read_state_file(file);
  if (read.outcome == base::StateFileRead::Outcome::missing) return {};

  std::string problem;
  std::vector<RenderJobRecord> jobs;
  using Outcome = base::StateFileRead::Outcome;
  if (read.outcome == Outcome::read) {
    if (auto list = deserialize_render_job_list(read.bytes)) {
      jobs = std::move(*list);
    } else {
      problem = list.error();
      jobs = readable_records(read.bytes);
    }
  } else {
    problem = read.problem;
    // Of a file too large to read whole, the records its first part holds.
    if (read.outcome == Outcome::too_large) jobs = readable_records(read.bytes);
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
  if (outputs_dir) recover_finished_jobs(jobs, *outputs_dir);
  for (auto& job : jobs) job = restore_job_on_load(std::move(job));
  return jobs;
}

void recover_finished_jobs(std::vector<RenderJobRecord>& jobs, const fs::path& outputs_dir) {
  std::vector<std::pair<RenderJobRecord*, PlannedName>> interrupted;
  for (RenderJobRecord& job : jobs) {
    if ((job.status != JobStatus::queued && job.status != JobStatus::running) || job.output_path)
      continue;
    if (auto name = planned_name(job)) interrupted.emplace_back(&job, std::move(*name));
  }
  if (interrupted.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(outputs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string file = it->path().filename().string();
    for (auto& [job, name] : interrupted) {
      if (job->status == JobStatus::completed || !file.starts_with(name.prefix) ||
          !file.ends_with(name.suffix) ||
          file.size() != name.prefix.size() + 15 + name.suffix.size() ||
          !stamp_near(std::string_view(file).substr(name.prefix.size(), 15), job->created_at))
        continue;
      const auto whole = whole_result(it->path());
      if (!whole) continue;
      job->status = JobStatus::completed;
      job->stage = "complete";
      job->progress_percent = 100.0f;
      job->output_path = it->path().string();
      job->finished_at = modified_at(it->path());
      if (whole->size) std::tie(job->width, job->height) = *whole->size;
      base::logging::get("queue")->info(
          "job {} had finished before the program stopped; its result {} is kept", job->id,
          *job->output_path);
    }
  }
}

Status save_jobs_json(const std::filesystem::path& path, const std::vector<RenderJobRecord>& jobs) {
  return config::write_file_atomically(path, write_render_job_list_pretty(jobs));
}

}  // namespace zorvane::queue
