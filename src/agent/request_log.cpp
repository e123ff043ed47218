#include "agent/request_log.h"

#include <algorithm>

#include "base/utf8.h"
#include "json/datetime.h"

namespace zorvane::agent {

std::string log_timestamp(std::chrono::system_clock::time_point now) {
  std::string text =
      json::format_datetime(std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

namespace {

// The part of `text` an entry keeps, and whether "…" follows it.
struct Capped {
  std::string_view head;
  bool cut = false;
};

Capped cap_log_text(std::string_view text) {
  // A cheap test first: a text of at most 200 bytes has at most 200
  // characters.
  if (text.size() <= kLogTextLimit) return {text};
  const std::string_view head = base::first_code_points(text, kLogTextLimit);
  return {head, head.size() != text.size()};
}

// Writes over `into` in place, which keeps its buffer.
void assign_capped(std::string& into, const Capped& text) {
  into.assign(text.head);
  if (text.cut) into += "\u2026";
}

}  // namespace

std::string capped_log_text(std::string_view text) {
  std::string out;
  assign_capped(out, cap_log_text(text));
  return out;
}

void RequestLog::record(std::string_view protocol, std::string_view action,
                        std::uint16_t status_code, bool ok, std::string_view detail) {
  std::array<char, 36> id;
  uuids_.write_v4(id);
  const Capped action_text = cap_log_text(action);
  const Capped detail_text = cap_log_text(detail);
  // The lock is held for a few stores; under many requests at once a
  // short spin for it costs less than sleeping on it and being woken.
  std::unique_lock lock(mutex_, std::try_to_lock);
  for (int i = 0; i < 128 && !lock.owns_lock(); ++i) {
    __builtin_ia32_pause();
    (void)lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  count_.fetch_add(1, std::memory_order_relaxed);
  Slot& slot = slots_[next_];
  next_ = (next_ + 1) % slots_.size();
  size_ = std::min(size_ + 1, slots_.size());
  slot.id = id;
  slot.at = clock_.now();
  slot.protocol.assign(protocol);
  assign_capped(slot.action, action_text);
  slot.status_code = status_code;
  slot.ok = ok;
  assign_capped(slot.detail, detail_text);
}

std::vector<AgentRequestLogEntry> RequestLog::entries() const {
  std::vector<AgentRequestLogEntry> out;
  std::lock_guard lock(mutex_);
  out.reserve(size_);
  for (std::size_t i = 1; i <= size_; ++i) {
    const Slot& s = slots_[(next_ + slots_.size() - i) % slots_.size()];
    out.push_back({.id = std::string(s.id.data(), s.id.size()),
                   .timestamp = log_timestamp(s.at),
                   .protocol = s.protocol,
                   .action = s.action,
                   .status_code = s.status_code,
                   .ok = s.ok,
                   .detail = s.detail});
  }
  return out;
}

}  // namespace zorvane::agent
