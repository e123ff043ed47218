/*
 * Clears engine cache folders in a temporary directory and checks the number of bytes reported,
 * what stays on disk and which folders are refused. Clearing empties a folder but keeps the folder
 * itself, and symbolic links are removed without being followed. Folders that are, or contain, a
 * protected one are turned down with a text naming both.
 */
#include "installer/engine_cache.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zorvane::installer {
namespace {

using testing::TempDir;

TEST(ClearEngineCache, EmptiesTheFoldersAndCountsWhatWasRemoved) {
  TempDir dir;
  // The second folder is never created: a missing folder is no error, adds nothing to the count
  // and is not made.
  const fs::path cache = dir.path() / "cache", other = dir.path() / "h3";
  testing::write_test_file(cache / "a.bin", std::string(1000, 'a'));
  testing::write_test_file(cache / "sub/b.bin", std::string(300, 'b'));
  testing::write_test_file(cache / "sub/deeper/c.bin", std::string(200, 'c'));
  // A link to a folder outside: the link goes, what it points at stays.
  testing::write_test_file(dir.path() / "outside/keep.bin", std::string(4000, 'k'));
  fs::create_directory_symlink(dir.path() / "outside", cache / "sub/link");
  fs::create_symlink(dir.path() / "outside/keep.bin", cache / "file-link");

  auto freed = clear_engine_cache({cache, other}, {});
  ASSERT_TRUE(freed) << freed.error();
  // 1000 + 300 + 200 bytes from the three regular files. The 4000 bytes behind the links are not
  // counted, as they were not freed.
  EXPECT_EQ(*freed, 1500u);
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(testing::read_test_file(dir.path() / "outside/keep.bin").size(), 4000u);
  EXPECT_FALSE(fs::exists(other));
  // A second run finds nothing left and answers 0, still as a success.
  EXPECT_EQ(*clear_engine_cache({cache, other}, {}), 0u);
}

TEST(ClearEngineCache, RefusesFoldersThatAreOrHoldProtectedOnes) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  testing::write_test_file(home / "models/diffusion_models/x.safetensors", "model");
  fs::create_directory_symlink(home, dir.path() / "home-link");
  // The order matters for the text: the home folder is itself protected and also holds the models
  // folder, and the entry listed first is the one named.
  const std::vector<ProtectedFolder> guarded = {{home / "models", "the models folder"},
                                                {home, "the home folder"}};
  struct Case {
    fs::path cache;
    std::string error;
  };
  // The root folder is refused although the list does not mention it. The link is resolved for the
  // check, but the message shows the path as it was given, trailing slash included.
  const std::vector<Case> cases = {
      {"/",
       "The engine cache was not cleared: its folder / is or holds the root folder (/). "
       "Point PELLUM_CACHE at a folder used only for the engine's cache."},
      {home / "models", "The engine cache was not cleared: its folder " +
                            (home / "models").string() + " is or holds the models folder (" +
                            (home / "models").string() +
                            "). Point PELLUM_CACHE at a folder used only for the engine's cache."},
      {dir.path() / "home-link/",
       "The engine cache was not cleared: its folder " + (dir.path() / "home-link/").string() +
           " is or holds the models folder (" + (home / "models").string() +
           "). Point PELLUM_CACHE at a folder used only for the "
           "engine's cache."},
  };
  for (const auto& c : cases) {
    // One refused folder fails the whole call, even with an acceptable one before it.
    auto freed = clear_engine_cache({dir.path() / "harmless", c.cache}, guarded);
    ASSERT_FALSE(freed);
    EXPECT_EQ(freed.error(), c.error);
  }
  EXPECT_EQ(testing::read_test_file(home / "models/diffusion_models/x.safetensors"), "model");
  // A cache folder inside the home folder is fine.
  EXPECT_TRUE(clear_engine_cache({home / ".cache/pellum"}, guarded));
}

}  // namespace
}  // namespace zorvane::installer
