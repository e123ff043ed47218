// What every agent request shares: the token in force and the log of
// recent requests with its counter. Both belong to the server, not to a
// listener, so they outlive restarts and token changes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_records.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace zorvane::agent {

// The token in force; read by every authorisation, written only by
// regeneration. Thread-safe.
class TokenCell {
 public:
  explicit TokenCell(std::string token) : token_(std::move(token)), version_(new_version()) {}
  std::string get() const {
    std::shared_lock lock(mutex_);
    return token_;
  }
  // Runs `f` on the token in force. Each thread keeps the copy it took
  // under the read lock with the version it had (a number that no other
  // change of any cell had): while the version stays, the threads only
  // read one shared value, and none of them writes to the lock's memory.
  template <class F>
  auto with(F&& f) const {
    thread_local std::uint64_t seen = 0;
    thread_local std::string copy;
    if (version_.load(std::memory_order_acquire) != seen) {
      std::shared_lock lock(mutex_);
      copy = token_;
      seen = version_.load(std::memory_order_relaxed);
    }
    return f(std::string_view(copy));
  }
  void set(std::string token) {
    std::unique_lock lock(mutex_);
    token_ = std::move(token);
    version_.store(new_version(), std::memory_order_release);
  }

 private:
  static std::uint64_t new_version() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
  }
  mutable std::shared_mutex mutex_;
  std::string token_;
  std::atomic<std::uint64_t> version_;
};

inline constexpr std::size_t kRequestLogCapacity = 50;
// The longest action or detail an entry keeps, in characters; a longer one
// keeps its start and ends in "…", so the log (and the status that carries
// it) stays small whatever a request names.
inline constexpr std::size_t kLogTextLimit = 200;

// `text` cut to kLogTextLimit characters and "…" when it is longer.
std::string capped_log_text(std::string_view text);

// The last 50 recorded requests, newest first, and the number of requests
// recorded since start. Thread-safe; `clock` and `uuids` must outlive it.
class RequestLog {
 public:
  RequestLog(const platform::Clock& clock, platform::UuidSource& uuids)
      : clock_(clock), uuids_(uuids) {}

  // The one way into the log (record_agent_request): counts, then puts a
  // new entry in front, dropping the oldest beyond 50. Action and detail
  // are capped (capped_log_text); the protocol is a short name ("MCP",
  // "REST"), of which 8 bytes are kept. Entries are in the order of the
  // moments they were recorded (a monotonic clock, whatever `clock` says);
  // entries recorded on one thread keep the order of their calls. An
  // entry's id is made the first time it is read (an entry dropped unread
  // needs none), from `uuids`, oldest first, and kept.
  void record(std::string_view protocol, std::string_view action, std::uint16_t status_code,
              bool ok, std::string_view detail);

  // The newest 50. Recording waits while it reads.
  std::vector<AgentRequestLogEntry> entries() const;
  std::uint64_t count() const;

 private:
  // An entry as kept: fixed slots written over in turn, so that recording
  // allocates nothing once the slots have grown to the texts they hold,
  // and the time is written out as text only when the log is read.
  // Two cache lines each, with short texts inside them ("MCP", "REST" and
  // the usual actions and details).
  struct alignas(64) Slot {
    // Made by the first read (under the shard's lock); a NUL first
    // character until then.
    mutable std::array<char, 36> id{};
    std::uint16_t status_code = 0;
    bool ok = false;
    std::uint8_t protocol_size = 0;
    std::chrono::system_clock::time_point at{};
    // Where it sorts among all entries: the moment it was recorded, taken
    // under its shard's lock, so no earlier than that of the entry before
    // it in its shard.
    std::chrono::steady_clock::time_point moment{};
    std::array<char, 8> protocol{};  // "MCP" or "REST"
    std::string action;
    std::string detail;
  };
  // Each thread records into one of a few shards, each with its own lock,
  // count and last 50 entries, so that requests on different threads
  // write no shared memory; a read takes every shard's lock and merges
  // them by moment, and a count adds up theirs.
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::size_t next = 0;  // the slot the next entry goes into
    std::size_t size = 0;
    std::atomic<std::uint64_t> recorded{0};  // written under the lock
    std::array<Slot, kRequestLogCapacity> slots;
  };
  static constexpr std::size_t kShards = 8;

  const platform::Clock& clock_;
  platform::UuidSource& uuids_;
  std::array<Shard, kShards> shards_;
};

// RFC 3339 in UTC with the offset written "+00:00" and the fewest fraction
// digits (none, 3, 6 or 9) that hold the time exactly.
std::string log_timestamp(std::chrono::system_clock::time_point now);

}  // namespace zorvane::agent
