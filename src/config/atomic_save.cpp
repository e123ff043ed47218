#include "config/atomic_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/disk_full_text.h"

namespace zorvane::config {
namespace fs = std::filesystem;
namespace {

// A temporary older than this is what a save that died left behind; a
// younger one may belong to a save still running in another program.
constexpr std::time_t kStaleTemporarySeconds = 10 * 60;

std::mutex faults_mutex;
std::map<fs::path, int>& save_faults() {
  static std::map<fs::path, int> faults;
  return faults;
}

int injected_fault(const fs::path& target) {
  std::lock_guard lock(faults_mutex);
  auto& faults = save_faults();
  if (faults.empty()) return 0;
  auto it = faults.find(target);
  return it == faults.end() ? 0 : it->second;
}

// Writes everything and fsyncs; returns 0 or the errno of the failing call.
int write_all_and_sync(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Makes the rename itself durable. Best effort: the new content is already
// complete on disk, so a failure here loses nothing.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string random_suffix() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    // No randomness: the process and the clock still keep programs apart.
    return fmt::format("{:x}{:x}", ::getpid(), static_cast<unsigned long>(std::time(nullptr)));
  }
  return base::hex_lower(bytes);
}

// Creates a new temporary beside `path` that no other save shares.
int create_temporary(const fs::path& path, fs::path& temporary) {
  const fs::path folder = path.parent_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = folder / (temporary_prefix(path) + random_suffix());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Removes the temporaries of `path` that saves which died left behind
// (and the single sibling ".tmp" of earlier versions). Such leftovers come
// from earlier runs, so each file's folder is looked through once per
// program, not at every save of files saved often (chunk records, history).
void sweep_stale_temporaries(const fs::path& path) {
  {
    static std::mutex swept_mutex;
    static std::set<fs::path> swept;
    std::lock_guard lock(swept_mutex);
    if (!swept.insert(path).second) return;
  }
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string prefix = temporary_prefix(path);
  const std::string legacy = path.filename().string() + ".tmp";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != legacy && !name.starts_with(prefix)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || now - st.st_mtime < kStaleTemporarySeconds) continue;
    (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

std::string temporary_prefix(const fs::path& path) { return path.filename().string() + ".tmp-"; }

std::expected<void, SaveFailure> write_file_atomically_by_step(const fs::path& path,
                                                               std::string_view bytes) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(SaveFailure{
          SaveStep::create_folder, base::write_failure_text(ec.value(), path, bytes.size()), {}});
    }
  }

  fs::path tmp;
  bool made = false;
  auto give_up = [&](SaveStep step, int err) -> std::expected<void, SaveFailure> {
    if (made) (void)::unlink(tmp.c_str());
    return std::unexpected(
        SaveFailure{step, base::write_failure_text(err, path, bytes.size()), tmp});
  };

  int fd = create_temporary(path, tmp);
  if (fd < 0) return give_up(SaveStep::write, errno);
  made = true;
  int err = injected_fault(path);
  if (err == 0) err = write_all_and_sync(fd, bytes);
  if (err != 0) {
    ::close(fd);
    return give_up(SaveStep::write, err);
  }
  if (::close(fd) != 0 && errno != EINTR) return give_up(SaveStep::write, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up(SaveStep::rename, errno);
  sync_folder(parent);
  sweep_stale_temporaries(path);
  return {};
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  if (auto saved = write_file_atomically_by_step(path, bytes); !saved) {
    return fail(std::move(saved.error().text));
  }
  return {};
}

ScopedSaveFault::ScopedSaveFault(fs::path target, int error) : target_(std::move(target)) {
  std::lock_guard lock(faults_mutex);
  save_faults()[target_] = error;
}

ScopedSaveFault::~ScopedSaveFault() {
  std::lock_guard lock(faults_mutex);
  save_faults().erase(target_);
}

}  // namespace zorvane::config
