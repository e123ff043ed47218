// Which local files a client of the back end may load. The back end names
// the files each record admits when it announces or answers it; whoever
// serves local files to that client (the window's local-file server, the
// agent server) adds them to its scope. The back end knows no scope, and
// the servers know no record.
#pragma once

#include <filesystem>
#include <span>

namespace zorvane::handles {

class FileAdmission {
 public:
  virtual ~FileAdmission() = default;
  // Admits `files` from now on; called before the record that names them
  // leaves, from any thread. Thread-safe; must not block.
  virtual void allow_files(std::span<const std::filesystem::path> files) = 0;
};

}  // namespace zorvane::handles
