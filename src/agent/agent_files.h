// Which files named by an agent's job may reach the page's local-file
// scope. Agents name any path they like (references, frames, audio), so
// only what the page could show is admitted: an existing regular file
// (for a link, the file it leads to, by that file's own name)
// whose extension names an image, video or audio type.
#pragma once

#include <filesystem>

namespace zorvane::agent {

bool agent_file_admissible(const std::filesystem::path& path);

}  // namespace zorvane::agent
