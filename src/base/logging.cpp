/*
 * Keeps one process-wide layer with a sink, a filter and a cache of loggers by target, all behind
 * one mutex. get() creates a logger on first use and configures it from the layer as it stands,
 * and install() swaps in the real sink and filter and reconfigures the loggers already handed out.
 * The order of get() and install() therefore does not matter, except that messages logged before
 * installation are lost.
 */
#include "base/logging.h"
#include "base/ascii.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace zorvane::base::logging {
namespace {

struct Layer {
  std::mutex mutex;
  bool installed = false;
  LogFilter filter;
  // A null sink until install() runs, so early loggers have somewhere to write and print nothing.
  spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Layer& layer() {
  static Layer* instance = new Layer();  // outlives static destructors of callers
  return *instance;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Call with the layer's mutex held, since it reads the sink and the filter. It replaces the
// logger's sinks instead of adding to them, so a second call does not print lines twice.
void configure(spdlog::logger& logger, const Layer& l) {
  logger.sinks().clear();
  logger.sinks().push_back(l.sink);
  logger.set_level(l.filter.level_for(logger.name()));
  // Trace is the lowest level, so each message that passes the filter is flushed at once and is
  // not left in a buffer if the process dies.
  logger.flush_on(spdlog::level::trace);
}

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  // The most specific directive wins: "engine::runner" matches "engine".
  std::size_t best = 0;
  auto level = default_level;
  for (const auto& [name, lvl] : targets) {
    // A prefix counts only when a separator follows it: "engine" matches "engine::runner" and
    // "engine.io" but not "engineer".
    bool matches = target == name || (target.size() > name.size() && target.starts_with(name) &&
                                      (target[name.size()] == ':' || target[name.size()] == '.'));
    // With >= the later of two equal names wins: "queue=info,queue=warn" gives warn for "queue".
    if (matches && name.size() >= best) {
      best = name.size();
      level = lvl;
    }
  }
  return level;
}

LogFilter parse_filter(std::string_view directives) {
  LogFilter filter;
  bool any_valid = false;
  while (!directives.empty()) {
    // Without a comma, find gives npos, substr takes the whole rest, and directives becomes empty,
    // which ends the loop. For "warn,queue=info" the first pass sets the default to warn and the
    // second adds the target "queue".
    auto comma = directives.find(',');
    auto item = trim(directives.substr(0, comma));
    directives =
        comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        filter.default_level = *level;
        any_valid = true;
      }
      continue;
    }
    auto target = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    // An empty target or an unknown level drops just this item; the others still count.
    if (!target.empty() && level) {
      filter.targets.emplace_back(std::string(target), *level);
      any_valid = true;
    }
  }
  return any_valid ? filter : LogFilter{};
}

Status install() {
  const char* filter = std::getenv("ZORVANE_LOG");
  const char* no_color = std::getenv("NO_COLOR");
  bool colour = !(no_color && *no_color);
  return install(parse_filter(filter ? filter : ""), colour);
}

Status install(LogFilter filter, bool colour) {
  auto& l = layer();
  std::lock_guard lock(l.mutex);
  // Tested under the lock, so of two installs at the same time exactly one gets past this line.
  if (l.installed) return fail("Unable to install global subscriber");
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  // The pattern ends the time in a literal Z, so the formatter must be told to use UTC instead of
  // its default local time.
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc));
  l.sink = sink;
  l.filter = std::move(filter);
  l.installed = true;
  // Reconfigures loggers in place, so holders of a pointer from an earlier get() start printing
  // without asking again.
  for (auto& [name, logger] : l.loggers) configure(*logger, l);
  return {};
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& l = layer();
  std::lock_guard lock(l.mutex);
  if (auto it = l.loggers.find(target); it != l.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target));
  configure(*logger, l);
  l.loggers.emplace(std::string(target), logger);
  return logger;
}

void reset_for_tests() {
  auto& l = layer();
  std::lock_guard lock(l.mutex);
  l.installed = false;
  l.filter = LogFilter{};
  l.sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  // The loggers are kept and returned to the null sink, so pointers that callers still hold stay
  // the same objects get() returns.
  for (auto& [name, logger] : l.loggers) configure(*logger, l);
}

}  // namespace zorvane::base::logging
