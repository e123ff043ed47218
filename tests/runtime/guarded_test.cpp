/*
 * Checks a value behind a lock that turns poisoned when an exception leaves a scope holding it.
 * After that, lock() answers with an error text until the poison is cleared.
 */
#include "runtime/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zorvane::runtime {
namespace {

Status append_through(Guarded<std::vector<int>>& g, int v) {
  // A poisoned lock returns its error from here, so nothing is appended.
  auto guard = ZTRY(g.lock());
  guard->push_back(v);
  return {};
}

TEST(Guarded, ExceptionWhileHeldPoisonsWithTheOwnersText) {
  Guarded<std::vector<int>> jobs{{}, "Jobs lock poisoned"};
  ASSERT_TRUE(append_through(jobs, 1).has_value());
  EXPECT_THROW(
      {
        auto guard = jobs.lock();
        guard.value()->push_back(2);
        throw std::runtime_error("failed half way");
      },
      std::runtime_error);
  EXPECT_TRUE(jobs.is_poisoned());
  EXPECT_EQ(append_through(jobs, 3).error(), "Jobs lock poisoned");
  // Readers that tolerate a damaged value still see it.
  EXPECT_EQ(*jobs.lock_ignoring_poison(), (std::vector<int>{1, 2}));
  jobs.clear_poison();
  EXPECT_TRUE(append_through(jobs, 3).has_value());
}

TEST(Guarded, ExceptionsThatDoNotLeaveTheLockLeaveItHealthy) {
  Guarded<int> value{0};
  // Taken during unwinding of an unrelated exception and released normally.
  struct LocksInDestructor {
    Guarded<int>& g;
    // Runs while an exception is already in flight, so merely seeing one during release must not
    // count as poison.
    ~LocksInDestructor() { *g.lock_ignoring_poison() += 1; }
  };
  try {
    LocksInDestructor l{value};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  // Thrown and caught while the lock is held.
  {
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(value.is_poisoned());
  // The 1 was added by the destructor, which shows that it did get the lock.
  EXPECT_EQ(*value.lock().value(), 1);
}

TEST(Guarded, DefaultTextAndTestPoison) {
  Guarded<std::string> slot;
  slot.poison();
  EXPECT_EQ(slot.lock().error(), "Lock poisoned");
}

}  // namespace
}  // namespace zorvane::runtime
