#include "queue/deletion.h"

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/logging.h"
#include "base/trim.h"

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

  auto log = base::logging::get("queue");
  if (pre_upscale_file && exists(*pre_upscale_file) && !move_to_recycle_bin(*pre_upscale_file)) {
    log->warn("Could not delete pre-upscale file on disk: {}", *pre_upscale_file);
  }
  if (output_file && exists(*output_file) && !move_to_recycle_bin(*output_file)) {
    // A player may still hold the file for a moment after the job stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(140));
    if (exists(*output_file) && !move_to_recycle_bin(*output_file)) {
      log->warn("Could not delete output file on disk: {}", *output_file);
    }
  }
  return reply;
}

}  // namespace zorvane::queue
