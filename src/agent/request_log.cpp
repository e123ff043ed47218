#include "agent/request_log.h"

#include <algorithm>
#include <functional>
#include <tuple>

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
  // A thread keeps its shard; threads are dealt out over the shards in turn.
  static std::atomic<std::size_t> dealt{0};
  thread_local const std::size_t shard_index = dealt.fetch_add(1) % kShards;
  const Capped action_text = cap_log_text(action);
  const Capped detail_text = cap_log_text(detail);
  Shard& shard = shards_[shard_index];
  std::lock_guard lock(shard.mutex);
  shard.recorded.store(shard.recorded.load(std::memory_order_relaxed) + 1,
                      std::memory_order_release);
  Slot& slot = shard.slots[shard.next];
  shard.next = (shard.next + 1) % shard.slots.size();
  shard.size = std::min(shard.size + 1, shard.slots.size());
  slot.moment = std::chrono::steady_clock::now();
  slot.id[0] = '\0';
  slot.at = clock_.now();
  slot.protocol_size =
      static_cast<std::uint8_t>(protocol.copy(slot.protocol.data(), slot.protocol.size()));
  assign_capped(slot.action, action_text);
  slot.status_code = status_code;
  slot.ok = ok;
  assign_capped(slot.detail, detail_text);
}

std::uint64_t RequestLog::count() const {
  std::uint64_t total = 0;
  for (const Shard& shard : shards_) total += shard.recorded.load(std::memory_order_acquire);
  return total;
}

std::vector<AgentRequestLogEntry> RequestLog::entries() const {
  // Every shard at once (in their order, as no recording holds two), so
  // the entries read are all those recorded up to one moment.
  std::array<std::unique_lock<std::mutex>, kShards> locks;
  for (std::size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock(shards_[i].mutex);
  struct Found {
    std::size_t shard;
    std::size_t age;  // within its shard, 1 for the newest
    const Slot* slot;
  };
  std::vector<Found> found;
  for (std::size_t index = 0; index < shards_.size(); ++index) {
    const Shard& shard = shards_[index];
    for (std::size_t i = 1; i <= shard.size; ++i)
      found.push_back(
          {index, i, &shard.slots[(shard.next + shard.slots.size() - i) % shard.slots.size()]});
  }
  // Newest first. Entries of one moment keep the order of their shard,
  // and those of different shards have no order of their own.
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    if (a.slot->moment != b.slot->moment) return a.slot->moment > b.slot->moment;
    return std::tie(a.shard, a.age) < std::tie(b.shard, b.age);
  });
  if (found.size() > kRequestLogCapacity) found.resize(kRequestLogCapacity);
  // Ids for the entries read for the first time, oldest first.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it->slot->id[0] == '\0') uuids_.write_v4(it->slot->id);
  }
  std::vector<AgentRequestLogEntry> out;
  out.reserve(found.size());
  for (const Found& f : found) {
    const Slot& s = *f.slot;
    out.push_back({.id = std::string(s.id.data(), s.id.size()),
                   .timestamp = log_timestamp(s.at),
                   .protocol = std::string(s.protocol.data(), s.protocol_size),
                   .action = s.action,
                   .status_code = s.status_code,
                   .ok = s.ok,
                   .detail = s.detail});
  }
  return out;
}

}  // namespace zorvane::agent
