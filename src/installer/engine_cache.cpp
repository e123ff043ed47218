#include "installer/engine_cache.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path_text.h"

namespace zorvane::installer {
namespace {

// The path with links resolved as far as it exists, for comparing folders
// that may be named through links.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : out;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Removes everything below `folder` without following links; answers the
// bytes of the regular files whose removal succeeded.
std::uint64_t remove_contents(const fs::path& folder) {
  std::uint64_t freed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      freed += remove_contents(path);
      ::rmdir(path.c_str());
    } else if (::unlink(path.c_str()) == 0 && S_ISREG(st.st_mode)) {
      freed += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return freed;
}

}  // namespace

Result<std::uint64_t> clear_engine_cache(const std::vector<fs::path>& cache_dirs,
                                         const std::vector<ProtectedFolder>& protected_folders) {
  for (const auto& dir : cache_dirs) {
    const fs::path cache = resolved(dir);
    auto refuse = [&](const std::string& what, const fs::path& path) {
      return fail(
          fmt::format("The engine cache was not cleared: its folder {} is or holds {} "
                      "({}). Point PELLUM_CACHE at a folder used only for the engine's "
                      "cache.",
                      base::path_text(dir), what, base::path_text(path)));
    };
    if (cache == cache.root_path()) return refuse("the root folder", cache.root_path());
    for (const auto& guarded : protected_folders) {
      if (guarded.path.empty()) continue;
      if (is_within(resolved(guarded.path), cache)) return refuse(guarded.what, guarded.path);
    }
  }
  std::uint64_t freed = 0;
  for (const auto& dir : cache_dirs) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    freed += remove_contents(dir);
  }
  return freed;
}

}  // namespace zorvane::installer
