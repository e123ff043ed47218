// The desktop program as a real process: how it ends and how a second
// start behaves.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOptions;
using platform::Stdio;

class ProgramTest : public ::testing::Test {
 protected:
  ProcessOptions program(std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) const {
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
    fs::permissions(run, fs::perms::owner_all);
  }

  TempDir dir;
  fs::path run = dir.path() / "run";
  platform::ProcessJob job;
};

TEST_F(ProgramTest, ContextFailureEndsWithStatus101BeforeAnyWindow) {
  auto child = platform::spawn_guarded_process(
      job, program({{"ZORVANE_TEST_FAIL_CONTEXT", "1"}, {"DISPLAY", std::nullopt}}));
  ASSERT_TRUE(child) << child.error();
  auto out = platform::capture_output(*child);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status.code, 101);
  EXPECT_NE(out->stderr_bytes.find("the generated context failed during creation"), std::string::npos)
      << out->stderr_bytes;
}

// NO_COLOR: colours unless it is set to a non-empty value.
class SecondStartTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecondStartTest, RaisesTheFirstAndEnds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  const std::string no_color = GetParam();
  auto options = program({{"ZORVANE_LOG", "shell=info"}, {"NO_COLOR", no_color}});
  options.stderr_mode = Stdio::null;
  auto first = platform::spawn_guarded_process(job, options);
  ASSERT_TRUE(first) << first.error();
  std::mutex mutex;
  std::string first_output;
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
  for (int i = 0; i < 1200 && !fs::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(socket));

  // Without a filter the shell's info line would not be printed.
  platform::ProcessJob second_job;
  auto second = platform::spawn_guarded_process(second_job, program());
  ASSERT_TRUE(second) << second.error();
  auto second_out = platform::capture_output(*second);
  ASSERT_TRUE(second_out) << second_out.error();
  EXPECT_EQ(second_out->status.code, 0);
  EXPECT_EQ(second_out->stdout_bytes, "");

  for (int i = 0; i < 1200 && !printed("second start: raising window main"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(printed("second start: raising window main"));
  EXPECT_EQ(printed("\x1b["), no_color.empty()) << "NO_COLOR='" << no_color << "'";
}

INSTANTIATE_TEST_SUITE_P(NoColor, SecondStartTest, ::testing::Values("", "1"));

}  // namespace
}  // namespace zorvane::testing
