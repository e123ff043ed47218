// Small file helpers for tests that lay out folders on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace zorvane::testing {

// Writes `bytes` to `path`, creating the parent folders.
inline void write_test_file(const std::filesystem::path& path, std::string_view bytes = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The whole file; empty when it cannot be read.
inline std::string read_test_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of `size` bytes that takes no disk space.
inline void sparse_test_file(const std::filesystem::path& path, std::uintmax_t size) {
  write_test_file(path, "");
  std::filesystem::resize_file(path, size);
}

}  // namespace zorvane::testing
