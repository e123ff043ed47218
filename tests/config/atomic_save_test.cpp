/*
 * Exercises write_file_atomically, which puts new content under a temporary name beside the target
 * and then renames it over the target. The tests look at the folder from outside: the target must
 * hold either the old or the new content whole, and no temporary of a finished or failed save may
 * remain. Failures are staged with a folder in the way, an injected write error, a blocked parent
 * and a tiny volume; concurrency is staged with forked processes.
 */
#include "config/atomic_save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::write_test_file;

// Lists the whole folder, so a leftover temporary shows up as an extra name. The iteration order
// of a folder is unspecified, hence the sort before comparing.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicSave, CreatesMissingFoldersAndReplacesOldContent) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "state.json";
  ASSERT_TRUE(config::write_file_atomically(target, "first"));
  ASSERT_TRUE(config::write_file_atomically(target, "second, longer content"));
  EXPECT_EQ(read_test_file(target), "second, longer content");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicSave, FailuresKeepTheTargetAndLeaveNoTemporary) {
  testing::TempDir dir;
  // A non-empty folder in the target's place makes the rename fail.
  const fs::path target = dir.path() / "state.json";
  fs::create_directories(target / "inside");
  auto renamed = config::write_file_atomically_by_step(target, "new");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().step, config::SaveStep::rename);
  // The error still names the temporary although the file itself is gone, as the folder listing
  // below shows.
  EXPECT_THAT(renamed.error().temporary.filename().string(),
              ::testing::StartsWith("state.json.tmp-"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});

  // A failing write.
  const fs::path other = dir.path() / "other.json";
  write_test_file(other, "old");
  {
    // The fault lasts as long as this object, so the inner scope ends it before the following
    // saves. The error text is the system's message for the given code.
    config::ScopedSaveFault failing(other, EIO);
    auto written = config::write_file_atomically(other, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Input/output error");
  }
  EXPECT_EQ(read_test_file(other), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.json", "state.json"}));

  // A file where the folder must go.
  write_test_file(dir.path() / "blocker", "x");
  // A path component that is a regular file cannot become a folder, so the save fails before it
  // can write anything, and the blocking file keeps its content.
  ASSERT_FALSE(config::write_file_atomically(dir.path() / "blocker" / "state.json", "new"));
  EXPECT_EQ(read_test_file(dir.path() / "blocker"), "x");
}

// What saves that died left behind goes; a temporary young enough to be
// another program's running save stays.
TEST(AtomicSave, SweepsTheTemporariesOfSavesThatDied) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  // The file times are set back because the sweep judges by age; freshly written leftovers would
  // look like running saves.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Both temporary name forms must go: the bare suffix and the one with sixteen hex digits.
  for (const char* name : {"state.json.tmp", "state.json.tmp-0123456789abcdef"}) {
    write_test_file(dir.path() / name, "leftover");
    fs::last_write_time(dir.path() / name, an_hour_ago);
  }
  write_test_file(dir.path() / "state.json.tmp-fedcba9876543210", "running");
  // As old as the leftovers that are swept, but it belongs to another target, so age alone must
  // not be enough to remove it.
  write_test_file(dir.path() / "other.json.tmp", "not ours");
  fs::last_write_time(dir.path() / "other.json.tmp", an_hour_ago);
  ASSERT_TRUE(config::write_file_atomically(target, "new"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.json.tmp", "state.json",
                                                            "state.json.tmp-fedcba9876543210"}));
}

// Two programs saving one file over and over while a third reads it: every
// save succeeds and every read is one whole content.
TEST(AtomicSave, TwoProgramsSavingOneFileNeverTearIt) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  // The file must exist before the programs start, since the reader counts an empty result as
  // torn.
  ASSERT_TRUE(config::write_file_atomically(target, std::string(10, 'a')));
  auto saver = [&](char fill, std::size_t size) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, which runs no destructors. A normal return would let it
    // delete the shared temporary folder and go on running tests.
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < 400; ++i) {
        // The length varies with the round, 3000 to 3006 bytes for the first program and 200 to
        // 206 for the second, so neighbouring saves differ in size.
        if (!config::write_file_atomically(target, std::string(size + i % 7, fill))) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    return pid;
  };
  const pid_t first = saver('x', 3000);
  const pid_t second = saver('y', 200);
  int torn = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = read_test_file(target);
    // A whole content repeats one letter. Any character unlike the first means that parts of two
    // saves were mixed.
    if (text.empty() || text.find_first_not_of(text[0]) != std::string::npos) ++torn;
  }
  // Both children must have ended before the listing below, or a running save's temporary could
  // appear in it.
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save of the first failed";
  ::waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save of the second failed";
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// A full disk: the text names the file, its folder, the room the save
// needed and what is left; the old file stays whole.
TEST(AtomicSave, FullDiskSaysWhatDidNotFitWhere) {
  testing::TempDir dir;
  const fs::path volume = dir.path() / "small";
  testing::SmallVolume small(volume, "64k");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const fs::path target = volume / "jobs.json";
  ASSERT_TRUE(config::write_file_atomically(target, "[]"));
  // 200 * 1024 bytes are 204800, reported as 200.0 KB, and cannot fit into a 64k volume. The first
  // save of two bytes does.
  auto full = config::write_file_atomically(target, std::string(200 * 1024, ' '));
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error(),
              ::testing::MatchesRegex("No space left on device: jobs\\.json needs "
                                      "200\\.0 KB in " +
                                      volume.string() + " \\([0-9.]+ (B|KB) free\\)"));
  EXPECT_EQ(read_test_file(target), "[]");
  EXPECT_EQ(names_in(volume), std::vector<std::string>{"jobs.json"});
}

}  // namespace
}  // namespace zorvane
