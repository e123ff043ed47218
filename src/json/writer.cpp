#include "json/writer.h"
#include "base/ascii.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace zorvane::json {
namespace {

// Writes the shortest round-trip text of `v` into `out` (at least 40
// bytes) and returns its length. The digits come from to_chars and are
// laid out plainly when the integer part has at most `max_int_digits`
// digits or the value is at least 1e-5, otherwise in scientific form with
// a bare exponent ("1e300", "1.5e-7").
template <class F>
size_t format_float(char* out, F v, int max_int_digits) {
  char* o = out;
  auto put = [&](std::string_view t) {
    std::memcpy(o, t.data(), t.size());
    o += t.size();
  };
  if (std::isnan(v)) return put("NaN"), static_cast<size_t>(o - out);
  if (std::signbit(v)) *o++ = '-';
  if (std::isinf(v)) return put("inf"), static_cast<size_t>(o - out);
  if (v == 0) return put("0.0"), static_cast<size_t>(o - out);
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific);
  // "d.ddde+XX" or "de-XX"
  char digits[24];
  int len = 0;
  const char* p = sci;
  digits[len++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[len++] = *p++;
  }
  ++p;  // 'e'
  bool eneg = *p == '-';
  ++p;
  int exp10 = 0;
  for (; p < res.ptr; ++p) exp10 = exp10 * 10 + (*p - '0');
  if (eneg) exp10 = -exp10;
  while (len > 1 && digits[len - 1] == '0') --len;
  std::string_view d(digits, static_cast<size_t>(len));
  const int k = exp10 - (len - 1);  // value = digits * 10^k
  const int kk = len + k;           // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= max_int_digits) {
    put(d);
    std::memset(o, '0', static_cast<size_t>(k));
    o += k;
    put(".0");
  } else if (kk > 0 && kk <= max_int_digits) {
    put(d.substr(0, static_cast<size_t>(kk)));
    *o++ = '.';
    put(d.substr(static_cast<size_t>(kk)));
  } else if (kk > -5 && kk <= 0) {
    put("0.");
    std::memset(o, '0', static_cast<size_t>(-kk));
    o += -kk;
    put(d);
  } else {
    *o++ = d[0];
    if (len > 1) {
      *o++ = '.';
      put(d.substr(1));
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

std::string format_f64(double d) {
  char buf[48];
  return std::string(buf, format_float(buf, d, 16));
}

std::string format_f32(float f) {
  char buf[48];
  return std::string(buf, format_float(buf, f, 13));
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
  char buf[48];
  buf_.append(buf, format_float(buf, v, 16));
}

void Out::f32(float v) {
  if (!std::isfinite(v)) return null();
  char buf[48];
  buf_.append(buf, format_float(buf, v, 13));
}

namespace {

// 1 for the bytes that a JSON string cannot hold unescaped.
constexpr std::array<std::uint8_t, 256> kNeedsEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

}  // namespace

void Out::string(std::string_view s) {
  constexpr std::string_view hex = base::kHexDigits;
  buf_ += '"';
  const char* run = s.data();  // start of the stretch that needs no escape
  const char* end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (!kNeedsEscape[c]) [[likely]]
      continue;
    buf_.append(run, p);
    run = p + 1;
    switch (c) {
      case '"':
        buf_ += "\\\"";
        break;
      case '\\':
        buf_ += "\\\\";
        break;
      case '\b':
        buf_ += "\\b";
        break;
      case '\f':
        buf_ += "\\f";
        break;
      case '\n':
        buf_ += "\\n";
        break;
      case '\r':
        buf_ += "\\r";
        break;
      case '\t':
        buf_ += "\\t";
        break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        buf_.append(u, 6);
      }
    }
  }
  buf_.append(run, end);
  buf_ += '"';
}

void Out::value(const Value& v) {
  v.visit([this](const auto& x) {
    using X = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<X, std::nullptr_t>) {
      null();
    } else if constexpr (std::is_same_v<X, bool>) {
      boolean(x);
    } else if constexpr (std::is_same_v<X, std::uint64_t>) {
      u64(x);
    } else if constexpr (std::is_same_v<X, std::int64_t>) {
      i64(x);
    } else if constexpr (std::is_same_v<X, double>) {
      f64(x);
    } else if constexpr (std::is_same_v<X, std::string>) {
      string(x);
    } else if constexpr (std::is_same_v<X, Array>) {
      begin_array();
      for (const auto& e : x) {
        item();
        value(e);
      }
      end_array();
    } else {
      begin_object();
      for (const auto& [k, e] : x) {
        key(k);
        value(e);
      }
      end_object();
    }
  });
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
