#include "config/folder_settings.h"

#include <fmt/format.h>

namespace zorvane::config {

Status check_folder_settings(const std::filesystem::path& models_dir,
                             const std::filesystem::path& engines_dir,
                             const std::filesystem::path& outputs_dir) {
  const std::pair<const char*, const std::filesystem::path*> folders[] = {
      {"models", &models_dir}, {"engines", &engines_dir}, {"outputs", &outputs_dir}};
  for (const auto& [name, folder] : folders) {
    if (!folder->is_absolute())
      return fail(fmt::format("The {} folder must be a full path starting with \"/\": {}", name,
                              folder->string()));
  }
  return {};
}

}  // namespace zorvane::config
