// The memory probe: RAM and commit charge of the whole system, read afresh
// from /proc/meminfo at each call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "json/json.h"

namespace zorvane::system {

// All figures MiB (bytes >> 20).
struct MemoryInfo {
  std::uint64_t ram_total_mb = 0;
  std::uint64_t ram_used_mb = 0;  // total - available, never below 0
  std::uint64_t ram_available_mb = 0;
  std::uint64_t commit_limit_mb = 0;
  std::uint64_t commit_available_mb = 0;

  bool operator==(const MemoryInfo&) const = default;
};

// The /proc/meminfo lines the probe reads, in kB as the kernel writes them.
struct MeminfoFields {
  std::optional<std::uint64_t> mem_total_kb;
  std::optional<std::uint64_t> mem_free_kb;
  std::optional<std::uint64_t> mem_available_kb;
  std::optional<std::uint64_t> swap_total_kb;
  std::optional<std::uint64_t> swap_free_kb;
  std::optional<std::uint64_t> commit_limit_kb;
  std::optional<std::uint64_t> committed_as_kb;
};

MeminfoFields parse_meminfo(std::string_view text);

// The kernel enforces CommitLimit only under strict overcommit accounting
// (vm.overcommit_memory = 2); then the commit figures are CommitLimit and
// CommitLimit - Committed_AS. Otherwise allocations are bounded by what RAM
// and swap can still hold, so the commit limit is RAM + swap and the
// available commit is available RAM + free swap.
MemoryInfo memory_info_from(const MeminfoFields& fields, bool strict_overcommit);

// Reads /proc/meminfo (or the file named by ZORVANE_MEMINFO_PATH, which lets
// tests pose as another machine) and /proc/sys/vm/overcommit_memory. Never
// fails: unreadable figures count as 0.
MemoryInfo memory_info();

}  // namespace zorvane::system

namespace zorvane::json {

template <>
struct Record<system::MemoryInfo> {
  static constexpr std::string_view name = "MemoryInfo";
  static constexpr auto fields =
      std::make_tuple(req("ramTotalMb", &system::MemoryInfo::ram_total_mb),
                      req("ramUsedMb", &system::MemoryInfo::ram_used_mb),
                      req("ramAvailableMb", &system::MemoryInfo::ram_available_mb),
                      req("commitLimitMb", &system::MemoryInfo::commit_limit_mb),
                      req("commitAvailableMb", &system::MemoryInfo::commit_available_mb));
};

}  // namespace zorvane::json
