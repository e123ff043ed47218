// Render and upscale submissions: a request is checked in a fixed order,
// stopping at the first refusal; an accepted one becomes a queued record
// (first in the history, saved, announced) whose task is started and not
// awaited.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/manifest.h"
#include "engine/engine_job_slot.h"
#include "handles/app_handle.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "queue/job_events.h"
#include "queue/job_queue.h"
#include "queue/render_rules.h"
#include "queue/runner.h"
#include "queue/submit_input.h"
#include "runtime/worker_pool.h"
#include "system/disk_probe.h"
#include "system/gpu_probe.h"
#include "system/hardware_assessment.h"
#include "system/memory_probe.h"

namespace zorvane::queue {

// What a submission reads of the settings and the catalogue, copied under
// their locks by the caller; later changes do not reach the submission.
struct SettingsCatalogSnapshot {
  std::filesystem::path engines_dir;
  std::filesystem::path models_dir;
  std::filesystem::path outputs_dir;
  std::string gpu_load_mode;
  catalog::RemoteManifest catalog;
  bool live_preview = false;
  bool upscale_low_vram = false;
};

// Where a submission's job goes and what it reads time and ids from.
struct SubmissionServices {
  std::shared_ptr<engine::EngineJobSlot> slot;  // REQUIRES: set
  handles::AppHandle app;
  // The agent server's two sinks for the jobs it submits; when absent the
  // job is announced to the front end through `app`.
  std::optional<JobEvents> events;
  runtime::WorkerPool* pool = nullptr;  // job tasks; job_task_pool() when null
  const platform::Clock* clock = &platform::system_clock_source();
  platform::UuidSource* uuids = &platform::system_uuid_source();
};

// What a kind of job is called and makes: its feature and checkpoint, and
// its result's name prefix and extension.
struct JobKind {
  std::string_view feature;
  std::string_view checkpoint_id;
  std::string_view prefix;
  std::string_view extension;
  bool is_video = false;
};

JobKind job_kind(StudioMode mode, bool ideogram);

// The UTC stamp of output names, "%Y%m%d_%H%M%S".
std::string output_stamp(std::chrono::system_clock::time_point now);

// A side of a render: the nearest multiple of 32 (halves up), at least 64.
std::uint32_t round_render_side(std::uint32_t side);

// A render submission runs in five stages, each stopping at its first
// refusal: check the request, read the machine, plan the engine request,
// make the record, enqueue it.
Result<RenderJobRecord> submit_render_job_impl(const JobQueue& queue, SubmitRenderInput input,
                                               const SettingsCatalogSnapshot& snapshot,
                                               const SubmissionServices& services);

// A request that passed its own checks: the new-work gate, the prompt, the
// Ideogram rules, the named files and option-like values, the clip length
// and the upscale scale.
struct CheckedRenderRequest {
  SubmitRenderInput input;
  bool ideogram = false;
  StudioMode mode = StudioMode::ref2va;  // h3_image for Ideogram
  std::uint32_t asked_width = 0;         // Ideogram's size, else the input's
  std::uint32_t asked_height = 0;
  std::optional<std::string> audio;  // the audio file given, trimmed
  std::string source;
  bool audio_driven = false;
  std::uint32_t clip_secs = 0;
};
Result<CheckedRenderRequest> check_render_request(const JobQueue& queue, SubmitRenderInput input,
                                                  const SettingsCatalogSnapshot& snapshot);

// The engine and ffmpeg installed, and the machine's readings now.
struct MachineReading {
  std::filesystem::path engine_exe;
  std::optional<std::filesystem::path> ffmpeg_exe;
  std::optional<std::string> engine_version;
  system::GpuInfo gpu;
  system::MemoryInfo memory;
  system::HardwareSafetyProfile profile;
  system::DiskInfo models_disk;
};
// "pellum engine is not installed. Please install it in Pre-flight first."
Result<MachineReading> read_machine(const SettingsCatalogSnapshot& snapshot);

// What the job will run: the engine request (with its id's output path),
// the settings it was resolved from, the optional finishing pass and
// chained upscale.
struct RenderPlan {
  std::string id;
  ResolvedRenderSettings settings;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  engine::EngineRenderRequest request;
  std::optional<FinishingPassRequest> finishing_pass;
  std::optional<UpscaleRunRequest> upscale;
};
// The render budget, the model files, the upscale asked for, the engine
// settings and the windowed-CFG rule.
Result<RenderPlan> plan_engine_request(const JobQueue& queue, const CheckedRenderRequest& checked,
                                       const MachineReading& machine,
                                       const SettingsCatalogSnapshot& snapshot,
                                       const SubmissionServices& services);

// The queued record of the plan.
RenderJobRecord make_render_record(const CheckedRenderRequest& checked, const RenderPlan& plan,
                                   const platform::Clock& clock);

// Inserts the record first, saves, announces it and starts its task.
Status enqueue_render_job(const JobQueue& queue, const RenderJobRecord& record, RenderPlan plan,
                          const MachineReading& machine, const SettingsCatalogSnapshot& snapshot,
                          const SubmissionServices& services);

// The same for the local agent server: the job's records and log lines go
// to the agent's two sinks (which emit the same events).
inline Result<RenderJobRecord> submit_agent_render_job_impl(const JobQueue& queue,
                                                            SubmitRenderInput input,
                                                            const SettingsCatalogSnapshot& snapshot,
                                                            SubmissionServices services,
                                                            JobEvents sinks) {
  services.events = std::move(sinks);
  return submit_render_job_impl(queue, std::move(input), snapshot, services);
}

// A new job that upscales the file at `input_path` by `scale` (0, 1 and 2
// mean x2; 4 means x4).
Result<RenderJobRecord> submit_upscale_file_impl(const JobQueue& queue, std::string_view input_path,
                                                 std::uint32_t scale,
                                                 const SettingsCatalogSnapshot& snapshot,
                                                 const SubmissionServices& services);

// Marks a finished render's result for an upscale and queues it.
Result<RenderJobRecord> upscale_existing_result(const JobQueue& queue, std::string_view job_id,
                                                std::uint32_t scale,
                                                const SettingsCatalogSnapshot& snapshot,
                                                const SubmissionServices& services);

}  // namespace zorvane::queue
