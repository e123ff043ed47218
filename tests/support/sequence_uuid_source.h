// Predictable UUIDs for tests: "00000000-0000-4000-8000-000000000001",
// then ...0002, and so on (valid version-4 shape).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "platform/uuid.h"

namespace zorvane::testing {

class SequenceUuidSource final : public platform::UuidSource {
 public:
  explicit SequenceUuidSource(std::uint64_t first = 1) : next_(first) {}

  std::string new_v4() override { return nth(next_.fetch_add(1)); }

  // The text the source gives for sequence number `n`.
  static std::string nth(std::uint64_t n) {
    return fmt::format("00000000-0000-4000-8000-{:012x}", n & 0xffffffffffffULL);
  }

 private:
  std::atomic<std::uint64_t> next_;
};

}  // namespace zorvane::testing
