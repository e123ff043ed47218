// Error propagation over std::expected.
//
//   auto value = ZTRY(read_thing());   // returns the error to our caller
//
// The happy path reads straight down; the error text of the callee reaches
// the caller unchanged. Works in functions whose return type is a
// std::expected with the same error type (std::string almost everywhere).
#pragma once

#include <expected>
#include <string>
#include <utility>

#define ZTRY(expr)                                                              \
  ({                                                                            \
    auto&& ztry_result_ = (expr);                                               \
    if (!ztry_result_) return std::unexpected(std::move(ztry_result_).error()); \
    std::move(ztry_result_).value();                                            \
  })

// For expected<void, E>.
#define ZTRY_VOID(expr)                                                         \
  do {                                                                          \
    auto&& ztry_result_ = (expr);                                               \
    if (!ztry_result_) return std::unexpected(std::move(ztry_result_).error()); \
  } while (0)

namespace zorvane {

// Most fallible functions in the program answer one user-readable text.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace zorvane
