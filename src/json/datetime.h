// Date-times as RFC 3339 texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::json {

using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2026-12-31T11:05:00Z", with ".123", ".123456" or ".123456789" only when
// the sub-second part is not zero (the fewest digits that hold it exactly).
std::string format_datetime(DateTime t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t" or a blank
// may stand for "T", "z" for "Z") and converts it to UTC. Failure texts:
// "input is out of range", "no possible date and time matching input",
// "input contains invalid characters", "premature end of input",
// "trailing input".
Result<DateTime> parse_datetime(std::string_view text);

}  // namespace zorvane::json
