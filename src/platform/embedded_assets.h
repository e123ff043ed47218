// The front end's files compiled into the program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zorvane::platform {

struct EmbeddedAsset {
  std::string_view path;          // as the page requests it: "/index.html"
  std::string_view content_type;  // from the extension at build time
  std::span<const std::uint8_t> bytes;
};

// The table generated at build time from the front end's build output (or a
// small built-in page when there is none). Defined only in the desktop
// program; the core's code takes tables as arguments.
std::span<const EmbeddedAsset> embedded_asset_table();

}  // namespace zorvane::platform
