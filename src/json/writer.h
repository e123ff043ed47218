// Output side of the JSON layer: a buffer that knows the compact and the
// pretty layout, plus the number and string spellings shared with the
// error texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "json/value.h"

namespace zorvane::json {

// Shortest text that reads back to the same double: "1.0", "0.1", "1e300",
// "1.2345678901234568e20", "-0.0"; "NaN", "inf", "-inf" for the non-finite
// (which writers replace by null before calling this).
std::string format_f64(double d);
// The same rule for a 32-bit float: the plain decimal form is kept up to 13
// integer digits instead of 16.
std::string format_f32(float f);

namespace detail {

// Appends JSON text to a caller-owned string. Containers are opened and
// closed explicitly; `item()` must precede every array element and `key()`
// every object member so that separators and indentation come out right.
//
// The text is written through a raw cursor into room reserved ahead in the
// string (growing it by doubling), so the string holds the written text,
// and nothing past it, only after `finish()`: every writer calls it before
// it hands the string on.
class Out {
 public:
  // `reserve`: a guess of the bytes that will be written.
  Out(std::string& buf, bool pretty, size_t reserve = 0);
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void null() { put("null", 4); }
  void boolean(bool b) { b ? put("true", 4) : put("false", 5); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);
  void value(const Value& v);

  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void item();
  void key(std::string_view k);

  // Trims the string to the text written. Call it before reading the
  // string while the Out still exists; more calls change nothing.
  void finish();

  // Set by writers of paths that are not valid UTF-8; the text written is
  // then lossy and the caller reports `error()` instead.
  void set_error(std::string e) {
    if (error_.empty()) error_ = std::move(e);
  }
  const std::string& error() const { return error_; }

 private:
  void open(char c);
  void close(char c);
  void newline_indent();

  // Makes room for `n` more bytes at the cursor.
  void ensure(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) [[unlikely]]
      grow(n);
  }
  void grow(size_t n);
  void put(char c) {
    ensure(1);
    *cur_++ = c;
  }
  void put(const char* p, size_t n) {
    ensure(n);
    std::memcpy(cur_, p, n);
    cur_ += n;
  }

  std::string& buf_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  bool pretty_;
  int depth_ = 0;
  bool first_ = true;  // no element yet in the innermost open container
  std::string error_;
};

}  // namespace detail

// Writes a value; object members come out in ascending byte order.
std::string write_compact(const Value& v);
// Two spaces per level, no line feed after the last brace.
std::string write_pretty(const Value& v);

}  // namespace zorvane::json
