// Runs one shell command line and keeps what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zorvane::testing {

struct ShellResult {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output and error together
};

inline ShellResult run_shell(const std::string& command) {
  ShellResult r;
  FILE* out = ::popen((command + " 2>&1").c_str(), "r");
  if (!out) return r;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, out)) r.output.append(chunk, n);
  const int status = ::pclose(out);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Single-quoted for the shell.
inline std::string shell_quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace zorvane::testing
