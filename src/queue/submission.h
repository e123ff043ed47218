// Render and upscale submissions: a request is checked in a fixed order,
// stopping at the first refusal; an accepted one becomes a queued record
// (first in the history, saved, announced) whose task is started and not
// awaited.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine_job_slot.h"
#include "handles/app_handle.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "queue/job_events.h"
#include "queue/job_queue.h"
#include "queue/submit_input.h"
#include "runtime/worker_pool.h"
#include "catalog/manifest.h"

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

// The UTC stamp of output names, "%Y%m%d_%H%M%S".
std::string output_stamp(std::chrono::system_clock::time_point now);

// A side of a render: the nearest multiple of 32 (halves up), at least 64.
std::uint32_t round_render_side(std::uint32_t side);

Result<RenderJobRecord> submit_render_job_impl(const JobQueue& queue, SubmitRenderInput input,
                                               const SettingsCatalogSnapshot& snapshot,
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
