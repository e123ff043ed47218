/*
 * Walks the model subfolders recursively through collect, which appends matching paths to one
 * shared list; a read error ends only the folder it occurs in.
 */
#include "relocation/leftovers.h"

#include <system_error>

#include "catalog/model_subfolders.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {
namespace {

void collect(const fs::path& folder, std::string_view suffix, std::vector<fs::path>& out) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    // Paths already in out stay, and the caller goes on with its next entry, because each call has
    // its own ec.
    if (ec) break;
    if (fs::is_directory(status)) {
      collect(it->path(), suffix, out);
    } else if (fs::is_regular_file(status) && it->path().filename().native().ends_with(suffix)) {
      out.push_back(it->path());
    }
  }
}

}  // namespace

std::vector<fs::path> find_leftover_files(const fs::path& models_dir, std::string_view suffix) {
  std::vector<fs::path> found;
  for (std::string_view sub : catalog::kModelSubfolders) collect(models_dir / sub, suffix, found);
  return found;
}

}  // namespace zorvane::relocation
