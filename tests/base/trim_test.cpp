#include "base/trim.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(TrimWhitespace, UnicodeSpacesAtBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\n abc \r\n", "abc"},
      {"\u00a0\u3000token\u2003\u205f", "token"},
      {"a b", "a b"},
      {"\u200bword", "\u200bword"},  // zero-width space is not white space
      {" caf\u00e9 ", "caf\u00e9"},
      {"\xff ", "\xff"},          // invalid bytes stay
      {" \xe3\x80", "\xe3\x80"},  // cut-off sequence is not trimmed
      {"x", "x"},
      {"a\u00a0", "a"},  // one end plain, the other white space
      {"\u3000a", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::trim_whitespace(c.in), c.out) << c.in;
  EXPECT_TRUE(base::is_blank(" \u2028 "));
  EXPECT_FALSE(base::is_blank(" x "));
}

}  // namespace
}  // namespace zorvane
