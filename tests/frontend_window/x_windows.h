// The X windows of the virtual display, seen and driven with xdotool as a
// user's input would, for the window tests that meet native dialogs.
#pragma once

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace zorvane::testing {

// Runs xdotool (X input as a user gives it) and answers its output.
inline Result<std::string> xdotool(std::vector<std::string> args) {
  platform::ProcessJob job;
  platform::ProcessOptions options{.program = "xdotool", .args = std::move(args)};
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto child = ZTRY(platform::spawn_guarded_process(job, options));
  auto out = ZTRY(platform::capture_output(child));
  if (!out.status.success()) return fail("xdotool: " + out.stderr_bytes);
  return out.stdout_bytes;
}

// The visible top-level windows.
inline std::set<std::string> visible_windows() {
  std::set<std::string> ids;
  auto listed = xdotool({"search", "--onlyvisible", "--name", ""});
  if (!listed) return ids;
  std::istringstream lines(*listed);
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.insert(id);
  return ids;
}

// The first visible window that is not among `before`, once one shows
// within `limit`; "" when none does.
inline std::string window_appearing_after(const std::set<std::string>& before,
                                          std::chrono::seconds limit = std::chrono::seconds(30)) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    for (const auto& id : visible_windows())
      if (!before.contains(id)) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

}  // namespace zorvane::testing
