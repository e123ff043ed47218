/*
 * Decides whether a path belongs to the scope by resolving links and comparing components. allows
 * resolves its path and hands it to holds_real, which looks among the single files first and then
 * in the folders, both the fixed ones and those the source supplies. One mutex guards all three.
 */
#include "platform/file_scope.h"

#include <algorithm>

namespace zorvane::platform {
namespace fs = std::filesystem;
namespace {

// The real path: links resolved for the part that exists, the rest kept.
fs::path real_path(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

}  // namespace

bool has_parent_step(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; });
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // trailing separator
    // Whole components are compared, so /data/output is not within /data/out.
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

void FileScope::set_folders(std::vector<fs::path> folders) {
  std::lock_guard lock(mutex_);
  folders_ = std::move(folders);
}

void FileScope::set_folder_source(FolderSource source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

void FileScope::allow_file(const fs::path& file) {
  if (file.empty() || !file.is_absolute() || has_parent_step(file)) return;
  // Resolved now: a link put in the file's place later leads nowhere new.
  auto real = real_path(file);
  std::lock_guard lock(mutex_);
  files_.insert(std::move(real));
}

FileScope::Hold FileScope::holds_real(const fs::path& real) const {
  if (!real.is_absolute() || has_parent_step(real)) return Hold::none;
  std::vector<fs::path> folders;
  FolderSource source;
  {
    std::lock_guard lock(mutex_);
    if (files_.contains(real)) return Hold::file;
    // Copied so that the folder source runs without the lock and may take locks of its own.
    folders = folders_;
    source = source_;
  }
  if (source)
    for (auto& f : source()) folders.push_back(std::move(f));
  // An empty folder has no components and would hold every path, so it is passed over.
  for (const auto& f : folders)
    if (!f.empty() && is_within(real, real_path(f))) return Hold::folder;
  return Hold::none;
}

bool FileScope::allows(const fs::path& path) const {
  // Tested first, because resolving removes the ".." steps that holds_real looks for.
  if (!path.is_absolute() || has_parent_step(path)) return false;
  return holds_real(real_path(path)) != Hold::none;
}

}  // namespace zorvane::platform
