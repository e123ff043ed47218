/*
 * Turns a submitted request into a queued job, or refuses it with a message. A render goes through
 * check_render_request, read_machine, plan_engine_request, make_render_record and
 * enqueue_render_job in that order, and the queue is untouched until the last of them. The two
 * upscale entry points share upscale_preconditions and then either add a new record or mark an
 * existing one. In all three cases the list is saved under its lock before the job is announced
 * and its task started, so a failed save leaves no task behind.
 */
#include "queue/submission.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "base/ascii.h"
#include "base/trim.h"
#include "config/folder_settings.h"
#include "engine/manager.h"
#include "engine/pellum_adapter.h"
#include "engine/pellum_run.h"
#include "handles/work_gate.h"
#include "media/ffmpeg.h"
#include "models/resolver.h"
#include "platform/media_type.h"
#include "queue/ideogram_rules.h"
#include "queue/input_files.h"
#include "queue/job_events.h"
#include "queue/render_rules.h"
#include "queue/runner.h"
#include "queue/upscale_rules.h"
#include "system/disk_probe.h"
#include "system/gpu_probe.h"
#include "system/hardware_assessment.h"
#include "system/memory_probe.h"
#include "system/render_budget.h"

namespace zorvane::queue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEngineMissingForRender =
    "pellum engine is not installed. Please install it in Pre-flight first.";
constexpr std::string_view kEngineMissingForUpscale = "pellum engine is not installed.";

// The longest clip any screen offers (the audio-driven one); longer ones
// are refused rather than handed to the engine as millions of frames.
constexpr std::uint32_t kLongestClipSecs = 60;
// The largest picture the engine makes (its Ideogram limits, which the
// 16-megapixel image sizes of the screens stay within).
constexpr std::uint32_t kLongestRenderSide = 8192;
constexpr std::uint64_t kMostRenderPixels = 4096 * 4096;

Status check_render_size(std::uint32_t width, std::uint32_t height) {
  // The limit counts pixels as well as sides: 8192x2048 is exactly 16,777,216 and passes,
  // 4097x4096 is refused. A side of 0 passes too; round_render_side later raises it to 64.
  if (width > kLongestRenderSide || height > kLongestRenderSide ||
      std::uint64_t{width} * height > kMostRenderPixels)
    return fail(fmt::format(
        "A {}x{} render is too large: each side can be at most {} px and the picture at most "
        "4096x4096 pixels in all.",
        width, height, kLongestRenderSide));
  return {};
}

std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text || base::is_blank(*text)) return std::nullopt;
  return std::string(base::trim_whitespace(*text));
}

// Inserts `record` first and saves; a failed save puts the list back as it
// was, so no job stays queued without a task.
// Far beyond what the engine would ever be given, but a bound: absurd
// values are refused instead of reaching its command line.
constexpr std::uint32_t kMostSteps = 1000;
constexpr float kLargestCfg = 100.0f;
// Jobs waiting for the engine at most; each one waiting costs a history
// rewrite and a task.
constexpr std::size_t kMostWaitingJobs = 500;

// Absent values pass and are settled later with the engine settings. The finite test stands before
// the range tests so that NaN and infinity get their own message. The upper bounds are inclusive:
// 1000 steps and a CFG of 100 are accepted.
Status check_steps_and_cfg(std::optional<std::uint32_t> steps, std::optional<float> cfg) {
  if (steps && *steps > kMostSteps)
    return fail(fmt::format("Steps can be at most {}; {} were asked for.", kMostSteps, *steps));
  if (cfg && !std::isfinite(*cfg)) return fail("CFG must be a finite number.");
  if (cfg && !(*cfg > 0))
    return fail(fmt::format("CFG must be greater than 0; {} was asked for.", *cfg));
  if (cfg && *cfg > kLargestCfg)
    return fail(fmt::format("CFG can be at most {}; {} was asked for.", kLargestCfg, *cfg));
  return {};
}

Status insert_and_save(const JobQueue& queue, const RenderJobRecord& record) {
  auto guard = ZTRY(queue.jobs().lock());
  // The gate is asked again here, under the list's lock: the first check lies before the file
  // checks and machine probes, and the answer may have changed since.
  ZTRY_VOID(handles::check_new_work_allowed(queue.gate()));
  if (queue.run_permit().waiting() >= kMostWaitingJobs)
    return fail(fmt::format(
        "The queue is full: {} jobs are already waiting. Let some finish or cancel them, then try "
        "again.",
        kMostWaitingJobs));
  JobList& jobs = *guard;
  // A full copy of the list, taken before the insert, since a failed save must undo whatever
  // insert_job_first did.
  JobList before = jobs;
  JobQueue::insert_job_first(jobs, record);
  if (auto saved = queue.save(jobs); !saved) {
    jobs = std::move(before);
    return saved;
  }
  return {};
}

JobRunTarget run_target(const JobQueue& queue, const std::string& id,
                        const SubmissionServices& services) {
  return JobRunTarget{queue, id, services.events ? *services.events : app_job_events(services.app),
                      services.slot};
}

runtime::WorkerPool& pool_of(const SubmissionServices& services) {
  return services.pool ? *services.pool : job_task_pool();
}

json::DateTime utc_now(const platform::Clock& clock) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.now());
}

}  // namespace

// Ideogram is tested first and overrules mode. The h3_image case leaves the switch to reach the
// shared return at the end, so the function has an answer for every value of mode.
JobKind job_kind(StudioMode mode, bool ideogram) {
  if (ideogram) return {"ideogram_image", "ideogram_dit", "ideogram", "png", false};
  switch (mode) {
    case StudioMode::ref2va:
      return {"ref2va", "dit_ref2va", "ref2va", "mp4", true};
    case StudioMode::fl2va:
      return {"fl2va", "dit_fl2va", "fl2va", "mp4", true};
    case StudioMode::h3_image:
      break;
  }
  return {"h3_image", "dit_h3_image", "h3_image", "png", false};
}

// The time is cut to whole seconds, so two calls within one second return the same text; it is not
// unique by itself.
std::string output_stamp(std::chrono::system_clock::time_point now) {
  // fmt writes a time point in the machine's zone: the stamp is UTC's.
  return fmt::format("{:%Y%m%d_%H%M%S}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
}

// Rounds to the nearest multiple of 32, with halves going up and 64 as the smallest result: 1080
// gives 1096 / 32 = 34, so 1088; 720 becomes 736; 79 becomes 64 and 80 becomes 96.
std::uint32_t round_render_side(std::uint32_t side) {
  if (side <= 64) return 64;
  // 64-bit arithmetic keeps side + 16 from wrapping near the 32-bit maximum, where the rounded
  // value can reach 2^32. The cap below, 0xFFFFFFE0, is the largest multiple of 32 that still
  // fits.
  const std::uint64_t rounded = (std::uint64_t(side) + 16) / 32 * 32;
  if (rounded < 96) return 64;
  return std::uint32_t(std::min<std::uint64_t>(rounded, 0xFFFFFFE0u));
}

// Refuses what can be judged from the request and the settings before the machine is probed, and
// gathers the values later steps share: mode, asked size, source, audio and clip length. input is
// read throughout and moves into the result at the very end, so a new check has to stand before
// that move.
Result<CheckedRenderRequest> check_render_request(const JobQueue& queue, SubmitRenderInput input,
                                                  const SettingsCatalogSnapshot& snapshot) {
  ZTRY_VOID(handles::check_new_work_allowed(queue.gate()));
  // A hand-edited settings file may hold a folder the settings screen
  // would have refused.
  ZTRY_VOID(config::check_folder_settings(snapshot.models_dir, snapshot.engines_dir,
                                          snapshot.outputs_dir));
  if (base::is_blank(input.prompt)) return fail("Prompt cannot be empty");
  // The engine reads its prompts from files as C strings: a NUL would cut
  // the prompt short without a word.
  if (input.prompt.find('\0') != std::string::npos)
    return fail("The prompt cannot contain a NUL character");
  if (input.prompt_neg && input.prompt_neg->find('\0') != std::string::npos)
    return fail("The negative prompt cannot contain a NUL character");
  CheckedRenderRequest checked;
  checked.ideogram = is_ideogram_request(input);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ideogram_size;
  if (checked.ideogram) {
    if (input.mode != StudioMode::h3_image)
      return fail("Ideogram 4.6 makes still images: use it from the Image page.");
    ideogram_size = ZTRY(check_ideogram_request(input));
    if (!snapshot.catalog.features.contains("ideogram_image"))
      return fail("Ideogram 4.6 is not in this app's model catalog. Update Zorvane to use it.");
  }
  checked.mode = checked.ideogram ? StudioMode::h3_image : input.mode;
  checked.asked_width = ideogram_size ? ideogram_size->first : input.width;
  checked.asked_height = ideogram_size ? ideogram_size->second : input.height;

  // A blank path counts as no audio here, so it does not make the clip audio-driven further down.
  checked.audio = given(input.audio_file);
  ZTRY_VOID(check_job_input_files(
      {input.audio_file, input.refs, input.first_frame, input.last_frame, input.loras},
      snapshot.models_dir));
  ZTRY_VOID(refuse_option_like("sampler", input.sampler));
  ZTRY_VOID(refuse_option_like("audio mode", input.audio_mode));
  if (input.original_video_path)
    ZTRY_VOID(refuse_nul_in_path("original video", *input.original_video_path));
  checked.source = default_job_source(input.source);
  checked.audio_driven =
      checked.source == "swap" || checked.source == "avatar" || checked.audio.has_value();
  checked.clip_secs = input.duration_secs;
  // Swap clips are held to 1 to 15 seconds and other audio-driven ones to 1 to 60, without a
  // message: a 90-second avatar clip becomes 60. A plain clip just has 0 raised to 1 here, and a
  // plain video of 90 seconds is refused by the length check below.
  if (input.source == "swap") {
    checked.clip_secs = std::clamp<std::uint32_t>(checked.clip_secs, 1, 15);
  } else if (checked.audio_driven) {
    checked.clip_secs = std::clamp<std::uint32_t>(checked.clip_secs, 1, kLongestClipSecs);
  } else if (checked.clip_secs == 0) {
    checked.clip_secs = 1;
  }
  // Within what the engine and the screens can make at all.
  if (!checked.ideogram) ZTRY_VOID(check_render_size(checked.asked_width, checked.asked_height));
  // Still images are let through whatever their duration, because plan_engine_request gives them
  // no frame count.
  if (job_kind(checked.mode, checked.ideogram).is_video && checked.clip_secs > kLongestClipSecs)
    return fail(fmt::format("A clip can be at most {} seconds long; {} seconds were asked for.",
                            kLongestClipSecs, checked.clip_secs));
  ZTRY_VOID(check_steps_and_cfg(input.steps, input.cfg));

  checked.input = std::move(input);
  return checked;
}

// Takes one reading of engine, GPU, memory and disk, so the planning steps judge the same figures.
// A missing engine ends it before the hardware is probed, while a missing ffmpeg is carried along
// as absent. The profile is worked out from the GPU and memory values, so it has to follow both.
Result<MachineReading> read_machine(const SettingsCatalogSnapshot& snapshot) {
  MachineReading machine;
  const auto engine_exe =
      engine::find_active_engine_exe(snapshot.engines_dir, snapshot.catalog.engines);
  if (!engine_exe) return fail(std::string(kEngineMissingForRender));
  machine.engine_exe = *engine_exe;
  machine.ffmpeg_exe = engine::find_ffmpeg_exe(snapshot.engines_dir, snapshot.catalog.engines);
  machine.engine_version = engine::read_active_engines(snapshot.engines_dir).active_pellum_version;
  machine.gpu = system::detect_gpu();
  machine.memory = system::memory_info();
  machine.profile = system::safety_profile_for(machine.gpu, machine.memory);
  machine.models_disk = system::disk_info_for_dir(snapshot.models_dir);
  return machine;
}

Result<RenderPlan> plan_engine_request(const JobQueue& queue, const CheckedRenderRequest& checked,
                                       const MachineReading& machine,
                                       const SettingsCatalogSnapshot& snapshot,
                                       const SubmissionServices& services) {
  const SubmitRenderInput& input = checked.input;
  const JobKind kind = job_kind(checked.mode, checked.ideogram);
  // The user's choice wins over the profile's recommendation. The same quant then picks the model
  // files to look for, the checkpoint and the engine's quant_override, so these agree.
  const catalog::QuantVariant quant =
      input.quant_override.value_or(machine.profile.recommended_quant);

  // The render budget, on the size as asked.
  const system::RenderBudgetRequest budget{
      .width = checked.asked_width,
      .height = checked.asked_height,
      .duration_secs = checked.clip_secs,
      .is_video = kind.is_video,
      .pro_mode_override = input.pro_mode_override,
      .allow_long_windowed = checked.audio_driven,
  };
  const system::RenderBudgetVerdict verdict = system::evaluate_render_budget(
      budget, machine.profile, machine.memory, machine.gpu.vram_free_mb, machine.gpu.temperature_c);
  if (auto refusal = system::guardrails_refusal(verdict)) return fail(*refusal);

  // The model files and the checkpoint.
  const models::FeatureReadiness readiness = models::feature_readiness(
      snapshot.catalog, kind.feature, quant, snapshot.models_dir, machine.models_disk.available_gb);
  const std::size_t missing = models::missing_core_entries(readiness.models).size();
  if (missing > 0) {
    if (checked.ideogram) return fail(ideogram_files_missing_error(queue.data_dir(), missing));
    return fail(fmt::format(
        "Missing {} required core model file(s) for {}. Please download them in Model Manager "
        "first.",
        missing, studio_mode_name(checked.mode)));
  }
  const catalog::ModelFileSpec* checkpoint =
      catalog::find_model_spec(snapshot.catalog, kind.checkpoint_id, quant);
  // The request below reads checkpoint->filename, so a catalog without an entry for this id and
  // quant has to end here.
  if (!checkpoint) return fail("DiT checkpoint missing from manifest");

  RenderPlan plan;
  plan.id = services.uuids->new_v4();
  const std::string stamp = output_stamp(services.clock->now());
  // Adds the first six characters of the job id, which tell apart two jobs of one kind made in the
  // same second.
  const fs::path output = snapshot.outputs_dir / fmt::format("{}_{}_{}.{}", kind.prefix, stamp,
                                                             plan.id.substr(0, 6), kind.extension);

  // The upscale asked for: its scale is judged once the engine, the machine
  // and the model files are known to be there.
  const bool upscale_asked = input.upscale_scale.has_value() || input.upscale.value_or(false);
  // A given scale asks for an upscale by itself, even with the flag unset or false; the flag alone
  // means a scale of 2. An empty answer from the check means no upscale.
  const std::optional<std::uint32_t> upscale_scale =
      ZTRY(check_upscale_scale(upscale_asked, input.upscale_scale.value_or(2)));
  if (upscale_scale) {
    const UpscaleAvailability availability = check_upscale_availability(
        snapshot.engines_dir, snapshot.models_dir, snapshot.catalog.engines);
    // A chained upscale that cannot run refuses the whole render now, rather than after the engine
    // has spent its time.
    if (!availability.ready) return fail(upscale_unavailable_message(availability));
    ZTRY_VOID(check_upscale_input_size(checked.asked_width, checked.asked_height, kind.is_video,
                                       *upscale_scale));
    plan.upscale = UpscaleRunRequest{
        .engine_exe = machine.engine_exe,
        .models_dir = snapshot.models_dir,
        .gpu_load_mode = snapshot.gpu_load_mode,
        .ffmpeg_exe = machine.ffmpeg_exe,
        .engine_version = machine.engine_version,
        .scale = *upscale_scale,
        .low_vram = snapshot.upscale_low_vram,
    };
  }

  // The engine settings.
  std::optional<std::string> speed_preset;
  plan.width = checked.asked_width;
  plan.height = checked.asked_height;
  // Ideogram keeps the asked size and a fixed 12 steps; sampler, shift, knots and CFG stay unset
  // in its settings.
  if (checked.ideogram) {
    plan.settings.loras = non_blank_lora_specs(input.loras);
    plan.settings.steps = 12;
  } else {
    plan.settings =
        ZTRY(resolve_render_loras(checked.mode, snapshot.models_dir, input.quality_preset,
                                  input.loras, input.sampler, input.steps, input.cfg));
    speed_preset = ref2va_speed_preset(checked.mode, input.source, plan.settings);
    // The rounded sides go to both the engine request and the record, while the budget and upscale
    // checks used the sides as asked: 1920x1080 is judged as such and rendered as 1920x1088.
    plan.width = round_render_side(input.width);
    plan.height = round_render_side(input.height);
  }

  // Frames are 24 per second plus one: 5 seconds give 121 frames and the longest clip, 60 seconds,
  // gives 1441. Stills leave the count empty. LoRAs, sampler, shift, knots, steps and CFG come
  // from the resolved settings, not from the raw input.
  plan.request = engine::EngineRenderRequest{
      .seed = input.seed,
      .checkpoint = checkpoint->filename,
      .prompt = input.prompt,
      .refs = input.refs,
      .loras = plan.settings.loras,
      .output_path = output.string(),
      .prompt_neg = input.prompt_neg,
      .sampler = plan.settings.sampler,
      .shift = plan.settings.shift,
      .knots = plan.settings.knots,
      .quality_preset = speed_preset,
      .first_frame = input.first_frame,
      .last_frame = input.last_frame,
      .audio_mode = input.audio_mode,
      .audio_file = input.audio_file,
      .gpu_load_mode = snapshot.gpu_load_mode,
      .engine_version = machine.engine_version,
      .image_model = input.image_model,
      .frames =
          kind.is_video ? std::optional<std::uint32_t>(checked.clip_secs * 24 + 1) : std::nullopt,
      .steps = plan.settings.steps,
      .cfg = plan.settings.cfg,
      .width = plan.width,
      .height = plan.height,
      .window_frame_limit = 361,
      .spark = plan.settings.spark,
      .live_preview = snapshot.live_preview,
      .preview_decoder_installed = engine::preview_decoder_installed(snapshot.models_dir),
      .mode = checked.mode,
      .quant_override = quant,
      .snapback = input.snapback,
  };
  // The one check of the windowed CFG: a queued job never meets it again.
  if (auto refusal = engine::check_windowed_cfg(plan.request)) return fail(*refusal);

  const bool colour = input.color_stabilize.value_or(false);
  // The finishing pass needs ffmpeg; without it the pass is left out silently. It is planned when
  // colour stabilisation was asked for or the clip is long: 15 seconds is 360 and stays below 362,
  // 16 seconds is 384 and qualifies. That is also the first whole second whose frame count, 385,
  // exceeds window_frame_limit.
  if (kind.is_video && machine.ffmpeg_exe && (colour || checked.clip_secs * 24 >= 362)) {
    plan.finishing_pass = FinishingPassRequest{colour, *machine.ffmpeg_exe};
  }
  return plan;
}

// Stores the values the job will run with: rounded size, clamped length and resolved sampler,
// steps, CFG and LoRAs. They come from the same plan as the engine request, so the two match. The
// output path is not set here; run_render_job hands it over at completion.
RenderJobRecord make_render_record(const CheckedRenderRequest& checked, const RenderPlan& plan,
                                   const platform::Clock& clock) {
  const SubmitRenderInput& input = checked.input;
  RenderJobRecord record;
  record.id = plan.id;
  record.mode = checked.mode;
  record.source = checked.source;
  record.prompt = input.prompt;
  record.prompt_neg = input.prompt_neg;
  record.width = plan.width;
  record.height = plan.height;
  record.duration_secs = checked.clip_secs;
  // Ideogram jobs take no preset, so the field stays empty instead of showing a default that
  // played no part.
  if (!checked.ideogram) record.quality_preset = default_quality_preset(input.quality_preset);
  record.audio_mode = input.audio_mode;
  record.audio_file = input.audio_file;
  record.seed = input.seed;
  record.sampler = plan.settings.sampler;
  record.steps = plan.settings.steps;
  record.cfg = plan.settings.cfg;
  record.loras = plan.settings.loras;
  record.refs = input.refs;
  record.first_frame = input.first_frame;
  record.original_video_path = input.original_video_path;
  record.status = JobStatus::queued;
  record.stage = "queued";
  record.progress_percent = 0;
  record.created_at = utc_now(clock);
  record.image_model = input.image_model;
  record.snapback = input.snapback;
  return record;
}

Status enqueue_render_job(const JobQueue& queue, const RenderJobRecord& record, RenderPlan plan,
                          const MachineReading& machine, const SettingsCatalogSnapshot& snapshot,
                          const SubmissionServices& services) {
  // Saving comes first: when it fails, no event goes out and no task starts. After it nothing here
  // returns an error, so a saved record does get its task. The announcement precedes the task so
  // that the queued record is shown before the job's own events.
  ZTRY_VOID(insert_and_save(queue, record));
  JobRunTarget target = run_target(queue, record.id, services);
  target.events.announce(record);
  start_render_job_task(pool_of(services), RenderJobTask{
                                               .target = std::move(target),
                                               .engine_exe = machine.engine_exe,
                                               .ffmpeg_exe = machine.ffmpeg_exe,
                                               .models_dir = snapshot.models_dir,
                                               .request = std::move(plan.request),
                                               .profile = machine.profile,
                                               .finishing_pass = std::move(plan.finishing_pass),
                                               .upscale = std::move(plan.upscale),
                                           });
  return {};
}

Result<RenderJobRecord> submit_render_job_impl(const JobQueue& queue, SubmitRenderInput input,
                                               const SettingsCatalogSnapshot& snapshot,
                                               const SubmissionServices& services) {
  const CheckedRenderRequest checked =
      ZTRY(check_render_request(queue, std::move(input), snapshot));
  const MachineReading machine = ZTRY(read_machine(snapshot));
  RenderPlan plan = ZTRY(plan_engine_request(queue, checked, machine, snapshot, services));
  // The record has to be made before plan is moved away in the next call.
  const RenderJobRecord record = make_render_record(checked, plan, *services.clock);
  ZTRY_VOID(enqueue_render_job(queue, record, std::move(plan), machine, snapshot, services));
  return record;
}

namespace {

// The checks both upscale submissions start with: the gate, upscale
// support, the engine. Answers the engine program and the request.
Result<UpscaleRunRequest> upscale_preconditions(const JobQueue& queue,
                                                const SettingsCatalogSnapshot& snapshot) {
  ZTRY_VOID(handles::check_new_work_allowed(queue.gate()));
  ZTRY_VOID(config::check_folder_settings(snapshot.models_dir, snapshot.engines_dir,
                                          snapshot.outputs_dir));
  const UpscaleAvailability availability = check_upscale_availability(
      snapshot.engines_dir, snapshot.models_dir, snapshot.catalog.engines);
  if (!availability.ready) return fail(upscale_unavailable_message(availability));
  const auto engine_exe =
      engine::find_active_engine_exe(snapshot.engines_dir, snapshot.catalog.engines);
  if (!engine_exe) return fail(std::string(kEngineMissingForUpscale));
  // Scale 2 is a starting value; both callers overwrite it once check_upscale_scale has judged the
  // scale they were given.
  return UpscaleRunRequest{
      .engine_exe = *engine_exe,
      .models_dir = snapshot.models_dir,
      .gpu_load_mode = snapshot.gpu_load_mode,
      .ffmpeg_exe = engine::find_ffmpeg_exe(snapshot.engines_dir, snapshot.catalog.engines),
      .engine_version = engine::read_active_engines(snapshot.engines_dir).active_pellum_version,
      .scale = 2,
      .low_vram = snapshot.upscale_low_vram,
  };
}

std::uint32_t effective_scale(std::optional<std::uint32_t> checked) { return checked.value_or(2); }

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  // path::extension keeps the dot, so "Clip.AVI" gives ".AVI" and leaves here as "avi".
  if (!ext.empty()) ext.erase(0, 1);
  return base::ascii_lower(ext);
}

}  // namespace

// Queues an upscale of a file picked by path, under a new record. The file is checked and its size
// probed before anything is saved, because the limits depend on its real width, height and kind.
Result<RenderJobRecord> submit_upscale_file_impl(const JobQueue& queue, std::string_view input_path,
                                                 std::uint32_t scale,
                                                 const SettingsCatalogSnapshot& snapshot,
                                                 const SubmissionServices& services) {
  UpscaleRunRequest request = ZTRY(upscale_preconditions(queue, snapshot));
  const std::string input{base::trim_whitespace(input_path)};
  ZTRY_VOID(refuse_nul_in_path("selected file", input));
  // Only a regular file: ffmpeg would wait for ever on a FIFO.
  std::error_code ec;
  // With the error_code overload a path that cannot be examined answers false instead of throwing,
  // and ends in the same message as a missing file.
  if (input.empty() || !fs::is_regular_file(input, ec))
    return fail("The selected file was not found");
  // The upscaler takes every video kind but AVI.
  const platform::MediaKind kind = platform::media_kind(input);
  const bool is_video = kind == platform::MediaKind::video && lower_extension(input) != "avi";
  const bool is_image = kind == platform::MediaKind::image;
  if (!is_video && !is_image)
    return fail("Choose a video (mp4, mov, mkv, webm) or an image (png, jpg, webp)");
  const media::PictureSize size = ZTRY(media::probe_picture_size(request.ffmpeg_exe, input));
  request.scale = effective_scale(ZTRY(check_upscale_scale(true, scale)));
  ZTRY_VOID(check_upscale_input_size(size.width, size.height, is_video, request.scale));
  std::uint32_t duration = 0;
  if (is_video) {
    if (auto seconds = media::probe_duration(request.ffmpeg_exe, input)) {
      // Rounded to whole seconds with at least 1: 0.3 becomes 1 and 12.5 becomes 13. A failed
      // probe leaves 0 and does not stop the job.
      duration = std::max<std::uint32_t>(1, std::uint32_t(std::llround(*seconds)));
    }
  }

  const std::string id = services.uuids->new_v4();
  const std::string stamp = output_stamp(services.clock->now());
  const std::string_view out_ext = is_video ? "mp4" : "png";
  // Both names share one stamp and id and are settled here, whichever scale was asked for; the
  // task receives the two paths together with the requested scale.
  const std::string first =
      upscale_output_name(snapshot.outputs_dir, stamp, id, out_ext, 2).string();
  const std::string second =
      upscale_output_name(snapshot.outputs_dir, stamp, id, out_ext, 4).string();

  RenderJobRecord record;
  record.id = id;
  // A file has no studio mode of its own; ref2va marks it as a video, in line with
  // upscale_existing_result, which takes every mode but h3_image for one.
  record.mode = is_video ? StudioMode::ref2va : StudioMode::h3_image;
  record.source = "upscale";
  // The record shows the size of the result, so 1280x720 at scale 2 is stored as 2560x1440.
  record.width = size.width * request.scale;
  record.height = size.height * request.scale;
  record.duration_secs = duration;
  record.status = JobStatus::queued;
  record.stage = "queued";
  record.progress_percent = 0;
  record.created_at = utc_now(*services.clock);
  // Having this path set also makes upscale_existing_result refuse the finished job, so an
  // upscaled file is not upscaled again.
  record.upscale_source_path = input;

  ZTRY_VOID(insert_and_save(queue, record));
  JobRunTarget target = run_target(queue, id, services);
  target.events.announce(record);
  const std::uint32_t requested = request.scale;
  start_upscale_file_task(pool_of(services), FileUpscaleTask{
                                                 .target = std::move(target),
                                                 .request = std::move(request),
                                                 .input = input,
                                                 .first_pass = first,
                                                 .second_pass = second,
                                                 .requested_scale = requested,
                                             });
  return record;
}

// Upscales a job's finished output under its existing record, which gets upscale_state "queued"
// and is handed to a task. Checks and change happen under one hold of the list's lock, so two
// calls for the same job cannot both find upscale_state empty.
Result<RenderJobRecord> upscale_existing_result(const JobQueue& queue, std::string_view job_id,
                                                std::uint32_t scale,
                                                const SettingsCatalogSnapshot& snapshot,
                                                const SubmissionServices& services) {
  UpscaleRunRequest request = ZTRY(upscale_preconditions(queue, snapshot));
  request.scale = effective_scale(ZTRY(check_upscale_scale(true, scale)));

  RenderJobRecord copy;
  {
    auto guard = ZTRY(queue.jobs().lock());
    ZTRY_VOID(handles::check_new_work_allowed(queue.gate()));
    JobList& jobs = *guard;
    // Points into the locked list, so it must not be used after this block; the code below works
    // on copy.
    RenderJobRecord* record = find_job_by_id(jobs, job_id);
    if (!record) return fail("Job not found");
    if (record->status != JobStatus::completed)
      return fail("Only a finished result can be upscaled");
    if (record->upscale_state) return fail("This result is already being upscaled");
    if (record->upscale_source_path) return fail("This result has already been upscaled");
    ZTRY_VOID(check_upscale_input_size(record->width, record->height,
                                       record->mode != StudioMode::h3_image, request.scale));
    if (!existing_path(record->output_path)) return fail("The result file was not found on disk");
    const auto before_error = record->upscale_error;
    record->upscale_state = "queued";
    record->upscale_error.reset();
    // A failed save puts both fields back, so the list in memory is as it was before.
    // upscale_state was found empty above, which is why a plain reset restores it.
    if (auto saved = queue.save(jobs); !saved) {
      record->upscale_state.reset();
      record->upscale_error = before_error;
      return fail(saved.error());
    }
    copy = *record;
  }
  JobRunTarget target = run_target(queue, copy.id, services);
  target.events.announce(copy);
  start_result_upscale_task(pool_of(services), std::move(target), std::move(request),
                            *copy.output_path);
  return copy;
}

}  // namespace zorvane::queue
