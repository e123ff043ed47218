// Reading what the program wrote, for the window tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zorvane::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's text once it holds `text` (the program writes in the background),
// or its last text after five seconds.
inline std::string text_once_it_holds(const std::filesystem::path& path, const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    auto now = read_text(path);
    if (now.find(text) != std::string::npos) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return read_text(path);
}

}  // namespace zorvane::testing
