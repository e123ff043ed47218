/*
 * Converts job records to and from JSON, finds them by id and collects the media files they name.
 * The conversions hand over to the json layer, which works from the field tables declared with the
 * types. File collection gathers the paths of a record and then drops those that
 * agent_file_admissible refuses.
 */
#include "queue/job_record.h"

#include <functional>

#include "platform/media_type.h"

namespace zorvane::queue {

std::string_view job_status_name(JobStatus status) { return json::enum_name(status); }

Result<RenderJobRecord> read_render_job_record(std::string_view text) {
  return json::from_text<RenderJobRecord>(text);
}

Result<RenderJobRecord> render_job_from_value(const json::Value& value) {
  return json::from_value<RenderJobRecord>(value);
}

Result<std::vector<RenderJobRecord>> deserialize_render_job_list(std::string_view text) {
  return json::from_text<std::vector<RenderJobRecord>>(text);
}

std::string write_render_job_json(const RenderJobRecord& record) {
  return json::to_compact(record);
}

std::string write_render_job_list_json(const std::vector<RenderJobRecord>& records) {
  return json::to_compact(records);
}

std::string write_render_job_list_pretty(const std::vector<RenderJobRecord>& records) {
  return json::to_pretty(records);
}

json::Value render_job_to_value(const RenderJobRecord& record) { return json::to_value(record); }

json::Value render_jobs_to_value(const std::vector<RenderJobRecord>& records) {
  return json::to_value(records);
}

// The pointer leads into the vector, so inserting or erasing records can invalidate it. For the
// queue's list, use it only while the job-list lock is held.
const RenderJobRecord* find_job_by_id(const std::vector<RenderJobRecord>& records,
                                      std::string_view id) {
  for (const auto& r : records)
    if (r.id == id) return &r;
  return nullptr;
}

RenderJobRecord* find_job_by_id(std::vector<RenderJobRecord>& records, std::string_view id) {
  for (auto& r : records)
    if (r.id == id) return &r;
  return nullptr;
}

std::string write_job_log_line(const JobLogLine& line) { return json::to_compact(line); }

bool agent_file_admissible(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !path.is_absolute()) return false;
  // The scope admits the file a link leads to, so that file is judged.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  // canonical fails for a path that does not exist, and a folder named clip.mp4 stops at the
  // regular-file test.
  if (ec || !std::filesystem::is_regular_file(real, ec)) return false;
  const std::string_view type = platform::media_type_for_extension(real.string());
  return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/");
}

std::vector<std::filesystem::path> record_files(const RenderJobRecord& record) {
  std::vector<std::filesystem::path> files;
  for (const auto* field : {&record.first_frame, &record.audio_file, &record.original_video_path,
                            &record.upscale_source_path, &record.output_path}) {
    // The outer test skips fields that hold no value.
    if (*field) files.emplace_back(**field);
  }
  for (const std::string& ref : record.refs) files.emplace_back(ref);
  // Filtering comes last so that inputs, output and references pass the same test. Paths stay as
  // the record wrote them, with links unresolved, and duplicates are kept.
  std::erase_if(files, std::not_fn(agent_file_admissible));
  return files;
}

std::vector<std::filesystem::path> record_files(const std::vector<RenderJobRecord>& records) {
  std::vector<std::filesystem::path> files;
  for (const RenderJobRecord& record : records) {
    // Each record is filtered on its own, so the joined list needs no second check; a file named
    // by two records appears twice.
    auto more = record_files(record);
    files.insert(files.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  return files;
}

}  // namespace zorvane::queue
