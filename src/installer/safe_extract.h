// Unpacking a ZIP archive into a folder without letting the archive reach
// anything outside it.
//
// An entry's name is taken as a path inside the target only when it stays
// there: "\" counts as a separator like "/", and absolute names,
// drive-letter names ("C:..."), names with a ".." step and names holding a
// NUL byte are skipped. Symbolic-link entries are never created. Folders
// are walked and files created relative to open folder descriptors, with
// O_NOFOLLOW and O_EXCL, so no link can redirect a write. Before anything
// is written, every entry to unpack is checked: an encrypted entry, an
// unknown method, entries sharing their data, or a total size above the
// limit, above max_ratio times the archive's size or above the target's
// free space fails the whole archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"

namespace zorvane::installer {

namespace fs = std::filesystem;

// Far more than any engine build needs, far less than a ZIP bomb claims.
inline constexpr std::uint64_t kMaxUnpackedBytes = 32ull << 30;
// Programs and libraries pack to a third or a tenth of their size; only
// crafted data packs a hundred times smaller. Small archives may unpack to
// kMinUnpackAllowance whatever their size.
inline constexpr std::uint64_t kMaxUnpackRatio = 100;
inline constexpr std::uint64_t kMinUnpackAllowance = 64ull << 20;

// The path components an entry name stands for inside the target, or
// nothing when the entry must be skipped. "a\\b/./c" gives {"a", "b", "c"}.
std::optional<std::vector<std::string>> safe_entry_path(std::string_view name);

struct ExtractedFile {
  fs::path relative;  // inside the target, normalised
  bool mode_known = false;
  bool executable = false;  // the archive marks it executable
};

struct ExtractOptions {
  std::uint64_t max_unpacked_bytes = kMaxUnpackedBytes;
  std::uint64_t max_ratio = kMaxUnpackRatio;
  std::uint64_t min_allowance = kMinUnpackAllowance;
  // Threads that decode entries side by side; 0: up to 4, no more than the
  // machine's cores.
  unsigned threads = 0;
};

// Unpacks `archive` into `target`, an existing folder that the caller has
// just made for this purpose. Errors: the system's text for the archive
// file and for files written, "Invalid zip archive: {}" for the directory,
// the ZIP reader's text for an entry, and the size-limit text; when
// several entries fail, the error is the first one's in directory order.
// Entries decode in parallel (each one's CRC-32 is still checked); on
// error the target may hold part of the archive; the caller removes it.
Result<std::vector<ExtractedFile>> extract_zip(const fs::path& archive, const fs::path& target,
                                               const ExtractOptions& options = {});

// Gives the program `binary` (a file below `target`) its executable bit, and
// so every unpacked file in the program's folder that the archive marks
// executable or records no mode for (archives made on Windows record none).
Status make_program_executable(const fs::path& target, const fs::path& binary,
                               const std::vector<ExtractedFile>& files);

}  // namespace zorvane::installer
