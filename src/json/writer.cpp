#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zorvane::json {
namespace {

// Lays out a decimal of `digits` (no leading or trailing zeros) times
// 10^(exp10 - len + 1): plain when the integer part has at most
// `max_int_digits` digits or the value is at least 1e-5, otherwise
// scientific with a bare exponent ("1e300", "1.5e-7").
std::string lay_out(bool negative, std::string_view digits, int exp10, int max_int_digits) {
  std::string out;
  if (negative) out += '-';
  const int len = static_cast<int>(digits.size());
  const int k = exp10 - (len - 1);  // value = digits * 10^k
  const int kk = len + k;           // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= max_int_digits) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

template <class F>
std::string format_float(F v, int max_int_digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const bool negative = std::signbit(v);
  if (v == 0) return negative ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  // "d.ddde+XX" or "de-XX"
  auto e = sci.find('e');
  std::string digits;
  digits += sci[0];
  if (e > 1) digits += sci.substr(2, e - 2);
  int exp10 = 0;
  std::string_view ex = sci.substr(e + 1);
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return lay_out(negative, digits, exp10, max_int_digits);
}

}  // namespace

std::string format_f64(double d) { return format_float(d, 16); }
std::string format_f32(float f) { return format_float(f, 13); }

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += n + 1;
  }
  return true;
}

namespace detail {

void Out::u64(std::uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  buf_.append(b, r.ptr);
}

void Out::i64(std::int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  buf_.append(b, r.ptr);
}

void Out::f64(double v) {
  if (!std::isfinite(v)) return null();
  buf_ += format_f64(v);
}

void Out::f32(float v) {
  if (!std::isfinite(v)) return null();
  buf_ += format_f32(v);
}

void Out::string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  buf_ += '"';
  size_t run = 0;  // start of the stretch that needs no escape
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    buf_.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': buf_ += "\\\""; break;
      case '\\': buf_ += "\\\\"; break;
      case '\b': buf_ += "\\b"; break;
      case '\f': buf_ += "\\f"; break;
      case '\n': buf_ += "\\n"; break;
      case '\r': buf_ += "\\r"; break;
      case '\t': buf_ += "\\t"; break;
      default:
        buf_ += "\\u00";
        buf_ += hex[c >> 4];
        buf_ += hex[c & 0xF];
    }
  }
  buf_.append(s.data() + run, s.size() - run);
  buf_ += '"';
}

void Out::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return boolean(v.as_bool());
    case Value::Kind::Unsigned: return u64(*v.as_u64());
    case Value::Kind::Signed: return i64(*v.as_i64());
    case Value::Kind::Double: return f64(*v.as_f64());
    case Value::Kind::String: return string(v.as_string());
    case Value::Kind::Array:
      begin_array();
      for (const auto& e : v.as_array()) {
        item();
        value(e);
      }
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      return end_object();
  }
}

void Out::open(char c) {
  buf_ += c;
  ++depth_;
  first_ = true;
}

void Out::close(char c) {
  --depth_;
  if (pretty_ && !first_) newline_indent();
  buf_ += c;
  first_ = false;
}

void Out::newline_indent() {
  buf_ += '\n';
  buf_.append(static_cast<size_t>(depth_) * 2, ' ');
}

void Out::item() {
  if (!first_) buf_ += ',';
  if (pretty_) newline_indent();
  first_ = false;
}

void Out::key(std::string_view k) {
  item();
  string(k);
  buf_ += pretty_ ? ": " : ":";
}

}  // namespace detail

std::string write_compact(const Value& v) {
  std::string s;
  detail::Out out(s, false);
  out.value(v);
  return s;
}

std::string write_pretty(const Value& v) {
  std::string s;
  detail::Out out(s, true);
  out.value(v);
  return s;
}

}  // namespace zorvane::json
