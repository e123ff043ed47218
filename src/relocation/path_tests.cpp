/*
 * Answers whether two paths name the same or nested places, whether they share a volume, and what
 * kind of entry a path is. Comparisons start with normalized text, which works for paths that do
 * not exist, and go on to device and inode numbers, which see through links and bind mounts. Paths
 * not yet created are judged by their nearest existing ancestor. For checks over many files,
 * FolderMemo keeps each parent folder's resolved path and identity, so that check_not_same_file
 * mostly needs one look per file.
 */
#include "relocation/path_tests.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {

using base::path_text;

namespace {

// An inode number is unique only within its device, so both must match.
struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& path) {
  struct stat st;
  // Follows links, so a link and its target have the same identity.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// `path` if it exists, else its nearest existing ancestor, resolved.
std::optional<fs::path> nearest_existing_resolved(const fs::path& path) {
  // Made absolute and freed of dot parts first, so that parent_path steps up one real level each
  // time.
  fs::path probe = fs::absolute(path).lexically_normal();
  for (;;) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(probe.c_str(), nullptr), &::free);
    if (real) return fs::path(real.get());
    // Only a missing entry justifies trying the parent; after another error, such as denied
    // access, the place stays unknown.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // The parent of the root is the root itself, so without this stop the loop would not end.
    if (!probe.has_relative_path()) return std::nullopt;
    probe = probe.parent_path();
  }
}

// Whether `folder` is `inner` or one of its ancestors: walks up from the
// nearest existing folder of `inner`. Answers the distance (0: the same).
std::optional<int> distance_to_ancestor(const Identity& folder, const fs::path& inner) {
  auto start = nearest_existing_resolved(inner);
  if (!start) return std::nullopt;
  // A missing inner can't be the folder itself, so counting starts at 1. With only /data existing,
  // /data/a/b is at distance 1 from /data, not 2; callers rely only on zero or not zero.
  int steps = identity_of(inner).has_value() ? 0 : 1;
  fs::path at = *start;
  for (;;) {
    if (auto id = identity_of(at); id && *id == folder) return steps;
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
    ++steps;
  }
}

}  // namespace

std::string_view path_issue_name(PathIssue issue) {
  switch (issue) {
    case PathIssue::same:
      return "Same";
    case PathIssue::target_inside_source:
      return "TargetInsideSource";
    case PathIssue::source_inside_target:
      return "SourceInsideTarget";
  }
  return "Same";
}

std::string errno_text(int err) { return std::generic_category().message(err); }

std::string normalize_path_text(const fs::path& path) {
  // "/mnt/x/../models/" becomes "/mnt/models". The root becomes empty text, which lets the slash
  // test in paths_same_place treat "/mnt" as inside it.
  std::string text = path_text(path.lexically_normal());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<PathIssue> paths_same_place(const fs::path& source, const fs::path& target) {
  const std::string s = normalize_path_text(source);
  const std::string t = normalize_path_text(target);
  if (s == t) return PathIssue::same;
  // The slash keeps siblings apart: "/mnt/models2" starts with "/mnt/models", but the character at
  // index 11 is '2'.
  if (t.size() > s.size() && t.starts_with(s) && t[s.size()] == '/') {
    return PathIssue::target_inside_source;
  }
  if (s.size() > t.size() && s.starts_with(t) && s[t.size()] == '/') {
    return PathIssue::source_inside_target;
  }
  return std::nullopt;
}

std::optional<PathIssue> folders_overlap_by_identity(const fs::path& source,
                                                     const fs::path& target) {
  // The source must exist to have an identity, while the target may still be missing, as a new
  // models folder can be.
  if (auto s = identity_of(source)) {
    if (auto d = distance_to_ancestor(*s, target)) {
      return *d == 0 ? PathIssue::same : PathIssue::target_inside_source;
    }
  }
  if (auto t = identity_of(target)) {
    if (auto d = distance_to_ancestor(*t, source); d && *d > 0) {
      return PathIssue::source_inside_target;
    }
  }
  return std::nullopt;
}

std::optional<PathIssue> folders_same_place(const fs::path& source, const fs::path& target) {
  if (auto issue = paths_same_place(source, target)) return issue;
  return folders_overlap_by_identity(source, target);
}

std::optional<dev_t> volume_of(const fs::path& path) {
  // A missing folder is judged by the ancestor under which it would be created.
  auto existing = nearest_existing_resolved(path);
  if (!existing) return std::nullopt;
  struct stat st;
  if (::stat(existing->c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

bool on_different_volumes(const fs::path& a, const fs::path& b) {
  auto va = volume_of(a);
  auto vb = volume_of(b);
  // An unknown volume counts as different, which makes the move task check free space and copy.
  return !(va && vb && *va == *vb);
}

Canonical canonicalize_if_exists(const fs::path& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (real) return fs::path(real.get());
  // Saved at once, because later calls may overwrite errno.
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return Missing{};
  return fmt::format("Cannot resolve {}: {}", path_text(path), errno_text(err));
}

struct FolderMemo::Folder {
  Canonical canonical;
  std::optional<Identity> identity;
};

struct FolderMemo::Folders {
  std::map<fs::path, Folder> known;
};

FolderMemo::FolderMemo() : folders_(std::make_unique<Folders>()) {}
FolderMemo::~FolderMemo() = default;

// References into a std::map survive later insertions, so check_not_same_file can hold one folder
// while it looks up another. Answers are kept for the memo's life, so later changes on disk are
// not noticed.
const FolderMemo::Folder& FolderMemo::folder(const fs::path& path) {
  auto it = folders_->known.find(path);
  if (it == folders_->known.end()) {
    it = folders_->known.emplace(path, Folder{canonicalize_if_exists(path), identity_of(path)})
             .first;
  }
  return it->second;
}

namespace {

// The canonical path of a file in a folder already resolved: the folder's
// own followed by the name, unless the entry is itself a link. What a look
// at an entry that is no link found goes to `known`.
Canonical canonical_in(const Canonical& parent, const fs::path& file, KnownSize& known) {
  if (std::holds_alternative<std::string>(parent)) return parent;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      // An engaged but empty value means the look was made and found no regular file; a size is
      // put inside only for a regular file. For a link it stays unset, since lstat did not look at
      // the target.
      known.emplace();
      return Missing{};
    }
    return canonicalize_if_exists(file);
  }
  if (!S_ISLNK(st.st_mode)) {
    known.emplace();
    if (S_ISREG(st.st_mode)) known->emplace(static_cast<std::uint64_t>(st.st_size));
  }
  if (S_ISLNK(st.st_mode) || !std::holds_alternative<fs::path>(parent)) {
    return canonicalize_if_exists(file);
  }
  // Neither the entry nor its resolved parent is a link, so joining them gives the canonical path
  // without another realpath call.
  return std::get<fs::path>(parent) / file.filename();
}

}  // namespace

Status check_not_same_file(const fs::path& a, const fs::path& b) {
  FolderMemo memo;
  return check_not_same_file(a, b, memo);
}

Status check_not_same_file(const fs::path& a, const fs::path& b, FolderMemo& memo,
                           SameFileLooks* looks) {
  SameFileLooks unused;
  SameFileLooks& seen = looks ? *looks : unused;
  auto refuse = [&] {
    return fail(
        fmt::format("{} and {} are the same file reached through a linked folder; "
                    "refusing to plan",
                    path_text(a), path_text(b)));
  };
  auto same_found = [](const Canonical& x, const Canonical& y) {
    const auto* px = std::get_if<fs::path>(&x);
    const auto* py = std::get_if<fs::path>(&y);
    return px && py && *px == *py;
  };
  // Paths lacking a parent or a file name, such as a bare name or one with a trailing slash, are
  // resolved whole further down.
  if (a.has_parent_path() && b.has_parent_path() && a.has_filename() && b.has_filename()) {
    const FolderMemo::Folder& fa = memo.folder(a.parent_path());
    if (const auto* e = std::get_if<std::string>(&fa.canonical)) return fail(*e);
    const FolderMemo::Folder& fb = memo.folder(b.parent_path());
    if (const auto* e = std::get_if<std::string>(&fb.canonical)) return fail(*e);
    // File names are not compared at this point: two files in one folder are refused even when
    // their names differ.
    if (same_found(fa.canonical, fb.canonical)) return refuse();
    // A bind mount shows one folder under two canonical paths.
    if (fa.identity && fb.identity && *fa.identity == *fb.identity) return refuse();
    const Canonical ca = canonical_in(fa.canonical, a, seen.a);
    if (const auto* e = std::get_if<std::string>(&ca)) return fail(*e);
    const Canonical cb = canonical_in(fb.canonical, b, seen.b);
    if (const auto* e = std::get_if<std::string>(&cb)) return fail(*e);
    if (same_found(ca, cb)) return refuse();
    return {};
  }
  const Canonical ca = canonicalize_if_exists(a);
  if (const auto* e = std::get_if<std::string>(&ca)) return fail(*e);
  const Canonical cb = canonicalize_if_exists(b);
  if (const auto* e = std::get_if<std::string>(&cb)) return fail(*e);
  if (same_found(ca, cb)) return refuse();
  return {};
}

bool is_link(const fs::path& path) {
  struct stat st;
  // An entry that can't be inspected counts as a link, the cautious answer; only a missing one
  // counts as none.
  if (::lstat(path.c_str(), &st) != 0) return !(errno == ENOENT || errno == ENOTDIR);
  return S_ISLNK(st.st_mode);
}

Result<std::optional<std::uint64_t>> regular_file_size(const fs::path& path) {
  struct stat st;
  // Follows links, so a link to a regular file gives its target's size. Missing entries and
  // folders give an empty value, not an error.
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::uint64_t>{};
    return fail(fmt::format("Cannot inspect {}: {}", path_text(path), errno_text(err)));
  }
  if (!S_ISREG(st.st_mode)) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

bool name_ends_with(const fs::path& path, std::string_view suffix) {
  return path.filename().native().ends_with(suffix);
}

fs::path with_suffix(fs::path path, std::string_view suffix) {
  // Extends the name itself, where the / operator would add a component: "a.bin" with ".moving"
  // gives "a.bin.moving".
  path += std::string(suffix);
  return path;
}

fs::path strip_part_suffix(const fs::path& rel_path) {
  const std::string name = rel_path.filename().native();
  if (!name.ends_with(".part")) return rel_path;
  // The 5 is the length of ".part": "loras/x.bin.part" becomes "loras/x.bin".
  return rel_path.parent_path() / name.substr(0, name.size() - 5);
}

}  // namespace zorvane::relocation
