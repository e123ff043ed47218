// Watching processes a test did not start itself (an engine's grandchild).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

// Gone, or a zombie nobody has reaped yet.
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto paren = text.rfind(')');
  return paren == std::string::npos || text.compare(paren + 1, 2, " Z") == 0;
}

template <class Done>
bool within_seconds(int seconds, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The first number after "run\t" in the stand-in engine's record: its pid.
inline pid_t recorded_engine_pid(const std::filesystem::path& record) {
  std::ifstream in(record);
  std::string kind;
  pid_t pid = 0;
  in >> kind >> pid;
  return kind == "run" ? pid : 0;
}

// The pid the stand-in wrote for its grandchild, 0 until it has.
inline pid_t recorded_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// Kills what is still alive of the pids it watches when it goes, so nothing
// a test started outlives it whatever the program under test did.
class StrayKiller {
 public:
  explicit StrayKiller(std::initializer_list<pid_t*> pids) : pids_(pids) {}
  StrayKiller(const StrayKiller&) = delete;
  ~StrayKiller() {
    for (pid_t* pid : pids_)
      if (*pid > 0 && !process_ended(*pid)) ::kill(*pid, SIGKILL);
  }

 private:
  std::vector<pid_t*> pids_;
};

}  // namespace zorvane::testing
