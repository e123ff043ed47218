/*
 * Turns the kernel's mount table into a list of disks and tells which of them holds a path. The
 * table's text is parsed into mount entries, which are filtered and measured into disks; these are
 * then either thinned out and sorted into the offered drives or searched for a path's volume. For
 * that search the path is resolved to its nearest existing ancestor, whose device number narrows
 * the candidates before mount points are compared. Device numbers thus join mounts, labels,
 * removable flags and paths. Failed system reads end in empty lists, zero sizes or no result, not
 * in an error.
 */
#include "system/drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "base/ascii.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace zorvane::system {
namespace {

// mountinfo writes space, tab, line feed and backslash as \ooo.
std::string decode_octal_escapes(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three octal digits must follow the backslash, otherwise it is copied as it stands. For
    // "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// udev names its by-label links with \xNN for unsafe bytes.
std::string decode_hex_escapes(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned value = 0;
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const auto [end, error] =
          std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16);
      // from_chars stops quietly at the first character that is not a hex digit, so the end is
      // checked too: "\x20" becomes a space, while "\x2g" stays as written.
      if (error == std::errc() && end == name.data() + i + 4) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

// Runs of spaces give no empty fields. The fields are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    fields.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  }
  return fields;
}

// Both numbers must fill their side of the colon completely, so "8:1" is accepted and "8:1x" is
// not. makedev packs them into the form of st_dev and st_rdev, which the later comparisons rely
// on.
std::optional<std::uint64_t> parse_device(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned major = 0;
  unsigned minor = 0;
  const auto a = std::from_chars(text.data(), text.data() + colon, major);
  const auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
  if (a.ec != std::errc() || b.ec != std::errc() || a.ptr != text.data() + colon ||
      b.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return makedev(major, minor);
}

bool removable_device(std::uint64_t device) {
  // Major 0 marks file systems without a block device of their own, such as overlay or tmpfs,
  // which have no entry under /sys/dev/block.
  if (major(device) == 0) return false;
  const std::string base =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  // A partition has no flag of its own; its parent disk has.
  for (const char* file : {"/removable", "/../removable"}) {
    // The sysfs entry is a symbolic link into the device tree, so "/.." after it leads to the
    // parent of the real directory, which for a partition is its disk. A flag file that is missing
    // or empty passes on to the next one.
    const std::string flag = base::read_file_bytes((base + file).c_str()).value_or("");
    if (!flag.empty()) return flag.starts_with('1');
  }
  return false;
}

// Labels keyed by the device they name. A missing by-label folder sets the error code and leaves
// the map empty; of two labels for one device the first one read stays.
std::map<std::uint64_t, std::string> read_labels() {
  std::map<std::uint64_t, std::string> labels;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    // stat follows the link to the device node, where st_rdev is the device the node stands for;
    // st_dev would be that of the file system holding /dev.
    if (stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      labels.emplace(st.st_rdev, decode_hex_escapes(it->path().filename().native()));
    }
  }
  return labels;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Fields are split before their escapes are decoded, so an escaped space in a mount point
    // cannot break the field apart.
    const auto fields = split_spaces(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // id parent major:minor root mount-point options [optional...] - type source super
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // Six fixed fields come before the dash, and the dash itself needs a type and a source after
    // it. In "36 35 8:1 / /data rw - ext4 /dev/sda1 rw" the dash has index 6. Without a dash the
    // search returns the end, which leaves 0 fields and fails the last test.
    if (fields.size() < 6 || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
    const auto device = parse_device(fields[2]);
    if (!device) continue;
    mounts.push_back(MountEntry{*device, decode_octal_escapes(fields[3]),
                                decode_octal_escapes(fields[4]), decode_octal_escapes(dash[1]),
                                decode_octal_escapes(dash[2])});
  }
  return mounts;
}

bool is_disk_mount(const MountEntry& mount) {
  // This must come before the source test, which would turn away a container's overlay root.
  if (mount.mount_point == "/") return true;
  // Pseudo, memory and network mounts usually name something else here, such as "proc" or
  // "host:/share".
  if (!mount.source.starts_with("/dev/")) return false;
  if (starts_with_any(mount.source, {"/dev/loop", "/dev/ram", "/dev/zram", "/dev/sr"})) {
    return false;
  }
  static constexpr std::array<std::string_view, 5> kNotDisks = {"squashfs", "iso9660", "udf",
                                                                "tmpfs", "ramfs"};
  // The type catches what the device name cannot, for example an ISO image written to an ordinary
  // /dev/sdb1.
  return std::find(kNotDisks.begin(), kNotDisks.end(), mount.fs_type) == kNotDisks.end();
}

std::vector<SystemDisk> system_disks_from(std::span<const MountEntry> mounts) {
  std::vector<SystemDisk> disks;
  std::optional<std::map<std::uint64_t, std::string>> labels;
  for (const MountEntry& mount : mounts) {
    if (!is_disk_mount(mount)) continue;
    // A file bind-mounted over a file (containers do this for /etc/hosts)
    // is not a place for folders.
    struct stat st {};
    if (stat(mount.mount_point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    SystemDisk disk;
    disk.mount_point = mount.mount_point;
    disk.device = mount.device;
    struct statvfs fs {};
    // A disk that cannot be measured stays in the list with zero sizes. Block counts are in units
    // of f_frsize and are widened before the multiplication; f_bavail leaves out the blocks
    // reserved for root.
    if (statvfs(mount.mount_point.c_str(), &fs) == 0) {
      disk.total_bytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
      disk.free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    }
    disk.removable = removable_device(mount.device);
    // Read on the first disk that gets this far and reused for the rest, so a table without disks
    // never scans the label folder.
    if (!labels) labels = read_labels();
    if (const auto it = labels->find(mount.device); it != labels->end()) {
      disk.label = base::lossy_utf8(it->second);
    }
    disks.push_back(std::move(disk));
  }
  return disks;
}

std::vector<MountEntry> read_mount_table() {
  // An unreadable table counts as empty text and so gives no mounts.
  return parse_mountinfo(base::read_file_bytes("/proc/self/mountinfo").value_or(""));
}

std::vector<SystemDisk> read_system_disks() { return system_disks_from(read_mount_table()); }

std::vector<DriveInfo> build_drive_list(std::span<const SystemDisk> disks,
                                        std::string_view system_drive) {
  const std::string system_key = disk_match_key(system_drive);
  std::vector<DriveInfo> drives;
  std::vector<std::uint64_t> devices;
  for (const SystemDisk& disk : disks) {
    // Skipped before its device is noted, so a removable disk does not block a later entry.
    if (disk.removable) continue;
    const bool taken =
        std::any_of(drives.begin(), drives.end(),
                    [&](const DriveInfo& d) { return d.mount == disk.mount_point; }) ||
        std::find(devices.begin(), devices.end(), disk.device) != devices.end();
    if (taken) continue;
    // Bind mounts and repeated mounts share a device number, so after the first of them the others
    // are dropped, even under different mount points.
    devices.push_back(disk.device);
    drives.push_back(DriveInfo{disk.mount_point, disk.label, disk.total_bytes, disk.free_bytes,
                               disk_match_key(disk.mount_point) == system_key});
  }
  // "/" sorts before "/data"; "/Data" and "/data" compare equal and keep their mount-table order.
  std::stable_sort(drives.begin(), drives.end(), [](const DriveInfo& a, const DriveInfo& b) {
    return base::ascii_lower(a.mount) < base::ascii_lower(b.mount);
  });
  return drives;
}

std::string disk_match_key(std::string_view path) {
  // Normalising turns "/data/./x//" into "/data/x/", and the loop below then removes the last
  // slash. This works on the text alone and resolves no links.
  std::string key = std::filesystem::path(path).lexically_normal().native();
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

std::optional<std::size_t> find_disk_for_path(std::span<const SystemDisk> disks,
                                              std::string_view path) {
  const std::string key = disk_match_key(path);
  std::optional<std::size_t> best;
  std::size_t best_length = 0;
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const std::string mount = disk_match_key(disks[i].mount_point);
    // The character after the prefix decides: with mount "/home", position 5 is "/" in "/home/x"
    // but "w" in "/homework". The root key already ends in "/", so it needs no further separator
    // to hold "/home".
    const bool holds = key.starts_with(mount) && (key.size() == mount.size() ||
                                                  mount.ends_with('/') || key[mount.size()] == '/');
    // The >= lets the later of two equal mount points win, since a later mount on the same folder
    // covers the earlier one.
    if (holds && (!best || mount.size() >= best_length)) {
      best = i;
      best_length = mount.size();
    }
  }
  return best;
}

PathPlace locate_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  // If links cannot be resolved, the absolute path is cleaned up as text, so the key may still
  // contain links.
  if (ec) resolved = std::filesystem::absolute(path, ec).lexically_normal();
  PathPlace place;
  place.key = disk_match_key(resolved.native());
  // The nearest ancestor that exists gives the device.
  for (std::filesystem::path probe = resolved; !probe.empty(); probe = probe.parent_path()) {
    struct stat st {};
    // With only "/data" existing, "/data/a/b" fails here twice and then takes its device from
    // "/data". The key keeps the full path.
    if (stat(probe.c_str(), &st) == 0) {
      place.existing_ancestor = probe;
      place.device = st.st_dev;
      break;
    }
    // The root is its own parent; without this test a failing stat on "/" would loop forever.
    if (probe == probe.parent_path()) break;
  }
  return place;
}

std::optional<std::size_t> find_disk_for_place(std::span<const SystemDisk> disks,
                                               const PathPlace& place) {
  if (!place.device) return std::nullopt;
  // Narrowing to the device comes first, so a network share mounted at /data/share is not credited
  // to the disk at /data just because the prefix fits.
  std::vector<SystemDisk> same_volume;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < disks.size(); ++i) {
    if (disks[i].device == *place.device) {
      same_volume.push_back(disks[i]);
      index.push_back(i);
    }
  }
  const auto found = find_disk_for_path(same_volume, place.key);
  if (!found) return std::nullopt;
  // The match counts within the narrowed list, so it is mapped back: if disks 0 and 2 share the
  // device and the second matches, the result is 2.
  return index[*found];
}

std::optional<VolumeSpace> volume_space(const PathPlace& place) {
  // Empty when no ancestor could be read, which leaves nothing to measure.
  if (place.existing_ancestor.empty()) return std::nullopt;
  struct statvfs fs {};
  if (statvfs(place.existing_ancestor.c_str(), &fs) != 0) return std::nullopt;
  return VolumeSpace{static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize,
                     static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize};
}

std::uint64_t drive_for_path(const std::filesystem::path& path) {
  // Measures the located place directly, without the mount table, so the path itself need not
  // exist yet.
  const auto space = volume_space(locate_path(path));
  return space ? space->free_bytes : 0;
}

StorageChoices list_drives(const std::filesystem::path& default_models_dir,
                           const std::filesystem::path& default_outputs_dir) {
  const std::vector<SystemDisk> disks = read_system_disks();
  // The default folders are passed through as text; whether they exist or lie on an offered drive
  // is not checked here.
  return StorageChoices{build_drive_list(disks, kSystemDrive),
                        base::lossy_utf8(default_models_dir.native()),
                        base::lossy_utf8(default_outputs_dir.native())};
}

}  // namespace zorvane::system
