// The disk probe: the disk that holds a folder, measured afresh at each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <tuple>

#include "json/json.h"
#include "system/drives.h"

namespace zorvane::system {

// Sizes GiB (bytes >> 30).
struct DiskInfo {
  std::string target_path;  // the folder as given
  std::string mount_point;
  std::uint64_t total_gb = 0;
  std::uint64_t available_gb = 0;
  bool meets_recommended = false;  // at least 35 GiB free

  bool operator==(const DiskInfo&) const = default;
};

inline constexpr std::uint64_t kRecommendedFreeGb = 35;

// The disk of `folder` from a disk list: the listed disk on the folder's
// volume; when the volume is not listed (a network share, a memory file
// system) that file system itself, measured at the folder's nearest
// existing ancestor; when even that cannot be measured the first listed
// disk; with no disks at all "/" with zero sizes. Never fails.
DiskInfo disk_info_from(std::span<const SystemDisk> disks, std::span<const MountEntry> mounts,
                        const std::filesystem::path& folder);

// The same with the machine's current mount table. Blocking.
DiskInfo disk_info_for_dir(const std::filesystem::path& folder);

}  // namespace zorvane::system

namespace zorvane::json {

template <>
struct Record<system::DiskInfo> {
  static constexpr std::string_view name = "DiskInfo";
  static constexpr auto fields =
      std::make_tuple(req("targetPath", &system::DiskInfo::target_path),
                      req("mountPoint", &system::DiskInfo::mount_point),
                      req("totalGb", &system::DiskInfo::total_gb),
                      req("availableGb", &system::DiskInfo::available_gb),
                      req("meetsRecommended", &system::DiskInfo::meets_recommended));
};

}  // namespace zorvane::json
