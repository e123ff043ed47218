#include "platform/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::platform {
namespace {

using namespace std::chrono_literals;

// When started with this variable set, the test program acts as a parent
// that starts `sleep` through the layer, prints its pid and waits to be
// killed; the test checks the sleep dies with it.
const bool kActsAsParent = [] {
  if (!std::getenv("ZORVANE_PROCESS_TEST_PARENT")) return false;
  ProcessJob job;
  auto child = spawn_guarded_process(job, {.program = "sleep", .args = {"1000"}});
  if (!child) std::_Exit(3);
  std::printf("%d\n", child->pid());
  std::fflush(stdout);
  for (;;) pause();
}();

// Fields of /proc/PID/stat after the command name; empty when the process
// is gone or a zombie (so "has ended" either way).
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.empty() || fields[0] == "Z" || fields[0] == "X") return {};
  return fields;
}

bool ends_eventually(pid_t pid) {
  for (int i = 0; i < 30'000; ++i) {
    if (stat_fields(pid).empty()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Drains a pipe and waits (generously) for its first line.
struct FirstLine {
  FirstLine first(parent->take_stdout());
  const pid_t orphan = first.wait_pid();
  ASSERT_GT(orphan, 0);
  ASSERT_FALSE(stat_fields(orphan).empty());
  // Kill only the parent, not its group, so only the death signal can end
  // the sleep.
  ASSERT_EQ(kill(parent->pid(), SIGKILL), 0);
  EXPECT_TRUE(parent->wait().has_value());
  EXPECT_TRUE(ends_eventually(orphan));
}

TEST(GuardedProcess, BothPipesDrainConcurrentlyAndStdinCarriesBinary) {
  // 1 MB on each stream, stderr first: reading one pipe after the other
  // would stall with the other pipe full.
  auto run = spawn_in_new_job({.program = "sh",
                               .args = {"-c", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero"},
                               .stdout_mode = Stdio::pipe,
                               .stderr_mode = Stdio::pipe});
  ASSERT_TRUE(run.has_value());
  auto out = capture_output(run->first);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_bytes.size(), 1000000u);
  EXPECT_EQ(out->stderr_bytes.size(), 1000000u);
  EXPECT_TRUE(out->status.success());

  auto cat = spawn_in_new_job(
      {.program = "cat", .stdin_mode = Stdio::pipe, .stdout_mode = Stdio::pipe, .stderr_mode = Stdio::null});
  ASSERT_TRUE(cat.has_value());
  std::string received;
  auto drain = drain_bytes(cat->first.take_stdout(), [&](std::string_view b) { received += b; });
  ASSERT_TRUE(drain.has_value());
  const std::string payload("\x00\x01\xff\r\n\x1b[2K", 8);
  {
    UniqueFd in = cat->first.take_stdin();
    ASSERT_TRUE(write_all(in.get(), payload).has_value());
  }
  drain->join();
  EXPECT_EQ(received, payload);
  EXPECT_TRUE(cat->first.wait()->success());
}

TEST(GuardedProcess, WritingToAChildThatWentAwayFailsWithoutKillingUs) {
  auto run = spawn_in_new_job({.program = "true", .stdin_mode = Stdio::pipe});
  ASSERT_TRUE(run.has_value());
  UniqueFd in = run->first.take_stdin();
  ASSERT_TRUE(run->first.wait().has_value());
  std::string big(1 << 20, 'x');
  EXPECT_EQ(write_all(in.get(), big).error(), "Broken pipe");
}

TEST(GuardedProcess, KillAllReachesEveryLiveGroup) {
  auto a = spawn_in_new_job({.program = "sleep", .args = {"1000"}});
  auto b = spawn_in_new_job({.program = "sleep", .args = {"1000"}});
  ASSERT_TRUE(a && b);
  kill_all_guarded_processes();
  EXPECT_EQ(a->first.wait()->signal, SIGKILL);
  EXPECT_EQ(b->first.wait()->signal, SIGKILL);
}

TEST(LineSplitter, SplitsAtLfCrAndCrLf) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}},
      {{"a\r", "\nb"}, {"a", "b"}},          // CR LF split across chunks ends one line
      {{"\n\n"}, {"", ""}},                  // empty lines are passed on
      {{"10%\r20%\r30%\r\n"}, {"10%", "20%", "30%"}},
      {{"\r\r\n"}, {"", ""}},
      {{"tail"}, {"tail"}},
      {{""}, {}},
  };
  for (const auto& c : cases) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    auto add = [&](std::string_view l) { lines.emplace_back(l); };
    for (const auto& chunk : c.chunks) splitter.feed(chunk, add);
    splitter.finish(add);
    EXPECT_EQ(lines, c.lines) << c.chunks[0];
  }
}

}  // namespace
}  // namespace zorvane::platform
