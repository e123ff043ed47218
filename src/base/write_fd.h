// Writing a whole buffer to an open file descriptor.
#pragma once

#include <span>

#include "base/try.h"

namespace zorvane::base {

// Writes every byte (retrying short and interrupted writes); the system's
// text for the first failure. The descriptor stays open.
Status write_all(int fd, std::span<const char> bytes);

}  // namespace zorvane::base
