#include "installer/safe_extract.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "installer/errno_text.h"
#include "platform/process.h"
#include "zip/zip_archive.h"

namespace zorvane::installer {
namespace {

using platform::UniqueFd;

// Small enough that the decoded block is still in the cache when its CRC
// is taken and it is written.
constexpr std::size_t kCopyBufferBytes = 128 << 10;
// Entries decode on up to this many threads, each with its own buffer and
// decoder state (a few hundred KiB).
constexpr unsigned kMaxUnpackThreads = 4;

std::string describe_size(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = 1ull << 30, kMiB = 1ull << 20;
  if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / kGiB);
  if (bytes >= kMiB) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
  return fmt::format("{} bytes", bytes);
}

// The open folders from the target down to the last file's folder, so that
// entries of one folder (the usual order) need no walk from the top.
class FolderChain {
 public:
  explicit FolderChain(UniqueFd root) : root_(std::move(root)) {}

  // The folder that `path` (components joined by "/", as safe_path gives
  // them) names below the target, made when missing.
  Result<int> open(std::string_view path) {
    std::size_t depth = 0, start = 0;
    bool same = true;
    while (start < path.size()) {
      const std::size_t slash = std::min(path.find('/', start), path.size());
      const std::string_view name = path.substr(start, slash - start);
      start = slash + 1;
      if (same && depth < chain_.size() && chain_[depth].first == name) {
        ++depth;
        continue;
      }
      if (same) chain_.resize(depth);
      same = false;
      const int parent = depth == 0 ? root_.get() : chain_[depth - 1].second.get();
      const std::string component(name);
      if (::mkdirat(parent, component.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(errno_text());
      }
      UniqueFd fd(
          ::openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) return fail(errno_text(errno == ELOOP ? ENOTDIR : errno));
      chain_.emplace_back(component, std::move(fd));
      ++depth;
    }
    if (same) chain_.resize(depth);
    return depth == 0 ? root_.get() : chain_[depth - 1].second.get();
  }

 private:
  UniqueFd root_;
  std::vector<std::pair<std::string, UniqueFd>> chain_;
};

// A new file; a regular file of the same name (an entry that occurs twice)
// is replaced, anything else stays and fails the call.
Result<UniqueFd> create_file(int folder, const std::string& name, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return fd;
    if (errno != EEXIST || attempt > 0) return fail(errno_text());
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text());
    if (!S_ISREG(st.st_mode)) return fail(errno_text(EEXIST));
    if (::unlinkat(folder, name.c_str(), 0) != 0) return fail(errno_text());
  }
  return fail(errno_text(EEXIST));
}

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text());
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string bomb_text(std::string_view why) {
  return fmt::format(
      "The archive would unpack to {}, so it was not unpacked (it may be damaged or "
      "a ZIP bomb)",
      why);
}

// The total the entries declare, checked against the fixed
// limit, the archive's size and the space free in the target.
Status check_unpacked_total(std::uint64_t total, const fs::path& archive_path,
                            const fs::path& target, const ExtractOptions& options) {
  if (total > options.max_unpacked_bytes) {
    return fail(bomb_text(fmt::format("more than {}", describe_size(options.max_unpacked_bytes))));
  }
  std::error_code ec;
  const std::uint64_t packed = fs::file_size(archive_path, ec);
  if (ec) return fail(ec.message());
  const std::uint64_t allowed =
      std::max(options.min_allowance,
               packed > UINT64_MAX / options.max_ratio ? UINT64_MAX : packed * options.max_ratio);
  if (total > allowed) {
    return fail(
        bomb_text(fmt::format("{}, more than {} times its own size of {}", describe_size(total),
                              options.max_ratio, describe_size(packed))));
  }
  struct statvfs fs_info {};
  if (::statvfs(target.c_str(), &fs_info) != 0) return fail(errno_text());
  const std::uint64_t free_bytes =
      static_cast<std::uint64_t>(fs_info.f_bavail) * static_cast<std::uint64_t>(fs_info.f_frsize);
  if (total > free_bytes) {
    return fail(
        fmt::format("The archive unpacks to {}, but only {} are free in {}, so it was not unpacked",
                    describe_size(total), describe_size(free_bytes), target.string()));
  }
  return {};
}

// The entry list of an archive can be long (a Python environment holds
// 100,000 small files): each planned entry is 16 bytes, its path a slice of
// one shared text.
struct PlannedEntry {
  const zip::Entry* entry;
  std::uint32_t path_at;  // in Plan::paths
  std::uint32_t path_size;
};

struct Plan {
  std::vector<PlannedEntry> entries;
  std::string paths;  // every entry's path inside the target, one after the other
  std::string_view path(const PlannedEntry& e) const {
    return std::string_view(paths).substr(e.path_at, e.path_size);
  }
};

// What a worker records of an unpacked entry.
enum UnpackedFlags : std::uint8_t { kUnpacked = 1, kModeKnown = 2, kExecutable = 4 };

// The cores this process may run on (taskset, cgroups' cpusets), at least 1.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The entries that write one file: the first in directory order (the
// others follow through UnpackRun's next-of-same links), and their size.
struct UnpackJob {
  std::uint32_t first = 0;
  std::uint64_t bytes = 0;
};

constexpr std::uint32_t kNoEntry = UINT32_MAX;

// The shared state of the workers: the next job, and the failure of the
// earliest entry in directory order. Once an entry fails, jobs that begin
// later in the directory are skipped, but earlier ones still run, so the
// error reported is the one a serial unpack would have met first.
class UnpackRun {
 public:
  // `next_of_same[i]`: the next entry after i that writes the same file.
  UnpackRun(const zip::ZipArchive& archive, const Plan& plan, const std::vector<UnpackJob>& jobs,
            const std::vector<std::uint32_t>& next_of_same)
      : archive_(archive),
        plan_(plan),
        jobs_(jobs),
        next_of_same_(next_of_same),
        unpacked_(plan.entries.size()) {}

  // Runs jobs until none is left. Any number of threads may call it, each
  // with its own descriptor of the target folder.
  void work(UniqueFd root) {
    FolderChain folders(std::move(root));
    std::vector<std::uint8_t> buffer(kCopyBufferBytes);
    while (true) {
      const std::size_t j = next_job_.fetch_add(1);
      if (j >= jobs_.size()) return;
      for (std::uint32_t index = jobs_[j].first; index != kNoEntry; index = next_of_same_[index]) {
        if (index > first_failed_.load()) break;
        auto flags = unpack_entry(plan_.entries[index], folders, buffer);
        if (!flags) {
          record_failure(index, std::move(flags.error()));
          break;
        }
        unpacked_[index] = *flags;
      }
    }
  }

  // After every worker has returned: the files in directory order, or the
  // first failure.
  Result<std::vector<ExtractedFile>> result() {
    if (failure_) return fail(std::move(failure_->second));
    std::vector<ExtractedFile> files;
    for (std::size_t i = 0; i < unpacked_.size(); ++i) {
      if ((unpacked_[i] & kUnpacked) == 0) continue;
      files.push_back({fs::path(plan_.path(plan_.entries[i])), (unpacked_[i] & kModeKnown) != 0,
                       (unpacked_[i] & kExecutable) != 0});
    }
    return files;
  }

 private:
  Result<std::uint8_t> unpack_entry(const PlannedEntry& planned, FolderChain& folders,
                                    std::vector<std::uint8_t>& buffer) {
    const zip::Entry& entry = *planned.entry;
    const std::string_view path = plan_.path(planned);
    const std::size_t slash = path.rfind('/');
    const int folder = ZTRY(
        folders.open(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash)));
    const auto mode = entry.unix_mode();
    const bool executable = mode && (*mode & 0111) != 0;
    auto reader = ZTRY(archive_.open_entry(entry));
    const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    UniqueFd out = ZTRY(create_file(folder, name, executable ? 0755 : 0644));
    while (true) {
      const std::size_t n = ZTRY(reader.read(buffer));
      if (n == 0) break;
      ZTRY_VOID(write_all(out.get(), buffer.data(), n));
    }
    if (::close(out.release()) != 0) return fail(errno_text());
    return static_cast<std::uint8_t>(kUnpacked | (mode ? kModeKnown : 0) |
                                     (executable ? kExecutable : 0));
  }

  void record_failure(std::size_t index, std::string text) {
    std::lock_guard lock(mutex_);
    if (failure_ && failure_->first < index) return;
    failure_.emplace(index, std::move(text));
    first_failed_.store(index);
  }

  const zip::ZipArchive& archive_;
  const Plan& plan_;
  const std::vector<UnpackJob>& jobs_;
  const std::vector<std::uint32_t>& next_of_same_;
  std::vector<std::uint8_t> unpacked_;  // UnpackedFlags; slot i: written by one worker
  std::atomic<std::size_t> next_job_{0};
  std::atomic<std::size_t> first_failed_{SIZE_MAX};
  std::mutex mutex_;
  std::optional<std::pair<std::size_t, std::string>> failure_;  // guarded by mutex_
};

}  // namespace

namespace {

// Appends the path that `name` stands for inside the target (its
// components joined by "/") to `out`; false, with `out` as it was, when the
// entry must be skipped.
bool append_safe_path(std::string_view name, std::string& out) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with('/') || name.starts_with('\\')) return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  const std::size_t begin = out.size();
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    start = slash + 1;
    if (part == "..") {
      out.resize(begin);
      return false;
    }
    if (part.empty() || part == ".") continue;
    if (out.size() > begin) out += '/';
    out += part;
  }
  if (out.size() == begin) return false;
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> safe_entry_path(std::string_view name) {
  std::string path;
  if (!append_safe_path(name, path)) return std::nullopt;
  std::vector<std::string> components;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    components.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

Result<std::vector<ExtractedFile>> extract_zip(const fs::path& archive_path, const fs::path& target,
                                               const ExtractOptions& options) {
  const zip::ZipArchive archive = ZTRY(zip::ZipArchive::open(archive_path));
  auto directory = archive.read_directory();
  if (!directory) return fail(fmt::format("Invalid zip archive: {}", directory.error()));

  // Everything that would stop the unpacking halfway is found before the
  // first byte is written.
  Plan plan;
  std::uint64_t total = 0;
  for (const zip::Entry& entry : *directory) {
    const std::size_t at = plan.paths.size();
    if (entry.is_symlink() || !append_safe_path(entry.name, plan.paths)) continue;
    if (!entry.is_directory()) {
      ZTRY_VOID(zip::check_unpackable(entry));
      total += std::min(entry.uncompressed_size, options.max_unpacked_bytes + 1);
      if (total > options.max_unpacked_bytes) break;
    }
    plan.entries.push_back({&entry, static_cast<std::uint32_t>(at),
                            static_cast<std::uint32_t>(plan.paths.size() - at)});
  }
  plan.paths.shrink_to_fit();
  plan.entries.shrink_to_fit();
  ZTRY_VOID(check_unpacked_total(total, archive_path, target, options));

  UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail(errno_text());

  // Folders first, in directory order; then the files, the largest first,
  // spread over the workers. Entries that name one file twice stay one job,
  // in their order, so the last one wins as in a serial unpack.
  std::vector<UnpackJob> jobs;
  std::vector<std::uint32_t> next_of_same(plan.entries.size(), kNoEntry);
  {
    FolderChain folders(UniqueFd(::dup(root.get())));
    std::vector<std::uint32_t> files;  // by path, then directory order
    for (std::uint32_t i = 0; i < plan.entries.size(); ++i) {
      const PlannedEntry& planned = plan.entries[i];
      if (planned.entry->is_directory()) {
        ZTRY(folders.open(plan.path(planned)));
        continue;
      }
      files.push_back(i);
    }
    std::stable_sort(files.begin(), files.end(), [&](std::uint32_t a, std::uint32_t b) {
      return plan.path(plan.entries[a]) < plan.path(plan.entries[b]);
    });
    for (std::size_t k = 0; k < files.size();) {
      UnpackJob job{files[k], 0};
      std::size_t end = k;
      for (; end < files.size() &&
             plan.path(plan.entries[files[end]]) == plan.path(plan.entries[files[k]]);
           ++end) {
        if (end > k) next_of_same[files[end - 1]] = files[end];
        job.bytes += plan.entries[files[end]].entry->uncompressed_size;
      }
      jobs.push_back(job);
      k = end;
    }
  }
  // The largest first; of equal size, in directory order of their first
  // entry (each job's first entry is its own).
  std::sort(jobs.begin(), jobs.end(), [](const UnpackJob& a, const UnpackJob& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.first < b.first;
  });

  UnpackRun run(archive, plan, jobs, next_of_same);
  unsigned threads =
      options.threads != 0 ? options.threads : std::min(kMaxUnpackThreads, usable_cores());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) {
    UniqueFd fd(::dup(root.get()));
    if (!fd.valid()) break;
    try {
      workers.emplace_back([&run, fd = fd.release()] { run.work(UniqueFd(fd)); });
    } catch (const std::system_error&) {
      break;  // fewer threads then; this one does the rest
    }
  }
  run.work(std::move(root));
  for (auto& worker : workers) worker.join();
  return run.result();
}

Status make_program_executable(const fs::path& target, const fs::path& binary,
                               const std::vector<ExtractedFile>& files) {
  const fs::path program = binary.lexically_relative(target);
  auto add_execute = [&](const fs::path& relative) -> Status {
    const fs::path path = target / relative;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(errno_text());
    if (!S_ISREG(st.st_mode)) return {};
    // Execute wherever read is allowed, as chmod +x under the umask would.
    const mode_t mode = (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2);
    if (::chmod(path.c_str(), mode) != 0) return fail(errno_text());
    return {};
  };
  ZTRY_VOID(add_execute(program));
  for (const auto& file : files) {
    if (file.relative.parent_path() != program.parent_path() || file.relative == program) continue;
    if (file.executable || !file.mode_known) ZTRY_VOID(add_execute(file.relative));
  }
  return {};
}

}  // namespace zorvane::installer
