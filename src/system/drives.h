// The machine's disks: the drives offered for the models and outputs
// folders, and the disk that holds a path.
//
// The disk list is read afresh at every call from /proc/self/mountinfo, with
// sizes from statvfs; nothing is cached. A volume is identified by its
// device number (st_dev), never by a path prefix alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace zorvane::system {

// One line of /proc/self/mountinfo, escapes decoded.
struct MountEntry {
  std::uint64_t device = 0;  // major:minor, equal to st_dev of files on it
  std::string root;          // the subtree mounted ("/" unless a bind mount)
  std::string mount_point;
  std::string fs_type;
  std::string source;
};

std::vector<MountEntry> parse_mountinfo(std::string_view text);
std::vector<MountEntry> read_mount_table();

// True for a real block-device file system, and always for "/" (which in a
// container is often an overlay). Pseudo, memory, network, optical and loop
// (snap image) file systems are not disks.
bool is_disk_mount(const MountEntry& mount);

// One volume of the system disk list.
struct SystemDisk {
  std::string mount_point;
  std::string label;  // may be empty
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // what unprivileged programs may still write
  bool removable = false;
  std::uint64_t device = 0;
};

// The disks of the mount table: disk mounts whose mount point is a folder,
// in mount-table order. Sizes are 0 when statvfs fails.
std::vector<SystemDisk> system_disks_from(std::span<const MountEntry> mounts);
std::vector<SystemDisk> read_system_disks();

// One offered drive.
struct DriveInfo {
  std::string mount;
  std::string label;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool is_system = false;

  bool operator==(const DriveInfo&) const = default;
};

struct StorageChoices {
  std::vector<DriveInfo> drives;
  std::string default_models_dir;
  std::string default_outputs_dir;
};

// The system drive of this platform: the root file system.
inline constexpr std::string_view kSystemDrive = "/";

// The offered drives: removable drives skipped; a mount point or a volume
// already taken is offered once, as the first of its entries; sorted by
// mount point (ASCII case folded, a prefix first, stable).
std::vector<DriveInfo> build_drive_list(std::span<const SystemDisk> disks,
                                        std::string_view system_drive);

// A path or mount point in the form the match compares: lexically
// normalised, without trailing separators ("/" stays "/").
std::string disk_match_key(std::string_view path);

// The disk whose mount point is the longest prefix of `path` ending at a
// path-component boundary ("/home" holds "/home/x", never "/homework");
// equal lengths: the later entry. Index into `disks`, or none.
std::optional<std::size_t> find_disk_for_path(std::span<const SystemDisk> disks,
                                              std::string_view path);

// Where a folder lives: its nearest existing ancestor with links resolved,
// the remaining components appended, and that ancestor's device.
struct PathPlace {
  std::string key;  // disk_match_key of the resolved path
  std::filesystem::path existing_ancestor;
  std::optional<std::uint64_t> device;
};
PathPlace locate_path(const std::filesystem::path& path);

// The listed disk that holds `place`: on its device, by the longest
// mount-point match. None when its volume is not listed.
std::optional<std::size_t> find_disk_for_place(std::span<const SystemDisk> disks,
                                               const PathPlace& place);

// Total and free bytes (what unprivileged programs may still write) of the
// file system at the place's nearest existing ancestor, whatever kind of
// file system it is; none when that cannot be read.
struct VolumeSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
};
std::optional<VolumeSpace> volume_space(const PathPlace& place);

// Free bytes of the file system that holds `path` (listed disk or not: a
// memory, loop or network file system counts as well), measured at its
// nearest existing folder; 0 only when that cannot be read. Blocking.
std::uint64_t drive_for_path(const std::filesystem::path& path);

// The drive scan, offering the default models and outputs folders of the
// settings (as text, lossily). Never fails.
StorageChoices list_drives(const std::filesystem::path& default_models_dir,
                           const std::filesystem::path& default_outputs_dir);

}  // namespace zorvane::system

namespace zorvane::json {

template <>
struct Record<system::DriveInfo> {
  static constexpr std::string_view name = "DriveInfo";
  static constexpr auto fields = std::make_tuple(req("mount", &system::DriveInfo::mount),
                                                 req("label", &system::DriveInfo::label),
                                                 req("totalBytes", &system::DriveInfo::total_bytes),
                                                 req("freeBytes", &system::DriveInfo::free_bytes),
                                                 req("isSystem", &system::DriveInfo::is_system));
};

template <>
struct Record<system::StorageChoices> {
  static constexpr std::string_view name = "StorageChoices";
  static constexpr auto fields =
      std::make_tuple(req("drives", &system::StorageChoices::drives),
                      req("defaultModelsDir", &system::StorageChoices::default_models_dir),
                      req("defaultOutputsDir", &system::StorageChoices::default_outputs_dir));
};

}  // namespace zorvane::json
