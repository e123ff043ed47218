/*
 * Turns the kernel's memory text into MiB figures in three steps: memory_info reads the files,
 * parse_meminfo picks out the wanted lines in kB, and memory_info_from does the arithmetic. A
 * missing or unreadable figure stays an empty optional until the last step, where a fallback or 0
 * replaces it.
 */
#include "system/memory_probe.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "base/read_file.h"

namespace zorvane::system {
namespace {

// from_chars does not skip leading blanks, hence the trimming, and it stops at the first
// non-digit, so "  16318480 kB" gives 16318480. Blank, non-numeric or overflowing text gives none.
std::optional<std::uint64_t> number_after(std::string_view value) {
  const auto first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  value.remove_prefix(first);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end == value.data()) return std::nullopt;
  return number;
}

}  // namespace

MeminfoFields parse_meminfo(std::string_view text) {
  MeminfoFields fields;
  const std::pair<std::string_view, std::optional<std::uint64_t> MeminfoFields::*> keys[] = {
      {"MemTotal", &MeminfoFields::mem_total_kb},
      {"MemFree", &MeminfoFields::mem_free_kb},
      {"MemAvailable", &MeminfoFields::mem_available_kb},
      {"SwapTotal", &MeminfoFields::swap_total_kb},
      {"SwapFree", &MeminfoFields::swap_free_kb},
      {"CommitLimit", &MeminfoFields::commit_limit_kb},
      {"Committed_AS", &MeminfoFields::committed_as_kb},
  };
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    for (const auto& [key, member] : keys) {
      // The whole key must match, so "SwapCached" is not taken for another field; a repeated key
      // overwrites the earlier value.
      if (line.substr(0, colon) == key) fields.*member = number_after(line.substr(colon + 1));
    }
  }
  return fields;
}

MemoryInfo memory_info_from(const MeminfoFields& fields, bool strict_overcommit) {
  // kB >> 10 equals bytes >> 20.
  const std::uint64_t total_kb = fields.mem_total_kb.value_or(0);
  // Kernels before 3.14 have no MemAvailable; free memory is the closest.
  const std::uint64_t available_kb =
      fields.mem_available_kb.value_or(fields.mem_free_kb.value_or(0));

  MemoryInfo info;
  info.ram_total_mb = total_kb >> 10;
  info.ram_available_mb = available_kb >> 10;
  info.ram_used_mb =
      info.ram_total_mb > info.ram_available_mb ? info.ram_total_mb - info.ram_available_mb : 0;

  if (strict_overcommit && fields.commit_limit_kb && fields.committed_as_kb) {
    const std::uint64_t limit = *fields.commit_limit_kb;
    const std::uint64_t committed = *fields.committed_as_kb;
    info.commit_limit_mb = limit >> 10;
    // Guards the unsigned difference against wrapping when more is committed than the limit. A
    // limit of 8388608 kB with 6291456 kB committed leaves 2048 MiB.
    info.commit_available_mb = limit > committed ? (limit - committed) >> 10 : 0;
  } else {
    info.commit_limit_mb = info.ram_total_mb + (fields.swap_total_kb.value_or(0) >> 10);
    info.commit_available_mb = info.ram_available_mb + (fields.swap_free_kb.value_or(0) >> 10);
  }
  return info;
}

MemoryInfo memory_info() {
  // An empty variable counts as unset, but a named file that cannot be read gives zeros rather
  // than falling back to /proc/meminfo.
  const char* path = std::getenv("ZORVANE_MEMINFO_PATH");
  const std::string text =
      base::read_file_bytes(path && *path ? path : "/proc/meminfo").value_or("");
  // Only the first character is tested, as a newline follows the digit; an unreadable file counts
  // as not strict.
  const std::string mode = base::read_file_bytes("/proc/sys/vm/overcommit_memory").value_or("");
  return memory_info_from(parse_meminfo(text), mode.starts_with('2'));
}

}  // namespace zorvane::system
