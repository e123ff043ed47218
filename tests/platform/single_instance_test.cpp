#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>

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
