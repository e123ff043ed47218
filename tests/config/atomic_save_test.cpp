#include "config/atomic_save.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AtomicSave, CreatesMissingFoldersAndReplacesOldContent) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "state.json";
  ASSERT_TRUE(config::write_file_atomically(target, "first"));
  ASSERT_TRUE(config::write_file_atomically(target, "second, longer content"));
  EXPECT_EQ(slurp(target), "second, longer content");
  EXPECT_FALSE(fs::exists(config::temporary_sibling(target)));
  EXPECT_EQ(config::temporary_sibling(target).filename(), "state.json.tmp");
}

TEST(AtomicSave, OverwritesLeftoverTemporary) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  std::ofstream(config::temporary_sibling(target))
      << "leftover from a crash, much longer than the new text";
  ASSERT_TRUE(config::write_file_atomically(target, "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_FALSE(fs::exists(config::temporary_sibling(target)));
}

TEST(AtomicSave, FailedRenameKeepsTargetAndRemovesTemporary) {
  testing::TempDir dir;
  // A non-empty folder in the target's place makes the rename fail.
  const fs::path target = dir.path() / "state.json";
  fs::create_directories(target / "inside");
  auto result = config::write_file_atomically(target, "new");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(config::temporary_sibling(target)));
}

TEST(AtomicSave, ParentThatIsAFileFails) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "blocker") << "x";
  auto result = config::write_file_atomically(dir.path() / "blocker" / "state.json", "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(slurp(dir.path() / "blocker"), "x");
}

TEST(AtomicSave, TemporaryInTheWayFails) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  std::ofstream(target) << "old";
  fs::create_directories(config::temporary_sibling(target) / "x");
  ASSERT_FALSE(config::write_file_atomically(target, "new"));
  EXPECT_EQ(slurp(target), "old");
}

}  // namespace
}  // namespace zorvane
