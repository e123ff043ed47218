#include "base/byte_size.h"

#include <gtest/gtest.h>

namespace zorvane::base {
namespace {

// The same cases as the page's own formatter: each unit's edges.
TEST(ByteSizeText, FollowsThePagesRule) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},
      {5u << 20, "5.0 MB"}, {1073741824, "1.00 GB"}, {2684354560, "2.50 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace zorvane::base
