// The one JSON value type of the program.
//
// Numbers keep their three forms apart: a non-negative integer is held as
// unsigned 64-bit, a negative one as signed 64-bit, anything with a fraction
// or an exponent as a double. Objects keep their members in ascending byte
// order of the key. Values are plain data: copyable, comparable, and safe to
// read from several threads at once.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvane::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;

class Value {
 public:
  enum class Kind { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

  Value() = default;
  // Defined out of line: GCC 12 reports false "may be used uninitialized"
  // warnings when it inlines the variant's copy and move into callers.
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(i);
  }
  // A non-finite double becomes null: JSON has no text for it.
  Value(double d);
  Value(float f) : Value(static_cast<double>(f)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const {
    auto k = kind();
    return k == Kind::Unsigned || k == Kind::Signed || k == Kind::Double;
  }
  // An integer without fraction or exponent (either signedness).
  bool is_integer() const { return kind() == Kind::Unsigned || kind() == Kind::Signed; }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // REQUIRES: the value is of the kind asked for.
  bool as_bool() const { return std::get<bool>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The number as the type asked for, when it is exactly representable:
  // as_i64 and as_u64 only for integers in range, as_f64 for any number.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<double> as_f64() const;

  // The member under `key`; nullptr when absent or when this is no object.
  const Value* find(std::string_view key) const;

  // Calls f with the held alternative: std::nullptr_t, bool, std::uint64_t,
  // std::int64_t, double, std::string, Array or Object.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), data_);
  }

  // Numbers compare equal only within one form: 1 and 1.0 differ.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

}  // namespace zorvane::json
