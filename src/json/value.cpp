/*
 * Implements the checked side of Value: the number readers and find look at the kind before
 * std::get, so a mismatch gives nullopt or nullptr instead of an exception.
 */
#include "json/value.h"

#include <cmath>
#include <limits>

namespace zorvane::json {

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value::Value(double d) {
  // Otherwise data_ keeps its first alternative, which is null.
  if (std::isfinite(d)) data_ = d;
}

std::optional<std::int64_t> Value::as_i64() const {
  switch (kind()) {
    case Kind::Signed:
      return std::get<std::int64_t>(data_);
    case Kind::Unsigned: {
      auto u = std::get<std::uint64_t>(data_);
      // 9223372036854775807 still fits; one more gives nullopt.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> Value::as_u64() const {
  // A Signed value is below zero by construction, so it has no unsigned reading.
  if (kind() == Kind::Unsigned) return std::get<std::uint64_t>(data_);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(std::get<std::uint64_t>(data_));
    case Kind::Signed:
      return static_cast<double>(std::get<std::int64_t>(data_));
    case Kind::Double:
      return std::get<double>(data_);
    default:
      return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& o = std::get<Object>(data_);
  // The map's default comparator takes only std::string, hence the copy. The returned pointer
  // refers into this Value.
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

}  // namespace zorvane::json
