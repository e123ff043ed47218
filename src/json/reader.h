// Input side of the JSON layer: a cursor over JSON text with the syntax
// rules and failure texts of the whole program, used by `parse` and by the
// record readers, which read straight from it without building a tree.
//
// Positions: a failure is reported at the last byte consumed, or at the
// next byte for failures found by looking ahead; lines and columns count
// from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "json/value.h"

namespace zorvane::json {

// Reads one value from a whole text; only whitespace may follow it.
// Objects keep the later of two members with the same key.
Result<Value> parse(std::string_view text);

// The members of the object at the start of a text that may be damaged or
// cut off: each member that reads in full before the first fault, the later
// of two with the same key. A number at the very end of the text is left
// out, since a cut may have shortened it. Empty when no object starts.
// A value longer than `max_value_bytes` is passed over without being built,
// so that a huge member does not hide the ones after it nor fill memory.
Object readable_members(std::string_view text,
                        std::size_t max_value_bytes = static_cast<std::size_t>(-1));

// The texts of the elements of the array at the start of a text that may be
// damaged or cut off: each element that is well-formed JSON and ends before
// the first syntax fault, in order, as slices of `text`. A number at the
// very end of the text is left out, as above. Empty when no array starts.
std::vector<std::string_view> readable_elements(std::string_view text);

// How a failure text names what was found: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_string(std::string_view s);
// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);

namespace detail {

// A number as read: one of the three forms of Value.
struct Number {
  enum class Form { Unsigned, Signed, Double } form;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  Value to_value() const;
  std::string describe() const;
};

class TextIn {
 public:
  explicit TextIn(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips whitespace; the next byte, or -1 at the end of the text.
  int peek_ws() {
    while (p_ < end_) {
      char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++p_;
    }
    return -1;
  }
  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void eat() { ++p_; }
  bool at_end() const { return p_ >= end_; }
  const char* position() const { return p_; }

  // Record a failure at the last consumed byte (`fail`) or at the next byte
  // (`fail_peek`); both return false so callers can `return in.fail(...)`.
  bool fail(std::string message);
  bool fail_peek(std::string message);
  bool failed() const { return failed_; }
  // "{message} at line {} column {}".
  std::string error() const;

  // Enters a container; fails with "recursion limit exceeded" at the 128th.
  bool enter() {
    if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
    return true;
  }
  void leave() { ++depth_left_; }

  // Expects the rest of a literal after its first byte was eaten.
  bool ident(std::string_view rest);
  // A number starting at the current byte ('-' or a digit, not yet eaten).
  bool number(Number& out, bool convert = true);
  // A string whose opening quote was eaten; `out` points into the text or
  // into `scratch`, valid until the next call.
  bool string(std::string_view& out);
  // A whole value at the current position (whitespace before it skipped).
  bool value(Value& out);
  // A value read only for its well-formedness, without nesting limit.
  bool skip();
  // The wrong-type failure for the value at the current position: reads it
  // (scalars) to tell what it is, then fails naming `expected`.
  bool invalid_type(std::string_view expected);
  // The end of a sequence after its elements were read, and of a map.
  bool end_seq();
  bool end_map();
  // After a record or map reader failed without consuming the rest: moves
  // past what the container's end check would, so that the failure is
  // placed where a streaming reader would place it.
  void settle_seq();
  void settle_map();
  // Object syntax between members.
  bool colon();
  // Before each element or member: true with `more` false at the end.
  bool next_element(bool& first, bool& more);
  bool next_key(bool& first, bool& more, std::string_view& key);
  // Only whitespace may remain.
  bool finish();

 private:
  bool fail_at(const char* where, std::string message);
  // The separator before an element or member: false on a syntax fault,
  // else true with `c` the next byte (`close` ends the container).
  bool separator(bool& first, int& c, char close, const char* eof_text, const char* expected_text);
  bool parse_escape();
  bool hex4(std::uint16_t& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_left_ = 128;
  bool failed_ = false;
  std::string message_;
  const char* where_ = nullptr;
  std::string scratch_;
};

}  // namespace detail
}  // namespace zorvane::json
