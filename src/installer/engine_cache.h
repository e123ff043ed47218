// Emptying the engine's disk-cache folders (clear_pellum_disk_cache).
//
// The folders come from the environment (PELLUM_CACHE) or the profile, so
// before anything is removed each is checked against the folders that must
// never be emptied: a cache folder that is, or holds, one of them is
// refused. Links inside a cache folder are removed as links, never
// followed, and the answer counts only the bytes of files that were
// actually removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/try.h"

namespace zorvane::installer {

namespace fs = std::filesystem;

// A folder that a cache folder must neither be nor hold, with the words
// that name it to the user ("the models folder").
struct ProtectedFolder {
  fs::path path;
  std::string what;
};

// Empties each existing cache folder (the folders themselves stay) and
// answers the bytes removed. Refused, before anything is removed, when a
// cache folder is "/" or is or holds a protected folder.
Result<std::uint64_t> clear_engine_cache(const std::vector<fs::path>& cache_dirs,
                                         const std::vector<ProtectedFolder>& protected_folders);

}  // namespace zorvane::installer
