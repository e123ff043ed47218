// Image files for the request-rule tests: a PNG header is all the image
// header reader looks at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace zorvane::testing {

inline void write_png_header(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
  auto be = [](std::uint32_t v, unsigned char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  unsigned char header[33] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  be(w, header + 16);
  be(h, header + 20);
  header[24] = 8;  // bit depth
  header[25] = 2;  // RGB
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
}

}  // namespace zorvane::testing
