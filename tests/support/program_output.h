// A stand-in for the installed desktop program (a shell script that prints
// its version) and what such a program prints when run: the update tests
// tell which program a folder holds by running it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorvane::testing {

inline std::string stand_in_program(std::string_view version) {
  return "#!/bin/sh\necho zorvane-ai-studio " + std::string(version) + "\n";
}

inline std::string run_program(const std::filesystem::path& program) {
  std::string out;
  if (FILE* p = ::popen(program.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

}  // namespace zorvane::testing
