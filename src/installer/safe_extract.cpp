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
#include <map>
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

  // The folder the components name below the target, made when missing.
  Result<int> open(const std::vector<std::string>& components, std::size_t count) {
    std::size_t same = 0;
    while (same < chain_.size() && same < count && chain_[same].first == components[same]) ++same;
    chain_.resize(same);
    for (std::size_t i = same; i < count; ++i) {
      const int parent = i == 0 ? root_.get() : chain_[i - 1].second.get();
      const char* name = components[i].c_str();
      if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return fail(errno_text());
      UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) return fail(errno_text(errno == ELOOP ? ENOTDIR : errno));
      chain_.emplace_back(components[i], std::move(fd));
    }
    return count == 0 ? root_.get() : chain_[count - 1].second.get();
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

struct PlannedEntry {
  const zip::Entry* entry;
  std::vector<std::string> components;
};

// The cores this process may run on (taskset, cgroups' cpusets), at least 1.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The entries that write one file, in directory order, and their size.
struct UnpackJob {
  std::vector<std::size_t> entries;
  std::uint64_t bytes = 0;
};

// The shared state of the workers: the next job, and the failure of the
// earliest entry in directory order. Once an entry fails, jobs that begin
// later in the directory are skipped, but earlier ones still run, so the
// error reported is the one a serial unpack would have met first.
class UnpackRun {
 public:
  UnpackRun(const zip::ZipArchive& archive, const std::vector<PlannedEntry>& plan,
            const std::vector<UnpackJob>& jobs)
      : archive_(archive), plan_(plan), jobs_(jobs), unpacked_(plan.size()) {}

  // Runs jobs until none is left. Any number of threads may call it, each
  // with its own descriptor of the target folder.
  void work(UniqueFd root) {
    FolderChain folders(std::move(root));
    std::vector<std::uint8_t> buffer(kCopyBufferBytes);
    while (true) {
      const std::size_t j = next_job_.fetch_add(1);
      if (j >= jobs_.size()) return;
      for (const std::size_t index : jobs_[j].entries) {
        if (index > first_failed_.load()) break;
        auto file = unpack_entry(plan_[index], folders, buffer);
        if (!file) {
          record_failure(index, std::move(file.error()));
          break;
        }
        unpacked_[index] = std::move(*file);
      }
    }
  }

  // After every worker has returned: the files in directory order, or the
  // first failure.
  Result<std::vector<ExtractedFile>> result() {
    if (failure_) return fail(std::move(failure_->second));
    std::vector<ExtractedFile> files;
    for (auto& file : unpacked_) {
      if (file) files.push_back(std::move(*file));
    }
    return files;
  }

 private:
  Result<ExtractedFile> unpack_entry(const PlannedEntry& planned, FolderChain& folders,
                                     std::vector<std::uint8_t>& buffer) {
    const auto& [entry, components] = planned;
    const int folder = ZTRY(folders.open(components, components.size() - 1));
    const auto mode = entry->unix_mode();
    const bool executable = mode && (*mode & 0111) != 0;
    auto reader = ZTRY(archive_.open_entry(*entry));
    UniqueFd out = ZTRY(create_file(folder, components.back(), executable ? 0755 : 0644));
    while (true) {
      const std::size_t n = ZTRY(reader.read(buffer));
      if (n == 0) break;
      ZTRY_VOID(write_all(out.get(), buffer.data(), n));
    }
    if (::close(out.release()) != 0) return fail(errno_text());
    fs::path relative;
    for (const auto& part : components) relative /= part;
    return ExtractedFile{std::move(relative), mode.has_value(), executable};
  }

  void record_failure(std::size_t index, std::string text) {
    std::lock_guard lock(mutex_);
    if (failure_ && failure_->first < index) return;
    failure_.emplace(index, std::move(text));
    first_failed_.store(index);
  }

  const zip::ZipArchive& archive_;
  const std::vector<PlannedEntry>& plan_;
  const std::vector<UnpackJob>& jobs_;
  std::vector<std::optional<ExtractedFile>> unpacked_;  // slot i: written by one worker
  std::atomic<std::size_t> next_job_{0};
  std::atomic<std::size_t> first_failed_{SIZE_MAX};
  std::mutex mutex_;
  std::optional<std::pair<std::size_t, std::string>> failure_;  // guarded by mutex_
};

}  // namespace

std::optional<std::vector<std::string>> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.starts_with('/')) return std::nullopt;
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view part = std::string_view(text).substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = slash + 1;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

Result<std::vector<ExtractedFile>> extract_zip(const fs::path& archive_path, const fs::path& target,
                                               const ExtractOptions& options) {
  const zip::ZipArchive archive = ZTRY(zip::ZipArchive::open(archive_path));
  auto directory = archive.read_directory();
  if (!directory) return fail(fmt::format("Invalid zip archive: {}", directory.error()));

  // Everything that would stop the unpacking halfway is found before the
  // first byte is written.
  std::vector<PlannedEntry> plan;
  std::uint64_t total = 0;
  for (const zip::Entry& entry : *directory) {
    auto components = safe_entry_path(entry.name);
    if (!components || entry.is_symlink()) continue;
    if (!entry.is_directory()) {
      ZTRY_VOID(zip::check_unpackable(entry));
      total += std::min(entry.uncompressed_size, options.max_unpacked_bytes + 1);
      if (total > options.max_unpacked_bytes) break;
    }
    plan.push_back({&entry, std::move(*components)});
  }
  ZTRY_VOID(check_unpacked_total(total, archive_path, target, options));

  UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail(errno_text());

  // Folders first, in directory order; then the files, the largest first,
  // spread over the workers. Entries that name one file twice stay one job,
  // in their order, so the last one wins as in a serial unpack.
  std::vector<UnpackJob> jobs;
  {
    FolderChain folders(UniqueFd(::dup(root.get())));
    std::map<std::vector<std::string>, std::size_t> job_of;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const PlannedEntry& planned = plan[i];
      if (planned.entry->is_directory()) {
        ZTRY(folders.open(planned.components, planned.components.size()));
        continue;
      }
      auto [it, added] = job_of.try_emplace(planned.components, jobs.size());
      if (added) jobs.push_back({});
      jobs[it->second].entries.push_back(i);
      jobs[it->second].bytes += planned.entry->uncompressed_size;
    }
  }
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const UnpackJob& a, const UnpackJob& b) { return a.bytes > b.bytes; });

  UnpackRun run(archive, plan, jobs);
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
