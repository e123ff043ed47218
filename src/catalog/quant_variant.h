// The quantisation of a model set. JSON form: "int4" or "nvfp4" (matched
// exactly); readers also take the one-key object form {"int4": null}.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "json/json.h"

namespace zorvane::catalog {

enum class QuantVariant { Int4, Nvfp4 };

constexpr std::string_view quant_variant_name(QuantVariant q) {
  return q == QuantVariant::Int4 ? "int4" : "nvfp4";
}

// Exact, case-sensitive match of the JSON string; nothing for other text.
constexpr std::optional<QuantVariant> match_quant_variant(std::string_view text) {
  if (text == "int4") return QuantVariant::Int4;
  if (text == "nvfp4") return QuantVariant::Nvfp4;
  return std::nullopt;
}

}  // namespace zorvane::catalog

namespace zorvane::json {
template <>
struct Enum<catalog::QuantVariant> {
  static constexpr std::array names = {
      EnumName<catalog::QuantVariant>{catalog::QuantVariant::Int4, "int4"},
      EnumName<catalog::QuantVariant>{catalog::QuantVariant::Nvfp4, "nvfp4"},
  };
};
}  // namespace zorvane::json
