/*
 * Checks how a directive text becomes a log level for each target, and how the process-wide logger
 * is installed. Installation is global state, so the install tests reset it at both ends and would
 * otherwise disturb one another.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

namespace zorvane::base::logging {
namespace {

using spdlog::level::level_enum;

struct FilterCase {
  const char* directives;
  const char* target;
  level_enum expected;
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, LevelForTarget) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_filter(c.directives).level_for(c.target), c.expected)
      << "directives '" << c.directives << "' target " << c.target;
}

// Error is the level when nothing valid applies. A target's own directive beats the bare default,
// and it also covers names below it after "::", so engine=debug reaches engine::runner but not
// engines. Unknown levels and empty parts are ignored, as are letter case and blanks.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTest,
    ::testing::Values(FilterCase{"", "queue", level_enum::err},
                      FilterCase{"warn", "queue", level_enum::warn},
                      FilterCase{"warn,queue=info", "queue", level_enum::info},
                      FilterCase{"warn,queue=info", "engine", level_enum::warn},
                      FilterCase{"queue=debug", "engine", level_enum::err},
                      FilterCase{"engine=debug", "engine::runner", level_enum::debug},
                      FilterCase{"engine=debug", "engines", level_enum::err},
                      FilterCase{"nonsense", "queue", level_enum::err},
                      FilterCase{"queue=loud,,", "queue", level_enum::err},
                      FilterCase{" WARN , queue = trace ", "queue", level_enum::trace}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(LoggingInstall, SecondInstallIsRefused) {
  reset_for_tests();
  ASSERT_TRUE(install(LogFilter{}, false).has_value());
  auto again = install(LogFilter{}, false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Unable to install global subscriber");
  reset_for_tests();
}

// The logger is fetched first and its pointer kept, so install has to change the level of existing
// loggers in place. A target without a directive gets the error level.
TEST(LoggingInstall, LoggersMadeBeforeInstallPickUpTheFilter) {
  reset_for_tests();
  auto logger = get("early-target");
  ASSERT_TRUE(install(parse_filter("early-target=info"), false).has_value());
  EXPECT_EQ(logger->level(), level_enum::info);
  EXPECT_EQ(get("other-target")->level(), level_enum::err);
  reset_for_tests();
}

}  // namespace
}  // namespace zorvane::base::logging
