// The stand-in machine as a child process (the command runner) sees it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/fake_gpu.h"
#include "support/temp_dir.h"
#include "system/gpu_probe.h"
#include "system/memory_probe.h"

namespace zorvane {
namespace {

// Run only as the child of the test below.
TEST(FakeMachineChild, DISABLED_PrintsWhatItSees) {
  std::printf("seen: %s|%llu\n", system::detect_gpu().name.c_str(),
              static_cast<unsigned long long>(system::memory_info().ram_total_mb));
}

// Runs this same test binary again as a child whose whole environment is env, and returns the line
// starting at "seen: " without its newline, or all the output when that marker is absent.
std::string run_child(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into entries, so that vector has to be complete first: a later push_back
  // could move the strings.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=FakeMachineChild.DISABLED_PrintsWhatItSees";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), disabled.data(), nullptr};

  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    execve(self, argv, envp.data());
    _exit(127);
  }
  // Without this close the parent would hold a write end itself, and read() would never reach end
  // of file.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Reaping comes after the pipe is drained, because a child blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  const auto seen = out.find("seen: ");
  return seen == std::string::npos ? out : out.substr(seen, out.find('\n', seen) - seen);
}

TEST(FakeMachine, ChildProcessSeesTheChosenMachine) {
  testing::TempDir scratch;
  EXPECT_EQ(
      run_child(testing::fake_machine_environment(testing::FakeMachine::tier_c(), scratch.path())),
      "seen: NVIDIA GeForce RTX 3060 Laptop GPU|16384");
}

}  // namespace
}  // namespace zorvane
