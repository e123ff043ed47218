// The studio's render modes. Below both the engine (which builds a command
// line per mode) and the queue (whose job records name one).
#pragma once

#include <array>
#include <string_view>

#include "json/json.h"

namespace zorvane::catalog {

enum class StudioMode { ref2va, fl2va, h3_image };

}  // namespace zorvane::catalog

template <>
struct zorvane::json::Enum<zorvane::catalog::StudioMode> {
  using M = zorvane::catalog::StudioMode;
  static constexpr std::array names = {
      EnumName<M>{M::ref2va, "ref2va"}, EnumName<M>{M::ref2va, "viggle_remake"},
      EnumName<M>{M::fl2va, "fl2va"}, EnumName<M>{M::h3_image, "h3_image"}};
};

namespace zorvane::catalog {

// "ref2va", "fl2va", "h3_image".
inline std::string_view studio_mode_name(StudioMode mode) { return json::enum_name(mode); }

}  // namespace zorvane::catalog
