// The second half of an engine install: unpack a downloaded, verified
// archive into a work folder beside the build folder, check that the
// build's program is there, swap the work folder in as the build folder
// ("pellum-0.5.25") and record the build as active in the registry.
//
// Names in the engines folder during an install, for build folder B:
// "B.tmp-install" receives the archive; "B.tmp-old" holds the previous
// content of B while the same version is installed again. Either may carry
// a suffix "-1", "-2"... when an older one could not be removed. A swap
// interrupted between its two renames leaves "B.tmp-old" and no B; the next
// install of that version moves it back first.
//
// REQUIRES: one call per build folder at a time (the install lock).
// Blocking: renames of a busy folder are retried for about 25 seconds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "catalog/manifest.h"
#include "installer/safe_extract.h"

namespace zorvane::installer {

// How renames are done and waited for; tests replace both.
struct RenameSteps {
  // 0 or the errno of the failed rename.
  std::function<int(const fs::path& from, const fs::path& to)> rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};
RenameSteps system_rename_steps();

// Renames, retrying while the error means "busy" (EACCES, EPERM, EBUSY):
// after 0.1, 0.2, 0.4, 0.8, 1.6 and then 2 seconds each, until more than 24
// whole seconds were slept (the 17th failed try, about 25.1 seconds in).
// Any other error is given back at once. Errors are the system's texts.
Status rename_with_retry(const fs::path& from, const fs::path& to,
                         const RenameSteps& steps = system_rename_steps());

// Removes every entry of `engines_dir` named `base` or beginning with
// `base` followed by "-" (failures ignored), then gives the first of base,
// base-1, base-2... that does not exist.
fs::path claim_work_folder(const fs::path& engines_dir, const std::string& base);

// Removes what a killed install of `engine` left in `engines_dir`: its
// archives ("<engine>-*.zip.part") and unpack work folders
// ("<engine>-*.tmp-install", also with a "-N" suffix), of any version.
// Folders ending in ".tmp-old" stay: one may hold the only copy of a build
// whose swap was cut short. REQUIRES: the engine's install lock.
void clear_install_leftovers(const fs::path& engines_dir, std::string_view engine);

// The refusal of a version that cannot name an install folder.
std::string invalid_version_text(std::string_view engine, std::string_view version);

struct ArchiveInstallOptions {
  ExtractOptions extract;
  RenameSteps rename = system_rename_steps();
};

// `engine` is "pellum" or "ffmpeg". Gives the program's path in the build
// folder. The archive file is left for the caller to delete.
Result<fs::path> install_engine_archive(std::string_view engine,
                                        const catalog::EngineArtifact& artifact,
                                        const fs::path& archive, const fs::path& engines_dir,
                                        const ArchiveInstallOptions& options = {});

}  // namespace zorvane::installer
