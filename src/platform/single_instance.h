// One running instance per user: the first start holds a lock file and
// listens on a Unix socket beside it; a later start sends its request there
// and ends. Only peers of the same user are heard.
//
// The socket lives in the session's runtime folder, so it cannot see an
// instance of another session or of another machine that shares the home
// folder. What keeps two programs off one data folder is the data folder's
// own lock (DataFolderLock), taken by every program that uses the data.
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

// An advisory lock (an open-file-description lock over the whole file,
// which network file systems carry to the other machines) on
// "instance.lock" in the data folder, held until the object goes. The file
// also tells which process on which machine holds it. The descriptor is
// closed on exec, so a program that replaces itself (an update) hands the
// folder to its new image.
class DataFolderLock {
 public:
  // The lock, or, when another program holds it, the text that says so and
  // names the folder: "Zorvane AI Studio is already running with the data
  // folder {} (process {} on {}). Close it there first."
  static Result<DataFolderLock> acquire(const std::filesystem::path& data_folder);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&&) = delete;
  ~DataFolderLock();

 private:
  DataFolderLock() = default;
  int fd_ = -1;
};

// "$XDG_RUNTIME_DIR/zorvane-ai-studio.sock", else the same name in the data
// folder.
std::filesystem::path instance_socket_path();

}  // namespace zorvane::platform
