// The system's text for an errno value ("No such file or directory"), the
// form every file error of the installer answers with.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace zorvane::installer {

inline std::string errno_text(int error = errno) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace zorvane::installer
