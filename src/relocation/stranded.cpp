/*
 * Compares the default models folder with the configured one and, when they are separate places,
 * offers the default one for listing, merging or deletion. Each command looks the folders up
 * afresh instead of relying on an earlier scan. The scan and the deletion both build a merge plan,
 * one to describe the folder and the other only to see that planning succeeds, while the merge is
 * handed to run_models_move.
 */
#include "relocation/stranded.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text.h"
#include "catalog/model_subfolders.h"
#include "config/app_settings.h"
#include "relocation/path_tests.h"
#include "relocation/plan.h"
#include "relocation/transfer.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {

using base::path_text;
using config::default_settings;
using handles::begin_models_relocation;
using handles::RelocationGuard;

namespace {

// The comparison is strict: a file of 999999 bytes stays, one of 1000000 goes.
constexpr std::uint64_t kModelFileThreshold = 999'999;

// Recurses depth first, adding to the caller's `freed` and `problems`, so one failure does not
// stop the rest from being deleted.
void delete_leftover_model_files(const fs::path& folder, std::uint64_t& freed,
                                 std::vector<std::string>& problems) {
  // A directory iterator would follow a link given as its starting folder and list files that live
  // elsewhere. Entries further down are screened by the lstat in the loop.
  if (is_link(folder)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A subfolder that does not exist is simply nothing to delete.
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      problems.push_back(fmt::format("Cannot read {}: {}", path_text(folder), ec.message()));
    }
    return;
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops; the check
  // of ec after it is what reports the error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      delete_leftover_model_files(path, freed, problems);
      continue;
    }
    const std::string name = path.filename().native();
    // This must come before the size test, or a 5000000-byte ".zvbak" would be deleted as a model
    // file.
    if (name.ends_with(".moving") || name.ends_with(".zvbak")) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool model_file =
        name.ends_with(".part") || is_part_side_file(name) || size > kModelFileThreshold;
    if (!model_file) continue;
    if (::unlink(path.c_str()) == 0) {
      freed += size;
    } else {
      problems.push_back(fmt::format("Cannot delete {}: {}", path_text(path), errno_text(errno)));
    }
  }
  if (ec) problems.push_back(fmt::format("Cannot read {}: {}", path_text(folder), ec.message()));
}

// Runs the step at once on the calling thread; all it adds is turning an exception into a failed
// result. The step's return type must therefore be constructible from fail().
template <class F>
auto background(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(fmt::format("The background task stopped unexpectedly: {}", e.what()));
  }
}

}  // namespace

Result<StrandedFolders> find_stranded_models_dir(const MoveServices& services) {
  StrandedFolders found;
  found.current = ZTRY(read_models_dir_setting(services));
  const fs::path default_dir = default_settings().models_dir;
  std::error_code ec;
  // Nested folders are ruled out as well as equal ones, because deleting from the default folder
  // could otherwise reach the models in use. A failed is_directory look counts as no leftover.
  if (!folders_same_place(default_dir, found.current) && fs::is_directory(default_dir, ec)) {
    found.leftover = default_dir;
  }
  return found;
}

Result<std::optional<StrandedFolderEntry>> describe_stranded_folder(const fs::path& leftover,
                                                                    const fs::path& current) {
  const TransferPlan plan = ZTRY(plan_models_relocation(leftover, current, true));
  if (!stranded_folder_worth_listing(plan)) return std::optional<StrandedFolderEntry>{};
  return std::optional<StrandedFolderEntry>(stranded_folder_entry(plan));
}

Result<std::uint64_t> delete_stranded_folder(const fs::path& folder) {
  if (is_link(folder)) {
    return fail(fmt::format("{} is a link, so nothing was deleted there.", path_text(folder)));
  }
  std::uint64_t freed = 0;
  std::vector<std::string> problems;
  for (std::string_view sub : catalog::kModelSubfolders) {
    delete_leftover_model_files(folder / sub, freed, problems);
  }
  // One problem makes the whole result a failure, although other files are already gone, so the
  // message carries the amount: 2147483648 bytes freed reads "Freed 2.0 GB but: ...".
  if (!problems.empty()) {
    return fail(fmt::format("Freed {} but: {}", format_gb(freed), fmt::join(problems, "; ")));
  }
  return freed;
}

Result<std::optional<StrandedFolderEntry>> scan_stranded_models(const MoveServices& services) {
  const StrandedFolders folders = ZTRY(find_stranded_models_dir(services));
  if (!folders.leftover) return std::optional<StrandedFolderEntry>{};
  return background([&] { return describe_stranded_folder(*folders.leftover, folders.current); });
}

Status merge_stranded_models(const MoveServices& services) {
  const StrandedFolders folders = ZTRY(find_stranded_models_dir(services));
  if (!folders.leftover) return fail("There is no leftover models folder to merge.");
  return run_models_move(services, *folders.leftover, folders.current, true);
}

Result<std::uint64_t> delete_stranded_models(const MoveServices& services) {
  const StrandedFolders folders = ZTRY(find_stranded_models_dir(services));
  if (!folders.leftover) return fail("There is no leftover models folder to delete.");
  // Held until the function returns, so it covers the deletion too. The folders were looked up
  // before it was taken, hence the recheck that follows.
  const RelocationGuard guard = ZTRY(begin_models_relocation(services.gate));
  ZTRY_VOID(models_move_guard(services));
  ZTRY_VOID(recheck_models_dir(services, default_settings().models_dir, true, folders.current,
                               *folders.leftover));
  return background([&]() -> Result<std::uint64_t> {
    // The plan is the safety check: it refuses folders that overlap or
    // reach each other through a link.
    (void)ZTRY(plan_models_relocation(*folders.leftover, folders.current, true));
    return delete_stranded_folder(*folders.leftover);
  });
}

}  // namespace zorvane::relocation
