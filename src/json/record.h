// Reading and writing typed data: records, enumerations, codecs and the
// standard member types. Include "json/json.h" rather than this file.
//
// Text is read straight from the token stream (no tree is built), so every
// failure carries the line and column where it was found; values are read
// from a parsed tree and their failures carry no position.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/try.h"
#include "json/datetime.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace zorvane::json {

// Specialise for a plain struct T:
//   template <> struct json::Record<T> {
//     static constexpr std::string_view name = "T";
//     static constexpr auto fields = std::make_tuple(json::req("key", &T::m), ...);
//     static constexpr bool deny_unknown_fields = true;   // optional
//     static Status after_read(T&);                      // optional
//   };
template <class T>
struct Record {};

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

// Specialise with `static constexpr std::array names = {EnumName<E>{...}, ...};`
// The first name of a value is written; later ones are read as aliases.
template <class E>
struct Enum {};

// Specialise for any other type with
//   static Result<T> read(const Value&);  static Value write(const T&);
template <class T>
struct Codec {};

enum class FieldKind { Required, Default, Optional, OptionalOmit };

template <class C, class M, FieldKind K>
struct Field {
  using Class = C;
  using Member = M;
  static constexpr FieldKind kind = K;

  std::string_view key;
  M C::*member;
  std::array<std::string_view, 3> aliases{};
  std::size_t alias_count = 0;

  // Another key read as this field (never written).
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.aliases[f.alias_count++] = other;
    return f;
  }
  constexpr bool matches(std::string_view k) const {
    if (k == key) return true;
    for (std::size_t i = 0; i < alias_count; ++i)
      if (k == aliases[i]) return true;
    return false;
  }
};

// A key that must be present.
template <class C, class M>
constexpr Field<C, M, FieldKind::Required> req(std::string_view key, M C::*m) {
  return {key, m};
}
// Absent: the member keeps the value of a default-constructed record.
template <class C, class M>
constexpr Field<C, M, FieldKind::Default> def(std::string_view key, M C::*m) {
  return {key, m};
}
// A std::optional: absent or null reads as none; written as null when none.
template <class C, class M>
constexpr Field<C, M, FieldKind::Optional> opt(std::string_view key, M C::*m) {
  return {key, m};
}
// As opt, but the key is left out of the output when none.
template <class C, class M>
constexpr Field<C, M, FieldKind::OptionalOmit> opt_omit(std::string_view key, M C::*m) {
  return {key, m};
}

namespace detail {

template <class T>
concept IsRecord = requires {
  Record<T>::fields;
  Record<T>::name;
};
template <class T>
concept IsEnum = requires { Enum<T>::names; };
template <class T>
concept IsCodec = requires(const Value& v, const T& t) {
  Codec<T>::read(v);
  Codec<T>::write(t);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class Cmp, class A>
struct IsStringMap<std::map<std::string, T, Cmp, A>> : std::true_type {};

template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  if constexpr (sizeof(I) == 1) return s ? "i8" : "u8";
  if constexpr (sizeof(I) == 2) return s ? "i16" : "u16";
  if constexpr (sizeof(I) == 4) return s ? "i32" : "u32";
  if constexpr (sizeof(I) == 8) return s ? "i64" : "u64";
}

template <class I>
constexpr bool IsPlainInt =
    std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
    !std::is_same_v<I, wchar_t> && !std::is_same_v<I, char8_t> && !std::is_same_v<I, char16_t> &&
    !std::is_same_v<I, char32_t>;

// Range-checks an integer; the failure text, or empty on success.
template <class I>
std::string int_from(const Number& n, I& out) {
  using L = std::numeric_limits<I>;
  switch (n.form) {
    case Number::Form::Unsigned:
      if (n.u > static_cast<std::uint64_t>(L::max()))
        return invalid_value(n.describe(), int_name<I>());
      out = static_cast<I>(n.u);
      return {};
    case Number::Form::Signed:
      if constexpr (std::is_unsigned_v<I>) {
        return invalid_value(n.describe(), int_name<I>());
      } else {
        if (n.i < static_cast<std::int64_t>(L::min()))
          return invalid_value(n.describe(), int_name<I>());
        out = static_cast<I>(n.i);
        return {};
      }
    case Number::Form::Double:
      break;
  }
  return invalid_type(n.describe(), int_name<I>());
}

double number_as_double(const Number& n);
float to_f32(double d);
float f32_from(const Number& n);
bool number_of(const Value& v, Number& out);
std::string one_of(const std::vector<std::string_view>& names);
inline constexpr std::string_view kDateTimeExpected = "an RFC 3339 formatted date and time string";
inline constexpr std::string_view kPathUtf8Error = "path contains invalid UTF-8 characters";

template <class T>
bool read_text(TextIn& in, T& out);
template <class T>
bool read_value(const Value& v, T& out, std::string& err);
template <class T>
void write(Out& out, const T& v);
template <class T>
Value make_value(const T& v, std::string& err);

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T>
std::string struct_name() {
  return "struct " + std::string(Record<T>::name);
}

template <class T>
constexpr bool denies_unknown() {
  if constexpr (requires { Record<T>::deny_unknown_fields; })
    return Record<T>::deny_unknown_fields;
  else
    return false;
}

template <class T>
Status run_after_read(T& out) {
  if constexpr (requires(T& t) { Record<T>::after_read(t); })
    return Record<T>::after_read(out);
  else
    return {};
}

// Index of the field that `key` names, or -1.
template <class T>
int find_field(std::string_view key) {
  int found = -1;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((std::get<I>(Record<T>::fields).matches(key) ? (found = static_cast<int>(I), true)
                                                        : false) ||
           ...);
  }(std::make_index_sequence<field_count<T>()>());
  return found;
}

template <class T, class F>
void with_field(std::size_t idx, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((idx == I ? (f(std::get<I>(Record<T>::fields)), true) : false) || ...);
  }(std::make_index_sequence<field_count<T>()>());
}

template <class T, class F>
void each_field(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, Record<T>::fields);
}

template <class T>
std::string_view field_key(std::size_t idx) {
  std::string_view k;
  with_field<T>(idx, [&](const auto& field) { k = field.key; });
  return k;
}

template <class T>
std::string unknown_field(std::string_view key) {
  std::vector<std::string_view> names;
  each_field<T>([&](const auto& field) {
    names.push_back(field.key);
    for (std::size_t i = 0; i < field.alias_count; ++i) names.push_back(field.aliases[i]);
  });
  if (names.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + one_of(names);
}

// After the members: the first required key missing in field order, and
// none for optional keys that did not appear.
template <class T, std::size_t N>
std::string finish_fields(T& out, const std::array<bool, N>& seen) {
  std::string missing;
  std::size_t i = 0;
  each_field<T>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    if (!seen[i]) {
      if constexpr (F::kind == FieldKind::Required) {
        if (missing.empty()) missing = "missing field `" + std::string(field.key) + "`";
      } else if constexpr (F::kind == FieldKind::Optional || F::kind == FieldKind::OptionalOmit) {
        (out.*field.member).reset();
      }
    }
    ++i;
  });
  return missing;
}

template <class T>
std::string invalid_length(std::size_t n) {
  return "invalid length " + std::to_string(n) + ", expected " + struct_name<T>() + " with " +
         std::to_string(field_count<T>()) + " elements";
}

template <class T>
bool read_record_text(TextIn& in, T& out) {
  constexpr std::size_t N = field_count<T>();
  int c = in.peek_ws();
  if (c == '{') {
    if (!in.enter()) return false;
    in.eat();
    std::array<bool, N> seen{};
    bool first = true, more;
    std::string_view key;
    for (;;) {
      if (!in.next_key(first, more, key)) return false;
      if (!more) break;
      int idx = find_field<T>(key);
      if (idx < 0) {
        if constexpr (denies_unknown<T>()) {
          std::string msg = unknown_field<T>(key);
          in.settle_map();
          return in.fail(std::move(msg));
        }
        if (!in.colon() || !in.skip()) return false;
        continue;
      }
      if (seen[static_cast<std::size_t>(idx)]) {
        std::string msg =
            "duplicate field `" + std::string(field_key<T>(static_cast<std::size_t>(idx))) + "`";
        in.settle_map();
        return in.fail(std::move(msg));
      }
      seen[static_cast<std::size_t>(idx)] = true;
      if (!in.colon()) return false;
      bool ok = true;
      with_field<T>(static_cast<std::size_t>(idx),
                    [&](const auto& field) { ok = read_text(in, out.*field.member); });
      if (!ok) return false;
    }
    in.leave();
    if (!in.end_map()) return false;
    std::string missing = finish_fields(out, seen);
    if (!missing.empty()) return in.fail(std::move(missing));
  } else if (c == '[') {
    if (!in.enter()) return false;
    in.eat();
    bool first = true, more = true, ok = true;
    std::string failure;
    std::size_t i = 0;
    each_field<T>([&](const auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      if (ok && failure.empty()) {
        if (!in.next_element(first, more)) {
          ok = false;
        } else if (!more) {
          if constexpr (F::kind != FieldKind::Default) failure = invalid_length<T>(i);
        } else {
          ok = read_text(in, out.*field.member);
        }
      }
      ++i;
    });
    if (!ok) return false;
    if (!failure.empty()) {
      in.settle_seq();
      return in.fail(std::move(failure));
    }
    in.leave();
    if (!in.end_seq()) return false;
  } else if (c == -1) {
    return in.fail_peek("EOF while parsing a value");
  } else {
    return in.invalid_type(struct_name<T>());
  }
  if (auto st = run_after_read(out); !st) return in.fail(std::move(st).error());
  return true;
}

template <class T>
bool read_record_value(const Value& v, T& out, std::string& err) {
  constexpr std::size_t N = field_count<T>();
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, member] : v.as_object()) {
      int idx = find_field<T>(key);
      if (idx < 0) {
        if constexpr (denies_unknown<T>()) {
          err = unknown_field<T>(key);
          return false;
        }
        continue;
      }
      if (seen[static_cast<std::size_t>(idx)]) {
        err = "duplicate field `" + std::string(field_key<T>(static_cast<std::size_t>(idx))) + "`";
        return false;
      }
      seen[static_cast<std::size_t>(idx)] = true;
      bool ok = true;
      with_field<T>(static_cast<std::size_t>(idx),
                    [&](const auto& field) { ok = read_value(member, out.*field.member, err); });
      if (!ok) return false;
    }
    err = finish_fields(out, seen);
    if (!err.empty()) return false;
  } else if (v.is_array()) {
    const Array& a = v.as_array();
    bool ok = true;
    std::size_t i = 0;
    each_field<T>([&](const auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      if (ok) {
        if (i < a.size()) {
          ok = read_value(a[i], out.*field.member, err);
        } else if constexpr (F::kind != FieldKind::Default) {
          err = invalid_length<T>(i);
          ok = false;
        }
      }
      ++i;
    });
    if (!ok) return false;
    if (a.size() > N) {
      err = "invalid length " + std::to_string(a.size()) + ", expected fewer elements in array";
      return false;
    }
  } else {
    err = invalid_type(describe(v), struct_name<T>());
    return false;
  }
  if (auto st = run_after_read(out); !st) {
    err = std::move(st).error();
    return false;
  }
  return true;
}

template <class E>
std::string unknown_variant(std::string_view given) {
  std::vector<std::string_view> names;
  for (const auto& n : Enum<E>::names) names.push_back(n.name);
  if (names.empty()) return "unknown variant `" + std::string(given) + "`, there are no variants";
  return "unknown variant `" + std::string(given) + "`, expected " + one_of(names);
}

template <class E>
bool match_variant(std::string_view s, E& out) {
  for (const auto& n : Enum<E>::names) {
    if (n.name == s) {
      out = n.value;
      return true;
    }
  }
  return false;
}

template <class E>
bool read_enum_text(TextIn& in, E& out) {
  int c = in.peek_ws();
  std::string_view s;
  if (c == '"') {
    in.eat();
    if (!in.string(s)) return false;
    if (!match_variant(s, out)) return in.fail(unknown_variant<E>(s));
    return true;
  }
  if (c == -1) return in.fail_peek("EOF while parsing a value");
  if (c != '{') return in.fail_peek("expected value");
  if (!in.enter()) return false;
  in.eat();
  c = in.peek_ws();
  if (c == -1) return in.fail_peek("EOF while parsing a value");
  if (c == '}') return in.fail_peek("expected value");
  if (c != '"') return in.fail_peek("key must be a string");
  in.eat();
  if (!in.string(s)) return false;
  if (!match_variant(s, out)) return in.fail(unknown_variant<E>(s));
  if (!in.colon()) return false;
  if (in.peek_ws() == 'n') {
    in.eat();
    if (!in.ident("ull")) return false;
  } else {
    return in.invalid_type("unit");
  }
  in.leave();
  c = in.peek_ws();
  if (c == '}') {
    in.eat();
    return true;
  }
  return in.fail(c == -1 ? "EOF while parsing an object" : "expected value");
}

template <class E>
bool read_enum_value(const Value& v, E& out, std::string& err) {
  if (v.is_string()) {
    if (!match_variant(v.as_string(), out)) {
      err = unknown_variant<E>(v.as_string());
      return false;
    }
    return true;
  }
  if (v.is_object()) {
    const Object& o = v.as_object();
    if (o.size() != 1) {
      err = invalid_value("map", "map with a single key");
      return false;
    }
    const auto& [key, unit] = *o.begin();
    if (!match_variant(key, out)) {
      err = unknown_variant<E>(key);
      return false;
    }
    if (!unit.is_null()) {
      err = invalid_type(describe(unit), "unit");
      return false;
    }
    return true;
  }
  err = invalid_type(describe(v), "string or map");
  return false;
}

template <class E>
std::optional<std::string_view> enum_name(E e) {
  for (const auto& n : Enum<E>::names)
    if (n.value == e) return n.name;
  return std::nullopt;
}

template <class T>
bool read_text(TextIn& in, T& out) {
  if constexpr (IsCodec<T>) {
    Value v;
    if (!in.value(v)) return false;
    auto r = Codec<T>::read(v);
    if (!r) return in.fail(std::move(r).error());
    out = std::move(*r);
    return true;
  } else if constexpr (IsRecord<T>) {
    return read_record_text(in, out);
  } else if constexpr (IsEnum<T>) {
    return read_enum_text(in, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return in.value(out);
  } else if constexpr (IsOptional<T>::value) {
    if (in.peek_ws() == 'n') {
      in.eat();
      if (!in.ident("ull")) return false;
      out.reset();
      return true;
    }
    out.emplace();
    return read_text(in, *out);
  } else if constexpr (std::is_same_v<T, bool>) {
    int c = in.peek_ws();
    if (c == 't') {
      in.eat();
      if (!in.ident("rue")) return false;
      out = true;
      return true;
    }
    if (c == 'f') {
      in.eat();
      if (!in.ident("alse")) return false;
      out = false;
      return true;
    }
    if (c == -1) return in.fail_peek("EOF while parsing a value");
    return in.invalid_type("a boolean");
  } else if constexpr (IsPlainInt<T> || std::is_floating_point_v<T>) {
    int c = in.peek_ws();
    if (c == -1) return in.fail_peek("EOF while parsing a value");
    if (c != '-' && (c < '0' || c > '9')) {
      if constexpr (std::is_floating_point_v<T>)
        return in.invalid_type(std::is_same_v<T, float> ? "f32" : "f64");
      else
        return in.invalid_type(int_name<T>());
    }
    Number n;
    if (!in.number(n)) return false;
    if constexpr (std::is_same_v<T, float>) {
      out = f32_from(n);
    } else if constexpr (std::is_floating_point_v<T>) {
      out = static_cast<T>(number_as_double(n));
    } else {
      std::string e = int_from(n, out);
      if (!e.empty()) return in.fail(std::move(e));
    }
    return true;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path> ||
                       std::is_same_v<T, DateTime>) {
    constexpr std::string_view expected = std::is_same_v<T, std::string> ? "a string"
                                          : std::is_same_v<T, std::filesystem::path>
                                              ? "path string"
                                              : kDateTimeExpected;
    int c = in.peek_ws();
    if (c == -1) return in.fail_peek("EOF while parsing a value");
    if (c != '"') return in.invalid_type(expected);
    in.eat();
    std::string_view s;
    if (!in.string(s)) return false;
    if constexpr (std::is_same_v<T, DateTime>) {
      auto t = parse_datetime(s);
      if (!t) return in.fail(std::move(t).error());
      out = *t;
    } else {
      out = T(std::string(s));
    }
    return true;
  } else if constexpr (IsVector<T>::value) {
    int c = in.peek_ws();
    if (c == -1) return in.fail_peek("EOF while parsing a value");
    if (c != '[') return in.invalid_type("a sequence");
    if (!in.enter()) return false;
    in.eat();
    out.clear();
    bool first = true, more;
    for (;;) {
      if (!in.next_element(first, more)) return false;
      if (!more) break;
      if constexpr (std::is_same_v<typename T::value_type, bool>) {
        bool b = false;
        if (!read_text(in, b)) return false;
        out.push_back(b);
      } else {
        out.emplace_back();
        if (!read_text(in, out.back())) return false;
      }
    }
    in.leave();
    return in.end_seq();
  } else if constexpr (IsStringMap<T>::value) {
    int c = in.peek_ws();
    if (c == -1) return in.fail_peek("EOF while parsing a value");
    if (c != '{') return in.invalid_type("a map");
    if (!in.enter()) return false;
    in.eat();
    out.clear();
    bool first = true, more;
    std::string_view key;
    for (;;) {
      if (!in.next_key(first, more, key)) return false;
      if (!more) break;
      std::string k(key);
      if (!in.colon()) return false;
      typename T::mapped_type item{};
      if (!read_text(in, item)) return false;
      out.insert_or_assign(std::move(k), std::move(item));
    }
    in.leave();
    return in.end_map();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: add a Record, Enum or Codec");
  }
}

template <class T>
bool read_value(const Value& v, T& out, std::string& err) {
  if constexpr (IsCodec<T>) {
    auto r = Codec<T>::read(v);
    if (!r) {
      err = std::move(r).error();
      return false;
    }
    out = std::move(*r);
    return true;
  } else if constexpr (IsRecord<T>) {
    return read_record_value(v, out, err);
  } else if constexpr (IsEnum<T>) {
    return read_enum_value(v, out, err);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return read_value(v, *out, err);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) {
      err = invalid_type(describe(v), "a boolean");
      return false;
    }
    out = v.as_bool();
    return true;
  } else if constexpr (IsPlainInt<T> || std::is_floating_point_v<T>) {
    Number n;
    if (!number_of(v, n)) {
      if constexpr (std::is_floating_point_v<T>)
        err = invalid_type(describe(v), std::is_same_v<T, float> ? "f32" : "f64");
      else
        err = invalid_type(describe(v), int_name<T>());
      return false;
    }
    if constexpr (std::is_same_v<T, float>) {
      out = f32_from(n);
    } else if constexpr (std::is_floating_point_v<T>) {
      out = static_cast<T>(number_as_double(n));
    } else {
      err = int_from(n, out);
      if (!err.empty()) return false;
    }
    return true;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path> ||
                       std::is_same_v<T, DateTime>) {
    constexpr std::string_view expected = std::is_same_v<T, std::string> ? "a string"
                                          : std::is_same_v<T, std::filesystem::path>
                                              ? "path string"
                                              : kDateTimeExpected;
    if (!v.is_string()) {
      err = invalid_type(describe(v), expected);
      return false;
    }
    if constexpr (std::is_same_v<T, DateTime>) {
      auto t = parse_datetime(v.as_string());
      if (!t) {
        err = std::move(t).error();
        return false;
      }
      out = *t;
    } else {
      out = T(v.as_string());
    }
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) {
      err = invalid_type(describe(v), "a sequence");
      return false;
    }
    out.clear();
    for (const auto& e : v.as_array()) {
      if constexpr (std::is_same_v<typename T::value_type, bool>) {
        bool b = false;
        if (!read_value(e, b, err)) return false;
        out.push_back(b);
      } else {
        out.emplace_back();
        if (!read_value(e, out.back(), err)) return false;
      }
    }
    return true;
  } else if constexpr (IsStringMap<T>::value) {
    if (!v.is_object()) {
      err = invalid_type(describe(v), "a map");
      return false;
    }
    out.clear();
    for (const auto& [k, e] : v.as_object()) {
      typename T::mapped_type item{};
      if (!read_value(e, item, err)) return false;
      out.insert_or_assign(k, std::move(item));
    }
    return true;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: add a Record, Enum or Codec");
  }
}

template <class T>
void write(Out& out, const T& v) {
  if constexpr (IsCodec<T>) {
    out.value(Codec<T>::write(v));
  } else if constexpr (IsRecord<T>) {
    out.begin_object();
    each_field<T>([&](const auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      const auto& m = v.*field.member;
      if constexpr (F::kind == FieldKind::OptionalOmit) {
        if (!m) return;
      }
      out.key(field.key);
      write(out, m);
    });
    out.end_object();
  } else if constexpr (IsEnum<T>) {
    auto name = enum_name(v);
    if (name)
      out.string(*name);
    else
      out.null();
  } else if constexpr (std::is_same_v<T, Value>) {
    out.value(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      write(out, *v);
    else
      out.null();
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(v);
  } else if constexpr (IsPlainInt<T>) {
    if constexpr (std::is_signed_v<T>)
      out.i64(v);
    else
      out.u64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    out.f32(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    out.f64(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(v);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    const std::string& s = v.native();
    if (base::is_valid_utf8(s)) {
      out.string(s);
    } else {
      out.set_error(std::string(kPathUtf8Error));
      out.string(base::lossy_utf8(s));
    }
  } else if constexpr (std::is_same_v<T, DateTime>) {
    out.string(format_datetime(v));
  } else if constexpr (IsVector<T>::value) {
    out.begin_array();
    for (const auto& e : v) {
      out.item();
      write(out, e);
    }
    out.end_array();
  } else if constexpr (IsStringMap<T>::value) {
    out.begin_object();
    for (const auto& [k, e] : v) {
      out.key(k);
      write(out, e);
    }
    out.end_object();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: add a Record, Enum or Codec");
  }
}

// The field indices of a record in ascending byte order of their keys.
template <class T>
const std::array<std::size_t, field_count<T>()>& sorted_field_order() {
  static const auto order = [] {
    std::array<std::size_t, field_count<T>()> o{};
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = i;
    std::sort(o.begin(), o.end(),
              [](std::size_t a, std::size_t b) { return field_key<T>(a) < field_key<T>(b); });
    return o;
  }();
  return order;
}

// What write() of make_value(v) gives, without building the value: record
// members in byte order of their keys at every depth, floats widened as
// make_value widens them.
template <class T>
void write_sorted(Out& out, const T& v) {
  if constexpr (IsRecord<T>) {
    out.begin_object();
    for (std::size_t idx : sorted_field_order<T>()) {
      with_field<T>(idx, [&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        const auto& m = v.*field.member;
        if constexpr (F::kind == FieldKind::OptionalOmit) {
          if (!m) return;
        }
        out.key(field.key);
        write_sorted(out, m);
      });
    }
    out.end_object();
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      write_sorted(out, *v);
    else
      out.null();
  } else if constexpr (IsVector<T>::value) {
    out.begin_array();
    for (const auto& e : v) {
      out.item();
      write_sorted(out, e);
    }
    out.end_array();
  } else if constexpr (std::is_floating_point_v<T>) {
    out.value(Value(static_cast<double>(v)));
  } else if constexpr (IsCodec<T> || IsStringMap<T>::value) {
    std::string err;
    out.value(make_value(v, err));
  } else {
    write(out, v);
  }
}

template <class T>
Value make_value(const T& v, std::string& err) {
  if constexpr (IsCodec<T>) {
    return Codec<T>::write(v);
  } else if constexpr (IsRecord<T>) {
    Object o;
    each_field<T>([&](const auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      const auto& m = v.*field.member;
      if constexpr (F::kind == FieldKind::OptionalOmit) {
        if (!m) return;
      }
      o.insert_or_assign(std::string(field.key), make_value(m, err));
    });
    return o;
  } else if constexpr (IsEnum<T>) {
    auto name = enum_name(v);
    return name ? Value(*name) : Value();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (IsOptional<T>::value) {
    return v ? make_value(*v, err) : Value();
  } else if constexpr (std::is_same_v<T, bool> || IsPlainInt<T> || std::is_same_v<T, std::string>) {
    return Value(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    // A 32-bit float is widened as it is: 0.1f shows as 0.10000000149011612.
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    const std::string& s = v.native();
    if (base::is_valid_utf8(s)) return Value(s);
    if (err.empty()) err = std::string(kPathUtf8Error);
    return Value(base::lossy_utf8(s));
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return Value(format_datetime(v));
  } else if constexpr (IsVector<T>::value) {
    Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(make_value(e, err));
    return a;
  } else if constexpr (IsStringMap<T>::value) {
    Object o;
    for (const auto& [k, e] : v) o.insert_or_assign(k, make_value(e, err));
    return o;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: add a Record, Enum or Codec");
  }
}

template <class T>
std::string write_text(const T& v, bool pretty, std::string* err) {
  std::string s;
  Out out(s, pretty);
  write(out, v);
  out.finish();
  if (err) *err = out.error();
  return s;
}

}  // namespace detail

// The name an enumeration value is written as ("" for a value not listed).
template <class E>
  requires detail::IsEnum<E>
std::string_view enum_name(E e) {
  return detail::enum_name(e).value_or(std::string_view());
}

// Reads T from a whole JSON text; failures end " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  T out{};
  detail::TextIn in(text);
  if (!detail::read_text(in, out) || !in.finish()) return fail(in.error());
  return out;
}

// Reads T from a parsed value; failures carry no position.
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  std::string err;
  if (!detail::read_value(v, out, err)) return fail(std::move(err));
  return out;
}

// The writers below never fail; a path that is not valid UTF-8 is written
// with U+FFFD in place of the bad bytes. Use the try_ forms where such a
// path must fail the write with "path contains invalid UTF-8 characters".
template <class T>
Value to_value(const T& v) {
  std::string err;
  return detail::make_value(v, err);
}

// Records in field order, no whitespace.
template <class T>
std::string to_compact(const T& v) {
  return detail::write_text(v, false, nullptr);
}

// Records in field order, two spaces per level, no final line feed.
template <class T>
std::string to_pretty(const T& v) {
  return detail::write_text(v, true, nullptr);
}

// The text write_compact(to_value(v)) gives (objects in byte order of
// their keys), written straight from the record.
template <class T>
std::string to_sorted_compact(const T& v) {
  std::string s;
  detail::Out out(s, false);
  detail::write_sorted(out, v);
  out.finish();
  return s;
}

// The same as write_pretty(to_value(v)).
template <class T>
std::string to_sorted_pretty(const T& v) {
  std::string s;
  detail::Out out(s, true);
  detail::write_sorted(out, v);
  out.finish();
  return s;
}

template <class T>
Result<Value> try_to_value(const T& v) {
  std::string err;
  Value out = detail::make_value(v, err);
  if (!err.empty()) return fail(std::move(err));
  return out;
}

template <class T>
Result<std::string> try_to_compact(const T& v) {
  std::string err;
  std::string s = detail::write_text(v, false, &err);
  if (!err.empty()) return fail(std::move(err));
  return s;
}

template <class T>
Result<std::string> try_to_pretty(const T& v) {
  std::string err;
  std::string s = detail::write_text(v, true, &err);
  if (!err.empty()) return fail(std::move(err));
  return s;
}

}  // namespace zorvane::json
