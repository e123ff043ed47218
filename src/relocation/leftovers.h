// Files an interrupted move can leave inside the model subfolders: copies
// in progress (".moving") and replaced files kept aside (".zvbak").
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace zorvane::relocation {

inline constexpr std::string_view kMovingSuffix = ".moving";
inline constexpr std::string_view kBackupSuffix = ".zvbak";

// Every regular file under the five model subfolders of `models_dir` whose
// name ends in `suffix`. Links are not entered; unreadable folders are
// passed over. Blocking.
std::vector<std::filesystem::path> find_leftover_files(const std::filesystem::path& models_dir,
                                                       std::string_view suffix);

}  // namespace zorvane::relocation
