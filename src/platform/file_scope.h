// Which local files the page may load through the local-file server.
//
// Allowed are everything below the scope's folders (replaced as a whole
// when the settings change) and single files added one by one (picked in a
// dialog, dropped on the window, named by a job). Checks compare real paths
// component by component, so a symbolic link inside an allowed folder that
// points outside it is refused, as is any path with a ".." step.
// Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace zorvane::platform {

class FileScope {
 public:
  using FolderSource = std::function<std::vector<std::filesystem::path>()>;

  void set_folders(std::vector<std::filesystem::path> folders);
  // Folders asked for at every check, besides those of set_folders(), so
  // that they follow the settings as they change. Must be thread-safe.
  void set_folder_source(FolderSource source);
  void allow_file(const std::filesystem::path& file);

  // How the scope holds a file: one by one (any kind of file), through one
  // of its folders (media files only: the server's concern), or not.
  enum class Hold { none, file, folder };

  // `real` is the real path of a file the caller has opened (links
  // resolved, as the system reports it for the open file), so the answer
  // is about that very file; the folders are resolved here.
  Hold holds_real(const std::filesystem::path& real) const;

  // The same for a path not opened yet, resolved here. REQUIRES: `path` is
  // absolute.
  bool allows(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
  FolderSource source_;
  std::set<std::filesystem::path> files_;  // real paths at the time they were allowed
};

// True when `path` has a ".." component.
bool has_parent_step(const std::filesystem::path& path);

// True when `inner` equals `outer` or lies below it, component by component.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace zorvane::platform
