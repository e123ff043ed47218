#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "support/temp_dir.h"

namespace zorvane::platform {
namespace {

std::vector<std::string> wait_for_messages(SingleInstance& primary) {
  pollfd p{primary.listen_fd(), POLLIN, 0};
  ::poll(&p, 1, 5000);
  return primary.accept_pending();
}

TEST(SingleInstance, SecondStartHandsItsRequestToTheFirst) {
  zorvane::testing::TempDir dir;
  auto socket = dir.path() / "app.sock";
  auto first = SingleInstance::acquire(socket, "first");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role(), SingleInstance::Role::primary);
  EXPECT_TRUE(first->accept_pending().empty());  // nobody waiting: no block

  auto second = SingleInstance::acquire(socket, "zorvane-ai-studio\n--x\n/home/u");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), SingleInstance::Role::secondary);
  EXPECT_EQ(wait_for_messages(*first), std::vector<std::string>{"zorvane-ai-studio\n--x\n/home/u"});
}

TEST(SingleInstance, LeftoverSocketOfAnEndedRunDoesNotBlockTheNext) {
  zorvane::testing::TempDir dir;
  auto socket = dir.path() / "app.sock";
  { std::ofstream(socket) << "stale"; }  // a run that ended without clean-up
  {
    auto first = SingleInstance::acquire(socket, "");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->role(), SingleInstance::Role::primary);
  }
  EXPECT_FALSE(std::filesystem::exists(socket));  // removed at the end
  auto again = SingleInstance::acquire(socket, "");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->role(), SingleInstance::Role::primary);
}

}  // namespace
}  // namespace zorvane::platform

namespace zorvane::platform {
namespace {

// Two programs on one data folder: the second is refused with a text that
// names the folder and the holder, whatever session or machine it runs in;
// the folder is free again once the first lets go.
TEST(DataFolderLock, OneProgramPerDataFolder) {
  zorvane::testing::TempDir dir;
  const auto data = dir.path() / "zorvane-ai-studio";
  std::optional<DataFolderLock> first;
  {
    auto held = DataFolderLock::acquire(data);
    ASSERT_TRUE(held) << held.error();
    first.emplace(std::move(*held));
  }
  const pid_t child = ::fork();
  if (child == 0) {
    auto second = DataFolderLock::acquire(data);
    const bool refused =
        !second && second.error().starts_with(
                       "Zorvane AI Studio is already running with the "
                       "data folder " +
                       data.string() + " (process " + std::to_string(::getppid()) + " on ");
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second program was let in";
  // Another lock of this process is refused as well.
  EXPECT_FALSE(DataFolderLock::acquire(data));

  first.reset();
  EXPECT_TRUE(DataFolderLock::acquire(data));
}

}  // namespace
}  // namespace zorvane::platform
