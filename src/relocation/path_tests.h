// How two folder paths relate before anything is planned or moved: one
// place, one inside the other, one volume, one file reached by two paths.
//
// Links are never followed except by regular_file_size. Paths compare as
// POSIX paths: case kept, whole components only. Besides the text, folders
// are compared by identity (st_dev, st_ino), so a bind mount or a second
// path to one folder counts as the same place.
//
// All functions are read-only and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/try.h"
#include "json/json.h"

namespace zorvane::relocation {

enum class PathIssue { same, target_inside_source, source_inside_target };

// "Same", "TargetInsideSource", "SourceInsideTarget" (failure texts).
std::string_view path_issue_name(PathIssue issue);

// The comparison form of a folder path: its text (invalid UTF-8 replaced),
// lexically normalised, without trailing separators ("/" becomes "").
std::string normalize_path_text(const std::filesystem::path& path);

// By text only: equal, or one a whole-component prefix of the other.
std::optional<PathIssue> paths_same_place(const std::filesystem::path& source,
                                          const std::filesystem::path& target);

// By identity: the nearest existing folder at or above `target` is
// `source` itself or lies below it, or the other way round. Links and bind
// mounts on the way are resolved. None when either side cannot be examined.
std::optional<PathIssue> folders_overlap_by_identity(const std::filesystem::path& source,
                                                     const std::filesystem::path& target);

// The text test, else the identity test.
std::optional<PathIssue> folders_same_place(const std::filesystem::path& source,
                                            const std::filesystem::path& target);

// The device of the nearest existing folder at or above `path` (links
// followed); none when nothing on the way can be examined.
std::optional<dev_t> volume_of(const std::filesystem::path& path);

// True unless both volumes are known and equal.
bool on_different_volumes(const std::filesystem::path& a, const std::filesystem::path& b);

struct Missing {};
// Found (the canonical path), missing, or failed ("Cannot resolve {}: {}").
using Canonical = std::variant<std::filesystem::path, Missing, std::string>;
Canonical canonicalize_if_exists(const std::filesystem::path& path);

// Refuses with "{} and {} are the same file reached through a linked folder;
// refusing to plan" when the two parents are one folder (by canonical path
// or identity, also for different names) or the two paths resolve to one
// file.
Status check_not_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// What check_not_same_file learns about folders, kept for the many files of
// one plan (a plan's walk sees each folder many times). Not thread-safe.
class FolderMemo {
 public:
  struct Folder;
  FolderMemo();
  ~FolderMemo();
  const Folder& folder(const std::filesystem::path& path);

 private:
  struct Folders;
  std::unique_ptr<Folders> folders_;
};

// What regular_file_size would answer for a path, when the same-file test
// already read its entry and found no link there (a missing entry, or one
// that is not a link, looks the same with and without following links);
// none when it did not.
using KnownSize = std::optional<std::optional<std::uint64_t>>;
struct SameFileLooks {
  KnownSize a, b;
};

// The same test, with the answers for parent folders taken from `memo`;
// what it saw of the two files goes to `looks` when given.
Status check_not_same_file(const std::filesystem::path& a, const std::filesystem::path& b,
                           FolderMemo& memo, SameFileLooks* looks = nullptr);

// The entry itself is a symbolic link, or cannot be examined for a reason
// other than its absence. False for a missing path.
bool is_link(const std::filesystem::path& path);

// Follows links. None for a missing path, a folder or anything else that is
// not a regular file; "Cannot inspect {}: {}" on other failures.
Result<std::optional<std::uint64_t>> regular_file_size(const std::filesystem::path& path);

// "loras/a.safetensors.part" -> "loras/a.safetensors"; the ending is
// compared case-sensitively, other names come back unchanged.
std::filesystem::path strip_part_suffix(const std::filesystem::path& rel_path);

// A path with `suffix` appended to its file name.
std::filesystem::path with_suffix(std::filesystem::path path, std::string_view suffix);

bool name_ends_with(const std::filesystem::path& path, std::string_view suffix);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace zorvane::relocation

template <>
struct zorvane::json::Enum<zorvane::relocation::PathIssue> {
  using K = zorvane::relocation::PathIssue;
  static constexpr std::array names = {
      json::EnumName<K>{K::same, "same"},
      json::EnumName<K>{K::target_inside_source, "targetInsideSource"},
      json::EnumName<K>{K::source_inside_target, "sourceInsideTarget"},
  };
};
