#include "queue/deletion.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/logging.h"
#include "base/trim.h"
#include "platform/file_scope.h"

namespace zorvane::queue {
namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The trimmed text, or none when blank.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = base::trim_whitespace(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool names(const std::optional<std::string>& field, const std::string& path) {
  auto t = trimmed(field);
  return t && *t == path;
}

// A record's paths come from a file anyone may have edited or damaged, so
// only a regular file (not a link) that really lies in the outputs folder is
// the studio's to remove; a render made under an earlier outputs folder
// stays where it is, which loses nothing.
bool is_removable_result(const std::string& path,
                         const std::optional<std::filesystem::path>& outputs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!outputs || !fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path folder = fs::weakly_canonical(*outputs, ec);
  return !ec && platform::is_within(real, folder);
}

// Removes one noted file of a deleted job. `retry` waits once and tries
// again, for a player that may still hold the file a moment after the job
// stopped.
void remove_job_file(const std::string& path, const std::optional<std::filesystem::path>& outputs,
                     std::string_view failure, bool retry) {
  if (!exists(path)) return;
  auto log = base::logging::get("queue");
  if (!is_removable_result(path, outputs)) {
    log->warn("Kept {} on disk: it is not a file of the outputs folder", path);
    return;
  }
  if (move_to_recycle_bin(path)) return;
  if (retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(140));
    if (!exists(path) || move_to_recycle_bin(path)) return;
  }
  log->warn(fmt::runtime(failure), path);
}

}  // namespace

bool move_to_recycle_bin(const std::string& path) {
  if (!exists(path)) return true;
  GFile* file = g_file_new_for_path(path.c_str());
  const bool trashed = g_file_trash(file, nullptr, nullptr);
  g_object_unref(file);
  if (trashed && !exists(path)) return true;
  // No Trash for this file (another file system, no Trash folder): remove.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return !exists(path);
}

void remove_deleted_job_outputs(const std::string& path) {
  if (!exists(path)) return;
  if (!move_to_recycle_bin(path)) {
    base::logging::get("queue")->warn("Could not remove the output of a deleted job: {}", path);
  }
}

Result<JobList> delete_render_job(const JobQueue& queue, std::string_view id,
                                  engine::EngineJobSlot& slot) {
  std::optional<std::string> output_file;
  std::optional<std::string> pre_upscale_file;
  JobList reply;
  Status saved;
  {
    auto guard = ZTRY(queue.jobs().lock());
    JobList& jobs = *guard;
    if (const RenderJobRecord* record = find_job_by_id(jobs, id)) {
      if (record->upscale_state) {
        return fail("This item is being upscaled. Wait for it to finish first.");
      }
      if (record->status == JobStatus::queued || record->status == JobStatus::running) {
        queue.add_deleted_id(std::string(id));
      }
      output_file = trimmed(record->output_path);
      if (record->source != "upscale") pre_upscale_file = trimmed(record->upscale_source_path);
    }
    std::erase_if(jobs, [&](const RenderJobRecord& r) { return r.id == id; });
    for (const RenderJobRecord& r : jobs) {
      if (output_file && names(r.output_path, *output_file)) output_file.reset();
      if (pre_upscale_file && (names(r.output_path, *pre_upscale_file) ||
                               names(r.upscale_source_path, *pre_upscale_file))) {
        pre_upscale_file.reset();
      }
    }
    saved = queue.save(jobs);
    reply = list_visible_jobs(jobs);
  }
  (void)queue.if_current_job(id, [&] { (void)engine::panic_release_resources(slot); });
  if (!saved) return fail(saved.error());

  const std::optional<std::filesystem::path> outputs = queue.outputs_folder();
  if (pre_upscale_file)
    remove_job_file(*pre_upscale_file, outputs, "Could not delete pre-upscale file on disk: {}",
                    false);
  if (output_file)
    remove_job_file(*output_file, outputs, "Could not delete output file on disk: {}", true);
  return reply;
}

}  // namespace zorvane::queue
