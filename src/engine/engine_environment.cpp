/*
 * Builds the lists of variable changes for engine runs. Both list builders pass through
 * add_path_change, which reads the process's own PATH and adds an entry only when there is a
 * folder to put in front.
 */
#include "engine/engine_environment.h"

#include <cstdlib>

#include "base/utf8.h"

namespace zorvane::engine {
namespace {

// An unset PATH and one that is not valid UTF-8 both read as absent, so the new PATH is then
// ffmpeg's folder alone.
std::optional<std::string> current_path_variable() {
  const char* value = std::getenv("PATH");
  if (!value || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void add_path_change(EnvironmentChanges& changes,
                     const std::optional<std::filesystem::path>& ffmpeg) {
  if (!ffmpeg) return;
  if (auto path = path_with_ffmpeg_first(*ffmpeg, current_path_variable())) {
    changes.emplace_back("PATH", std::move(path));
  }
}

}  // namespace

std::optional<std::string> path_with_ffmpeg_first(const std::filesystem::path& ffmpeg,
                                                  const std::optional<std::string>& current_path) {
  if (!ffmpeg.has_relative_path()) return std::nullopt;  // a root has no folder part
  const std::string folder = ffmpeg.parent_path().string();
  // A bare "ffmpeg" has no parent folder.
  if (folder.empty()) return std::nullopt;
  const std::string rest = current_path.value_or("");
  // "/opt/bin/ffmpeg" with "/usr/bin" gives "/opt/bin:/usr/bin"; with no current PATH the colon is
  // left out.
  return rest.empty() ? folder : folder + ":" + rest;
}

EnvironmentChanges render_environment(const std::optional<std::filesystem::path>& ffmpeg,
                                      const std::optional<std::string>& preview_protocol) {
  EnvironmentChanges changes = {{"PELLUM_OVERWRITE", "1"}};
  if (preview_protocol) {
    // An inherited NO_COLOR has to be removed, not just left unset here.
    changes.emplace_back("NO_COLOR", std::nullopt);
    changes.emplace_back("PELLUM_PREVIEW_PROTO", *preview_protocol);
  } else {
    changes.emplace_back("NO_COLOR", "1");
  }
  add_path_change(changes, ffmpeg);
  return changes;
}

EnvironmentChanges doctor_environment(const std::optional<std::filesystem::path>& ffmpeg) {
  EnvironmentChanges changes;
  add_path_change(changes, ffmpeg);
  return changes;
}

}  // namespace zorvane::engine
