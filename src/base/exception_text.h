// What a caught exception says, for the places that turn one into a
// failure text (a task, a command body, a job that must still end).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace zorvane::base {

// what() of a std::exception; `otherwise` for anything else thrown.
std::string exception_text(std::exception_ptr error, std::string_view otherwise);

// The same for the exception being handled; call inside a catch block.
inline std::string current_exception_text(std::string_view otherwise) {
  return exception_text(std::current_exception(), otherwise);
}

}  // namespace zorvane::base
