/*
 * Adds up file sizes on disk for the storage breakdown. The model subfolders are read one level
 * deep without their .part files, while partial downloads and cache folders are summed by a
 * recursive walk, and storage_breakdown_with_disk adds the parts into one total. Errors are
 * dropped where they occur: what cannot be read adds nothing, so a figure may be too low.
 */
#include "models/storage.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/path_text.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "platform/known_folders.h"
#include "system/disk_probe.h"

namespace zorvane::models {
namespace {

// The text after the last "."; a name whose only "." leads has none.
std::optional<std::string> extension_of(const fs::path& entry) {
  const std::string name = entry.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Case counts, and a name without an extension compares unequal: "a.part" matches, "a.PART" and
// ".part" do not.
bool is_part_file(const fs::path& entry) { return extension_of(entry) == "part"; }

// Depth-first walk that never descends through a link; `visit` gets every
// entry that is not a real folder.
template <class Visit>
void walk(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // A separate error code, so that an entry whose type cannot be read is skipped without ending
    // the walk.
    std::error_code type_ec;
    // symlink_status looks at the link itself, so a link to a folder goes to visit instead of
    // being descended into; status() would follow it and could run in circles.
    const auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      walk(it->path(), visit);
    } else {
      visit(*it);
    }
  }
}

std::uint64_t listed_size(const fs::directory_entry& entry) {
  std::error_code ec;
  const auto size = entry.file_size(ec);
  return ec ? 0 : size;
}

}  // namespace

std::vector<fs::path> engine_cache_dirs() {
  if (const char* value = std::getenv("PELLUM_CACHE")) {
    const std::string_view text = value;
    // A usable override replaces both default folders, so the list then has a single entry.
    if (base::is_valid_utf8(text) && !base::is_blank(text)) return {fs::path(text)};
  }
  const fs::path base = platform::profile_folder().value_or(fs::path("."));
  return {base / ".cache" / "pellum", base / ".cache" / "h3"};
}

std::uint64_t folder_top_files_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // Partial files are left out because partial_downloads_bytes finds them anywhere below the
    // models folder; counted here as well, they would enter total_managed_bytes twice.
    if (!it->is_regular_file(type_ec) || type_ec || is_part_file(it->path())) continue;
    total += listed_size(*it);
  }
  return total;
}

std::uint64_t partial_downloads_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  walk(folder, [&](const fs::directory_entry& entry) {
    if (is_part_file(entry.path())) total += listed_size(entry);
  });
  return total;
}

std::uint64_t dir_size_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  walk(folder, [&](const fs::directory_entry& entry) { total += listed_size(entry); });
  return total;
}

StorageBreakdown storage_breakdown_with_disk(const fs::path& models_dir,
                                             std::uint64_t disk_available_gb,
                                             std::uint64_t disk_total_gb) {
  StorageBreakdown s;
  s.disk_available_gb = disk_available_gb;
  s.disk_total_gb = disk_total_gb;
  s.diffusion_models_bytes = folder_top_files_bytes(models_dir / "diffusion_models");
  s.text_encoders_bytes = folder_top_files_bytes(models_dir / "text_encoders");
  s.vae_bytes = folder_top_files_bytes(models_dir / "vae");
  s.loras_bytes = folder_top_files_bytes(models_dir / "loras");
  s.partial_downloads_bytes = partial_downloads_bytes(models_dir);
  for (const auto& dir : engine_cache_dirs()) {
    s.pellum_cache_paths.push_back(base::path_text(dir));
    s.pellum_cache_bytes += dir_size_bytes(dir);
  }
  // front() needs at least one folder, which engine_cache_dirs gives on both of its returns.
  s.pellum_cache_path = s.pellum_cache_paths.front();
  s.models_dir = base::path_text(models_dir);
  s.total_managed_bytes = s.diffusion_models_bytes + s.text_encoders_bytes + s.vae_bytes +
                          s.loras_bytes + s.partial_downloads_bytes + s.pellum_cache_bytes;
  return s;
}

StorageBreakdown storage_breakdown(const fs::path& models_dir) {
  const system::DiskInfo disk = system::disk_info_for_dir(models_dir);
  return storage_breakdown_with_disk(models_dir, disk.available_gb, disk.total_gb);
}

}  // namespace zorvane::models
