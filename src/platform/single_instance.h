// One running instance per user: the first start holds a lock file and
// listens on a Unix socket beside it; a later start sends its request there
// and ends. Only peers of the same user are heard.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/try.h"

namespace zorvane::platform {

class SingleInstance {
 public:
  enum class Role { primary, secondary };

  // Becomes the primary instance for `socket_path`, or, when another process
  // already is, delivers `message` to it and returns a secondary.
  static Result<SingleInstance> acquire(const std::filesystem::path& socket_path,
                                        const std::string& message);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // The listening socket (primary only), for a main-loop watch.
  int listen_fd() const { return listen_fd_; }
  // Accepts every waiting connection and returns the messages of peers of
  // this user. Does not block when nobody waits.
  std::vector<std::string> accept_pending();

 private:
  SingleInstance() = default;
  Role role_ = Role::secondary;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

// "$XDG_RUNTIME_DIR/zorvane-ai-studio.sock", else the same name in the data
// folder.
std::filesystem::path instance_socket_path();

}  // namespace zorvane::platform
