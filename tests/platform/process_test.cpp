/*
 * Starts real programs such as sh, sleep and cat through the guarded process layer and checks what
 * they receive, how their output and exit are reported and that nothing they started is left
 * running. A child is spawned into a ProcessJob, which ends the child's whole process group when
 * it is terminated or destroyed. Processes that are not direct children cannot be waited for, so
 * the tests learn their ids from piped output and poll /proc. For the case where the application
 * itself is killed, the test program starts a second copy of itself. LineSplitter is tested alone,
 * without a process.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::platform {
namespace {

using namespace std::chrono_literals;

// When started with this variable set, the test program acts as a parent
// that starts a shell through the layer, which starts `sleep` in the
// background and prints "{its pid} {the sleep's pid}"; the parent then
// waits to be killed, and the test checks both die with it.
const bool kActsAsParent = [] {
  // Runs while globals are initialised, before main, so the copy acting as parent never reaches
  // the tests.
  if (!std::getenv("ZORVANE_PROCESS_TEST_PARENT")) return false;
  ProcessJob job;
  auto child = spawn_guarded_process(
      job, {.program = "sh", .args = {"-c", "sleep 1000 & echo $$ $!; wait"}});
  if (!child) std::_Exit(3);
  // pause returns after a handled signal, hence the loop. The job is never destroyed here, so its
  // destructor cannot be what ends the shell.
  for (;;) pause();
}();

// Fields of /proc/PID/stat after the command name; empty when the process
// is gone or a zombie (so "has ended" either way).
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name may itself hold spaces or ")", so the last ")" is the only sure end of it.
  // The fields after it start with the state, field 3 of the file: index 2 is field 5, the process
  // group, and index 16 is field 19, the nice value.
  auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.empty() || fields[0] == "Z" || fields[0] == "X") return {};
  return fields;
}

// Polls for at least 30 seconds before giving up, since a killed process does not disappear at
// once.
bool ends_eventually(pid_t pid) {
  for (int i = 0; i < 30'000; ++i) {
    if (stat_fields(pid).empty()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Drains a pipe and waits (generously) for its first line.
struct FirstLine {
  std::string line;
  std::mutex m;
  std::condition_variable got;
  // Declared last so that it is destroyed before the line, mutex and condition its callback uses.
  PipeDrain drain;

  explicit FirstLine(UniqueFd fd) {
    auto started = drain_lines(std::move(fd), [this](std::string_view l) {
      std::lock_guard lock(m);
      // Keeps the first line that is not empty; later ones change nothing.
      if (line.empty()) line = l;
      got.notify_all();
    });
    EXPECT_TRUE(started.has_value());
    if (started) drain = std::move(*started);
  }
  // Gives 0 when no line came in time, so callers must check for a positive value before using it
  // as a process id. std::stoi stops at the first non-digit: "120 121" gives 120.
  pid_t wait_pid() {
    std::unique_lock lock(m);
    got.wait_for(lock, std::chrono::seconds(60), [&] { return !line.empty(); });
    return line.empty() ? 0 : std::stoi(line);
  }
};

// The caller must set stdout_mode to pipe to get text back. A failed run is recorded and gives an
// empty string, so the caller's comparison goes on without touching a missing result.
std::string run_stdout(const ProcessOptions& options) {
  ProcessJob job;
  auto child = spawn_guarded_process(job, options);
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return {};
  auto out = capture_output(*child);
  EXPECT_TRUE(out.has_value());
  return out ? out->stdout_bytes : std::string();
}

TEST(GuardedProcess, OwnGroupAndLowerPriority) {
  errno = 0;
  const int own_nice = getpriority(PRIO_PROCESS, 0);
  ProcessJob job;
  auto child = spawn_guarded_process(job, {.program = "sleep", .args = {"1000"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  auto fields = stat_fields(child->pid());
  ASSERT_GT(fields.size(), 17u);
  EXPECT_EQ(fields[2], std::to_string(child->pid()));                  // process group
  // Nice values end at 19: a start at 0 gives 10, a start at 15 gives 19 and not 25.
  EXPECT_EQ(fields[16], std::to_string(std::min(19, own_nice + 10)));  // nice
  job.terminate();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_EQ(status->code_text(), "None (signal 9)");
}

TEST(GuardedProcess, ArgumentsReachTheProgramUntouchedWithoutAShell) {
  // printf repeats its format for each remaining argument, so five arguments give five lines, and
  // the empty one shows as []. A shell would have expanded $HOME and * and split at the semicolon.
  EXPECT_EQ(run_stdout({.program = "printf",
                        .args = {"[%s]\n", "a b", "$HOME", "*", "; rm -rf /", ""},
                        .stdout_mode = Stdio::pipe}),
            "[a b]\n[$HOME]\n[*]\n[; rm -rf /]\n[]\n");
}

TEST(GuardedProcess, OnlyTheListedDescriptorsAreHandedOn) {
  int kept[2], other[2];
  // The two pipes are set up against expectation: the listed one is close-on-exec and must still
  // arrive, the other would be inherited by default and must not.
  ASSERT_EQ(::pipe2(kept, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe(other), 0);  // not close-on-exec, and still not for the child
  // The script uses the parent's descriptor numbers, so a listed descriptor has to keep its number
  // in the child.
  const std::string script = "echo kept > /dev/fd/" + std::to_string(kept[1]) +
                             "; [ -e /proc/self/fd/" + std::to_string(other[1]) +
                             " ] && echo leaked; true";
  EXPECT_EQ(run_stdout({.program = "sh",
                        .args = {"-c", script},
                        .stdout_mode = Stdio::pipe,
                        .inherited_fds = {kept[1]}}),
            "");
  ::close(kept[1]);
  char text[16] = {};
  // The parent's write end is closed by now, so if the child wrote nothing this gives 0 and does
  // not block. "kept" and the newline make 5 bytes.
  EXPECT_EQ(::read(kept[0], text, sizeof text), 5);
  EXPECT_STREQ(text, "kept\n");
  for (int fd : {kept[0], other[0], other[1]}) ::close(fd);

  auto job = create_kill_on_close_job();
  // Standard output has its own option and is refused as an extra descriptor.
  EXPECT_FALSE(spawn_guarded_process(job, {.program = "true", .inherited_fds = {1}}).has_value());
}

TEST(GuardedProcess, EnvironmentChangesAndWorkingFolder) {
  setenv("ZORVANE_TEST_KEEP", "kept", 1);
  setenv("ZORVANE_TEST_DROP", "dropped", 1);
  const std::string env = run_stdout({.program = "env",
                                      .environment = {{"ZORVANE_TEST_DROP", std::nullopt},
                                                      {"ZORVANE_TEST_SET", "a=b"},
                                                      {"ZORVANE_TEST_KEEP", "replaced"}},
                                      .stdout_mode = Stdio::pipe});
  EXPECT_NE(env.find("ZORVANE_TEST_KEEP=replaced\n"), std::string::npos);
  // The value holds an equals sign of its own; only the first one separates name and value.
  EXPECT_NE(env.find("ZORVANE_TEST_SET=a=b\n"), std::string::npos);
  EXPECT_EQ(env.find("ZORVANE_TEST_DROP"), std::string::npos);
  EXPECT_EQ(env.find("kept"), std::string::npos);

  // The full path is needed because the cleared environment has no PATH. The exact comparison
  // shows that the layer adds no variables.
  EXPECT_EQ(run_stdout({.program = "/usr/bin/env",
                        .clear_environment = true,
                        .environment = {{"ONLY", "1"}},
                        .stdout_mode = Stdio::pipe}),
            "ONLY=1\n");
  EXPECT_EQ(run_stdout({.program = "pwd", .working_dir = "/usr/share", .stdout_mode = Stdio::pipe}),
            "/usr/share\n");
}

TEST(GuardedProcess, BareNameIsLookedUpInTheChildsPath) {
  // With PATH pointing elsewhere, "env" is not found even though it is on
  // the application's own PATH.
  ProcessJob job;
  auto missing = spawn_guarded_process(
      job,
      {.program = "env", .environment = {{"PATH", "/nonexistent"}}, .stdout_mode = Stdio::pipe});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to spawn guarded process: No such file or directory");
}

TEST(GuardedProcess, SpawnFailuresLeaveNothingBehind) {
  struct Case {
    ProcessOptions options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{.program = "/nonexistent/pellum"},
       "Failed to spawn guarded process: No such file or directory"},
      {{.program = "/usr"}, "Failed to spawn guarded process: Permission denied"},  // a folder
      {{.program = "true", .working_dir = "/nonexistent"},
       "Failed to spawn guarded process: No such file or directory"},
  };
  // A failed exec or folder change has to be reported by the spawn call itself, not as the exit of
  // a child, and the job must not keep an entry for it.
  for (const auto& c : cases) {
    ProcessJob job;
    auto child = spawn_guarded_process(job, c.options);
    ASSERT_FALSE(child.has_value()) << c.options.program;
    EXPECT_EQ(child.error(), c.error) << c.options.program;
    EXPECT_EQ(job.size(), 0u);
  }
  auto in_new = spawn_in_new_job({.program = "/nonexistent/ffmpeg"});
  ASSERT_FALSE(in_new.has_value());
}

TEST(GuardedProcess, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    std::string text;
    bool success;
  };
  for (const auto& c : {Case{"exit 0", "Some(0)", true}, Case{"exit 3", "Some(3)", false},
                        Case{"kill -TERM $$", "None (signal 15)", false}}) {
    auto run = spawn_in_new_job({.program = "sh", .args = {"-c", c.script}});
    ASSERT_TRUE(run.has_value());
    auto status = run->first.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code_text(), c.text) << c.script;
    EXPECT_EQ(status->success(), c.success) << c.script;
    // The kernel gives a child's status once, so the process object has to remember it for later
    // calls.
    EXPECT_EQ(run->first.try_wait()->code_text(), c.text);  // stays known
  }
}

TEST(GuardedProcess, TerminateKillsGrandchildrenToo) {
  ProcessJob job;
  auto child = spawn_guarded_process(
      job,
      {.program = "sh", .args = {"-c", "sleep 1000 & echo $!; wait"}, .stdout_mode = Stdio::pipe});
  ASSERT_TRUE(child.has_value());
  FirstLine first(child->take_stdout());
  const pid_t grandchild = first.wait_pid();
  ASSERT_GT(grandchild, 0);
  // Confirms that the sleep is running first; otherwise the check after terminate() would pass
  // without proving anything.
  ASSERT_FALSE(stat_fields(grandchild).empty());
  EXPECT_FALSE(child->try_wait().has_value());
  job.terminate();
  EXPECT_TRUE(child->wait().has_value());
  EXPECT_TRUE(ends_eventually(grandchild));
  first.drain.join();  // both held the pipe: it closes once the group is gone
}

TEST(GuardedProcess, ClosingTheJobKillsWhatIsLeft) {
  pid_t pid = 0;
  {
    auto run = spawn_in_new_job({.program = "sleep", .args = {"1000"}});
    ASSERT_TRUE(run.has_value());
    // Copied out because the job and process objects end with this block, and that end is what
    // must kill the sleep.
    pid = run->first.pid();
    ASSERT_FALSE(stat_fields(pid).empty());
  }
  EXPECT_TRUE(ends_eventually(pid));
}

// SIGKILL of the application runs none of its code, yet neither its child
// nor what the child started in its group may outlive it.
TEST(GuardedProcess, ChildAndItsGroupDieWithTheParent) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink does not add the ending zero; the buffer was given one byte less to leave room for
  // it.
  self[n] = 0;
  ProcessJob job;
  auto parent = spawn_guarded_process(job, {.program = self,
                                            .environment = {{"ZORVANE_PROCESS_TEST_PARENT", "1"}},
                                            .stdout_mode = Stdio::pipe});
  ASSERT_TRUE(parent.has_value());
  FirstLine first(parent->take_stdout());
  ASSERT_GT(first.wait_pid(), 0);
  pid_t child = 0, grandchild = 0;
  // Read without the lock, which holds because the callback does not change a line once it is set.
  // The text is the shell's id and then the sleep's.
  std::istringstream(first.line) >> child >> grandchild;
  ASSERT_GT(grandchild, 0) << first.line;
  ASSERT_FALSE(stat_fields(child).empty());
  ASSERT_FALSE(stat_fields(grandchild).empty());
  // Kill only the parent, not its group, so only what the layer arranged
  // beforehand can end the others.
  ASSERT_EQ(kill(parent->pid(), SIGKILL), 0);
  EXPECT_TRUE(parent->wait().has_value());
  EXPECT_TRUE(ends_eventually(child));
  // Waits a second full period before calling it a failure, so about a minute at least on a slow
  // machine.
  const bool grandchild_ended = ends_eventually(grandchild) || ends_eventually(grandchild);
  if (!grandchild_ended) {
    ADD_FAILURE()
        << "the grandchild outlived the parent; its group, printed above: "
        << std::system(
               ("ps -eo pid,pgid,stat,comm | awk '$2 == " + std::to_string(child) + "'").c_str());
    // Ends the survivor so that a failed run does not leave the sleep behind.
    kill(grandchild, SIGKILL);
  }
}

TEST(GuardedProcess, BothPipesDrainConcurrentlyAndStdinCarriesBinary) {
  // 1 MB on each stream, stderr first: reading one pipe after the other
  // would stall with the other pipe full.
  auto run =
      spawn_in_new_job({.program = "sh",
                        .args = {"-c", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero"},
                        .stdout_mode = Stdio::pipe,
                        .stderr_mode = Stdio::pipe});
  ASSERT_TRUE(run.has_value());
  auto out = capture_output(run->first);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_bytes.size(), 1000000u);
  EXPECT_EQ(out->stderr_bytes.size(), 1000000u);
  EXPECT_TRUE(out->status.success());

  auto cat = spawn_in_new_job({.program = "cat",
                               .stdin_mode = Stdio::pipe,
                               .stdout_mode = Stdio::pipe,
                               .stderr_mode = Stdio::null});
  ASSERT_TRUE(cat.has_value());
  std::string received;
  auto drain = drain_bytes(cat->first.take_stdout(), [&](std::string_view b) { received += b; });
  ASSERT_TRUE(drain.has_value());
  // The length is given because the payload starts with a zero byte, which would otherwise end it
  // at once.
  const std::string payload("\x00\x01\xff\r\n\x1b[2K", 8);
  {
    // Leaving this block closes the pipe, which is cat's end of input. Without that cat would keep
    // running and the join below would not return.
    UniqueFd in = cat->first.take_stdin();
    ASSERT_TRUE(write_all(in.get(), payload).has_value());
  }
  // The callback appends to received while the drain runs, so the text may be read only after
  // this.
  drain->join();
  EXPECT_EQ(received, payload);
  EXPECT_TRUE(cat->first.wait()->success());
}

TEST(GuardedProcess, CaptureEndsWhenTheChildEndsEvenIfItLeftAProcessBehind) {
  auto run = spawn_in_new_job({.program = "sh",
                               .args = {"-c", "sleep 1000 & echo started; echo oops >&2; exit 4"},
                               .stdout_mode = Stdio::pipe,
                               .stderr_mode = Stdio::pipe});
  ASSERT_TRUE(run.has_value());
  // The sleep inherits both pipes and holds them open, so waiting for end of file would last 1000
  // seconds. Capture must stop at the shell's exit and still deliver what was written before it.
  // Running it aside lets the test put a limit on the wait.
  auto out = std::async(std::launch::async, [&] { return capture_output(run->first); });
  ASSERT_EQ(out.wait_for(60s), std::future_status::ready);
  auto got = out.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->stdout_bytes, "started\n");
  EXPECT_EQ(got->stderr_bytes, "oops\n");
  EXPECT_EQ(got->status.code_text(), "Some(4)");
}

TEST(GuardedProcess, WritingToAChildThatWentAwayFailsWithoutKillingUs) {
  auto run = spawn_in_new_job({.program = "true", .stdin_mode = Stdio::pipe});
  ASSERT_TRUE(run.has_value());
  UniqueFd in = run->first.take_stdin();
  // Once the child has ended nobody holds the read end, so the write fails for certain. The
  // default action of SIGPIPE would end the test program, so an error returned here shows that it
  // was held off.
  ASSERT_TRUE(run->first.wait().has_value());
  std::string big(1 << 20, 'x');
  EXPECT_EQ(write_all(in.get(), big).error(), "Broken pipe");
}

TEST(GuardedProcess, KillAllReachesEveryLiveGroup) {
  auto a = spawn_in_new_job({.program = "sleep", .args = {"1000"}});
  auto b = spawn_in_new_job({.program = "sleep", .args = {"1000"}});
  ASSERT_TRUE(a && b);
  // Takes no job, so the layer itself has to know the live groups. It reaches each guarded process
  // of this program, not just the two started here.
  kill_all_guarded_processes();
  EXPECT_EQ(a->first.wait()->signal, SIGKILL);
  EXPECT_EQ(b->first.wait()->signal, SIGKILL);
}

TEST(LineSplitter, SplitsAtLfCrAndCrLf) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // In "\r\r\n" the first CR ends one line and the CR LF pair another, so two empty lines result.
  // With "a\r" then "\nb" the splitter has to remember the CR and drop the LF that opens the next
  // chunk.
  const std::vector<Case> cases = {
      {{"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}},
      {{"a\r", "\nb"}, {"a", "b"}},  // CR LF split across chunks ends one line
      {{"\n\n"}, {"", ""}},          // empty lines are passed on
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
    // Passes on a last line without an ending, such as "tail"; with nothing pending it adds no
    // empty line.
    splitter.finish(add);
    EXPECT_EQ(lines, c.lines) << c.chunks[0];
  }
}

}  // namespace
}  // namespace zorvane::platform
