// The desktop program as a real process: how it ends and how a second
// start behaves.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/app_settings.h"
#include "config/settings_file.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/process_watch.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/webdriver.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOptions;
using platform::Stdio;

// Starts the built program with its home, data and runtime folders inside a temporary folder, so
// neither the user's settings nor a running instance is touched.
class ProgramTest : public ::testing::Test {
 protected:
  // An entry without a value removes the variable from the child's environment. The extras are
  // appended after the defaults and may name the same variable; the later entry has to win, as
  // with ZORVANE_TEST_FAIL_CONTEXT, removed here and set to 1 by one test.
  ProcessOptions program(
      std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) const {
    ProcessOptions o;
    o.program = built_program("zorvane-ai-studio");
    o.environment = {{"HOME", dir.path().string()},
                     {"XDG_DATA_HOME", (dir.path() / "data").string()},
                     {"XDG_RUNTIME_DIR", run.string()},
                     {"ZORVANE_LOG", std::nullopt},
                     {"ZORVANE_TEST_FAIL_CONTEXT", std::nullopt}};
    for (auto& e : extra) o.environment.push_back(std::move(e));
    o.stdin_mode = Stdio::null;
    o.stdout_mode = o.stderr_mode = Stdio::pipe;
    return o;
  }

  void SetUp() override {
    fs::create_directories(run);
    // The XDG rules want the runtime folder to be accessible to its owner alone.
    fs::permissions(run, fs::perms::owner_all);
  }

  TempDir dir;
  // Initialised from dir, so it must stay declared after it. The job comes last and is therefore
  // destroyed before the folder that its processes use.
  fs::path run = dir.path() / "run";
  platform::ProcessJob job;
};

TEST_F(ProgramTest, ContextFailureEndsWithStatus101BeforeAnyWindow) {
  // DISPLAY is removed as well: had the program tried to open a window first, it would have failed
  // with a different message.
  auto child = platform::spawn_guarded_process(
      job, program({{"ZORVANE_TEST_FAIL_CONTEXT", "1"}, {"DISPLAY", std::nullopt}}));
  ASSERT_TRUE(child) << child.error();
  auto out = platform::capture_output(*child);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status.code, 101);
  EXPECT_NE(out->stderr_bytes.find("the generated context failed during creation"),
            std::string::npos)
      << out->stderr_bytes;
}

// The help names the folders the program really uses by default.
TEST_F(ProgramTest, HelpSaysWhereSettingsAndModelsLive) {
  auto options = program({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  options.args = {"--help"};
  auto child = platform::spawn_guarded_process(job, options);
  ASSERT_TRUE(child) << child.error();
  auto out = platform::capture_output(*child);
  ASSERT_TRUE(out) << out.error();
  std::string help = out->stdout_bytes;
  // The help text is wrapped, so a sentence can be split anywhere between words. With line breaks
  // turned into blanks, the search finds it wherever it was wrapped.
  for (char& c : help)
    if (c == '\n') c = ' ';
  // The defaults, as a session without XDG_DATA_HOME has them.
  testing::ScopedEnv env;
  env.unset("XDG_DATA_HOME");
  const fs::path home = *platform::profile_folder();
  // The child has another HOME than this process, so absolute paths would differ. Both sides are
  // compared as paths below "~/".
  const auto in_home = [&](const fs::path& p) { return "~/" + fs::relative(p, home).string(); };
  EXPECT_NE(help.find(in_home(config::default_settings().models_dir)), std::string::npos) << help;
  EXPECT_NE(help.find("history stay in " + in_home(platform::data_folder())), std::string::npos)
      << help;
}

// Answered without a display and before the single-instance socket, so a
// running window neither answers for them nor is raised.
TEST_F(ProgramTest, OptionsAreAnsweredWithoutADisplay) {
  // An empty out or err means that the stream must stay entirely empty; otherwise it is a prefix
  // of what is expected.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // expected start of each output
  };
  const std::string version = std::string("Zorvane AI Studio ") + ZORVANE_APP_VERSION + "\n";
  const std::vector<Case> cases = {
      {{"--version"}, 0, version, ""},
      {{"--help"}, 0, "Usage: zorvane-ai-studio [OPTION]\n", ""},
      {{"--automation", "-h"}, 0, "Usage: zorvane-ai-studio [OPTION]\n", ""},
      {{"--verison"}, 2, "", "zorvane-ai-studio: unknown option '--verison'\nUsage: "},
      {{"somefile.mp4"}, 2, "", "zorvane-ai-studio: unknown option 'somefile.mp4'\nUsage: "},
  };
  for (const auto& c : cases) {
    auto options = program({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    options.args = c.args;
    auto child = platform::spawn_guarded_process(job, options);
    ASSERT_TRUE(child) << child.error();
    auto out = platform::capture_output(*child);
    ASSERT_TRUE(out) << out.error();
    // The last argument is the one that decides the outcome in these cases, so it labels the
    // failures.
    const std::string name = c.args.back();
    EXPECT_EQ(out->status.code, c.status) << name;
    if (c.out.empty())
      EXPECT_EQ(out->stdout_bytes, "") << name;
    else
      EXPECT_TRUE(out->stdout_bytes.starts_with(c.out)) << name << ": " << out->stdout_bytes;
    if (c.err.empty())
      EXPECT_EQ(out->stderr_bytes, "") << name;
    else
      EXPECT_TRUE(out->stderr_bytes.starts_with(c.err)) << name << ": " << out->stderr_bytes;
    // No socket may appear, which shows that the options were answered before the single-instance
    // step.
    EXPECT_FALSE(fs::exists(run / "zorvane-ai-studio.sock")) << name;
  }
}

// NO_COLOR: colours unless it is set to a non-empty value.
class SecondStartTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecondStartTest, RaisesTheFirstAndEnds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  const std::string no_color = GetParam();
  // The message awaited below is a warning of the shell, so the filter must let it through. It is
  // read from standard output; standard error is discarded.
  auto options = program({{"ZORVANE_LOG", "shell=warn"}, {"NO_COLOR", no_color}});
  options.stderr_mode = Stdio::null;
  auto first = platform::spawn_guarded_process(job, options);
  ASSERT_TRUE(first) << first.error();
  // The output is appended by the drain while this thread searches it, so both sides take the
  // lock.
  std::mutex mutex;
  std::string first_output;
  // Reading goes on all the time, so the first instance cannot block on a full pipe while the
  // second one runs.
  auto drain = platform::drain_bytes(first->take_stdout(), [&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    first_output.append(bytes);
  });
  ASSERT_TRUE(drain) << drain.error();
  // Ends the first instance before the drain waits for its end of output.
  struct Killer {
    platform::GuardedChild& child;
    ~Killer() { child.kill_group(); }
  } killer{*first};
  auto printed = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    return first_output.find(text) != std::string::npos;
  };
  auto socket = run / "zorvane-ai-studio.sock";
  // Up to 1200 waits of 50 ms, a minute at most, until the first instance listens.
  for (int i = 0; i < 1200 && !fs::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(socket));

  // Without a filter the shell's warning would not be printed.
  platform::ProcessJob second_job;
  // Uses the same runtime folder and therefore meets the first instance's socket. It must end with
  // status 0 and print nothing.
  auto second = platform::spawn_guarded_process(second_job, program());
  ASSERT_TRUE(second) << second.error();
  auto second_out = platform::capture_output(*second);
  ASSERT_TRUE(second_out) << second_out.error();
  EXPECT_EQ(second_out->status.code, 0);
  EXPECT_EQ(second_out->stdout_bytes, "");

  // The second instance can be gone before the first has written its line, so the output is polled
  // and not read once.
  for (int i = 0; i < 1200 && !printed("second start: raising window main"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(printed("second start: raising window main"));
  // ESC followed by "[" starts a colour sequence. An empty NO_COLOR counts as not set and colours
  // are expected; with "1" there must be none.
  EXPECT_EQ(printed("\x1b["), no_color.empty()) << "NO_COLOR='" << no_color << "'";
}

INSTANTIATE_TEST_SUITE_P(NoColor, SecondStartTest, ::testing::Values("", "1"));

// The parent of a process, from /proc; 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  // The line reads "pid (name) state parent ...", and the name may itself hold blanks or brackets,
  // so the last bracket ends it. For "42 (a) b) S 7" the rest starts two characters further on, at
  // "S 7", which gives parent 7.
  const auto paren = text.rfind(')');
  std::istringstream rest(text.substr(paren + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// How the program is told to end: 0 closes the last window; a signal is
// sent to the program.
class ProgramExitTest : public ::testing::TestWithParam<int> {};

TEST_P(ProgramExitTest, EndsAndKillsTheRunningEngineWithWhatItStarted) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  TempHome home;
  Studio studio;
  config::AppSettings settings = config::default_settings();
  settings.engines_dir = studio.engines();
  settings.models_dir = studio.models();
  settings.outputs_dir = studio.outputs();
  settings.setup_completed = true;
  ASSERT_TRUE(config::save_settings(config::settings_file_path(), settings));
  const fs::path run = home.root() / "run", record = studio.root() / "engine-runs.txt",
                 grandchild_file = studio.root() / "grandchild.pid";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);

  WebDriverSession::Environment environment = {
      {"XDG_RUNTIME_DIR", run.string()},
      {"ZORVANE_LOG", "info"},
      {"PELLUM_STANDIN_HANG", "1"},
      {"PELLUM_STANDIN_GRANDCHILD", grandchild_file.string()},
      {"PELLUM_STANDIN_RECORD", record.string()}};
  for (auto& [name, value] : fake_machine_environment(FakeMachine::tier_s(), home.root()))
    environment.emplace_back(name, value);
  auto session = WebDriverSession::start(built_program("zorvane-ai-studio"), home.root() / "work",
                                         environment);
  ASSERT_TRUE(session) << session.error();
  auto& s = **session;

  // The reply arrives when the job has been accepted, not when it has finished, so a hanging
  // engine does not hold it up.
  auto submitted = s.run_async(
      "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'submit_render_job', "
      "args: {input:"
      " {mode: 'h3_image', prompt: 'a lighthouse at dusk', width: 128, height: 128, durationSecs: "
      "1,"
      " refs: [], loras: [], proModeOverride: false}}})).then(r => done('ok:' + r), e => "
      "done('err:' + e.message));");
  ASSERT_TRUE(submitted.value_or("").starts_with("ok:{"))
      << submitted.value_or(submitted.error()) << s.output();

  pid_t engine = 0, grandchild = 0;
  // Takes the addresses because the ids are still 0 here and get filled in by the wait below.
  StrayKiller strays{&engine, &grandchild};
  ASSERT_TRUE(within_seconds(60, [&] {
    engine = recorded_engine_pid(record);
    grandchild = recorded_pid(grandchild_file);
    return engine > 0 && grandchild > 0;
  })) << s.output();
  // Both must be alive at this point; otherwise the checks at the end would pass without the
  // program having ended anything.
  ASSERT_FALSE(process_ended(engine));
  ASSERT_FALSE(process_ended(grandchild));

  if (GetParam() == 0) {
    auto closed = s.run_async(
        "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'shell:close_window', "
        "args: {}}))"
        ".then(r => done('ok:' + r), e => done('err:' + e.message));");
    // The program may be gone before its reply gets through. A reply must be "ok:null", and a lost
    // one counts as closed, so both sides of the comparison follow the same case.
    EXPECT_EQ(closed.value_or("closed"), closed ? "ok:null" : "closed");
    EXPECT_EQ(s.exit_code(), 0) << s.output();
  } else {
    const pid_t program = parent_of(engine);
    // 0 would make kill() signal the test's own process group, and 1 would mean that the engine
    // had lost its parent.
    ASSERT_GT(program, 1);
    ASSERT_EQ(::kill(program, GetParam()), 0);
    // For SIGTERM, 15, this is 143; for SIGINT, 2, it is 130.
    EXPECT_EQ(s.exit_code(), 128 + GetParam()) << s.output();  // as the wrapper's shell reports it
    EXPECT_NE(s.output().find("releasing"), std::string::npos) << s.output();
  }
  EXPECT_TRUE(within_seconds(10, [&] { return process_ended(engine); }));
  // The engine's own child is checked separately, since ending a process does not by itself end
  // what it started.
  EXPECT_TRUE(within_seconds(10, [&] { return process_ended(grandchild); }));
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramExitTest, ::testing::Values(0, SIGTERM, SIGINT));

}  // namespace
}  // namespace zorvane::testing
