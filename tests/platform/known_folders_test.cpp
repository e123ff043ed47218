/*
 * Checks how the user's data, profile and videos folders are found from environment variables, the
 * password database and the user-dirs.dirs file. Each test changes the environment through a
 * ScopedEnv and calls the lookups again in the same process, so they must read the current values
 * at each call and not remember earlier ones.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using platform::data_folder;
using platform::local_app_data_folder;
using platform::profile_folder;
using platform::videos_folder;

TEST(KnownFolders, DataFolderFollowsXdgDataHomeThenHome) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/ana").set("XDG_DATA_HOME", "/data/ana");
  EXPECT_EQ(local_app_data_folder(), fs::path("/data/ana"));
  EXPECT_EQ(data_folder(), fs::path("/data/ana/zorvane-ai-studio"));

  // A relative XDG_DATA_HOME is invalid and ignored.
  env.set("XDG_DATA_HOME", "relative/dir");
  // Without a usable XDG_DATA_HOME the base is .local/share below HOME, and the application's own
  // folder name is added to it.
  EXPECT_EQ(data_folder(), fs::path("/home/ana/.local/share/zorvane-ai-studio"));
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(data_folder(), fs::path("/home/ana/.local/share/zorvane-ai-studio"));
  EXPECT_EQ(profile_folder(), fs::path("/home/ana"));
}

TEST(KnownFolders, ProfileFallsBackToPasswordDatabase) {
  testing::ScopedEnv env;
  env.unset("HOME");
  auto home = profile_folder();
  ASSERT_TRUE(home.has_value());  // every test user has a passwd entry
  EXPECT_TRUE(home->is_absolute());
}

TEST(KnownFolders, VideosFromUserDirsFile) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("HOME", dir.path().string()).unset("XDG_CONFIG_HOME");
  EXPECT_EQ(videos_folder(), std::nullopt);  // not configured

  fs::create_directories(dir.path() / ".config");
  // Opening the stream truncates the file, so each case sees its own text alone.
  auto write = [&](const std::string& text) {
    std::ofstream(dir.path() / ".config" / "user-dirs.dirs") << text;
  };
  struct Case {
    const char* file;
    std::optional<fs::path> expected;
  };
  // In the second case the file holds \" inside the quoted value, which must come out as a plain
  // quote. A value that is just $HOME, with or without a slash, counts as no folder, and a longer
  // name with the same start must not match.
  const Case cases[] = {
      {"# comment\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n", dir.path() / "Videos"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/My \\\"Clips\\\"\"\n",
       dir.path() / "My \"Clips\""},
      {"XDG_VIDEOS_DIR=\"/srv/video\"\n", fs::path("/srv/video")},
      {"XDG_VIDEOS_DIR=\"$HOME/\"\n", std::nullopt},  // disabled
      {"XDG_VIDEOS_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_VIDEOS_DIRX=\"/x\"\n", std::nullopt},
      {"XDG_VIDEOS_DIR=\"relative\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    write(c.file);
    EXPECT_EQ(videos_folder(), c.expected) << c.file;
  }

  // XDG_CONFIG_HOME moves the file.
  fs::create_directories(dir.path() / "cfg");
  // The file under .config still holds the last case, a relative path that gives nothing, so
  // "/elsewhere" can only have come from here.
  std::ofstream(dir.path() / "cfg" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"/elsewhere\"\n";
  env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
  EXPECT_EQ(videos_folder(), fs::path("/elsewhere"));
}

}  // namespace
}  // namespace zorvane
