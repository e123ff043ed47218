#include "engine/pellum_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/engine_job_slot.h"
#include "support/pellum_standin.h"
#include "support/scoped_env.h"
#include "support/sequence_uuid_source.h"
#include "support/temp_dir.h"

namespace zorvane::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

// Collects what a run reports, in order of arrival. The callbacks hold a pointer to this object,
// so it must stay in place while a run uses them; `rec_ = {}` empties it without moving it.
struct Recorded {
  std::vector<EngineProgress> progress;
  std::vector<std::string> log;
  std::vector<PreviewFrame> frames;

  EngineRunSinks sinks() {
    return {[this](const EngineProgress& p) { progress.push_back(p); },
            [this](const std::string& l) { log.push_back(l); },
            [this](const PreviewFrame& f) { frames.push_back(f); },
            {}};
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& p : progress) {
      // Repeats in a row are joined, but a stage that comes back later is listed again: a, a, b, a
      // gives a, b, a.
      if (out.empty() || out.back() != p.stage) out.push_back(p.stage);
    }
    return out;
  }
};

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The line reads like `42 (name) S 1 ...`. The name may itself hold spaces and parentheses, so
  // the state letter is found from the last `)`, two characters further on.
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return process_gone(pid);
}

// Gives 0 while the file is missing or still empty, which a caller waiting for a pid takes as not
// ready yet.
pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// Returns silently after 30 seconds even if the condition never came true, so the caller must
// check for itself what it waited for.
template <class Predicate>
void wait_until(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
}

class EngineRunTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test. dir_ is declared before the other members and
  // so destroyed after them, which means the prompt files are removed while their folder still
  // exists.
  EngineRunTest() {
    env_.set("PELLUM_STANDIN_RECORD", record_file().string());
    env_.set("PELLUM_STANDIN_FRAME_MS", "0");
  }

  std::filesystem::path record_file() const { return dir_.path() / "record.txt"; }
  std::filesystem::path out(const char* name) const { return dir_.path() / name; }

  // Writes the prompt files, then builds the arguments from their paths. The files are deleted
  // when their PromptFiles object goes, so prompts_ keeps them until the next call or the end of
  // the test; with a local variable they would be gone before the engine starts.
  ArgList render_args(const std::filesystem::path& output, bool live_preview = false,
                      std::uint32_t frames = 9) {
    EngineRenderRequest r;
    r.checkpoint = "dit.safetensors";
    r.prompt = "a red fox";
    r.prompt_neg = "blur";
    r.output_path = output.string();
    r.width = 160;
    r.height = 96;
    r.frames = frames;
    r.live_preview = live_preview;
    prompts_.emplace(ZTRY_OR_DIE(write_prompt_files(r, dir_.path() / "prompts", uuids_)));
    return build_video_render_args(r, dir_.path(), system::HardwareSafetyProfile{},
                                   prompts_->paths());
  }

  // Runs in one test share slot_ and add to rec_, so a test that checks a second run on its own
  // must empty rec_ first. The render test expects PATH to begin with /usr/bin, the folder of the
  // ffmpeg given here.
  Result<std::string> run(const ArgList& args, const std::filesystem::path& output,
                          std::optional<std::string> protocol = std::nullopt) {
    return run_engine_process(testing::standin_engine_path(),
                              std::filesystem::path("/usr/bin/ffmpeg"), args, protocol,
                              output.string(), slot_, rec_.sinks());
  }

  static PromptFiles ZTRY_OR_DIE(Result<PromptFiles> r) {
    if (!r) ADD_FAILURE() << r.error();
    return std::move(*r);
  }

  TempDir dir_;
  ScopedEnv env_;
  testing::SequenceUuidSource uuids_;
  std::optional<PromptFiles> prompts_;
  engine::EngineJobSlot slot_;
  Recorded rec_;
};

TEST_F(EngineRunTest, RenderSucceedsWithStagesLogAndEnvironment) {
  env_.set("NO_COLOR", "");  // the run's own value wins
  const auto output = out("clip.mp4");
  const ArgList args = render_args(output);
  const auto result = run(args, output);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, output.string());
  EXPECT_TRUE(std::filesystem::file_size(output) > 0);

  EXPECT_EQ(rec_.stages(), (std::vector<std::string>{"starting", "encoding_prompt", "loading_model",
                                                     "denoising", "decoding_vae", "complete"}));
  EXPECT_FLOAT_EQ(rec_.progress.front().progress, 3.0f);
  EXPECT_FLOAT_EQ(rec_.progress.back().progress, 100.0f);
  EXPECT_EQ(rec_.progress.back().line, "Saved output: " + output.string());
  ASSERT_FALSE(rec_.log.empty());
  EXPECT_THAT(rec_.log.front(), StartsWith("$ pellum render --models "));
  EXPECT_EQ(rec_.progress.front().line, rec_.log.front());
  // Redraws arrive one line each, without their escape sequences.
  EXPECT_THAT(rec_.log, ::testing::Contains("step 2/4"));
  EXPECT_THAT(rec_.log, ::testing::Contains("Loading DiT blocks 6/12"));
  EXPECT_FALSE(slot_.engine_job_active());

  const auto runs = testing::read_standin_runs(record_file());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, args);
  EXPECT_EQ(runs[0].env.at("PELLUM_OVERWRITE"), "1");
  EXPECT_EQ(runs[0].env.at("NO_COLOR"), "1");
  EXPECT_EQ(runs[0].env.count("PELLUM_PREVIEW_PROTO"), 0u);
  EXPECT_THAT(runs[0].env.at("PATH"), StartsWith("/usr/bin:"));
  EXPECT_EQ(runs[0].prompt, "a red fox");
  EXPECT_EQ(runs[0].neg_prompt, "blur");
}

TEST_F(EngineRunTest, LivePreviewStreamsFrames) {
  env_.set("NO_COLOR", "1").set("PELLUM_STANDIN_STEPS", "3");
  for (const char* protocol : {"kitty", "ansi"}) {
    rec_ = {};
    std::filesystem::remove(record_file());
    const auto output = out("preview.mp4");
    const auto result = run(render_args(output, true), output, protocol);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(rec_.log.at(1), std::string("live preview: PELLUM_PREVIEW_PROTO=") + protocol);
    // The stand-in paints every frame differently and brightly; pacing
    // drops some of them when they arrive within 120 ms of each other.
    ASSERT_FALSE(rec_.frames.empty()) << protocol;
    const bool sharp = std::string(protocol) == "kitty";
    EXPECT_EQ(rec_.frames[0].width, sharp ? 64u : 32u);
    EXPECT_EQ(rec_.frames[0].height, sharp ? 48u : 32u);
    EXPECT_THAT(rec_.log, ::testing::Contains("vram 2.1 GB"));
    const std::string summary = "live preview: 3 sharp TAEH3 frames received (64x48)";
    // The summary counts the frames received, 3 for the 3 steps, not those left after pacing, so
    // it can be higher than the size of rec_.frames. It must come once for kitty and not at all
    // for ansi.
    EXPECT_EQ(std::count(rec_.log.begin(), rec_.log.end(), summary), sharp ? 1 : 0);
    const auto runs = testing::read_standin_runs(record_file());
    ASSERT_EQ(runs.size(), 1u);
    // The NO_COLOR set at the top must not reach the engine in a preview run, whereas a plain run
    // sets it to 1.
    EXPECT_EQ(runs[0].env.count("NO_COLOR"), 0u);
    EXPECT_EQ(runs[0].env.at("PELLUM_PREVIEW_PROTO"), protocol);
  }
}

TEST_F(EngineRunTest, KittyRunWithOnlyLinearPicturesSaysSo) {
  env_.set("PELLUM_STANDIN_PREVIEW", "linear").set("PELLUM_STANDIN_STEPS", "2");
  const auto output = out("linear.mp4");
  ASSERT_TRUE(run(render_args(output, true), output, "kitty"));
  EXPECT_FALSE(rec_.frames.empty());
  EXPECT_THAT(rec_.log, ::testing::Contains("live preview: no sharp frames received (pellum used "
                                            "the linear preview)"));
}

TEST_F(EngineRunTest, FailureTexts) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::string text;
  };
  // The failure text keeps the last 25 lines: of 30 printed, 1 to 5 drop out and 6 to 30 stay,
  // with no newline at the end.
  std::string last25;
  for (int i = 6; i <= 30; ++i) last25 += (i > 6 ? "\n" : "") + ("error line " + std::to_string(i));
  // The cases differ in which streams had text. Standard error comes first, and the stdout heading
  // appears only when both have something; one stream alone is given without a heading, and none
  // at all gives a fixed note.
  const std::vector<Case> cases = {
      {"nothing printed",
       {{"PELLUM_STANDIN_EXIT", "2"}},
       "pellum exited with code 2:\n(no output captured from pellum)"},
      {"last 25 of stderr",
       {{"PELLUM_STANDIN_EXIT", "4"}, {"PELLUM_STANDIN_STDERR_LINES", "30"}},
       "pellum exited with code 4:\n" + last25},
      {"both streams",
       {{"PELLUM_STANDIN_EXIT", "1"},
        {"PELLUM_STANDIN_STDERR_LINES", "1"},
        {"PELLUM_STANDIN_STDOUT_LINES", "2"}},
       "pellum exited with code 1:\nerror line 1\n--- stdout ---\nout line 1\nout line 2"},
      {"stdout only",
       {{"PELLUM_STANDIN_EXIT", "1"}, {"PELLUM_STANDIN_STDOUT_LINES", "1"}},
       "pellum exited with code 1:\nout line 1"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("PELLUM_STANDIN_QUIET", "1");
    for (const auto& [k, v] : c.env) env.set(k, v);
    const auto output = out("fail.mp4");
    const auto result = run(render_args(output), output);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.text) << c.name;
  }
  EXPECT_FALSE(slot_.engine_job_active());
}

// What the failure text leaves out: the passing states of progress bars.
// It names how the engine ended, a signal too, and an exit that left no
// file is no success.
TEST_F(EngineRunTest, FailureTextsTellHowTheEngineEnded) {
  {
    ScopedEnv env;
    env.set("PELLUM_STANDIN_EXIT", "1").set("PELLUM_STANDIN_STDERR_LINES", "1");
    const auto output = out("bars.mp4");
    const auto result = run(render_args(output), output);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(),
                StartsWith("pellum exited with code 1:\nerror line 1\n--- stdout ---\n"));
    EXPECT_THAT(result.error(), HasSubstr("Loading DiT blocks 12/12"));
    for (const char* redraw : {"Loading DiT blocks 3/12", "step 1/4", "step 3/4"})
      EXPECT_THAT(result.error(), Not(HasSubstr(redraw))) << redraw;
    EXPECT_THAT(rec_.log, ::testing::Contains("step 3/4"));  // still logged
  }
  {
    const auto killed = dir_.path() / "killed-pellum";
    // The script kills itself, so there is no exit code and the text must name the signal. The
    // temporary stream closes the file at the end of the statement; Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream(killed) << "#!/bin/sh\necho 'CUDA error: out of memory' >&2\nkill -9 $$\n";
    std::filesystem::permissions(killed, std::filesystem::perms::owner_all);
    const auto result = run_engine_process(killed, std::nullopt, {"render"}, std::nullopt,
                                           out("killed.mp4").string(), slot_, rec_.sinks());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "pellum was ended by signal 9 (Killed):\nCUDA error: out of memory");
  }
  const std::string never = out("never.mp4").string();
  // Neither variable asks for a failing exit code, so the output file decides: a missing one and
  // an empty one each give their own text. rec_ is emptied in each pass so that the last progress
  // entry belongs to this run.
  for (const auto& [variable, text] :
       {std::pair{"PELLUM_STANDIN_NO_OUTPUT",
                  "pellum finished without writing its output file " + never},
        std::pair{"PELLUM_STANDIN_EMPTY_OUTPUT",
                  "pellum finished but its output file " + never + " is empty"}}) {
    ScopedEnv env;
    env.set(variable, "1");
    rec_ = {};
    const auto result = run(render_args(never), never);
    ASSERT_FALSE(result) << variable;
    EXPECT_EQ(result.error(), text);
    ASSERT_FALSE(rec_.progress.empty());
    EXPECT_NE(rec_.progress.back().stage, "complete");
  }
}

// With the live preview on, the engine's standard error is the preview
// stream: a failure still gives the engine's own last lines, never the
// preview's summary, and an engine that only redrew its bars gives the
// last of them.
TEST_F(EngineRunTest, FailureWithLivePreviewGivesTheEnginesLastLines) {
  ScopedEnv env;
  env.set("PELLUM_STANDIN_QUIET", "1").set("PELLUM_STANDIN_EXIT", "1");
  const auto output = out("quiet.mp4");
  auto result = run(render_args(output, true), output, "kitty");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "pellum exited with code 1:\n(no output captured from pellum)");
  EXPECT_THAT(rec_.log, ::testing::Contains(HasSubstr("live preview: no sharp frames")));

  env.set("PELLUM_STANDIN_STDERR_LINES", "2");
  result = run(render_args(output, true), output, "kitty");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "pellum exited with code 1:\nerror line 1\nerror line 2");

  const auto bars = dir_.path() / "bars-pellum";
  // The bars end in carriage returns without a newline, so `step 1/4` is drawn over and `step 2/4`
  // is the last state. The doubled backslashes leave `\r` for the shell's printf to turn into the
  // control character.
  std::ofstream(bars) << "#!/bin/sh\nprintf 'step 1/4\\rstep 2/4\\r' >&2\nexit 1\n";
  std::filesystem::permissions(bars, std::filesystem::perms::owner_all);
  result = run_engine_process(bars, std::nullopt, {"render"}, "kitty", output.string(), slot_,
                              rec_.sinks());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "pellum exited with code 1:\nstep 2/4");
}

// Windows of a long render with the live preview's own step bars between
// the window lines: the figure only rises, and each step stays within its
// window's share.
TEST_F(EngineRunTest, ProgressOfAWindowedRenderNeverGoesDown) {
  env_.set("PELLUM_STANDIN_STEPS", "3").set("PELLUM_STANDIN_PREVIEW_FRAMES", "0");
  const auto output = out("long.mp4");
  const auto result = run(render_args(output, true, 400), output, "ansi");
  ASSERT_TRUE(result) << result.error();
  float last = 0;
  // Proves that the render was split at all: 400 frames give four windows here. Without this, a
  // render in one piece could pass the loop as well.
  bool saw_last_window = false;
  for (const EngineProgress& p : rec_.progress) {
    EXPECT_GE(p.progress, last) << p.stage << " " << p.line;
    last = p.progress;
    saw_last_window = saw_last_window || p.stage == "window_4_of_4";
  }
  EXPECT_TRUE(saw_last_window);
  EXPECT_FLOAT_EQ(last, 100.0f);
}

TEST_F(EngineRunTest, MissingEngineFailsToSpawn) {
  const auto result = run_engine_process(dir_.path() / "no-such-pellum", std::nullopt, {"render"},
                                         std::nullopt, "x.mp4", slot_, rec_.sinks());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to spawn guarded process: No such file or directory");
  // The command line is logged only once the engine has started, so a failed spawn leaves the log
  // empty and the slot free.
  EXPECT_FALSE(slot_.engine_job_active());
  EXPECT_TRUE(rec_.log.empty());
}

TEST_F(EngineRunTest, ReleaseEndsTheRunAndItsGroup) {
  const auto pid_file = out("grandchild.pid");
  env_.set("PELLUM_STANDIN_HANG", "1").set("PELLUM_STANDIN_GRANDCHILD", pid_file.string());
  const auto output = out("hang.mp4");
  const ArgList args = render_args(output);
  // The run blocks until the engine ends, so it needs its own thread. result holds a dummy error
  // until then and is read only after join(), which makes the runner's write visible here.
  Result<std::string> result = fail("not run");
  std::thread runner([&] { result = run(args, output); });
  // Three things must hold before the release: the job is in the slot, the pid file exists, and it
  // has a number in it, as a file can exist a moment before it is written.
  wait_until([&] {
    return slot_.engine_job_active() && std::filesystem::exists(pid_file) && read_pid(pid_file) > 0;
  });
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(process_gone(grandchild));
  EXPECT_EQ(engine::panic_release_resources(slot_), true);
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kRenderCancelledText);
  // The grandchild is not a child of the test, so it can't be waited for and is watched through
  // /proc. Its end shows that the release reaches beyond the one process that was started.
  EXPECT_TRUE(gone_within(grandchild, 30s));
  EXPECT_FALSE(slot_.engine_job_active());
  EXPECT_TRUE(slot_.cancelled());
}

TEST_F(EngineRunTest, StartedStepCanStopTheRunBeforeAnyOutput) {
  env_.set("PELLUM_STANDIN_HANG", "1");
  const auto output = out("stopped.mp4");
  EngineRunSinks sinks = rec_.sinks();
  bool held_at_start = false;
  // The callback comes after the job is entered in the slot, so a release from inside it finds
  // something to end. If it came earlier, the release would miss the job and the hanging engine
  // would keep the run open.
  sinks.started = [&] {
    held_at_start = slot_.engine_job_active();
    (void)engine::panic_release_resources(slot_);
  };
  const auto result = run_engine_process_classified(testing::standin_engine_path(), std::nullopt,
                                                    render_args(output), std::nullopt,
                                                    output.string(), slot_, sinks);
  EXPECT_TRUE(held_at_start);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, EngineFailureKind::cancelled);
  EXPECT_EQ(result.error().text, kRenderCancelledText);
}

TEST_F(EngineRunTest, ThrowingSinkEndsTheEngine) {
  env_.set("PELLUM_STANDIN_HANG", "1");
  const auto output = out("throw.mp4");
  EngineRunSinks sinks;
  sinks.log = [](const std::string& line) {
    if (line.starts_with("step 1/")) throw std::runtime_error("sink failed");
  };
  EXPECT_THROW(run_engine_process(testing::standin_engine_path(), std::nullopt, render_args(output),
                                  std::nullopt, output.string(), slot_, sinks),
               std::runtime_error);
  EXPECT_FALSE(slot_.engine_job_active());
}

// Here the engine ends by itself and leaves a child running. The run must still return its
// success, and the leftover must end with no release asked for.
TEST_F(EngineRunTest, LeftoverGrandchildDoesNotHoldTheRunOpen) {
  const auto pid_file = out("grandchild.pid");
  env_.set("PELLUM_STANDIN_GRANDCHILD", pid_file.string());
  const auto output = out("left.mp4");
  const auto result = run(render_args(output), output);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(gone_within(read_pid(pid_file), 30s));
}

// "WxH" of a picture or video, read with ffprobe.
std::string probe_size(const std::filesystem::path& file) {
  // `csv=s=x:p=0` sets the separator to x and drops the section name, which gives `320x192`. The
  // path stands in single quotes for the shell, so it must not contain one. If ffprobe prints
  // nothing, the result is empty and the size comparison fails.
  const std::string command =
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=width,height -of csv=s=x:p=0 '" +
      file.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(EngineRunTest, StillsAndUpscalesWriteRealFiles) {
  EngineRenderRequest r;
  r.image_model = "ideogram46";
  r.checkpoint = "ideogram46.safetensors";
  r.prompt = "a poster";
  r.width = 320;
  r.height = 192;
  r.output_path = out("poster.png").string();
  prompts_.emplace(ZTRY_OR_DIE(write_prompt_files(r, dir_.path() / "prompts", uuids_)));
  auto result = run(build_image_render_args(r, dir_.path(), {}, prompts_->paths()), r.output_path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(probe_size(r.output_path), "320x192");

  // One reference: no size item, the still takes the reference's size.
  r.refs = {r.output_path};
  // The poster's path is copied into refs before output_path changes; the other way round the
  // still would be its own reference. Both stills use the prompt files written above.
  r.output_path = out("edit.png").string();
  result = run(build_image_render_args(r, dir_.path(), {}, prompts_->paths()), r.output_path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(probe_size(r.output_path), "320x192");

  // Takes the edited still as input and doubles both sides, 320x192 to 640x384.
  const EngineUpscaleRequest u{r.output_path, out("edit_x2.png").string(), {}, "0.5.25", true};
  result = run(build_upscale_args(u, dir_.path()), u.output_path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(probe_size(u.output_path), "640x384");
}

class SpectralRetryTest : public EngineRunTest {
 protected:
  EngineRenderRequest spectral_request(const std::filesystem::path& output) {
    EngineRenderRequest r;
    r.checkpoint = "dit.safetensors";
    r.prompt = "waves";
    r.output_path = output.string();
    r.width = 128;
    r.height = 64;
    r.frames = 9;
    r.sampler = "euler";
    r.quality_preset = "speed";
    r.engine_version = "0.5.25";
    return r;
  }

  // Calls run_render_engine, which may start the engine twice, instead of run_engine_process. The
  // context points at prompts_ and slot_ rather than holding copies, so neither may be replaced
  // until the render returns.
  Result<std::string> render(const EngineRenderRequest& r) {
    prompts_.emplace(ZTRY_OR_DIE(write_prompt_files(r, dir_.path() / "prompts", uuids_)));
    RenderRunContext context{testing::standin_engine_path(),
                             std::nullopt,
                             dir_.path(),
                             {},
                             &prompts_->paths(),
                             &slot_,
                             rec_.sinks()};
    return run_render_engine(r, context);
  }
};

TEST_F(SpectralRetryTest, RetriedOnceWithoutTheSpeedUp) {
  env_.set("PELLUM_STANDIN_SPECTRAL_FAIL", "1");
  const auto output = out("spectral.mp4");
  const auto result = render(spectral_request(output));
  ASSERT_TRUE(result) << result.error();
  const auto runs = testing::read_standin_runs(record_file());
  // The failure variable stays set for both attempts; the second one succeeds as it comes without
  // `--spectral`. Two records mean one retry and no more.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].value_of("--spectral"), "speed");
  EXPECT_FALSE(runs[1].has_arg("--spectral"));
  EXPECT_THAT(rec_.log, ::testing::Contains(std::string(kSpectralRetryText)));
  EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(SpectralRetryTest, NoRetryForOtherFailuresOrCancellation) {
  env_.set("PELLUM_STANDIN_EXIT", "5").set("PELLUM_STANDIN_STDERR_LINES", "1");
  auto result = render(spectral_request(out("a.mp4")));
  ASSERT_FALSE(result);
  EXPECT_EQ(testing::read_standin_runs(record_file()).size(), 1u);

  // Clears the first run's record; if it stayed, the wait below could be satisfied too early and
  // the final count would be 2.
  std::filesystem::remove(record_file());
  env_.unset("PELLUM_STANDIN_EXIT").set("PELLUM_STANDIN_HANG", "1");
  std::thread runner([&] { result = render(spectral_request(out("b.mp4"))); });
  // The engine is running, registered, and has recorded its command line.
  wait_until([&] {
    return slot_.engine_job_active() && !testing::read_standin_runs(record_file()).empty();
  });
  EXPECT_EQ(engine::panic_release_resources(slot_), true);
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kRenderCancelledText);
  EXPECT_EQ(testing::read_standin_runs(record_file()).size(), 1u);
}

TEST(PromptFilesTest, WrittenAndRemoved) {
  TempDir dir;
  testing::SequenceUuidSource uuids;
  EngineRenderRequest r;
  r.prompt = "  exact\nbytes ";
  r.prompt_neg = " \t ";
  std::filesystem::path prompt_path;
  {
    // The folders do not exist yet and are created on the way. The inner block ends the object's
    // life, which is what deletes the prompt file.
    auto files = write_prompt_files(r, dir.path() / "a" / "zorvane-prompts", uuids);
    ASSERT_TRUE(files) << files.error();
    prompt_path = files->paths().prompt_path;
    EXPECT_EQ(prompt_path.filename(), testing::SequenceUuidSource::nth(1) + ".prompt.txt");
    std::ifstream in(prompt_path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), r.prompt);
    EXPECT_FALSE(files->paths().neg_path);  // a blank negative prompt writes no file
  }
  EXPECT_FALSE(std::filesystem::exists(prompt_path));

  r.prompt_neg = "noise";
  auto files = write_prompt_files(r, dir.path(), uuids);
  ASSERT_TRUE(files);
  ASSERT_TRUE(files->paths().neg_path);
  EXPECT_EQ(files->paths().neg_path->filename(), testing::SequenceUuidSource::nth(2) + ".neg.txt");
  EXPECT_TRUE(std::filesystem::exists(*files->paths().neg_path));

  // An ordinary file can't act as a parent folder, so creation fails. It fails before an id is
  // taken: the two calls above used numbers 1 and 2, and the next call still gets number 3, the
  // name the folder below is given.
  std::ofstream(dir.path() / "blocker") << "x";
  const auto blocked = write_prompt_files(r, dir.path() / "blocker" / "prompts", uuids);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error(), StartsWith("Failed creating prompt folder: "));

  // A folder standing where the prompt file must go.
  std::filesystem::create_directories(dir.path() /
                                      (testing::SequenceUuidSource::nth(3) + ".prompt.txt"));
  const auto unwritable = write_prompt_files(r, dir.path(), uuids);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "Failed writing temp prompt file: Is a directory");
}

TEST(PreviewDecoderInstalled, LooksInBothFolders) {
  TempDir dir;
  EXPECT_FALSE(preview_decoder_installed(dir.path()));
  std::filesystem::create_directories(dir.path() / "vae");
  std::ofstream(dir.path() / "vae" / "taeh3_decoder_int8.safetensors") << "w";
  EXPECT_TRUE(preview_decoder_installed(dir.path()));
}

TEST(LocatePreviewDecoder, OnlyWhenWorthDownloading) {
  TempDir dir;
  catalog::RemoteManifest catalog;
  // The wanted entry is second, so a lookup that just took the first model would fail.
  for (const auto& [id, file] : {std::pair{"vae", "flux2-vae.safetensors"},
                                 std::pair{"taeh3", "taeh3_decoder_int8.safetensors"}}) {
    catalog::ModelFileSpec spec;
    spec.id = id;
    spec.filename = file;
    catalog.models.push_back(spec);
  }
  const auto found = locate_preview_decoder(catalog, dir.path(), true, "0.5.23");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "taeh3");
  // Each of these three calls changes one thing in the accepted call above: the flag, a version
  // below 0.5.23, or no version. The last check of the test repeats that call unchanged, and it
  // gives nothing because the decoder file is now there.
  EXPECT_FALSE(locate_preview_decoder(catalog, dir.path(), false, "0.5.23"));
  EXPECT_FALSE(locate_preview_decoder(catalog, dir.path(), true, "0.5.22"));
  EXPECT_FALSE(locate_preview_decoder(catalog, dir.path(), true, std::nullopt));
  std::filesystem::create_directories(dir.path() / "vae_approx");
  std::ofstream(dir.path() / "vae_approx" / "taeh3_decoder_int8.safetensors") << "w";
  EXPECT_FALSE(locate_preview_decoder(catalog, dir.path(), true, "0.5.23"));
}

// The request builds up from step to step, so the order of the checks counts. With the decoder but
// no version the choice stays at ansi, and 0.5.23 lifts it to kitty. An image model turns the
// preview off even when everything else would allow kitty.
TEST(ChoosePreviewProtocol, Table) {
  EngineRenderRequest r;
  EXPECT_EQ(choose_preview_protocol(r), std::nullopt);
  r.live_preview = true;
  EXPECT_EQ(choose_preview_protocol(r), "ansi");
  r.preview_decoder_installed = true;
  EXPECT_EQ(choose_preview_protocol(r), "ansi");  // no engine version
  r.engine_version = "0.5.23";
  EXPECT_EQ(choose_preview_protocol(r), "kitty");
  r.image_model = "ideogram46";
  EXPECT_EQ(choose_preview_protocol(r), std::nullopt);
}

}  // namespace
}  // namespace zorvane::engine
