/*
 * Reads JSON text in one forward pass, either into Value trees or just past values to find where
 * they end. The work is done by TextIn, whose methods move the cursor p_ and return false on
 * failure, while the first failure's text and place are kept for error(). Containers are read by
 * calling next_element or next_key until it reports no more; these leave the closing bracket in
 * place for end_seq or end_map. Strings with escapes are decoded into the shared buffer scratch_,
 * so a string view must be copied before another string is read. The functions outside TextIn word
 * type errors and salvage the readable part of a damaged array or object.
 */
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "json/writer.h"

namespace zorvane::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends cp as one to four UTF-8 bytes; 0xE9 becomes C3 A9. It does not check cp, so the caller
// must keep surrogates out, as parse_escape does.
void push_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Quotes s for a failure text with control characters made visible. Bytes from 0x80 up pass
// through unchanged, which keeps UTF-8 text intact.
std::string describe_string(std::string_view s) {
  constexpr std::string_view hex = base::kHexDigits;
  std::string out = "string \"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Names a value the way failure texts quote it: scalars with their content, containers by kind
// alone. Number::describe uses the same wording for numbers, so the two must change together.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned:
      return "integer `" + std::to_string(*v.as_u64()) + "`";
    case Value::Kind::Signed:
      return "integer `" + std::to_string(*v.as_i64()) + "`";
    case Value::Kind::Double:
      return "floating point `" + format_f64(*v.as_f64()) + "`";
    case Value::Kind::String:
      return describe_string(v.as_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return {};
}

// `found` is a finished description, as made by describe or describe_string; a null gives "invalid
// type: null, expected ...".
std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

Result<Value> parse(std::string_view text) {
  detail::TextIn in(text);
  Value v;
  if (!in.value(v) || !in.finish()) return fail(in.error());
  return v;
}

// A value that ends the text may have been cut short only when it is a
// number: strings and containers end in their own closing character.
namespace {
// A final "12" might be the start of "123", whereas a closing quote or bracket proves its value
// complete. `value` must not be empty.
bool may_be_cut(std::string_view value) { return is_digit(value.back()); }
}  // namespace

// Collects members from the front until the text breaks off or turns invalid, and returns what it
// has instead of failing. From {"a":1,"b":2 it keeps only "a", since the 2 touches the end of the
// text; from {"a":"x" it keeps "a". Text that does not start with an object gives an empty result.
Object readable_members(std::string_view text, std::size_t max_value_bytes) {
  detail::TextIn in(text);
  Object out;
  if (in.peek_ws() != '{') return out;
  in.eat();
  bool first = true, more = false;
  std::string_view key;
  while (in.next_key(first, more, key) && more) {
    // The key may lie in scratch_, which skip() can overwrite, so it is copied first.
    std::string k(key);
    if (!in.colon()) break;
    in.peek_ws();
    const char* start = in.position();
    if (!in.skip()) break;
    const std::string_view slice(start, static_cast<std::size_t>(in.position() - start));
    if (in.peek_ws() == -1 && may_be_cut(slice)) break;
    // An oversized value is passed over without being parsed, and reading goes on with the next
    // member. If its key came earlier with a smaller value, that earlier value stays.
    if (slice.size() > max_value_bytes) continue;
    // parse can still refuse a slice that skip() accepted, for example 1e999, whose size skip()
    // does not check. Such a member is left out and the loop continues.
    auto v = parse(slice);
    if (v) out.insert_or_assign(std::move(k), std::move(*v));
  }
  return out;
}

// Like readable_members, but for an array, and it returns the raw text of the elements. The views
// point into `text`, which must outlive them.
std::vector<std::string_view> readable_elements(std::string_view text) {
  detail::TextIn in(text);
  std::vector<std::string_view> out;
  if (in.peek_ws() != '[') return out;
  in.eat();
  bool first = true, more = false;
  while (in.next_element(first, more) && more) {
    in.peek_ws();
    const char* start = in.position();
    if (!in.skip()) break;
    const std::string_view slice(start, static_cast<std::size_t>(in.position() - start));
    if (in.peek_ws() == -1 && may_be_cut(slice)) break;
    out.push_back(slice);
  }
  return out;
}

namespace detail {

Value Number::to_value() const {
  switch (form) {
    case Form::Unsigned:
      return Value(u);
    case Form::Signed:
      return Value(i);
    case Form::Double:
      return Value(d);
  }
  return {};
}

std::string Number::describe() const {
  switch (form) {
    case Form::Unsigned:
      return "integer `" + std::to_string(u) + "`";
    case Form::Signed:
      return "integer `" + std::to_string(i) + "`";
    case Form::Double:
      return "floating point `" + format_f64(d) + "`";
  }
  return {};
}

// Only the first failure is recorded; later calls change nothing, so an outer method cannot hide
// the original cause. The result is false, to be returned directly.
bool TextIn::fail_at(const char* where, std::string message) {
  if (!failed_) {
    failed_ = true;
    where_ = where;
    message_ = std::move(message);
  }
  return false;
}

// For a failure noticed after the offending byte was consumed: p_ is already past it, so the
// column counts it.
bool TextIn::fail(std::string message) { return fail_at(p_, std::move(message)); }

// For a failure noticed by peeking: the offending byte is still at p_, so one is added to count
// it, but never beyond the end of the text.
bool TextIn::fail_peek(std::string message) {
  return fail_at(std::min(end_, p_ + 1), std::move(message));
}

std::string TextIn::error() const {
  std::string_view before(begin_, static_cast<size_t>(where_ - begin_));
  auto nl = before.rfind('\n');
  size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  size_t line =
      1 + static_cast<size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  size_t column = before.size() - line_start;
  return message_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Matches the rest of null, true or false; the caller has already consumed the first letter.
bool TextIn::ident(std::string_view rest) {
  for (char want : rest) {
    if (p_ >= end_) return fail("EOF while parsing a value");
    if (*p_++ != want) return fail("expected ident");
  }
  return true;
}

// Checks the grammar while adding up the integer digits in sig, then picks the form: unsigned,
// signed for negatives, or double for fractions, exponents and integers that do not fit. With
// convert false it stops after the grammar and leaves `out` untouched.
bool TextIn::number(Number& out, bool convert) {
  const char* start = p_;
  bool negative = false;
  if (p_ < end_ && *p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ >= end_) return fail("EOF while parsing a value");
  char c = *p_++;
  std::uint64_t sig = 0;
  bool is_float = false;
  if (c == '0') {
    // A leading zero must stand alone, so "01" is refused.
    if (p_ < end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (p_ < end_ && is_digit(*p_)) {
      auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying, so sig cannot wrap. At the last digit of 18446744073709551616,
      // sig is 1844674407370955161 and the bound 1844674407370955160, so the number becomes a
      // double. From then on sig is no longer used.
      if (sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        is_float = true;
      else
        sig = sig * 10 + digit;
      ++p_;
    }
  } else {
    return fail("invalid number");
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    if (p_ == digits) {
      if (p_ >= end_) return fail_peek("EOF while parsing a value");
      return fail_peek("invalid number");
    }
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_) return fail("EOF while parsing a value");
    if (!is_digit(*p_++)) return fail("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (!convert) return true;
  if (!is_float) {
    if (!negative) {
      out.form = Number::Form::Unsigned;
      out.u = sig;
    } else if (sig == 0 || sig > (std::uint64_t{1} << 63)) {
      // "-0" and integers below the signed range are read as doubles.
      out.form = Number::Form::Double;
      out.d = -static_cast<double>(sig);
    } else {
      out.form = Number::Form::Signed;
      // Negating in unsigned arithmetic also covers the lowest value: for a sig of 2^63 a plain
      // signed negation would overflow.
      out.i = static_cast<std::int64_t>(0 - sig);
    }
    return true;
  }
  // Decide overflow and underflow from the decimal magnitude, then let
  // from_chars do the correctly rounded conversion.
  std::string_view text(start, static_cast<size_t>(p_ - start));
  std::string_view body = negative ? text.substr(1) : text;
  long long exp = 0;
  auto epos = body.find_first_of("eE");
  if (epos != std::string_view::npos) {
    std::string_view e = body.substr(epos + 1);
    bool eneg = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    for (char d : e) {
      exp = exp * 10 + (d - '0');
      // Stops a very long exponent from overflowing exp; a number this far out is settled by the
      // magnitude checks below.
      if (exp > 100000) break;
    }
    if (eneg) exp = -exp;
  }
  std::string_view mant = body.substr(0, epos);
  auto dot = mant.find('.');
  long long int_digits = static_cast<long long>(dot == std::string_view::npos ? mant.size() : dot);
  long long magnitude = 0;  // decimal exponent of the first non-zero digit
  bool zero = true;
  long long index = 0;
  for (char d : mant) {
    if (d == '.') continue;
    if (d != '0') {
      zero = false;
      // For 0.0012e5, int_digits is 1, the first non-zero digit has index 3 and exp is 5, so the
      // magnitude is 1 - 3 - 1 + 5 = 2, matching 1.2e2.
      magnitude = int_digits - index - 1 + exp;
      break;
    }
    ++index;
  }
  out.form = Number::Form::Double;
  // Zero is settled before the overflow test, so 0e999 reads as 0 and not as out of range.
  // Magnitudes below -400 lie far under the smallest double and also become zero, keeping the
  // sign.
  if (zero || magnitude < -400) {
    out.d = negative ? -0.0 : 0.0;
    return true;
  }
  if (magnitude > 310) return fail("number out of range");
  double d = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same code; the magnitude tells them
    // apart. Too large is an error, too small becomes a signed zero.
    if (magnitude > 0) return fail("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  if (!std::isfinite(d)) return fail("number out of range");
  out.d = d;
  return true;
}

bool TextIn::hex4(std::uint16_t& out) {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    int h = hex_digit(p_[i]);
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  p_ += 4;
  if (!ok) return fail("invalid escape");
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool TextIn::parse_escape() {
  if (p_ >= end_) return fail("EOF while parsing a string");
  char c = *p_++;
  switch (c) {
    case '"':
      scratch_ += '"';
      return true;
    case '\\':
      scratch_ += '\\';
      return true;
    case '/':
      scratch_ += '/';
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  std::uint16_t n;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(scratch_, n);
    return true;
  }
  for (char want : {'\\', 'u'}) {
    if (p_ >= end_) return fail("EOF while parsing a string");
    if (*p_++ != want) return fail("unexpected end of hex escape");
  }
  std::uint16_t n2;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
  // Each surrogate carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding
  // 0x10000 gives 0x1F600.
  push_utf8(scratch_, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Reads up to the closing quote; the opening one is already consumed. Without escapes `out` is a
// view into the input, otherwise a view into scratch_ that lasts until the next string with an
// escape. `high` gathers the bits of the raw bytes, so pure ASCII strings skip the UTF-8 check.
bool TextIn::string(std::string_view& out) {
  const char* start = p_;
  bool copied = false;
  unsigned char high = 0;
  for (;;) {
    while (p_ < end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c;
      ++p_;
    }
    if (p_ >= end_) return fail("EOF while parsing a string");
    char c = *p_;
    if (c == '"') {
      std::string_view raw(start, static_cast<size_t>(p_ - start));
      ++p_;
      if (copied) {
        scratch_.append(raw);
        if ((high & 0x80) && !base::is_valid_utf8(scratch_))
          return fail("invalid unicode code point");
        out = scratch_;
      } else {
        if ((high & 0x80) && !base::is_valid_utf8(raw)) return fail("invalid unicode code point");
        out = raw;
      }
      return true;
    }
    if (c == '\\') {
      // Cleared at the first escape only; later ones append to what is already decoded.
      if (!copied) scratch_.clear();
      scratch_.append(start, p_);
      copied = true;
      ++p_;
      if (!parse_escape()) return false;
      start = p_;
      continue;
    }
    ++p_;
    return fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Reads one value of any kind, recursing for containers between enter() and leave(). After a
// failure `out` should not be used, and the open levels are not unwound because the whole read is
// given up.
bool TextIn::value(Value& out) {
  int c = peek_ws();
  switch (c) {
    case -1:
      return fail_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      out = false;
      return true;
    case '"': {
      eat();
      std::string_view s;
      if (!string(s)) return false;
      out = std::string(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      Array a;
      bool first = true, more;
      for (;;) {
        if (!next_element(first, more)) return false;
        if (!more) break;
        a.emplace_back();
        // Fills the new slot in place, so the finished element needs no move.
        if (!value(a.back())) return false;
      }
      leave();
      if (!end_seq()) return false;
      out = std::move(a);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      Object o;
      bool first = true, more;
      std::string_view key;
      for (;;) {
        if (!next_key(first, more, key)) return false;
        if (!more) break;
        // Copied before the value is read, since strings inside it may reuse scratch_.
        std::string k(key);
        if (!colon()) return false;
        Value v;
        if (!value(v)) return false;
        // When a key repeats, the last value wins.
        o.insert_or_assign(std::move(k), std::move(v));
      }
      leave();
      if (!end_map()) return false;
      out = std::move(o);
      return true;
    }
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        Number n;
        if (!number(n)) return false;
        out = n.to_value();
        return true;
      }
      return fail_peek("expected value");
  }
}

// Passes over one value while checking its syntax, without building anything. Open brackets are
// kept in `stack` instead of on the call stack, so deep nesting costs one byte a level and no
// recursion.
bool TextIn::skip() {
  std::string stack;  // open containers, innermost last
  std::string_view s;
  for (;;) {
    int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1:
        return fail_peek("EOF while parsing a value");
      case 'n':
        eat();
        if (!ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!string(s)) return false;
        break;
      case '[':
      case '{':
        stack += static_cast<char>(c);
        eat();
        opened = true;
        break;
      default: {
        if (c != '-' && !is_digit(static_cast<char>(c))) return fail_peek("expected value");
        Number n;
        if (!number(n, false)) return false;
      }
    }
    if (stack.empty()) return true;
    char frame = stack.back();
    // Right after an opening bracket a comma is not allowed, but a closing bracket is.
    bool accept_comma = !opened;
    // Closes as many containers as end here: in [[1]] both brackets after the 1 are taken in this
    // loop. It leaves when another value must follow.
    for (;;) {
      c = peek_ws();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        stack.pop_back();
        if (stack.empty()) return true;
        frame = stack.back();
        accept_comma = true;
        continue;
      }
      if (c == -1)
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma)
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // Inside an object the next value comes after a key and colon, so they are read before going
    // round again.
    if (frame == '{') {
      c = peek_ws();
      if (c == -1) return fail_peek("EOF while parsing an object");
      if (c != '"') return fail_peek("key must be a string");
      eat();
      if (!string(s)) return false;
      if (!colon()) return false;
    }
  }
}

// Reports that the next value has the wrong type, and so never returns true. A scalar is read to
// quote it, and if it is malformed its own syntax error is reported instead. Containers are only
// peeked at, so the position is just before their bracket.
bool TextIn::invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  switch (c) {
    case -1:
      return fail_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string_view s;
      if (!string(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(static_cast<char>(c))) return fail_peek("expected value");
      Number n;
      if (!number(n)) return false;
      found = n.describe();
    }
  }
  // Qualified because this method hides the free function of the same name.
  return fail(json::invalid_type(found, expected));
}

// Consumes the closing bracket that next_element leaves. The other branches serve a caller that
// stops before the array's end: "," followed by "]" is a trailing comma, anything else is surplus
// text.
bool TextIn::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c == -1) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

// The counterpart for objects; here any comma is reported as trailing without looking behind it.
bool TextIn::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c == -1) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

// Steps over a closing bracket or one comma if that comes next, and records no failure of its own.
void TextIn::settle_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    peek_ws();
  }
}

void TextIn::settle_map() {
  if (peek_ws() == '}') eat();
}

bool TextIn::colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c == -1) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// Handles what stands between items. On entry c is the peeked character; after a comma it is
// replaced by the one that follows, which may be -1, so callers test it again. A comma before the
// first item passes through here and is refused when the item itself is read.
bool TextIn::separator(bool& first, int& c, char close, const char* eof_text,
                       const char* expected_text) {
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c == -1) {
    return fail_peek(eof_text);
  } else if (first) {
    first = false;
  } else {
    return fail_peek(expected_text);
  }
  // Callers handle an immediate close themselves, so a close seen here can only follow a comma.
  if (c == close) return fail_peek("trailing comma");
  return true;
}

// `first` must start as true and be passed unchanged between calls for the same array. When `more`
// comes back true, the cursor stands at an element that the caller must consume before calling
// again.
bool TextIn::next_element(bool& first, bool& more) {
  int c = peek_ws();
  if (c == ']') {
    more = false;
    return true;
  }
  if (!separator(first, c, ']', "EOF while parsing a list", "expected `,` or `]`")) return false;
  if (c == -1) return fail_peek("EOF while parsing a value");
  more = true;
  return true;
}

// On success with `more` true the key is consumed but its colon is not, so colon() must come next.
bool TextIn::next_key(bool& first, bool& more, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') {
    more = false;
    return true;
  }
  if (!separator(first, c, '}', "EOF while parsing an object", "expected `,` or `}`")) return false;
  if (c == '"') {
    eat();
    more = true;
    return string(key);
  }
  if (c == -1) return fail_peek("EOF while parsing a value");
  return fail_peek("key must be a string");
}

// Call after the outermost value: only white space may follow it, so "1 2" is refused.
bool TextIn::finish() {
  if (peek_ws() != -1) return fail_peek("trailing characters");
  return true;
}

}  // namespace detail
}  // namespace zorvane::json
