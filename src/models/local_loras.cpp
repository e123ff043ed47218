/*
 * Scans the loras folder afresh on every call, keeps the matching regular files and sorts them by
 * name at the end.
 */
#include "models/local_loras.h"

#include <algorithm>

#include "base/path_text.h"

namespace zorvane::models {

namespace fs = std::filesystem;

std::vector<LocalFileEntry> list_loras_core(const fs::path& models_dir) {
  std::vector<LocalFileEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(models_dir / "loras", ec);
  if (ec) return entries;
  for (const fs::directory_entry& entry : it) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".safetensors") continue;
    const std::uintmax_t size = entry.file_size(ec);
    // A file whose size cannot be read stays in the list with size 0. The size call sets ec anew,
    // so the type check no longer shows in it.
    entries.push_back({.filename = base::path_text(entry.path().filename()),
                       .path = base::path_text(entry.path()),
                       .size_bytes = ec ? 0 : static_cast<std::uint64_t>(size)});
  }
  std::ranges::sort(entries, [](const LocalFileEntry& a, const LocalFileEntry& b) {
    return base::utf8_lower(a.filename) < base::utf8_lower(b.filename);
  });
  return entries;
}

}  // namespace zorvane::models
