/*
 * Checks the version parser, the precedence order and the matching of version requirements. The
 * helper v turns text into a version for the order and range tests, so a parser fault would
 * surface there as well. The range tests run from a table in which each row pairs a requirement
 * with a version and the expected answer.
 */
#include "catalog/semver.h"

#include <gtest/gtest.h>

namespace zorvane::updater {
namespace {

// On a parse failure this records the text and the error, then returns a default version so that
// the calling test can go on.
catalog::SemVer v(std::string_view text) {
  auto parsed = catalog::parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed.value_or(catalog::SemVer{});
}

TEST(SemVer, ParsesPartsPreReleaseAndBuild) {
  // The outer spaces are dropped. The hyphen in "x-y" does not split the identifier, since only
  // dots separate them.
  const catalog::SemVer s = v(" 1.20.300-rc.1.x-y+build.7 ");
  EXPECT_EQ(s.major, 1u);
  EXPECT_EQ(s.minor, 20u);
  EXPECT_EQ(s.patch, 300u);
  ASSERT_EQ(s.pre.size(), 3u);
  EXPECT_EQ(s.pre[0].text, "rc");
  EXPECT_TRUE(s.pre[1].numeric);
  EXPECT_EQ(s.pre[1].number, 1u);
  EXPECT_EQ(s.pre[2].text, "x-y");
  EXPECT_EQ(s.build, "build.7");
  EXPECT_EQ(s.to_string(), "1.20.300-rc.1.x-y+build.7");
}

TEST(SemVer, RefusesMalformedText) {
  // Leading zeros are refused in the numeric pre-release part too ("1.2.3-01").
  // 18446744073709551616 is 2^64, one more than 64 bits hold; the value below it is accepted after
  // the loop.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "v1.2.3", "1.2.x", "1.2.3 4", "18446744073709551616.0.0", "1.2.3-ä"}) {
    EXPECT_FALSE(catalog::parse_semver(bad).has_value()) << bad;
  }
  EXPECT_TRUE(catalog::parse_semver("18446744073709551615.0.0").has_value());
}

// Each version is strictly below the next one.
TEST(SemVer, PrecedenceOrder) {
  const char* ordered[] = {"0.4.0-alpha", "0.4.0-alpha.1", "0.4.0-alpha.beta",
                           "0.4.0-beta",  "0.4.0-beta.2",  "0.4.0-beta.11",
                           "0.4.0-rc.1",  "0.4.0",         "0.4.1",
                           "0.10.0",      "1.0.0"};
  // Numeric identifiers rank below alphanumeric ones (alpha.1 before alpha.beta) and compare as
  // numbers, so beta.2 comes before beta.11.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(v(ordered[i]), v(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));  // build metadata does not count
}

struct RangeCase {
  const char* range;
  const char* version;
  bool matches;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.range << " ~ " << c.version; }

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTest, Matches) {
  const auto& c = GetParam();
  auto req = catalog::parse_version_req(c.range);
  ASSERT_TRUE(req.has_value()) << c.range << ": " << req.error();
  EXPECT_EQ(req->matches(v(c.version)), c.matches) << c.range << " vs " << c.version;
}

// A shortened version stands for its whole line: ">0.4" rejects 0.4.9 and "<=1.2" accepts 1.2.9. A
// bare version acts like a caret, so "1.2.3" accepts 1.9.0. The caret fixes the leftmost non-zero
// part: ^0.2.3 stops before 0.3.0 and ^0.0.3 rejects even 0.0.4.
INSTANTIATE_TEST_SUITE_P(
    Requirements, RangeTest,
    ::testing::Values(
        RangeCase{">=0.1.0, <2.0.0", "0.4.0", true}, RangeCase{">=0.1.0, <2.0.0", "0.1.0", true},
        RangeCase{">=0.1.0, <2.0.0", "2.0.0", false}, RangeCase{">=0.1.0, <2.0.0", "0.0.9", false},
        RangeCase{">=0.1.0,<2.0.0", "1.99.99", true},
        // Pre-releases only match a comparator naming the same version
        // with a pre-release.
        RangeCase{">=0.1.0, <2.0.0", "0.4.0-rc.1", false},
        RangeCase{"<2.0.0", "2.0.0-alpha", false}, RangeCase{">=0.4.0-rc.1", "0.4.0-rc.2", true},
        RangeCase{">=0.4.0-rc.1", "0.4.0-beta", false},
        RangeCase{">=0.4.0-rc.1", "0.4.1-rc.1", false}, RangeCase{">=0.4.0-rc.1", "0.4.0", true},
        RangeCase{">0.4.0", "0.4.0", false}, RangeCase{">0.4", "0.5.0", true},
        RangeCase{">0.4", "0.4.9", false}, RangeCase{"<=1.2", "1.2.9", true},
        RangeCase{"<=1.2", "1.3.0", false}, RangeCase{"<1", "0.9.9", true},
        RangeCase{"<1", "1.0.0", false}, RangeCase{"=1.2.3", "1.2.3", true},
        RangeCase{"=1.2", "1.2.7", true}, RangeCase{"=1.2", "1.3.0", false},
        RangeCase{"~1.2.3", "1.2.9", true}, RangeCase{"~1.2.3", "1.3.0", false},
        RangeCase{"~1", "1.9.0", true}, RangeCase{"1.2.3", "1.9.0", true},
        RangeCase{"^1.2.3", "2.0.0", false}, RangeCase{"^0.2.3", "0.2.9", true},
        RangeCase{"^0.2.3", "0.3.0", false}, RangeCase{"^0.0.3", "0.0.4", false},
        RangeCase{"^0", "0.9.0", true}, RangeCase{"1.*", "1.5.0", true},
        RangeCase{"1.2.x", "1.3.0", false}, RangeCase{"*", "7.0.0", true},
        RangeCase{"*", "7.0.0-alpha", false}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(VersionReq, RefusesMalformedText) {
  // Comparators need a comma between them and none at either end. Empty text is an error and does
  // not mean "*", and a pre-release needs all three numbers before it.
  for (const char* bad : {"", " ", ">=", ">=0.1.0,", ",<2.0.0", ">=0.1.0 <2.0.0", "=>1.0.0",
                          ">=1.2-beta", ">=1.*", "a.b.c", "1.2.3.4"}) {
    EXPECT_FALSE(catalog::parse_version_req(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zorvane::updater
