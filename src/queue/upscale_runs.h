// Upscales by 2 (one engine pass) or by 4 (two passes in a row): chained
// after a render, of a finished result, or of a file the user chose. All of
// them run under the queue's one run permit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_job_slot.h"
#include "queue/job_execution.h"
#include "queue/job_queue.h"
#include "runtime/worker_pool.h"

namespace zorvane::queue {

inline constexpr std::string_view kX4SecondPassLine = "upscale x4: second pass";

// What an upscale needs, fixed when the job is created.
struct UpscaleRunRequest {
  std::filesystem::path engine_exe;
  std::filesystem::path models_dir;
  std::string gpu_load_mode;
  std::optional<std::filesystem::path> ffmpeg_exe;
  std::optional<std::string> engine_version;
  std::uint32_t scale = 2;  // 2 or 4
  bool low_vram = false;
};

using LogSink = std::function<void(const std::string&)>;

// One x2 pass from `input` to `output`; a failed pass leaves no output file.
Result<std::string> run_upscale_pass(const UpscaleRunRequest& request, const std::string& input,
                                     const std::string& output, engine::EngineJobSlot& slot,
                                     const engine::EngineRunSinks& sinks);

// The x2 pass into `first`, and for x4 a second pass from it into `second`
// (then `first` is removed). A failed second pass keeps the x2 file as the
// outcome with the note "x4 stopped at x2 (second pass failed): {}".
UpscaleOutcome run_upscale_x2_or_x4(const UpscaleRunRequest& request, const std::string& input,
                                    const std::string& first, const std::string& second,
                                    engine::EngineJobSlot& slot,
                                    const engine::EngineRunSinks& sinks);

// The upscale of a finished result `source` into files beside it, written
// into the job's record. REQUIRES: the caller holds the run permit.
void run_job_upscale(const JobRunTarget& target, const UpscaleRunRequest& request,
                     const std::string& source);

// Queues the task of upscale_render_job: waits in line for the run permit
// from now on, then runs on `pool`.
void start_result_upscale_task(runtime::WorkerPool& pool, JobRunTarget target,
                               UpscaleRunRequest request, std::string source);

// Queues the task of a file upscale, a job of its own.
struct FileUpscaleTask {
  JobRunTarget target;
  UpscaleRunRequest request;
  std::string input;
  std::string first_pass;
  std::string second_pass;
  std::uint32_t requested_scale = 2;
};
void start_upscale_file_task(runtime::WorkerPool& pool, FileUpscaleTask task);

}  // namespace zorvane::queue
