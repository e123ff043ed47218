// A leftover models folder: the default models folder, once the models
// folder has been moved elsewhere. The scan describes it, the merge pours it
// into the current folder (the move task in mode "merge"), the deletion
// removes its model files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/try.h"
#include "relocation/move_task.h"
#include "relocation/plan_summaries.h"

namespace zorvane::relocation {

struct StrandedFolders {
  std::optional<std::filesystem::path> leftover;
  std::filesystem::path current;
};

// The default folder is leftover when it exists (links followed) and is
// neither the current folder nor inside it nor around it, by text or by
// identity. "Settings lock poisoned".
Result<StrandedFolders> find_stranded_models_dir(const MoveServices& services);

// The entry of a merge-mode plan from the leftover folder into the current
// one, or none when nothing in it is worth listing. Blocking.
Result<std::optional<StrandedFolderEntry>> describe_stranded_folder(
    const std::filesystem::path& leftover, const std::filesystem::path& current);

// Deletes the model files under the five subfolders of `folder`: every
// ".part", every resume record, every file above 999999 bytes; keeps
// ".moving" and ".zvbak" files, smaller files and every folder; never goes
// through a link. "{} is a link, so nothing was deleted there.", "Freed {}
// but: {}".
Result<std::uint64_t> delete_stranded_folder(const std::filesystem::path& folder);

// The three commands.
Result<std::optional<StrandedFolderEntry>> scan_stranded_models(const MoveServices& services);
Status merge_stranded_models(const MoveServices& services);
Result<std::uint64_t> delete_stranded_models(const MoveServices& services);

}  // namespace zorvane::relocation
