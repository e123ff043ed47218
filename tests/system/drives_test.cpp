/*
 * Checks how mounted disks are found, listed for the user and matched to a folder. The first tests
 * feed fixed mount-table text and invented disks to the parsing, filtering, sorting and
 * path-matching functions, so their results don't depend on the machine. The DiskOfFolder cases
 * use a real temp folder with a symbolic link, because they need true device numbers and path
 * resolution. The last test asks the running system and expects little more than a root drive.
 */
#include "system/drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/temp_dir.h"
#include "system/disk_probe.h"

namespace zorvane {
namespace {

// The fields are mount id, parent id, device, root within the volume, mount point and options,
// then any number of optional fields up to a lone "-", then type, source and superblock options.
// Fifteen lines, of which the garbage one must be skipped without losing the line after it. The
// doubled backslash puts a literal \040 in the text, the table's octal form of a space.
constexpr const char* kMountinfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:22 / /sys rw shared:2 master:7 - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw - devtmpfs udev rw\n"
    "26 22 0:23 / /run rw - tmpfs tmpfs rw\n"
    "27 22 8:17 / /mnt/My\\040Disk rw - ext4 /dev/sdb1 rw\n"
    "28 22 7:3 / /snap/core/123 ro - squashfs /dev/loop3 ro\n"
    "29 22 0:45 / /home/u/share rw - nfs4 server:/export rw\n"
    "30 22 8:17 /models /srv/models rw - ext4 /dev/sdb1 rw\n"
    "31 22 0:50 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
    "32 22 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
    "33 22 0:60 / /data rw - btrfs /dev/nvme0n1p3 rw\n"
    "34 22 7:4 / /mnt/image rw - ext4 /dev/loop4 rw\n"
    "garbage line\n"
    "35 22 0:70 / / rw - overlay overlay rw\n";

TEST(Mountinfo, ParsesFieldsAndEscapes) {
  const auto mounts = system::parse_mountinfo(kMountinfo);
  ASSERT_EQ(mounts.size(), 14u);
  EXPECT_EQ(mounts[0].device, makedev(8, 2));
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/sda2");
  EXPECT_EQ(mounts[2].fs_type, "sysfs");  // two optional fields before the separator
  EXPECT_EQ(mounts[5].mount_point, "/mnt/My Disk");
  // The root field tells a bind mount: this one shows the /models folder of the volume that is
  // also mounted at /mnt/My Disk, hence the same device 8:17.
  EXPECT_EQ(mounts[8].root, "/models");
  EXPECT_EQ(mounts[8].device, makedev(8, 17));
}

TEST(Mountinfo, OnlyDisksAndTheRootCount) {
  std::vector<std::string> disks;
  for (const system::MountEntry& mount : system::parse_mountinfo(kMountinfo)) {
    if (system::is_disk_mount(mount)) disks.push_back(mount.mount_point);
  }
  // The first "/" is ext4 and the last an overlay, which counts because it is the root; Docker's
  // overlay elsewhere does not. /mnt/image is ext4 too but sits on a loop device, so the type
  // alone does not decide. The network share and the CD are left out as well.
  EXPECT_EQ(disks, (std::vector<std::string>{"/", "/mnt/My Disk", "/srv/models", "/data", "/"}));
}

system::SystemDisk disk(std::string mount, std::uint64_t device, bool removable = false,
                        std::string label = "") {
  system::SystemDisk d;
  d.mount_point = std::move(mount);
  d.label = std::move(label);
  // Sizes follow from the device number, so an expected size shows which disk was picked: device 3
  // has 3000 bytes in total and 300 free.
  d.total_bytes = device * 1000;
  d.free_bytes = device * 100;
  d.removable = removable;
  d.device = device;
  return d;
}

TEST(DriveList, OffersFixedVolumesOnceSortedWithTheSystemDrive) {
  const std::vector<system::SystemDisk> disks = {
      disk("/mnt/data", 3, false, "Data"),
      disk("/", 1),
      disk("/media/usb", 4, true, "STICK"),  // removable: not offered
      disk("/srv/models", 3),                // bind mount of /mnt/data's volume
      disk("/", 9),                          // a second mount on "/"
      disk("/Mnt", 5),
      disk("/home", 2),
  };
  const auto drives = system::build_drive_list(disks, system::kSystemDrive);
  // Of several mounts of one volume, or several volumes on one mount point, the first in the list
  // stays: "/" has the 1000 bytes of device 1, not the 9000 of device 9. "/Mnt" after "/home"
  // shows that the order ignores case; by byte value the capital would come first.
  const std::vector<system::DriveInfo> expected = {
      {"/", "", 1000, 100, true},
      {"/home", "", 2000, 200, false},
      {"/Mnt", "", 5000, 500, false},
      {"/mnt/data", "Data", 3000, 300, false},
  };
  EXPECT_EQ(drives, expected);
}

TEST(DriveList, SortIsStableForEqualKeys) {
  const auto drives = system::build_drive_list(
      std::vector<system::SystemDisk>{disk("/b", 1), disk("/B", 2), disk("/a", 3)},
      system::kSystemDrive);
  // "/b" and "/B" are equal when case is ignored, so they must keep their input order. A plain
  // byte comparison would put "/B" ahead.
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].mount, "/a");
  EXPECT_EQ(drives[1].mount, "/b");
  EXPECT_EQ(drives[2].mount, "/B");
}

TEST(DiskForPath, LongestMountAtAComponentBoundary) {
  // The expected numbers below are positions in this list. "/home" is there twice, at 1 and 4, to
  // settle which of two equal matches is taken.
  const std::vector<system::SystemDisk> disks = {disk("/", 1), disk("/home", 2),
                                                 disk("/mnt/data/", 3), disk("/srv/models", 3),
                                                 disk("/home", 4)};
  struct Case {
    const char* path;
    std::optional<std::size_t> disk;
  };
  for (const Case& c : {
           Case{"/homework/x", 0},      // "/home" is not a prefix of a component
           Case{"/home", 4},            // exact; the later of two equal mounts
           Case{"/home/", 4},           // trailing separator
           Case{"/home//u/models", 4},  // doubled separator
           Case{"/mnt/data", 2},        // mount point written with a trailing "/"
           Case{"/mnt/database", 0},
           Case{"/srv/models/diffusion", 3},   // inside a bind mount
           Case{"/mnt/data/../../home/u", 4},  // normalised before matching
           Case{"relative/path", std::nullopt},
       }) {
    // Printing the path tells which row of the table failed.
    EXPECT_EQ(system::find_disk_for_path(disks, c.path), c.disk) << c.path;
  }
  EXPECT_EQ(system::find_disk_for_path({}, "/"), std::nullopt);
}

class DiskOfFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case has its own folder: CTest runs the cases of this fixture
    // side by side.
    root_ = std::filesystem::canonical(temp_.path());
    std::filesystem::create_directories(root_ / "real");
    std::filesystem::create_directory_symlink(root_ / "real", root_ / "link");
    struct stat st {};
    // A failure here also keeps the test body from running, so no case works with a device number
    // of 0.
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    device_ = st.st_dev;
  }
  zorvane::testing::TempDir temp_;
  std::filesystem::path root_;
  std::uint64_t device_ = 0;
};

TEST_F(DiskOfFolder, MissingFolderBelongsToItsNearestExistingAncestor) {
  const system::PathPlace place = system::locate_path(root_ / "link" / "not" / "yet");
  // The link is resolved in the part that exists, and the missing rest is appended as written.
  EXPECT_EQ(place.key, (root_ / "real" / "not" / "yet").native());
  EXPECT_EQ(place.existing_ancestor, root_ / "real");
  EXPECT_EQ(place.device, device_);
}

TEST_F(DiskOfFolder, ListedDiskOnTheFolderVolume) {
  // Same text prefix, other volume: not the folder's disk.
  system::SystemDisk other = disk(root_.native(), device_ + 1);
  // `other` matches more of the path, yet `holder` must win because its device is the folder's.
  // Choosing by text alone would give index 1.
  system::SystemDisk holder = disk("/", device_);
  holder.total_bytes = 100ull << 30;
  holder.free_bytes = 35ull << 30;
  const std::vector<system::SystemDisk> disks = {holder, other};
  const auto folder = root_ / "link" / "models";
  EXPECT_EQ(system::find_disk_for_place(disks, system::locate_path(folder)), 0u);

  system::DiskInfo info = system::disk_info_from(disks, {}, folder);
  // The answer keeps the folder as the caller wrote it, link included, and counts in units of 2^30
  // bytes.
  EXPECT_EQ(info, (system::DiskInfo{folder.native(), "/", 100, 35, true}));

  std::vector<system::SystemDisk> tight = disks;
  // One byte less than 35 units rounds down to 34 and falls short of the recommended space, so 35
  // is the lowest whole number that passes.
  tight[0].free_bytes = (35ull << 30) - 1;
  info = system::disk_info_from(tight, {}, folder);
  EXPECT_EQ(info.available_gb, 34u);
  EXPECT_FALSE(info.meets_recommended);
}

TEST_F(DiskOfFolder, UnlistedVolumeIsMeasuredItself) {
  // The folder's volume is in the mount table but not a listed disk (a
  // memory or network file system): its own sizes, not another disk's.
  const std::vector<system::SystemDisk> disks = {disk("/", device_ + 1)};
  std::vector<system::MountEntry> mounts(1);
  // Tied to the real device of the temp folder, while the one listed disk has another number. The
  // mount table is then the sole source for the mount point.
  mounts[0].device = device_;
  mounts[0].mount_point = root_.native();
  const system::DiskInfo info = system::disk_info_from(disks, mounts, root_ / "models");
  EXPECT_EQ(info.mount_point, root_.native());
  // The real sizes differ between machines, so the test asks just that something was measured.
  EXPECT_GT(info.total_gb + info.available_gb, 0u);
  EXPECT_EQ(system::find_disk_for_place(disks, system::locate_path(root_)), std::nullopt);
}

TEST(Drives, RealMachineHasItsRootDrive) {
  const system::StorageChoices choices =
      system::list_drives("/home/u/.pellum/models", "/home/u/Videos");
  ASSERT_FALSE(choices.drives.empty());
  EXPECT_EQ(choices.drives.front().mount, "/");
  EXPECT_TRUE(choices.drives.front().is_system);
  EXPECT_GT(system::drive_for_path("/"), 0u);
  // Nothing of this path is expected to exist, so its nearest existing ancestor is "/", and the
  // root's disk is reported.
  EXPECT_EQ(system::disk_info_for_dir("/no/such/folder").mount_point, "/");
}

}  // namespace
}  // namespace zorvane
