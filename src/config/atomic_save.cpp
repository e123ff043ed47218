#include "config/atomic_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zorvane::config {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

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
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

std::expected<void, SaveFailure> write_file_atomically_by_step(const std::filesystem::path& path,
                                                               std::string_view bytes) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(SaveFailure{SaveStep::create_folder, ec.message()});
  }

  const std::filesystem::path tmp = temporary_sibling(path);
  auto give_up = [&](SaveStep step, int err) -> std::expected<void, SaveFailure> {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected(SaveFailure{step, errno_text(err)});
  };

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return give_up(SaveStep::write, errno);
  if (int err = write_all_and_sync(fd, bytes); err != 0) {
    ::close(fd);
    return give_up(SaveStep::write, err);
  }
  if (::close(fd) != 0 && errno != EINTR) return give_up(SaveStep::write, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up(SaveStep::rename, errno);
  sync_folder(parent);
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  if (auto saved = write_file_atomically_by_step(path, bytes); !saved) {
    return fail(std::move(saved.error().text));
  }
  return {};
}

}  // namespace zorvane::config
