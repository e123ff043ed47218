#include "json/writer.h"
#include "base/ascii.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

namespace zorvane::json {
namespace {

// Writes the shortest round-trip text of `v` into `out` (at least 40
// bytes) and returns its length. The digits are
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
  // The shortest digits that read back to `v`, from fmt's Dragonbox
  // (several times quicker than to_chars on libstdc++ 12, which falls back
  // to printf for many values).
  const auto dec = fmt::detail::dragonbox::to_decimal(std::fabs(v));
  char digits[24];
  int len =
      static_cast<int>(std::to_chars(digits, digits + sizeof digits, dec.significand).ptr - digits);
  int exp10 = dec.exponent + len - 1;  // value = d.ddd * 10^exp10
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

namespace {

// Makes room for `size` bytes, keeping what is there; the room is not
// cleared, as the writer overwrites it (and cuts off what it did not).
void make_room(std::string& buf, size_t size) {
  buf.resize_and_overwrite(size, [](char*, size_t n) { return n; });
}

}  // namespace

Out::Out(std::string& buf, bool pretty, size_t reserve) : buf_(buf), pretty_(pretty) {
  const size_t written = buf_.size();
  make_room(buf_, written + std::max<size_t>(reserve, 64));
  cur_ = buf_.data() + written;
  end_ = buf_.data() + buf_.size();
}

void Out::grow(size_t n) {
  const size_t written = static_cast<size_t>(cur_ - buf_.data());
  make_room(buf_, std::max(buf_.size() * 2, written + n));
  cur_ = buf_.data() + written;
  end_ = buf_.data() + buf_.size();
}

void Out::finish() {
  buf_.resize(static_cast<size_t>(cur_ - buf_.data()));
  cur_ = end_ = buf_.data() + buf_.size();
}

void Out::u64(std::uint64_t v) {
  ensure(24);
  cur_ = std::to_chars(cur_, cur_ + 24, v).ptr;
}

void Out::i64(std::int64_t v) {
  ensure(24);
  cur_ = std::to_chars(cur_, cur_ + 24, v).ptr;
}

void Out::f64(double v) {
  if (!std::isfinite(v)) return null();
  ensure(48);
  cur_ += format_float(cur_, v, 16);
}

void Out::f32(float v) {
  if (!std::isfinite(v)) return null();
  ensure(48);
  cur_ += format_float(cur_, v, 13);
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

// Non-zero when one of the eight bytes of `w` needs an escape (may also
// answer non-zero for a byte next to one that does: the caller then looks
// at the bytes one by one).
inline std::uint64_t word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t backslash = w ^ (ones * '\\');
  return ((w - ones * 0x20) | (quote - ones) | (backslash - ones)) & ~w & highs;
}

}  // namespace

void Out::string(std::string_view s) {
  constexpr std::string_view hex = base::kHexDigits;
  // Room for the text unescaped and its quotes; each escape asks for more.
  ensure(s.size() + 2);
  *cur_++ = '"';
  const char* run = s.data();  // start of the stretch that needs no escape
  const char* end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    // Skip plain text eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (word_needs_escape(w)) break;
      p += 8;
    }
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (!kNeedsEscape[c]) [[likely]]
      continue;
    put(run, static_cast<size_t>(p - run));
    run = p + 1;
    // The escape replaces one byte already counted; the rest of the text
    // still needs its room.
    ensure(6 + static_cast<size_t>(end - run) + 1);
    switch (c) {
      case '"':
        put("\\\"", 2);
        break;
      case '\\':
        put("\\\\", 2);
        break;
      case '\b':
        put("\\b", 2);
        break;
      case '\f':
        put("\\f", 2);
        break;
      case '\n':
        put("\\n", 2);
        break;
      case '\r':
        put("\\r", 2);
        break;
      case '\t':
        put("\\t", 2);
        break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        put(u, 6);
      }
    }
  }
  put(run, static_cast<size_t>(end - run));
  put('"');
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
  put(c);
  ++depth_;
  first_ = true;
}

void Out::close(char c) {
  --depth_;
  if (pretty_ && !first_) newline_indent();
  put(c);
  first_ = false;
}

void Out::newline_indent() {
  const size_t n = static_cast<size_t>(depth_) * 2;
  ensure(n + 1);
  *cur_++ = '\n';
  std::memset(cur_, ' ', n);
  cur_ += n;
}

void Out::item() {
  if (!first_) put(',');
  if (pretty_) newline_indent();
  first_ = false;
}

void Out::key(std::string_view k) {
  item();
  string(k);
  pretty_ ? put(": ", 2) : put(':');
}

}  // namespace detail

namespace {

std::string write_value(const Value& v, bool pretty) {
  std::string s;
  // The text grows by doubling. Guessing its size first would walk the
  // whole tree twice, and on a large document that walk (one cache miss
  // per node) costs more than the few regrowths it saves.
  detail::Out out(s, pretty, 0);
  out.value(v);
  out.finish();
  return s;
}

}  // namespace

std::string write_compact(const Value& v) { return write_value(v, false); }

std::string write_pretty(const Value& v) { return write_value(v, true); }

}  // namespace zorvane::json
