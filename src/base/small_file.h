// Whole-file reads of small system files (/proc, /sys).
#pragma once

#include <string>

namespace zorvane::base {

// The file's bytes; empty when it cannot be opened or read.
std::string read_small_file(const char* path);

}  // namespace zorvane::base
