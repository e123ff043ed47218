/*
 * Checks the way from a render request to a queued record: which check refuses first, which values
 * the record takes over or adjusts, and that a refused request leaves no job and no event behind.
 * Accepted jobs would start by themselves, so tests that look at a waiting record hold the run
 * permit through ParkedQueue before they submit. Refusals are told apart by their text, and where
 * a request has two faults the text shows which check came first. One test calls the stages one by
 * one instead of through submit, and another lets a job start to see its files checked again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "queue/submission.h"
#include "runner/job_test_base.h"
#include "runtime/worker_pool.h"
#include "support/files.h"

namespace zorvane::testing {
namespace {

using queue::JobStatus;
using queue::StudioMode;
using queue::SubmitRenderInput;
using ::testing::StartsWith;

// Holds the run permit so that accepted jobs wait; when it goes the jobs
// are taken out of the list first, so their tasks end without running.
class ParkedQueue {
 public:
  // Has to be made before the first submission of a test, or an accepted job could take the permit
  // and start.
  explicit ParkedQueue(const queue::JobQueue& q) : queue_(q), permit_(q.run_permit().acquire()) {}
  // The destructor's body runs before the members are destroyed, so the list is already empty when
  // permit_ is released. The other way round, a waiting job could start in between.
  ~ParkedQueue() {
    if (auto jobs = queue_.jobs().lock()) (*jobs)->clear();
  }

 private:
  // Members are destroyed in reverse order, so the permit goes back while this queue object still
  // exists. Keep permit_ declared after it.
  queue::JobQueue queue_;
  runtime::FairPermit::Permit permit_;
};

class SubmissionTest : public JobTestBase {
 public:
  // Public because the set-up lambdas below call it through a SubmissionTest reference, which a
  // protected member would not allow. It gives a valid still-image request that the cases then
  // spoil.
  SubmitRenderInput ideogram_input() const {
    SubmitRenderInput in = input(StudioMode::h3_image);
    in.image_model = "ideogram46";
    in.width = in.height = 1024;
    return in;
  }
};

// One way to be refused. set_up gets the fixture as well as the request, because some refusals
// come from the request and others from the disk, the catalogue or the gate. The name labels a
// failure and, in one case, also selects how the expected text is completed.
struct Refusal {
  const char* name;
  std::function<void(SubmissionTest&, SubmitRenderInput&)> set_up;
  std::string text;
};

TEST_F(SubmissionTest, EachRefusalComesWithItsText) {
  // Each case starts from a request that would be accepted and breaks it in one place, or in two
  // to show which check wins. The strings with a NUL inside are given their length, because a
  // std::string made from the bare literal would end at the first NUL and leave nothing to refuse.
  const std::vector<Refusal> cases = {
      {"gate", [](auto& t, auto&) { t.queue_.gate().update_installing->store(true); },
       "Zorvane is installing an update, so new work is paused."},
      {"blank prompt", [](auto&, auto& in) { in.prompt = " \t "; }, "Prompt cannot be empty"},
      {"NUL in the prompt", [](auto&, auto& in) { in.prompt = std::string("a cat\0 ignore", 14); },
       "The prompt cannot contain a NUL character"},
      {"NUL in the negative prompt", [](auto&, auto& in) { in.prompt_neg = std::string("\0", 1); },
       "The negative prompt cannot contain a NUL character"},
      {"ideogram video",
       [](auto& t, auto& in) {
         in = t.ideogram_input();
         // ideogram_input() asks for a still image, so the mode is changed after the assignment;
         // before it, the change would be overwritten.
         in.mode = StudioMode::ref2va;
       },
       "Ideogram 4.6 makes still images: use it from the Image page."},
      {"ideogram not in catalogue",
       [](auto& t, auto& in) {
         in = t.ideogram_input();
         // Takes away only the feature entry; the list of model files stays as it was.
         t.studio_.catalog.features.erase("ideogram_image");
       },
       "Ideogram 4.6 is not in this app's model catalog. Update Zorvane to use it."},
      {"no engine",
       [](auto& t, auto&) { std::filesystem::remove(t.studio_.engines() / "active_engines.json"); },
       "pellum engine is not installed. Please install it in Pre-flight first."},
      {"audio", [](auto&, auto& in) { in.audio_file = " /nowhere/voice.wav "; },
       "Audio file not found: /nowhere/voice.wav"},
      {"reference", [](auto&, auto& in) { in.refs = {"/nowhere/face.png"}; },
       "Reference file not found: /nowhere/face.png"},
      {"reference as option", [](auto&, auto& in) { in.refs = {"--help"}; },
       "The reference must not begin with \"-\": --help"},
      {"first frame folder",
       [](auto& t, auto& in) {
         in.mode = StudioMode::fl2va;
         // The path exists but is a folder, which shows that the check wants a file and not merely
         // something at that path.
         in.first_frame = t.studio_.root().string();
       },
       "First frame image not found: " + std::string()},  // completed below
      {"LoRA", [](auto&, auto& in) { in.loras = {"missing_style.safetensors:0.7:branch"}; },
       "LoRA file not found: missing_style.safetensors"},
      {"sampler as option", [](auto&, auto& in) { in.sampler = "-x"; },
       "The sampler must not begin with \"-\": -x"},
      {"missing model",
       [](auto& t, auto& in) {
         // The mode matters here: the file removed next is an fl2va checkpoint, and the text
         // counts what is missing for the chosen mode.
         in.mode = StudioMode::fl2va;
         std::filesystem::remove(t.studio_.models() / "diffusion_models" /
                                 "minimax-h3-fl2va-int4.safetensors");
       },
       "Missing 1 required core model file(s) for fl2va. Please download them in Model Manager "
       "first."},
      {"checkpoint",
       [](auto& t, auto& in) {
         in.mode = StudioMode::fl2va;
         // Unlike the case before, the file stays on disk and the catalogue loses its entry, which
         // gives a different text.
         std::erase_if(t.studio_.catalog.models, [](const auto& m) { return m.id == "dit_fl2va"; });
       },
       "DiT checkpoint missing from manifest"},
      {"upscale scale", [](auto&, auto& in) { in.upscale_scale = 3; },
       "Upscale x3 is not supported (use x2 or x4)"},
      {"engine before the upscale scale",
       [](auto& t, auto& in) {
         // Two faults at once. x3 alone gives the upscale text, as the case above shows; with the
         // engine gone as well, the engine's text wins, so that check comes first.
         in.upscale_scale = 3;
         std::filesystem::remove(t.studio_.engines() / "active_engines.json");
       },
       "pellum engine is not installed. Please install it in Pre-flight first."},
      {"steps beyond the bound", [](auto&, auto& in) { in.steps = 100000; },
       "Steps can be at most 1000; 100000 were asked for."},
      {"cfg not finite", [](auto&, auto& in) { in.cfg = std::numeric_limits<float>::infinity(); },
       "CFG must be a finite number."},
      {"cfg not a number", [](auto&, auto& in) { in.cfg = std::nanf(""); },
       "CFG must be a finite number."},
      {"cfg beyond the bound", [](auto&, auto& in) { in.cfg = 100.5f; },
       "CFG can be at most 100; 100.5 was asked for."},
      {"cfg negative", [](auto&, auto& in) { in.cfg = -1.0f; },
       "CFG must be greater than 0; -1 was asked for."},
      {"cfg zero", [](auto&, auto& in) { in.cfg = 0.0f; },
       "CFG must be greater than 0; 0 was asked for."},
      {"upscale models",
       [](auto& t, auto& in) {
         in.upscale = true;
         // Removes one of the two upscale files; having only the other is not enough.
         std::filesystem::remove(t.studio_.models() / "vae" /
                                 "relayvsr_flash_vae_x2_fp32.safetensors");
       },
       "Upscale models are not installed. Download \"Upscale\" in the Model Manager first."},
      {"upscale size",
       [](auto&, auto& in) {
         in.upscale = true;
         // The long side, 1920, is over the 1280 limit for x2. 1080 is no multiple of 32, yet the
         // text shows it unchanged, so the message quotes the size as it was asked for.
         in.width = 1920;
         in.height = 1080;
         in.pro_mode_override = true;
       },
       "This is 1920x1080. Upscale x2 accepts up to 1280 px on the long side."},
      // The swap LoRA's own rules come before any file check.
      {"swap LoRA not installed",
       [](auto&, auto& in) { in.loras = {"h3_character_swap_v1.5.safetensors:0.8"}; },
       "Character Swap LoRA 'h3_character_swap_v1.5.safetensors' (148 MB) is not installed. "
       "Download it in Model Manager, or turn the Swap LoRA off."},
      {"swap LoRA outside Ref2VA and not installed",
       [](auto&, auto& in) {
         // Two faults again: the wrong mode, and a LoRA that is not on disk. The text about the
         // mode wins, so the user is not told to download a file that could not be used here
         // anyway.
         in.mode = StudioMode::h3_image;
         in.loras = {"/elsewhere/h3_character_swap_v1.5.safetensors"};
       },
       "The Character Swap LoRA only works with Ref2VA."},
      {"NUL in a path", [](auto&, auto& in) { in.refs = {std::string("face.png\0.txt", 13)}; },
       "The reference path contains a NUL byte"},
      {"size beyond the engine's",
       [](auto&, auto& in) {
         // Over the limit for a single side, which is 8192.
         in.width = in.height = 100000;
         in.pro_mode_override = true;
       },
       "A 100000x100000 render is too large: each side can be at most 8192 px and the picture at "
       "most 4096x4096 pixels in all."},
      {"picture beyond the engine's",
       [](auto&, auto& in) {
         in.mode = StudioMode::h3_image;
         // Neither side is over 8192, but 8192 x 4096 is 33,554,432 pixels, twice the 16,777,216
         // of 4096 x 4096. Only the limit on the whole picture refuses it.
         in.width = 8192;
         in.height = 4096;
         in.pro_mode_override = true;
       },
       "A 8192x4096 render is too large: each side can be at most 8192 px and the picture at "
       "most 4096x4096 pixels in all."},
      {"clip beyond the longest",
       [](auto&, auto& in) {
         // The largest value the 32-bit field can hold. Any sum or product made from it in 32 bits
         // before the check would wrap to a small number and slip through.
         in.duration_secs = 4294967295u;
         in.pro_mode_override = true;
       },
       "A clip can be at most 60 seconds long; 4294967295 seconds were asked for."},
      {"swap LoRA outside Ref2VA",
       [](auto& t, auto& in) {
         in.mode = StudioMode::fl2va;
         // Puts the LoRA in place, so that the mode is the only thing left to refuse.
         sparse_test_file(t.studio_.models() / "loras" / "h3_character_swap_v1.5.safetensors",
                          2'000'000);
         in.loras = {"h3_character_swap_v1.5.safetensors:0.8"};
       },
       "The Character Swap LoRA only works with Ref2VA."},
      {"windowed cfg",
       [](auto&, auto& in) {
         // 20 seconds is over the 6-second limit and 1.5 is not 1.0; it takes both together to be
         // refused. The text shows the value with two decimals, as 1.50.
         in.duration_secs = 20;
         in.cfg = 1.5f;
         in.pro_mode_override = true;
       },
       "CFG 1.50 is not supported for clips longer than 6 seconds: pellum renders them in windows "
       "(MultiDiffusion), which only works with CFG 1.0. Set CFG to 1.0 (or auto), or shorten the "
       "clip to 6 seconds or less."},
  };
  for (const Refusal& c : cases) {
    // Adds the case's name to any failure below, since all the cases share the same few checks.
    SCOPED_TRACE(c.name);
    // Copied before set_up runs, because some cases remove entries from the studio's catalogue.
    const catalog::RemoteManifest catalog = studio_.catalog;
    SubmitRenderInput in = input(StudioMode::ref2va);
    c.set_up(*this, in);
    std::string expected = c.text;
    if (std::string_view(c.name) == "first frame folder") expected += studio_.root().string();
    auto result = submit(in);
    // This ASSERT leaves the whole test, so one request that is wrongly accepted also stops the
    // cases after it.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), expected);
    EXPECT_TRUE(queue_.snapshot_jobs().empty());
    EXPECT_TRUE(events_->events().empty());
    // Put back what the case broke.
    queue_.gate().update_installing->store(false);
    // The cases share one studio, so everything a set_up can break is restored here. A new case
    // that removes or adds another file needs its own line below, or the cases after it fail for
    // the wrong reason.
    studio_.catalog = catalog;
    engine::EngineRegistryState registry;
    registry.active_pellum_version = kStandinVersion;
    (void)engine::write_active_engines(studio_.engines(), registry);
    sparse_test_file(studio_.models() / "diffusion_models" / "minimax-h3-fl2va-int4.safetensors",
                     2'000'000);
    sparse_test_file(studio_.models() / "vae" / "relayvsr_flash_vae_x2_fp32.safetensors",
                     2'000'000);
    // The other way round from the lines above: this file is added by one case, and the cases
    // about a missing LoRA need it absent.
    std::filesystem::remove(studio_.models() / "loras" / "h3_character_swap_v1.5.safetensors");
  }
}

// The swap LoRA is found by its name wherever the request points, and placed
// last with the user's strength.
TEST_F(SubmissionTest, ASwapLoraGivenAsAnyPathIsTheInstalledOne) {
  ParkedQueue parked(queue_);
  sparse_test_file(studio_.models() / "loras" / "h3_character_swap_v1.5.safetensors", 2'000'000);
  SubmitRenderInput in = input(StudioMode::ref2va);
  // Folder, letter case and ending all differ from what is stored. The folder is dropped, the name
  // matches despite its capitals, 0.6 is kept, and "fold" gives way to "branch".
  in.loras = {"/somewhere/else/H3_Character_Swap_v1.5.safetensors:0.6:fold"};
  auto job = submit(in);
  ASSERT_TRUE(job) << job.error();
  ASSERT_FALSE(job->loras.empty());
  EXPECT_EQ(job->loras.back(), "h3_character_swap_v1.5.safetensors:0.6:branch");
}

// The line of jobs waiting for the engine has a bound; beyond it a
// submission is refused and nothing is stored.
TEST_F(SubmissionTest, AFullQueueRefusesMore) {
  // Declared first and so destroyed last: the permit stays taken until the pool and the flag are
  // gone.
  ParkedQueue parked(queue_);
  runtime::WorkerPool pool({.name = "waiters", .max_threads = 2});
  runtime::CancelFlag give_up;
  // With the permit taken, every one of these calls joins the line. They are bare waiters and not
  // jobs, so the refusal below shows that the bound counts those waiting for the permit, not the
  // records in the list.
  for (int i = 0; i < 500; ++i) queue_.run_permit().acquire_async(pool, give_up, [](auto) {});
  auto refused = submit(input(StudioMode::ref2va));
  // Called before the first ASSERT, so that a failure there does not leave the test with 500
  // waiters still in line.
  give_up.cancel();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The queue is full: 500 jobs are already waiting. Let some finish or cancel them, then "
            "try again.");
  EXPECT_TRUE(queue_.snapshot_jobs().empty());
  pool.shutdown();
  // Once the waiters have given up, the same request is accepted, so the refusal was due to the
  // full line and not to the request.
  EXPECT_TRUE(submit(input(StudioMode::ref2va)));
}

// A folder setting that is no full path (a hand-edited file) refuses the
// work instead of reaching the engine's command line.
TEST_F(SubmissionTest, FolderSettingsMustBeFullPaths) {
  queue::SettingsCatalogSnapshot snapshot = studio_.snapshot();
  // Looks like an option, which is how the engine could read it on its command line.
  snapshot.models_dir = "--models";
  auto job = queue::submit_render_job_impl(queue_, input(StudioMode::ref2va), snapshot, services());
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), "The models folder must be a full path starting with \"/\": --models");
  EXPECT_TRUE(queue_.snapshot_jobs().empty());
}

// The files a job names are checked again when its run starts: one gone
// while the job waited fails it with the submission's text.
TEST_F(SubmissionTest, AReferenceGoneWhileTheJobWaitedFailsItsRun) {
  const std::filesystem::path face = studio_.root() / "face.png";
  write_test_file(face);
  std::string id;
  {
    // Holds the job back until the block ends. ParkedQueue would not do, as it clears the list and
    // the job would never run.
    auto permit = queue_.run_permit().acquire();
    SubmitRenderInput in = input(StudioMode::ref2va);
    in.refs = {face.string()};
    auto job = submit(in);
    ASSERT_TRUE(job) << job.error();
    id = job->id;
    // Must lie between the submission, which needs the file, and the release of the permit at the
    // end of the block, after which the run may start at any moment.
    std::filesystem::remove(face);
  }
  auto done = finished_job(queue_, id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, JobStatus::failed);
  // The same words a submission with a missing reference gets, now found in the record's error.
  EXPECT_EQ(done->error, "Reference file not found: " + face.string());
}

// Sizes and lengths the screens offer pass; the screens' own snapping of
// small values stays.
TEST_F(SubmissionTest, TheLargestSizesAndLongestClipsTheScreensOfferPass) {
  ParkedQueue parked(queue_);
  struct Case {
    StudioMode mode;
    std::uint32_t width, height, seconds;
    const char* audio;  // an audio-driven clip may be 60 seconds long
  };
  const std::filesystem::path voice = studio_.root() / "voice.wav";
  write_test_file(voice);
  // The stills come close to the limit of 16,777,216 pixels: 5280 x 2976 is 15,713,280 and 4000 x
  // 4000 is 16,000,000. Clips go to 15 seconds, or 60 with an audio file. The last row is the
  // other extreme, where 8x8 and 0 seconds are raised instead of refused.
  for (const Case& c : {Case{StudioMode::h3_image, 5280, 2976, 1, nullptr},
                        Case{StudioMode::h3_image, 4000, 4000, 1, nullptr},
                        Case{StudioMode::ref2va, 1920, 1088, 15, nullptr},
                        Case{StudioMode::ref2va, 1920, 1088, 60, "voice"},
                        Case{StudioMode::fl2va, 8, 8, 0, nullptr}}) {
    SubmitRenderInput in = input(c.mode, c.seconds);
    in.width = c.width;
    in.height = c.height;
    in.pro_mode_override = true;
    if (c.audio) in.audio_file = voice.string();
    auto job = submit(in);
    ASSERT_TRUE(job) << c.width << "x" << c.height << " " << c.seconds << "s: " << job.error();
    // 0 seconds becomes 1; the other lengths must come through unchanged.
    EXPECT_EQ(job->duration_secs, std::max<std::uint32_t>(c.seconds, 1));
    EXPECT_GE(job->width, 64u);
  }
}

TEST_F(SubmissionTest, TheGateIsAskedFirstAndThePromptBeforeTheEngine) {
  SubmitRenderInput in = input(StudioMode::ref2va);
  in.prompt = "";
  // From here the request has two faults, and closing the gate below adds a third. Each answer
  // names the check that runs earliest: the prompt before the engine, and the gate before both.
  std::filesystem::remove(studio_.engines() / "active_engines.json");
  EXPECT_EQ(submit(in).error(), "Prompt cannot be empty");
  queue_.gate().models_relocating->store(true);
  EXPECT_EQ(submit(in).error(), "Zorvane is moving the model files, so new work is paused.");
}

TEST_F(SubmissionTest, AHotGpuIsRefusedByTheBudgetCheck) {
  // Starts from a machine description that is otherwise in order, so the temperature is the one
  // thing to object to. pro_mode_override is left as it is here, unlike in the tests of large
  // sizes.
  FakeMachine hot = FakeMachine::tier_s();
  hot.devices[0].temperature_c = 91;
  ScopedFakeMachine machine(hot);
  auto result = submit(input(StudioMode::ref2va));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              StartsWith("Blocked by Smart Guardrails: GPU temperature is very high (91°C)."));
}

TEST_F(SubmissionTest, AcceptedRequestBecomesAQueuedRecordFirstInTheHistory) {
  ParkedQueue parked(queue_);
  SubmitRenderInput in = input(StudioMode::ref2va);
  // 720 is 22.5 times 32 and goes up to 23 x 32 = 736; 60 becomes 64.
  in.width = 720;
  in.height = 60;
  in.prompt = "  a fox  ";
  auto first = submit(in);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, SequenceUuidSource::nth(1));
  EXPECT_EQ(first->status, JobStatus::queued);
  EXPECT_EQ(first->stage, "queued");
  EXPECT_EQ(first->width, 736u);
  EXPECT_EQ(first->height, 64u);
  // The blanks stay in the record. Only the check for an empty prompt ignores them, as the "blank
  // prompt" case shows.
  EXPECT_EQ(first->prompt, "  a fox  ");
  EXPECT_EQ(first->source, "studio");
  EXPECT_EQ(first->quality_preset, "turbo");
  EXPECT_FALSE(first->output_path);
  // The cast gives both sides the same time type, whatever precision the test clock has.
  EXPECT_EQ(first->created_at,
            std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.now()));

  auto second = submit(input(StudioMode::h3_image));
  ASSERT_TRUE(second);
  const auto jobs = queue_.snapshot_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  // The newest job stands first, both in memory and in the saved file read back below.
  EXPECT_EQ(jobs[0].id, second->id);
  const auto saved = queue::load_jobs_json(studio_.data(), clock_);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].id, second->id);
  EXPECT_EQ(saved[1].id, first->id);
  // Exactly one announcement, equal in every field to the record submit returned. The parked
  // permit keeps a second one, for running, from joining it.
  EXPECT_EQ(updates_of(*events_, first->id), std::vector{*first});
}

TEST_F(SubmissionTest, ClipLengthFollowsTheKindOfRequest) {
  ParkedQueue parked(queue_);
  write_test_file(studio_.root() / "voice.wav", "RIFF");
  struct Case {
    std::optional<std::string> source;
    std::optional<std::string> audio;
    std::uint32_t asked, expected;
  };
  // 0 seconds is raised to 1. Asked for 90, a swap is cut to 15, while an avatar or a clip with an
  // audio file is cut to 60. An audio path of blanks counts as none: it is neither looked up on
  // disk nor does it change the 4 seconds.
  const Case cases[] = {{std::nullopt, std::nullopt, 0, 1},
                        {"swap", std::nullopt, 90, 15},
                        {"avatar", std::nullopt, 90, 60},
                        {std::nullopt, (studio_.root() / "voice.wav").string(), 90, 60},
                        {std::nullopt, std::string("   "), 4, 4}};
  for (const Case& c : cases) {
    SubmitRenderInput in = input(StudioMode::ref2va, c.asked);
    in.source = c.source;
    in.audio_file = c.audio;
    in.pro_mode_override = true;
    auto job = submit(in);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->duration_secs, c.expected) << c.source.value_or("-") << " " << c.asked;
  }
}

TEST_F(SubmissionTest, AFailedSaveLeavesNoJobBehind) {
  // A folder where the history file must go makes the save fail.
  write_test_file(queue_.jobs_file() / "keep");
  auto result = submit(input(StudioMode::h3_image));
  ASSERT_FALSE(result);
  // The job must not stay in memory when it could not be written down, and since no event went out
  // either, nobody has heard of a job that does not exist.
  EXPECT_TRUE(queue_.snapshot_jobs().empty());
  EXPECT_TRUE(events_->events().empty());
  EXPECT_FALSE(queue_.run_permit().is_held());
}

TEST_F(SubmissionTest, StagesStandAlone) {
  // The request's own checks come first and read nothing of the machine.
  std::filesystem::remove(studio_.engines() / "active_engines.json");
  SubmitRenderInput in = input(StudioMode::ref2va);
  in.refs = {"/nowhere/face.png"};
  // Two faults once more, the missing engine and the missing reference. This stage reports the
  // reference, because it does not look at the engine at all.
  auto checked = queue::check_render_request(queue_, in, studio_.snapshot());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Reference file not found: /nowhere/face.png");
  // Without the reference the same stage passes although the engine is still gone; read_machine is
  // the one that notices.
  in.refs.clear();
  checked = queue::check_render_request(queue_, in, studio_.snapshot());
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(queue::read_machine(studio_.snapshot()).error(),
            "pellum engine is not installed. Please install it in Pre-flight first.");

  // With the engine there, a plan and its record, and nothing queued yet.
  Studio installed;
  // A second studio with its engine in place. The checked request from the first one is used
  // again, which shows that it does not depend on the machine it was checked beside.
  const auto machine = queue::read_machine(installed.snapshot());
  ASSERT_TRUE(machine) << machine.error();
  const auto plan =
      queue::plan_engine_request(queue_, *checked, *machine, installed.snapshot(), services());
  ASSERT_TRUE(plan) << plan.error();
  // Only the start is compared, since the rest of the name holds the time. The folder comes from
  // the snapshot given to the planning step, not from the fixture's studio.
  EXPECT_TRUE(plan->request.output_path.starts_with((installed.outputs() / "ref2va_").string()));
  const queue::RenderJobRecord record = queue::make_render_record(*checked, *plan, clock_);
  // The id is chosen while planning, and the record takes it over instead of drawing a second one.
  EXPECT_EQ(record.id, plan->id);
  EXPECT_EQ(record.status, JobStatus::queued);
  EXPECT_TRUE(queue_.snapshot_jobs().empty());
}

TEST(RenderSideTest, RoundsToMultiplesOf32WithAFloorOf64) {
  // 720 is 22.5 times 32 and gives 736, 80 is 2.5 times and gives 96, 112 is 3.5 times and gives
  // 128, so a half goes up. 64 and 768 are multiples already and stay, and 0 is lifted to the
  // floor of 64.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{768, 768}, {720, 736}, {730, 736},
                                                           {60, 64},   {80, 96},   {64, 64},
                                                           {0, 64},    {95, 96},   {112, 128}};
  for (auto [side, rounded] : cases) EXPECT_EQ(queue::round_render_side(side), rounded) << side;
}

}  // namespace
}  // namespace zorvane::testing
