/*
 * Decides through file locks which process may act as the primary and which may use a data folder.
 * SingleInstance::acquire takes a lock without waiting: the winner binds and listens on the
 * socket, a loser connects to it and passes its message on. The primary then drains such
 * connections with accept_pending. DataFolderLock works separately, with its own lock file that
 * also carries the holder's process id and host for the error text. Both objects own their
 * descriptors, so their lifetime is the lifetime of the lock.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/known_folders.h"

namespace zorvane::platform {
namespace fs = std::filesystem;
namespace {

Result<sockaddr_un> address_of(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating null must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
  // and one of 108 is refused.
  if (p.native().size() >= sizeof(addr.sun_path))
    return fail(fmt::format("Instance socket path too long: {}", p.string()));
  std::memcpy(addr.sun_path, p.c_str(), p.native().size() + 1);
  return addr;
}

std::string error_text() { return std::strerror(errno); }

// Tries 100 times with 50 ms pauses, so about five seconds pass before it gives up. Each attempt
// uses a new socket.
Status send_to_primary(const sockaddr_un& addr, const std::string& message) {
  // The primary may hold the lock but not listen yet: retry for a while.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("Could not create instance socket: {}", error_text()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      std::size_t sent = 0;
      while (sent < message.size()) {
        // MSG_NOSIGNAL turns a peer that has already closed into an error return; otherwise
        // SIGPIPE could end this process.
        auto n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(fd);
      return {};
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("The running instance does not answer");
}

}  // namespace

Result<SingleInstance> SingleInstance::acquire(const fs::path& socket_path,
                                               const std::string& message) {
  auto addr = ZTRY(address_of(socket_path));
  std::error_code ec;
  // The error code is not read here: if the folder is still missing, the open below fails and
  // reports it.
  fs::create_directories(socket_path.parent_path(), ec);
  auto lock_path = socket_path;
  lock_path += ".lock";
  SingleInstance self;
  self.lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (self.lock_fd_ < 0)
    return fail(fmt::format("Could not open {}: {}", lock_path.string(), error_text()));
  // The lock, not the socket file, decides the role. EWOULDBLOCK means another open file holds it;
  // other errors are real failures.
  if (::flock(self.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return fail(fmt::format("Could not lock {}: {}", lock_path.string(), error_text()));
    ZTRY_VOID(send_to_primary(addr, message));
    return self;
  }
  // Only the lock holder gets this far, so the unlink below cannot take the socket from a running
  // primary. Without it, a leftover socket file would make bind fail.
  self.role_ = Role::primary;
  self.socket_path_ = socket_path;
  ::unlink(socket_path.c_str());  // left by a run that did not end cleanly
  // Non-blocking, so that accept_pending's loop ends once the queue is empty.
  self.listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (self.listen_fd_ < 0 ||
      ::bind(self.listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(self.listen_fd_, 8) != 0)
    return fail(fmt::format("Could not listen on {}: {}", socket_path.string(), error_text()));
  ::chmod(socket_path.c_str(), 0600);
  return self;
}

SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : role_(o.role_),
      lock_fd_(o.lock_fd_),
      listen_fd_(o.listen_fd_),
      socket_path_(std::move(o.socket_path_)) {
  // The source must give up its descriptors, or its destructor would close them and unlink the
  // socket under the new owner.
  o.lock_fd_ = -1;
  o.listen_fd_ = -1;
  o.socket_path_.clear();
}

SingleInstance::~SingleInstance() {
  // The socket goes before the lock. In the other order a new primary could bind its own socket in
  // between, and this unlink would remove it.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::vector<std::string> SingleInstance::accept_pending() {
  std::vector<std::string> messages;
  if (listen_fd_ < 0) return messages;
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    std::string text;
    char buffer[4096];
    // The peer writes its request and closes at once; never wait long on it.
    while (text.size() < 64 * 1024) {
      // The limit is one second for each wait, not for the whole message. The size is tested
      // before the read, so text may end up to 4095 bytes past 64 KiB.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      auto n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    messages.push_back(std::move(text));
  }
  return messages;
}

Result<DataFolderLock> DataFolderLock::acquire(const fs::path& data_folder) {
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  const fs::path file = data_folder / "instance.lock";
  DataFolderLock self;
  self.fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (self.fd_ < 0) return fail(fmt::format("Could not open {}: {}", file.string(), error_text()));
  // Zeroed start and length cover the whole file, however long it grows; open-file-description
  // locks also require l_pid to be 0.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(self.fd_, F_OFD_SETLK, &whole) != 0) {
    if (errno != EAGAIN && errno != EACCES)
      return fail(fmt::format("Could not lock {}: {}", file.string(), error_text()));
    char holder[256] = {};
    const ssize_t n = ::pread(self.fd_, holder, sizeof holder - 1, 0);
    std::string who(holder, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
    // "4242 desk" becomes " (process 4242 on desk)"; an empty or spaceless note leaves the holder
    // out of the message.
    const auto space = who.find(' ');
    const std::string by =
        space == std::string::npos
            ? std::string()
            : fmt::format(" (process {} on {})", who.substr(0, space), who.substr(space + 1));
    return fail(fmt::format(
        "Zorvane AI Studio is already running with the data folder {}{}. Close it there first.",
        data_folder.string(), by));
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "this machine");
  const std::string who = fmt::format("{} {}\n", ::getpid(), host);
  // Emptied first, so a shorter note leaves no tail of the previous one. The lock holds even if
  // writing the note fails.
  if (::ftruncate(self.fd_, 0) == 0) (void)::pwrite(self.fd_, who.data(), who.size(), 0);
  return self;
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path instance_socket_path() {
  // An empty variable counts as unset.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return fs::path(runtime) / "zorvane-ai-studio.sock";
  return data_folder() / "zorvane-ai-studio.sock";
}

}  // namespace zorvane::platform
