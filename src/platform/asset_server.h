// Serving the embedded front-end files on the app:// origin.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/embedded_assets.h"

namespace zorvane::platform {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::span<const std::uint8_t> bytes;  // points into the table
  bool is_document = false;             // HTML: send the page's policy with it
};

// Looks `request_path` up: one trailing "/" dropped, percent-decoded, ""
// meaning "index.html"; then the path + ".html", the path + "/index.html"
// and finally "/index.html" itself, so a path of the app's own origin never
// gets an empty answer. 404 only when the table has no "/index.html".
AssetResponse serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// Gives the memory pages wholly inside `bytes` back to the kernel once a
// file has been handed over. The embedded files are read-only data of the
// program file, so a page asked for again is read from it again; nothing
// is lost, and the front end's files do not stay in the program's own
// memory after the page has loaded them.
void release_asset_pages(std::span<const std::uint8_t> bytes);

}  // namespace zorvane::platform
