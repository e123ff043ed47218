/*
 * Carries JSON numbers between forms and words lists of names for messages. number_of copies a
 * numeric Value into a tagged Number, which number_as_double or f32_from then turns into floating
 * point, with to_f32 taking care of doubles beyond float range.
 */
#include <cmath>
#include <limits>

#include "json/record.h"

namespace zorvane::json::detail {

double number_as_double(const Number& n) {
  switch (n.form) {
    case Number::Form::Unsigned:
      return static_cast<double>(n.u);
    case Number::Form::Signed:
      return static_cast<double>(n.i);
    case Number::Form::Double:
      return n.d;
  }
  return 0;
}

float to_f32(double d) {
  // Beyond the largest float (plus half a unit) the nearest float is infinity;
  // the plain conversion would be undefined there.
  constexpr double limit = 3.4028235677973366e38;
  if (d >= limit) return std::numeric_limits<float>::infinity();
  if (d <= -limit) return -std::numeric_limits<float>::infinity();
  // NaN fails both comparisons above and stays NaN through this cast.
  return static_cast<float>(d);
}

float f32_from(const Number& n) {
  switch (n.form) {
    case Number::Form::Unsigned:
      // Converting straight from the integer rounds once. Through double, 2^60 + 2^36 + 1 would
      // first lose its 1, then tie and round down instead of up.
      return static_cast<float>(n.u);
    case Number::Form::Signed:
      return static_cast<float>(n.i);
    case Number::Form::Double:
      return to_f32(n.d);
  }
  return 0;
}

// Returns false and leaves `out` untouched for a non-number.
bool number_of(const Value& v, Number& out) {
  switch (v.kind()) {
    case Value::Kind::Unsigned:
      out.form = Number::Form::Unsigned;
      out.u = *v.as_u64();
      return true;
    case Value::Kind::Signed:
      out.form = Number::Form::Signed;
      out.i = *v.as_i64();
      return true;
    case Value::Kind::Double:
      out.form = Number::Form::Double;
      out.d = *v.as_f64();
      return true;
    default:
      return false;
  }
}

// An empty list yields just "one of ".
std::string one_of(const std::vector<std::string_view>& names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string s = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += tick(names[i]);
  }
  return s;
}

}  // namespace zorvane::json::detail
