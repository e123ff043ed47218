#include "agent/agent_files.h"

#include <string_view>

#include "platform/media_type.h"

namespace zorvane::agent {

bool agent_file_admissible(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !path.is_absolute()) return false;
  // The scope admits the file a link leads to, so that file is judged.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return false;
  const std::string_view type = platform::media_type_for_extension(real.string());
  return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/");
}

}  // namespace zorvane::agent
