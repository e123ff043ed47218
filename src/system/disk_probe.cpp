/*
 * Finds the disk that holds a folder and reports its room in whole GiB. The folder is resolved to
 * a place once; that place is matched against the disk list, then against the full mount table,
 * and if both fail the first listed disk or a zero-sized root record stands in. One reading of the
 * mount table feeds both the disk list and the second match, so their device numbers agree.
 */
#include "system/disk_probe.h"

#include "base/utf8.h"

namespace zorvane::system {
namespace {

DiskInfo from_sizes(std::string target, std::string mount_point, std::uint64_t total_bytes,
                    std::uint64_t free_bytes) {
  DiskInfo info;
  info.target_path = std::move(target);
  info.mount_point = std::move(mount_point);
  // The shift rounds down, and the recommendation is judged on the rounded figure: one byte short
  // of 35 GiB free gives 34 and does not meet it.
  info.total_gb = total_bytes >> 30;
  info.available_gb = free_bytes >> 30;
  info.meets_recommended = info.available_gb >= kRecommendedFreeGb;
  return info;
}

// The volume of `place` outside the disk list: the mount point from the full
// mount table, the sizes from the folder's own file system.
std::optional<DiskInfo> unlisted_volume(std::span<const MountEntry> mounts, const PathPlace& place,
                                        const std::string& target) {
  if (!place.device) return std::nullopt;
  const auto space = volume_space(place);
  if (!space) return std::nullopt;
  // Only the mount points are filled in, as the path match reads nothing else of a disk.
  std::vector<SystemDisk> same_volume;
  for (const MountEntry& mount : mounts) {
    if (mount.device != *place.device) continue;
    SystemDisk disk;
    disk.mount_point = mount.mount_point;
    same_volume.push_back(std::move(disk));
  }
  const auto found = find_disk_for_path(same_volume, place.key);
  // If no mount point of this device is a prefix of the key, the nearest existing ancestor is
  // reported as the mount point.
  return from_sizes(
      target,
      base::lossy_utf8(found ? same_volume[*found].mount_point : place.existing_ancestor.native()),
      space->total_bytes, space->free_bytes);
}

}  // namespace

DiskInfo disk_info_from(std::span<const SystemDisk> disks, std::span<const MountEntry> mounts,
                        const std::filesystem::path& folder) {
  const std::string target = base::lossy_utf8(folder.native());
  const PathPlace place = locate_path(folder);
  if (const auto found = find_disk_for_place(disks, place)) {
    const SystemDisk& disk = disks[*found];
    return from_sizes(target, base::lossy_utf8(disk.mount_point), disk.total_bytes,
                      disk.free_bytes);
  }
  if (auto unlisted = unlisted_volume(mounts, place, target)) return *unlisted;
  if (!disks.empty()) {
    return from_sizes(target, base::lossy_utf8(disks.front().mount_point),
                      disks.front().total_bytes, disks.front().free_bytes);
  }
  return from_sizes(target, std::string(kSystemDrive), 0, 0);
}

DiskInfo disk_info_for_dir(const std::filesystem::path& folder) {
  const std::vector<MountEntry> mounts = read_mount_table();
  return disk_info_from(system_disks_from(mounts), mounts, folder);
}

}  // namespace zorvane::system
