// Shows a file or folder in the user's file manager.
#pragma once

#include <filesystem>

#include "base/try.h"

namespace zorvane::platform {

// An existing file is shown selected in its folder through the file
// manager's D-Bus service (org.freedesktop.FileManager1 ShowItems); without
// that service its folder is opened. An existing folder is opened (the same
// service's ShowFolders, else the folder's file:// address with the default
// handler). Nothing else is ever opened or run: a missing path fails with
// the system's text ("No such file or directory").
Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace zorvane::platform
