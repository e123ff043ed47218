// The process-wide logging layer.
//
// One line per event on standard output: UTC timestamp, level, target (the
// module name) and message. Colours unless NO_COLOR is non-empty. The filter
// comes from ZORVANE_LOG ("warn", "warn,queue=info", "engine=debug"); when
// the variable is absent, empty or holds no valid directive only errors pass.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/try.h"

namespace zorvane::base::logging {

// A parsed filter: the level for targets not named, and per-target levels.
struct LogFilter {
  spdlog::level::level_enum default_level = spdlog::level::err;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Parses comma-separated directives: a bare level sets the default, and
// "target=level" sets one target. Invalid items are skipped; when none is
// valid the default filter (errors only) results.
LogFilter parse_filter(std::string_view directives);

// Installs the layer from the environment. Fails with "Unable to install
// global subscriber" when a layer is installed already.
Status install();

// Installs with explicit settings; for tests and the command runner.
Status install(LogFilter filter, bool colour);

// The logger of one target (module name such as "queue" or "engine").
// Usable before install(): messages are then dropped.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Test hook: forgets the installed layer so install() may run again.
void reset_for_tests();

}  // namespace zorvane::base::logging
