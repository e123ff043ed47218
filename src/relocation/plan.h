// The plan of a move or merge of a models folder: for every file of the
// five model subfolders of the source, what is to happen to it. Planning
// reads both folders and changes nothing.
//
// Move mode: the target ends up holding everything; a different file at the
// target is replaced (and listed as such). Merge mode: nothing at the target
// is replaced; a different file is a conflict and both copies stay.
//
// Two files count as identical only after a full compare of their bytes.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/try.h"

namespace zorvane::relocation {

enum class EntryKind { transfer, redundant, superseded_target_partial, conflict };

struct PlanEntry {
  EntryKind kind = EntryKind::transfer;
  // Relative to the source folder, beginning with the subfolder name
  // (transfer, redundant, conflict).
  std::filesystem::path rel_path;
  // The target's partial download (superseded_target_partial only).
  std::filesystem::path path;
  // The source file's size; a partial download adds its resume record.
  std::uint64_t size = 0;
  bool replaces_target = false;  // transfer only

  bool operator==(const PlanEntry&) const = default;
};

// The side files of a partial download ("<file>.part" + suffix): its resume
// record and the server's validator. They are no entries of their own; they
// travel and go with their partial file.
inline constexpr std::array<std::string_view, 2> kPartSideSuffixes = {".meta.json", ".validator"};

// The file name is that of a partial download's side file.
bool is_part_side_file(std::string_view name);

struct TransferPlan {
  std::filesystem::path source;  // as passed in
  std::filesystem::path target;
  std::vector<PlanEntry> entries;
  bool merge = false;
  // Links inside the source's model subfolders (or a subfolder that is a
  // link), relative to the source: never walked, so they stay behind.
  std::vector<std::filesystem::path> links_left_behind;
  // FIFOs, sockets and devices there, relative to the source: no model
  // files, so they stay behind too.
  std::vector<std::filesystem::path> special_files_left_behind;
};

// Fails with the first problem ("Source and target folders overlap ({})",
// "Source and target folders are the same place or overlap (linked folder)",
// "Target subfolder {} is a link", the same-file refusal, "Cannot resolve",
// "Cannot inspect", "Cannot read", "Cannot open"). Blocking.
Result<TransferPlan> plan_models_relocation(const std::filesystem::path& source,
                                            const std::filesystem::path& target, bool merge);

// Appends the path (relative to `root`) of every regular file under
// `folder`, skipping links and names ending in ".moving", ".zvbak" or a
// partial download's side file. Links met are appended to `links`, other
// entries that are no regular file (FIFOs, sockets, devices) to `special`,
// when given.
Status walk_model_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& out,
                        std::vector<std::filesystem::path>* links = nullptr,
                        std::vector<std::filesystem::path>* special = nullptr);

// What a file looked like when it was examined: a later look that finds the
// same stamp sees the same bytes (the change time moves with every write
// and cannot be set back).
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
std::optional<FileStamp> stamp_of(int fd);

// Whether two regular files of `size` bytes hold the same bytes: a full
// compare, remembered for the pair's stamps so that a second plan, or the
// deletion that relies on it, does not read the files again while neither
// changed. "Cannot open {}: {}", "Cannot read {}: {}".
Result<bool> files_identical(const std::filesystem::path& a, const std::filesystem::path& b,
                             std::uint64_t size);

// Exactly `buffer.size()` bytes from `offset`; the end of the file before
// that fails with "Cannot read {}: {}".
Status read_file_range(int fd, const std::filesystem::path& path, std::uint64_t offset,
                       std::span<std::byte> buffer);

// The relative path as shown in records: "loras/style.safetensors".
std::string rel_path_text(const std::filesystem::path& rel_path);

}  // namespace zorvane::relocation
