/*
 * Checks two sources of version 4 ids: the system one gives distinct, well-formed ids, and the one
 * for tests counts up from 1.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/uuid.h"
#include "support/sequence_uuid_source.h"

namespace zorvane {
namespace {

TEST(UuidSource, SystemGivesDistinctLowercaseV4) {
  // The third group opens with the version, 4, and the fourth with the variant, 8, 9, a or b.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = platform::system_uuid_source().new_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidSource, SequenceIsPredictable) {
  testing::SequenceUuidSource source;
  EXPECT_EQ(source.new_v4(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(source.new_v4(), "00000000-0000-4000-8000-000000000002");
}

}  // namespace
}  // namespace zorvane
