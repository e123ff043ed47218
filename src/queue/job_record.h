// RenderJobRecord: one job of the render queue and one entry of the job
// history, with its enumerations and every JSON form it travels in (the
// history file, command replies, "job-updated", agent values).
//
// Plain data with value semantics: the queue's list owns the records and
// everything handed out is a copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "catalog/studio_mode.h"
#include "engine/preview_frame.h"
#include "json/json.h"

namespace zorvane::queue {

using catalog::studio_mode_name;
using catalog::StudioMode;

enum class JobStatus { queued, running, completed, failed, cancelled };

// "queued", "running", ...
std::string_view job_status_name(JobStatus status);

struct RenderJobRecord {
  std::string id;
  StudioMode mode = StudioMode::ref2va;
  std::string source;
  std::string prompt;
  std::optional<std::string> prompt_neg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t duration_secs = 0;
  std::optional<std::string> quality_preset;
  std::optional<std::string> audio_mode;
  std::optional<std::string> audio_file;
  std::optional<std::int64_t> seed;
  std::optional<std::string> sampler;
  std::optional<std::uint32_t> steps;
  std::optional<float> cfg;
  std::vector<std::string> loras;
  std::vector<std::string> refs;
  std::optional<std::string> first_frame;
  std::optional<std::string> original_video_path;
  JobStatus status = JobStatus::queued;
  std::string stage;
  float progress_percent = 0;
  std::optional<std::uint32_t> step;
  std::optional<std::uint32_t> total_steps;
  std::optional<std::string> output_path;
  std::optional<std::string> error;
  json::DateTime created_at{};
  std::optional<json::DateTime> finished_at;
  std::optional<std::string> upscale_source_path;
  std::optional<std::string> upscale_state;  // "queued" or "running" while pending
  std::optional<std::string> upscale_error;
  std::optional<std::uint32_t> upscale_scale;
  std::optional<std::string> image_model;
  std::optional<bool> snapback;

  bool operator==(const RenderJobRecord&) const = default;
};

// One record from JSON text (errors carry the position) or from a value;
// the object form and the array form of 34 elements.
Result<RenderJobRecord> read_render_job_record(std::string_view text);
Result<RenderJobRecord> render_job_from_value(const json::Value& value);
// The text of "jobs.json": one array of records; the first bad one fails it.
Result<std::vector<RenderJobRecord>> deserialize_render_job_list(std::string_view text);

// The compact form ("job-updated", command replies); all 34 keys in field
// order, none as null.
std::string write_render_job_json(const RenderJobRecord& record);
// A list reply: "[" records "," ... "]".
std::string write_render_job_list_json(const std::vector<RenderJobRecord>& records);

// The source of the jobs the local agent server submits.
inline constexpr std::string_view kAgentJobSource = "mcp";

// The local files a record names, which its receiver may load: the inputs
// (first frame, audio, references, original video, upscale source) and the
// output, but only what the page could show: absolute paths that lead to a
// regular file whose own name has an image, video or audio type
// (agent_file_admissible). An agent's job (source "mcp") names whatever any
// local program with the token sent, and a damaged or edited history any
// path at all.
std::vector<std::filesystem::path> record_files(const RenderJobRecord& record);
bool agent_file_admissible(const std::filesystem::path& path);
std::vector<std::filesystem::path> record_files(const std::vector<RenderJobRecord>& records);
// The pretty form of the whole history file ("[]" when empty).
std::string write_render_job_list_pretty(const std::vector<RenderJobRecord>& records);
// The value form for the agent server (keys come out in byte order).
json::Value render_job_to_value(const RenderJobRecord& record);
json::Value render_jobs_to_value(const std::vector<RenderJobRecord>& records);

// The first record whose id is byte for byte `id`, or nullptr.
const RenderJobRecord* find_job_by_id(const std::vector<RenderJobRecord>& records,
                                      std::string_view id);
RenderJobRecord* find_job_by_id(std::vector<RenderJobRecord>& records, std::string_view id);

// Payload of "job-log": "jobId", "line" and, only when a frame is carried,
// "preview" (then "line" is "").
struct JobLogLine {
  std::string job_id;
  std::string line;
  std::optional<engine::PreviewFrame> preview;

  bool operator==(const JobLogLine&) const = default;
};
std::string write_job_log_line(const JobLogLine& line);

}  // namespace zorvane::queue

template <>
struct zorvane::json::Record<zorvane::queue::JobLogLine> {
  using L = zorvane::queue::JobLogLine;
  static constexpr std::string_view name = "JobLogLine";
  static constexpr auto fields = std::make_tuple(req("jobId", &L::job_id), req("line", &L::line),
                                                 opt_omit("preview", &L::preview));
};

template <>
struct zorvane::json::Enum<zorvane::queue::JobStatus> {
  using S = zorvane::queue::JobStatus;
  static constexpr std::array names = {
      EnumName<S>{S::queued, "queued"}, EnumName<S>{S::running, "running"},
      EnumName<S>{S::completed, "completed"}, EnumName<S>{S::failed, "failed"},
      EnumName<S>{S::cancelled, "cancelled"}};
};

template <>
struct zorvane::json::Record<zorvane::queue::RenderJobRecord> {
  using R = zorvane::queue::RenderJobRecord;
  static constexpr std::string_view name = "RenderJobRecord";
  static constexpr auto fields = std::make_tuple(
      req("id", &R::id), req("mode", &R::mode), req("source", &R::source),
      req("prompt", &R::prompt), opt("promptNeg", &R::prompt_neg), req("width", &R::width),
      req("height", &R::height), req("durationSecs", &R::duration_secs),
      opt("qualityPreset", &R::quality_preset), opt("audioMode", &R::audio_mode),
      opt("audioFile", &R::audio_file), opt("seed", &R::seed), opt("sampler", &R::sampler),
      opt("steps", &R::steps), opt("cfg", &R::cfg), def("loras", &R::loras), def("refs", &R::refs),
      opt("firstFrame", &R::first_frame), opt("originalVideoPath", &R::original_video_path),
      req("status", &R::status), req("stage", &R::stage),
      req("progressPercent", &R::progress_percent), opt("step", &R::step),
      opt("totalSteps", &R::total_steps), opt("outputPath", &R::output_path),
      opt("error", &R::error), req("createdAt", &R::created_at), opt("finishedAt", &R::finished_at),
      opt("upscaleSourcePath", &R::upscale_source_path), opt("upscaleState", &R::upscale_state),
      opt("upscaleError", &R::upscale_error), opt("upscaleScale", &R::upscale_scale),
      opt("imageModel", &R::image_model), opt("snapback", &R::snapback));
};
