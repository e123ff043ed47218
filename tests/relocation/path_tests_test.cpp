/*
 * Checks the helpers that decide whether two paths lead to one place, and the smaller ones for
 * links, file sizes, partial names and volumes. paths_same_place compares text alone, while
 * folders_same_place and check_not_same_file also find folders reached through links or bind
 * mounts. Several cases use paths that do not exist yet, since a move is judged before its target
 * is created. Parts that need a mount come last in their test and are skipped where mounting is
 * not allowed.
 */
#include "relocation/path_tests.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "relocation/model_tree.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorvane::relocation;
using zorvane::testing::TempDir;

TEST(PathTests, TextualOverlapKeepsCaseAndWholeComponents) {
  struct Case {
    const char* source;
    const char* target;
    std::optional<PathIssue> issue;
  };
  // None of these folders has to exist. Comparison goes by whole components: "/srv/models2" begins
  // with the same characters as "/srv/models" but is no folder inside it. A trailing slash or a
  // "." component makes no difference.
  const Case cases[] = {
      {"/srv/models", "/srv/models/", PathIssue::same},
      {"/srv/models", "/srv/./models", PathIssue::same},
      {"/srv/models", "/srv/models/new", PathIssue::target_inside_source},
      {"/srv/models/new", "/srv/models", PathIssue::source_inside_target},
      {"/srv/models", "/srv/models2", std::nullopt},
      {"/srv/Models", "/srv/models", std::nullopt},
      {"/", "/srv/models", PathIssue::target_inside_source},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths_same_place(c.source, c.target), c.issue) << c.source << " " << c.target;
  }
}

TEST(PathTests, SecondPathToOneFolderIsTheSamePlace) {
  TempDir dir;
  const fs::path models = dir.path() / "models";
  fs::create_directories(models);
  fs::create_directory_symlink(models, dir.path() / "alias");

  // The two names share no text that would show the overlap, so only the check on the file system
  // finds it. That also works for "alias/new", whose last folder does not exist.
  EXPECT_EQ(paths_same_place(models, dir.path() / "alias"), std::nullopt);
  EXPECT_EQ(folders_same_place(models, dir.path() / "alias"), PathIssue::same);
  EXPECT_EQ(folders_same_place(models, dir.path() / "alias" / "new"),
            PathIssue::target_inside_source);
  EXPECT_EQ(folders_same_place(dir.path() / "alias" / "new", models),
            PathIssue::source_inside_target);
  EXPECT_EQ(folders_same_place(models, dir.path() / "other"), std::nullopt);

  // Has to stay alive to the end of the test, as its destructor unmounts the folder.
  zorvane::testing::BindMount bind(models, dir.path() / "bound");
  if (!bind.mounted()) GTEST_SKIP() << "bind mounts need CAP_SYS_ADMIN";
  // realpath cannot see through a bind mount; the identity can.
  EXPECT_EQ(folders_same_place(models, dir.path() / "bound"), PathIssue::same);
  EXPECT_EQ(folders_same_place(models, dir.path() / "bound" / "sub"),
            PathIssue::target_inside_source);
  // Written through one path and visible through both, so this is one file under two names with no
  // symbolic link involved.
  zorvane::testing::write_test_file(models / "loras" / "a", "1");
  EXPECT_FALSE(check_not_same_file(models / "loras" / "a", dir.path() / "bound" / "loras" / "a"));
}

TEST(PathTests, SameFileThroughALinkedFolderIsRefusedEvenBeforeItExists) {
  TempDir dir;
  fs::create_directories(dir.path() / "m" / "loras");
  fs::create_directory_symlink(dir.path() / "m", dir.path() / "j");
  // x exists in neither place, so the files have no identity to compare. The match has to come
  // from their folders, which are one folder by way of the link j.
  auto refused =
      check_not_same_file(dir.path() / "m" / "loras" / "x", dir.path() / "j" / "loras" / "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (dir.path() / "m" / "loras" / "x").string() + " and " +
                                 (dir.path() / "j" / "loras" / "x").string() +
                                 " are the same file reached through a linked folder; refusing "
                                 "to plan");
  // The counterpart: a real second folder with the same layout is accepted.
  fs::create_directories(dir.path() / "n" / "loras");
  EXPECT_TRUE(
      check_not_same_file(dir.path() / "m" / "loras" / "x", dir.path() / "n" / "loras" / "x"));
}

TEST(PathTests, LinksAndRegularFiles) {
  TempDir dir;
  zorvane::testing::write_test_file(dir.path() / "file", "12345");
  fs::create_directories(dir.path() / "folder");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

  EXPECT_FALSE(is_link(dir.path() / "missing"));
  EXPECT_FALSE(is_link(dir.path() / "folder"));
  EXPECT_TRUE(is_link(dir.path() / "link"));
  EXPECT_TRUE(is_link(dir.path() / "dangling"));

  EXPECT_EQ(*regular_file_size(dir.path() / "file"), 5u);
  EXPECT_EQ(*regular_file_size(dir.path() / "link"), 5u);  // follows the link
  EXPECT_EQ(*regular_file_size(dir.path() / "folder"), std::nullopt);
  EXPECT_EQ(*regular_file_size(dir.path() / "missing"), std::nullopt);
  // Looking below a regular file is an error of its own kind to the system, yet it gives "no file"
  // here like a missing path.
  EXPECT_EQ(*regular_file_size(dir.path() / "file" / "below"), std::nullopt);

  // The suffix is matched by case, so .PART stays part of the name.
  EXPECT_EQ(strip_part_suffix("vae/a.part"), fs::path("vae/a"));
  EXPECT_EQ(strip_part_suffix("vae/a.PART"), fs::path("vae/a.PART"));
}

TEST(PathTests, VolumesByDeviceOfTheNearestExistingFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  // "b/not-yet" does not exist, so the temporary folder above it supplies the device, the same one
  // "a" lies on.
  EXPECT_FALSE(on_different_volumes(dir.path() / "a", dir.path() / "b" / "not-yet"));
  zorvane::testing::ScratchMount other(dir.path() / "other");
  if (!other.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  EXPECT_TRUE(on_different_volumes(dir.path() / "a", dir.path() / "other" / "models"));
}
