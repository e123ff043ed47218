/*
 * Creates a PrivateTempFolder below a runtime folder, checks its name and mode, and checks that it
 * vanishes with its contents when its owner goes out of scope. It also checks which root is chosen
 * when the runtime folder cannot be used.
 */
#include "platform/private_temp_folder.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempFolder, OwnerOnlyUnderTheRuntimeFolderAndRemovedWithItsFiles) {
  testing::TempDir root;
  testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", root.path().string());
  fs::path kept;
  {
    auto folder = platform::PrivateTempFolder::create("zorvane-test-");
    ASSERT_TRUE(folder) << folder.error();
    kept = folder->path();
    EXPECT_EQ(kept.parent_path(), root.path());
    EXPECT_TRUE(kept.filename().string().starts_with("zorvane-test-"));
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A file inside a subfolder makes a plain rmdir insufficient: removal has to be recursive.
    fs::create_directory(kept / "sub");
    std::ofstream(kept / "sub" / "frame.jpg") << "x";
    // Both objects end with this block, yet only the new owner may delete the folder.
    auto moved = std::move(*folder);  // the moved-from object removes nothing
  }
  EXPECT_FALSE(fs::exists(kept));

  // A runtime folder that is not there, or not absolute: the temporary folder.
  for (const char* value : {"/nonexistent-runtime-dir", "relative/dir"}) {
    env.set("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(platform::private_temp_root(), fs::temp_directory_path()) << value;
  }
}

}  // namespace
}  // namespace zorvane
