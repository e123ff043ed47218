/*
 * Carries out the engine work of one job and returns the output path or an error text. A render
 * checks its inputs and output folder, swaps large video references for smaller copies in its own
 * copy of the request, writes the prompt files, runs the engine and then removes the copies. An
 * upscale pass checks its input, runs the engine and tests that the output exists. The render
 * builds its sinks from the job's target, while the upscale pass takes them from its caller.
 */
#include "queue/job_execution.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/trim.h"
#include "engine/prompt_folder.h"
#include "media/ffmpeg.h"
#include "media/ffmpeg_media.h"
#include "platform/private_folder.h"
#include "platform/uuid.h"
#include "queue/input_files.h"

namespace zorvane::queue {
namespace fs = std::filesystem;
namespace {

Status create_output_folder(const std::string& output_path) {
  const fs::path parent = fs::path(output_path).parent_path();
  // A bare name such as "clip.mp4" has no parent, so there is nothing to create. A folder that
  // already exists is not an error either.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(fmt::format("Failed creating output directory: {}", ec.message()));
  return {};
}

// Takes off one line ending at most, "\r\n" as a pair, so that an error text can stand inside the
// brackets of a log line without breaking it.
std::string without_trailing_newline(std::string text) {
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n')) {
    text.pop_back();
  }
  return text;
}

// The size of the smaller copy of a w x h reference for a W x H render, or
// none when the reference is not much larger than needed.
std::optional<media::PictureSize> reference_copy_size(std::uint32_t w, std::uint32_t h,
                                                      std::uint32_t W, std::uint32_t H) {
  if (w == 0 || h == 0 || W == 0 || H == 0) return std::nullopt;
  // The scale is the largest of three needs: cover the render's width, cover its height, and keep
  // the shorter side at 512 or more. A 3840x2160 reference for a 1920x1080 render gives max(0.5,
  // 0.5, 0.24) = 0.5, so 1920x1080. For 2048x1024 and a 512x256 render the 512 floor decides:
  // max(0.25, 0.25, 0.5) = 0.5, so 1024x512.
  const double c = std::max({double(W) / w, double(H) / h, 512.0 / std::min(w, h)});
  // A copy is made only for a scale below 0.8; at 0.9, for example, the original stays.
  if (c * 1.25 >= 1.0) return std::nullopt;
  auto side = [c](std::uint32_t s) {
    // Halving, rounding up and doubling gives an even side no smaller than the scale asks for:
    // 1001 at 0.3 is 150.15 halved, then 151, then 302. The outer min keeps a side from growing
    // past the original, so a side of 1 stays 1.
    const double half = std::ceil(s * c / 2.0);
    return std::min<std::uint32_t>(2 * std::max<std::uint32_t>(1, std::uint32_t(half)), s);
  };
  return media::PictureSize{side(w), side(h)};
}

// Replaces large reference videos in `request` by smaller copies in a new
// run folder, which it answers when it named one.
std::optional<fs::path> shrink_reference_videos(
    engine::EngineRenderRequest& request, const std::optional<fs::path>& ffmpeg,
    const std::function<void(const std::string&)>& log) {
  if (request.mode == StudioMode::h3_image) return std::nullopt;
  // Without a video among the references no guide folder is asked for.
  if (std::ranges::none_of(request.refs,
                           [](const std::string& r) { return media::is_video_file(r); }))
    return std::nullopt;
  auto guides = default_guide_folder();
  if (!guides) {
    log(fmt::format("video reference: no folder for smaller copies ({}); pellum gets the original",
                    guides.error()));
    return std::nullopt;
  }
  const fs::path run_folder = *guides / platform::system_uuid_source().new_v4();
  for (std::size_t i = 0; i < request.refs.size(); ++i) {
    if (!media::is_video_file(request.refs[i])) continue;
    const fs::path reference{std::string(base::trim_whitespace(request.refs[i]))};
    auto size = media::probe_video_size(ffmpeg, reference);
    if (!size) {
      log(fmt::format("video reference: size not read ({}); pellum gets the original file",
                      size.error()));
      continue;
    }
    auto copy = reference_copy_size(size->width, size->height, request.width, request.height);
    if (!copy) continue;
    log(fmt::format("video reference {}x{}: making a {}x{} copy for pellum...", size->width,
                    size->height, copy->width, copy->height));
    const std::string stem = reference.stem().empty() ? "guide" : reference.stem().string();
    // The reference's index gets its own subfolder, so two references with the same stem, such as
    // a/walk.mp4 and b/walk.mov, do not overwrite each other's copy.
    const fs::path target = run_folder / std::to_string(i) / (stem + ".mkv");
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // The copy needs to cover only the render's length at 24 frames a second, plus two seconds:
    // 120 frames give 7 seconds, and a request without a frame count gives 2.
    const double seconds = request.frames.value_or(0) / 24.0 + 2.0;
    const auto started = std::chrono::steady_clock::now();
    auto made = media::downscale_reference_video(ffmpeg, reference, target, copy->width,
                                                 copy->height, seconds);
    if (!made) {
      log(fmt::format("video reference: smaller copy failed ({}); pellum gets the original file",
                      without_trailing_newline(made.error())));
      continue;
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log(fmt::format(
        "video reference {}x{} shrunk to {}x{} for pellum ({:.1f} s), so it needs less RAM",
        size->width, size->height, copy->width, copy->height, took));
    // The entry changes only once its copy is made, so each `continue` above leaves the original
    // path in place for the engine.
    request.refs[i] = target.string();
  }
  // Answered even when no copy was made, since a failed attempt may have left a folder or part of
  // a file for the caller to remove.
  return run_folder;
}

}  // namespace

Result<fs::path> default_guide_folder() {
  return platform::private_temp_subfolder("zorvane-guides");
}

std::function<void(const std::string&)> job_log_sink(const JobRunTarget& target) {
  // The target is captured by value, so the sink does not depend on the caller's object and its
  // share of the slot keeps that slot alive.
  return [target](const std::string& line) {
    target.events.log(JobLogLine{target.job_id, line, std::nullopt});
  };
}

std::function<void()> stop_engine_if_deleted(const JobRunTarget& target) {
  return [target] {
    if (target.queue.is_job_deleted(target.job_id))
      (void)engine::panic_release_resources(*target.slot);
  };
}

engine::EngineRunSinks pass_sinks(const JobRunTarget& target) {
  // Progress and preview stay empty, so a pass run with these sinks does not move the job's
  // progress figure.
  return engine::EngineRunSinks{.progress = {},
                                .log = job_log_sink(target),
                                .preview = {},
                                .started = stop_engine_if_deleted(target)};
}

engine::EngineRunSinks render_sinks(const JobRunTarget& target) {
  return engine::EngineRunSinks{
      .progress =
          [target](engine::EngineProgress progress) {
            // The job reaches 100 only once complete: a finishing pass at 99
            // may follow the engine's own end, and the figure never goes down.
            progress.progress = std::min(progress.progress, kFinishingPercent);
            target.queue.update_job_progress(target.job_id, progress, target.events.announce);
          },
      .log = job_log_sink(target),
      .preview =
          [target](const engine::PreviewFrame& frame) {
            target.events.log(JobLogLine{target.job_id, "", frame});
          },
      .started = stop_engine_if_deleted(target),
  };
}

Result<std::string> execute_render_job(const fs::path& engine_exe,
                                       const std::optional<fs::path>& ffmpeg_exe,
                                       const fs::path& models_dir,
                                       const engine::EngineRenderRequest& request,
                                       const system::HardwareSafetyProfile& profile,
                                       const JobRunTarget& target) {
  // The files may have gone while the job waited in the queue.
  ZTRY_VOID(check_job_input_files(
      {request.audio_file, request.refs, request.first_frame, request.last_frame, request.loras},
      models_dir));
  ZTRY_VOID(create_output_folder(request.output_path));

  const engine::EngineRunSinks sinks = render_sinks(target);
  // The request is const and belongs to the caller; the shortened references go into this clone
  // only.
  engine::EngineRenderRequest working = engine::clone_render_request(request);
  const std::optional<fs::path> run_folder =
      shrink_reference_videos(working, ffmpeg_exe, sinks.log);

  // ZTRY returns from the enclosing function, so these steps sit in a lambda: a failure while
  // writing the prompts leaves only the lambda, and the run folder below is still removed.
  // `prompts` must outlive the engine run, because the context holds a pointer to its paths.
  auto result = [&]() -> Result<std::string> {
    const fs::path prompt_folder = ZTRY(engine::prompt_folder());
    engine::PromptFiles prompts =
        ZTRY(engine::write_prompt_files(working, prompt_folder, platform::system_uuid_source()));
    engine::RenderRunContext context{
        .engine_exe = engine_exe,
        .ffmpeg_exe = ffmpeg_exe,
        .models_dir = models_dir,
        .profile = profile,
        .prompts = &prompts.paths(),
        .slot = target.slot.get(),
        .sinks = sinks,
    };
    return engine::run_render_engine(working, context);
  }();

  if (run_folder) {
    std::error_code ec;
    // Runs after the engine has returned, when the copies are no longer read. A failed removal is
    // ignored, so it cannot turn a finished render into an error.
    fs::remove_all(*run_folder, ec);
  }
  return result;
}

Result<std::string> execute_upscale_pass(const fs::path& engine_exe,
                                         const std::optional<fs::path>& ffmpeg_exe,
                                         const fs::path& models_dir,
                                         const engine::EngineUpscaleRequest& request,
                                         engine::EngineJobSlot& slot,
                                         const engine::EngineRunSinks& sinks) {
  if (!media::path_is_file(request.input_path)) return fail("Upscale input file was not found");
  ZTRY_VOID(create_output_folder(request.output_path));
  const engine::ArgList args = engine::build_upscale_args(request, models_dir);
  ZTRY(engine::run_engine_process(engine_exe, ffmpeg_exe, args, std::nullopt, request.output_path,
                                  slot, sinks));
  // An engine run that reports no error is not enough; the path is returned only if a file is
  // there.
  if (!media::path_is_file(request.output_path))
    return fail("pellum finished without writing the upscaled file");
  return request.output_path;
}

}  // namespace zorvane::queue
