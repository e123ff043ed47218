// The private folder of short-lived files: never one another user made or
// can read, never a link put in its place.
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would show its own mode and not its target's. The mask keeps the set-id
// and sticky bits, so equality with 0700 also shows those are clear. If the call fails the zeroed
// struct gives 0, which matches no expected mode.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Starts each test with no runtime folder and an empty temporary one, so the fallback is used
// unless the test sets XDG_RUNTIME_DIR.
class PrivateFolder : public ::testing::Test {
 protected:
  PrivateFolder() { env_.set("TMPDIR", temp_.path().string()).unset("XDG_RUNTIME_DIR"); }
  // In the shared temporary folder the name carries the effective user id, such as
  // zorvane-test-1000; below the runtime folder it has no suffix.
  fs::path fallback() const {
    return temp_.path() / ("zorvane-test-" + std::to_string(::geteuid()));
  }

  testing::TempDir temp_;
  testing::ScopedEnv env_;
};

TEST_F(PrivateFolder, LivesInTheRuntimeFolderWhenThatIsPrivate) {
  const fs::path runtime = temp_.path() / "run";
  fs::create_directory(runtime);
  // Set explicitly because the mode given by create_directory depends on the umask.
  fs::permissions(runtime, fs::perms::owner_all);
  env_.set("XDG_RUNTIME_DIR", runtime.string());
  auto folder = private_runtime_folder("zorvane-test");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, runtime / "zorvane-test");
  EXPECT_EQ(mode_of(*folder), 0700u);

  // A runtime folder others may enter is not used.
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Entry permission for others is enough to rule the folder out, even though zorvane-test already
  // exists in it. On an error value_or gives an empty path, which fails the comparison.
  EXPECT_EQ(private_runtime_folder("zorvane-test").value_or(""), fallback());
}

TEST_F(PrivateFolder, ElseAFolderOfThisUserInTheTemporaryFolder) {
  auto folder = private_runtime_folder("zorvane-test");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, fallback());
  EXPECT_EQ(mode_of(*folder), 0700u);

  // One of ours that others could read is narrowed.
  fs::permissions(*folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(private_runtime_folder("zorvane-test"));
  EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST_F(PrivateFolder, SomeoneElsesOrALinkIsRefused) {
  const std::string refused = fallback().string() + " is not a private folder of this user";
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // The target belongs to this user, so it is the link itself that must be refused.
  fs::create_directory_symlink(elsewhere, fallback());
  auto linked = private_runtime_folder("zorvane-test");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), refused);

  // Removes the link only; the folder it points at stays.
  fs::remove(fallback());
  fs::create_directory(fallback());
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(::chown(fallback().c_str(), 12345, 12345), 0);
  auto foreign = private_runtime_folder("zorvane-test");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), refused);
}

}  // namespace
}  // namespace zorvane::platform
