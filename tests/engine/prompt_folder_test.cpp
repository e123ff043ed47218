// Prompt files of ended processes are cleared; those of a live one stay.
#include "engine/prompt_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace zorvane::engine {
namespace {

namespace fs = std::filesystem;

TEST(PromptFolder, LeftoversOfEndedProcessesGoAndALiveOnesStay) {
  testing::TempDir root;
  auto folder_with_lock = [&](const std::string& id) {
    fs::create_directory(root.path() / id);
    std::ofstream(root.path() / id / "a.prompt.txt") << "a fox";
    std::ofstream(root.path() / (id + ".lock"));
  };
  folder_with_lock("ended");
  folder_with_lock("live");
  fs::create_directory(root.path() / "unlocked");   // its lock went first
  std::ofstream(root.path() / "loose.prompt.txt");  // an older run's file
  std::ofstream(root.path() / "orphan.lock");       // its folder never made
  const int held = ::open((root.path() / "live.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  clear_prompt_leftovers(root.path());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"live", "live.lock"}));
  EXPECT_TRUE(fs::exists(root.path() / "live" / "a.prompt.txt"));
  ::close(held);
}

}  // namespace
}  // namespace zorvane::engine
