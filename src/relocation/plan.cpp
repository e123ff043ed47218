/*
 * Decides, file by file, what a move or merge would do with a models folder. The source and target
 * folders are first tested for overlap, then the source's subfolders are walked into one sorted
 * list of relative paths, and each path is classified against the target into zero-change plan
 * entries. Classification compares bytes only when sizes match, and compare results go into a
 * process-wide memo keyed by the stamps of both files. The folder memo, by contrast, lives for one
 * planning run. The first error met at any step is returned in place of the plan.
 */
#include "relocation/plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "catalog/model_subfolders.h"
#include "models/chunk_meta.h"
#include "relocation/path_tests.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {

using base::path_text;

namespace {

// 4 MiB (4,194,304 bytes), the most that a compare holds of each file at one time.
constexpr std::size_t kCompareBlock = 4u << 20;

// Names the walk leaves out of its results. A partial's side files are left out here because
// classify adds their bytes to the entry of the partial itself.
bool skipped_name(std::string_view n) {
  return n.ends_with(".moving") || n.ends_with(".zvbak") || is_part_side_file(n);
}

// Folds seconds and nanoseconds into one count, so 2 s and 5 ns become 2,000,000,005. Both
// stamp_of overloads go through here, which keeps their stamps comparable.
FileStamp stamp_from(const struct stat& st) {
  return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
          st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

// Compare results by the stamps of both files. Bounded: forgotten wholesale
// when full, which only costs a second read.
class EqualityMemo {
 public:
  std::optional<bool> find(const FileStamp& a, const FileStamp& b) {
    // Concurrent planners share the memo, so each access takes the lock. It is not held while
    // files are read: two threads may compare the same pair at once, and the later result
    // overwrites the earlier.
    std::lock_guard lock(mutex_);
    auto it = known_.find(key(a, b));
    if (it == known_.end()) return std::nullopt;
    return it->second;
  }
  void remember(const FileStamp& a, const FileStamp& b, bool equal) {
    std::lock_guard lock(mutex_);
    if (known_.size() >= 4096) known_.clear();
    known_[key(a, b)] = equal;
  }

 private:
  using Key = std::array<std::int64_t, 10>;
  // The order of the pair matters: (a, b) and (b, a) are separate keys, so asking with the files
  // swapped misses and reads them again.
  static Key key(const FileStamp& a, const FileStamp& b) {
    return {static_cast<std::int64_t>(a.device),
            static_cast<std::int64_t>(a.inode),
            static_cast<std::int64_t>(a.size),
            a.mtime_ns,
            a.ctime_ns,
            static_cast<std::int64_t>(b.device),
            static_cast<std::int64_t>(b.inode),
            static_cast<std::int64_t>(b.size),
            b.mtime_ns,
            b.ctime_ns};
  }
  std::mutex mutex_;
  std::map<Key, bool> known_;
};

// One instance for the whole process, built on first use, which lets a later plan benefit from the
// compares of an earlier one.
EqualityMemo& equality_memo() {
  static EqualityMemo memo;
  return memo;
}

// Owns one descriptor and closes it on every return path. A negative value from a failed open may
// be held and is not closed. Copying is deleted because two owners would close the same number
// twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads both files in step and stops at the first differing block. With a size of 10 MiB the
// rounds are 4, 4 and 2 MiB; with size 0 nothing is read and the answer is true. The buffers are
// never larger than the file, so small files stay cheap.
Result<bool> compare_open_files(int fa, const fs::path& a, int fb, const fs::path& b,
                                std::uint64_t size) {
  std::vector<std::byte> ba(std::min<std::uint64_t>(size, kCompareBlock));
  std::vector<std::byte> bb(ba.size());
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, ba.size()));
    ZTRY_VOID(read_file_range(fa, a, at, std::span(ba).first(n)));
    ZTRY_VOID(read_file_range(fb, b, at, std::span(bb).first(n)));
    if (std::memcmp(ba.data(), bb.data(), n) != 0) return false;
    at += n;
  }
  return true;
}

// Holds references to the caller's paths and entry list, so it must not outlive them. One instance
// serves all files of a plan, so the folder memo pays off.
struct Planner {
  const fs::path& source;
  const fs::path& target;
  bool merge;
  std::vector<PlanEntry>& entries;
  FolderMemo memo{};

  Result<bool> is_regular(const fs::path& p) { return ZTRY(regular_file_size(p)).has_value(); }

  // regular_file_size, unless the same-file test has already seen the entry.
  static Result<std::optional<std::uint64_t>> size_of(const fs::path& p, const KnownSize& known) {
    // The outer optional says whether an answer is known; the inner one may still be empty,
    // meaning no regular file is there.
    if (known) return *known;
    return regular_file_size(p);
  }

  // Appends one entry for a source file, or two when a whole file also supersedes the target's
  // partial. An error may come from any look at either side.
  Status classify(const fs::path& rel) {
    const fs::path a = source / rel;
    const fs::path b = target / rel;
    SameFileLooks looks;
    // Runs before any size or byte compare: one file reached by two paths would otherwise compare
    // as identical and be listed as a redundant copy of itself. It also fills `looks`, which saves
    // size_of further looks below.
    ZTRY_VOID(check_not_same_file(a, b, memo, &looks));
    std::uint64_t size = ZTRY(size_of(a, looks.a)).value_or(0);
    const bool partial = name_ends_with(rel, ".part");
    if (partial) {
      // A partial of 100 bytes with a 20-byte ".meta.json" and no ".validator" counts as 120;
      // absent side files add nothing.
      for (std::string_view side : kPartSideSuffixes) {
        if (auto bytes = ZTRY(regular_file_size(with_suffix(a, side)))) size += *bytes;
      }
    }
    if (partial) {
      // A finished file on either side makes the partial redundant, whatever the partial holds.
      // For "loras/a.safetensors.part" both folders are asked for "loras/a.safetensors".
      const fs::path finished = strip_part_suffix(rel);
      SameFileLooks finished_looks;
      ZTRY_VOID(check_not_same_file(a, target / finished, memo, &finished_looks));
      if (ZTRY(is_regular(source / finished)) ||
          ZTRY(size_of(target / finished, finished_looks.b)).has_value()) {
        entries.push_back({EntryKind::redundant, rel, {}, size, false});
      } else if (ZTRY(size_of(b, looks.b)).has_value()) {
        // A move always takes the source's partial. A merge takes it only when it has strictly
        // more bytes done, so with equal progress the target's partial is kept and the source's
        // becomes redundant.
        const bool ahead = !merge || models::resume_bytes_done(a) > models::resume_bytes_done(b);
        entries.push_back(
            {ahead ? EntryKind::transfer : EntryKind::redundant, rel, {}, size, ahead});
      } else {
        entries.push_back({EntryKind::transfer, rel, {}, size, false});
      }
      return {};
    }
    if (auto target_size = ZTRY(size_of(b, looks.b))) {
      // The size test comes first, so files of different length are never opened.
      const bool identical = *target_size == size && ZTRY(files_identical(a, b, size));
      if (identical) {
        entries.push_back({EntryKind::redundant, rel, {}, size, false});
      } else if (merge) {
        entries.push_back({EntryKind::conflict, rel, {}, size, false});
      } else {
        entries.push_back({EntryKind::transfer, rel, {}, size, true});
      }
      return {};
    }
    entries.push_back({EntryKind::transfer, rel, {}, size, false});
    // Reached only when the target has no regular file of this name. A partial lying there is then
    // made obsolete by the whole file and gets an entry of its own, with size 0 and the target's
    // path instead of a relative one.
    const fs::path target_partial = with_suffix(b, ".part");
    if (ZTRY(is_regular(target_partial))) {
      entries.push_back({EntryKind::superseded_target_partial, {}, target_partial, 0, false});
    }
    return {};
  }
};

}  // namespace

std::string rel_path_text(const fs::path& rel_path) { return path_text(rel_path); }

bool is_part_side_file(std::string_view name) {
  // Both parts of the name must fit: "a.part.meta.json" leaves "a.part" and matches, while
  // "a.meta.json" leaves "a" and does not.
  return std::any_of(kPartSideSuffixes.begin(), kPartSideSuffixes.end(), [&](std::string_view s) {
    return name.size() > s.size() && name.ends_with(s) &&
           name.substr(0, name.size() - s.size()).ends_with(".part");
  });
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st;
  // Follows links, so the stamp is that of the file behind the link. Every failure, not just
  // absence, gives none.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

std::optional<FileStamp> stamp_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stamp_from(st);
}

Status read_file_range(int fd, const fs::path& path, std::uint64_t offset,
                       std::span<std::byte> buffer) {
  std::size_t done = 0;
  // pread may deliver less than asked, so the loop goes on from `done` until the buffer is full. A
  // signal only causes a retry.
  while (done < buffer.size()) {
    ssize_t n =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("Cannot read {}: {}", path_text(path), errno_text(errno)));
    }
    // Zero bytes with the buffer still unfilled means the file is shorter than the caller was
    // told, for instance because it was cut after its size was taken.
    if (n == 0) {
      return fail(fmt::format("Cannot read {}: {}", path_text(path), "unexpected end of file"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<bool> files_identical(const fs::path& a, const fs::path& b, std::uint64_t size) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (fa.get() < 0) {
    return fail(fmt::format("Cannot open {}: {}", path_text(a), errno_text(errno)));
  }
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (fb.get() < 0) {
    return fail(fmt::format("Cannot open {}: {}", path_text(b), errno_text(errno)));
  }
  // Stamps come from the open descriptors, so they describe the files actually read even if a path
  // is renamed meanwhile. Without both stamps the memo is neither asked nor filled.
  const auto sa = stamp_of(fa.get());
  const auto sb = stamp_of(fb.get());
  if (sa && sb && *sa == *sb) return true;  // one file, two names
  if (sa && sb) {
    if (auto known = equality_memo().find(*sa, *sb)) return *known;
  }
  (void)::posix_fadvise(fa.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  (void)::posix_fadvise(fb.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const bool equal = ZTRY(compare_open_files(fa.get(), a, fb.get(), b, size));
  // Remember only what held for the whole read.
  if (sa && sb && stamp_of(fa.get()) == sa && stamp_of(fb.get()) == sb) {
    equality_memo().remember(*sa, *sb, equal);
  }
  return equal;
}

Status walk_model_files(const fs::path& root, const fs::path& folder, std::vector<fs::path>& out,
                        std::vector<fs::path>* links, std::vector<fs::path>* special) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) {
    // A subfolder that does not exist counts as an empty one; other failures end the walk.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail(fmt::format("Cannot inspect {}: {}", path_text(folder), errno_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) {
    if (links) links->push_back(folder.lexically_relative(root));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return {};

  // The entry types come from the listing itself; only a file system that
  // does not give them costs a look of its own.
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return fail(fmt::format("Cannot read {}: {}", path_text(folder), errno_text(errno)));
  // Makes results relative to the root at any depth: for root "/m" and folder "/m/loras/x", a file
  // "a" is reported as "loras/x/a".
  const fs::path base = folder.lexically_relative(root);
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be cleared before each call.
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) {
        return fail(fmt::format("Cannot read {}: {}", path_text(folder), errno_text(errno)));
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(fmt::format("Cannot read {}: {}", path_text(folder), errno_text(errno)));
      }
      // DT_FIFO stands here for everything that is no link, folder or regular file; the branches
      // below only ask whether the type is DT_REG.
      type = S_ISLNK(st.st_mode)   ? DT_LNK
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_FIFO;
    }
    if (type == DT_LNK) {
      if (links) links->push_back(base / name);
    } else if (type == DT_DIR) {
      // Each level keeps its own directory stream open during the recursion, so descriptors in use
      // grow with depth.
      ZTRY_VOID(walk_model_files(root, folder / name, out, links, special));
    } else if (type != DT_REG) {
      if (special) special->push_back(base / name);
    } else if (!skipped_name(name)) {
      out.push_back(base / name);
    }
  }
  return {};
}

Result<TransferPlan> plan_models_relocation(const fs::path& source, const fs::path& target,
                                            bool merge) {
  // Needs no file system access, so it goes first and also catches overlaps between folders that
  // do not exist yet.
  if (auto issue = paths_same_place(source, target)) {
    return fail(fmt::format("Source and target folders overlap ({})", path_issue_name(*issue)));
  }
  TransferPlan plan{source, target, {}, merge, {}, {}};
  const Canonical canonical_source = canonicalize_if_exists(source);
  if (const auto* e = std::get_if<std::string>(&canonical_source)) return fail(*e);
  // A missing source is no error: the plan comes back without entries.
  if (std::holds_alternative<Missing>(canonical_source)) return plan;

  const Canonical canonical_target = canonicalize_if_exists(target);
  if (const auto* e = std::get_if<std::string>(&canonical_target)) return fail(*e);
  // Identity also works for a target yet to be created, through its nearest existing parent. The
  // canonical paths, compared when the target exists, are a second way to find an overlap.
  bool overlap = folders_overlap_by_identity(source, target).has_value();
  if (const auto* t = std::get_if<fs::path>(&canonical_target)) {
    overlap = overlap || paths_same_place(std::get<fs::path>(canonical_source), *t).has_value();
  }
  if (overlap) {
    return fail("Source and target folders are the same place or overlap (linked folder)");
  }

  std::vector<fs::path> found;
  for (std::string_view sub : catalog::kModelSubfolders) {
    // is_link also answers true when the entry cannot be examined. A merge then leaves the whole
    // subfolder out of the plan, while a move refuses altogether.
    if (is_link(target / sub)) {
      if (merge) continue;
      return fail(fmt::format("Target subfolder {} is a link", sub));
    }
    ZTRY_VOID(walk_model_files(source, source / sub, found, &plan.links_left_behind,
                               &plan.special_files_left_behind));
  }
  // Directory listings come in no fixed order; sorting makes the entries follow path order from
  // run to run.
  std::sort(found.begin(), found.end());
  std::sort(plan.special_files_left_behind.begin(), plan.special_files_left_behind.end());

  Planner planner{source, target, merge, plan.entries};
  for (const fs::path& rel : found) ZTRY_VOID(planner.classify(rel));
  return plan;
}

}  // namespace zorvane::relocation
