#include "agent/request_log.h"

#include "base/utf8.h"
#include "json/datetime.h"

namespace zorvane::agent {

std::string log_timestamp(std::chrono::system_clock::time_point now) {
  std::string text =
      json::format_datetime(std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

std::string capped_log_text(std::string_view text) {
  // A cheap test first: a text of at most 200 bytes has at most 200
  // characters.
  if (text.size() <= kLogTextLimit) return std::string(text);
  const std::string_view head = base::first_code_points(text, kLogTextLimit);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "\u2026";
}

void RequestLog::record(std::string_view protocol, std::string_view action,
                        std::uint16_t status_code, bool ok, std::string detail) {
  count_.fetch_add(1);
  Stored stored{.entry = {.id = uuids_.new_v4(),
                          .timestamp = {},
                          .protocol = std::string(protocol),
                          .action = capped_log_text(action),
                          .status_code = status_code,
                          .ok = ok,
                          .detail = detail.size() <= kLogTextLimit ? std::move(detail)
                                                                   : capped_log_text(detail)},
                .at = {}};
  std::optional<Stored> dropped;  // freed after the lock
  std::lock_guard lock(mutex_);
  while (entries_.size() >= kRequestLogCapacity) {
    dropped = std::move(entries_.back());
    entries_.pop_back();
  }
  stored.at = clock_.now();
  entries_.push_front(std::move(stored));
}

std::vector<AgentRequestLogEntry> RequestLog::entries() const {
  std::vector<AgentRequestLogEntry> out;
  {
    std::lock_guard lock(mutex_);
    out.reserve(entries_.size());
    for (const Stored& s : entries_) {
      out.push_back(s.entry);
      out.back().timestamp = log_timestamp(s.at);
    }
  }
  return out;
}

}  // namespace zorvane::agent
