/*
 * Checks the JSON parser and the Value type it produces: the exact error text and position for
 * malformed input, the form numbers take, string decoding, key order and the nesting limit. The
 * tests feed text to parse and compare either the error or the resulting Value, some of them after
 * write_compact turns it back into text. The last test builds its values directly and looks at the
 * accessors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.h"

namespace zorvane::json {
namespace {

// The whole message is compared, position included, so a change of wording or column breaks the
// case.
struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(JsonParse, SyntaxFailuresCarryTextAndPosition) {
  // Lines and columns count from 1, columns count bytes, and a newline starts the column again.
  // Input that ends early reports the last byte read, which gives column 0 for empty text.
  // Malformed UTF-8 is reported at the closing quote: "\xC0\xAF" fills columns 2 and 3 and the
  // error names 4. A byte order mark is not skipped.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonParse, WhitespaceAroundTheValueIsAccepted) {
  auto r = parse(" \t\r\n[ 1 , {\"a\" : null} ]\n\n ");
  ASSERT_TRUE(r) << r.error();
  // The parsed 1 equals the int literal, as integers compare by value whether signed or not.
  EXPECT_EQ(*r, Value(Array{1, Object{{"a", nullptr}}}));
}

TEST(JsonParse, NumbersKeepTheirForm) {
  struct Case {
    std::string text;
    Value expected;
  };
  // Integers stay exact while they fit: up to 2^64 - 1 unsigned and down to -2^63 signed. One step
  // further they become doubles. A fraction or an exponent makes a double even for whole numbers
  // such as 1E2, and "-0" becomes one to keep its sign. 1e-400 underflows to 0, whereas 1e400 is
  // an error in the test above.
  const Case cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(std::int64_t{INT64_MIN})},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-0", Value(-0.0)},
      {"1.0", Value(1.0)},
      {"1E2", Value(100.0)},
      {"2.5e-3", Value(0.0025)},
      {"1e-400", Value(0.0)},
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // Doubles compare -0.0 and 0.0 as equal, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(*parse("-0")->as_f64()));
  EXPECT_NE(*parse("1"), *parse("1.0"));
}

TEST(JsonParse, StringEscapesAndUnicode) {
  // The raw literal leaves the escapes for the parser to decode. The surrogate pair D83D DE00 must
  // join into one code point of four UTF-8 bytes, and the unescaped Thai letters pass through
  // unchanged.
  auto r = parse(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\uD83D\uDE00ไทย")");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->as_string(), "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80ไทย");
}

TEST(JsonParse, LaterDuplicateKeyWinsAndKeysSortByByte) {
  auto r = parse(R"({"b":1,"a":2,"Z":3,"b":4})");
  ASSERT_TRUE(r) << r.error();
  // "Z" is byte 0x5A and "a" is 0x61, so upper case sorts first.
  EXPECT_EQ(write_compact(*r), R"({"Z":3,"a":2,"b":4})");
}

TEST(JsonParse, NestingLimitIs128Levels) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  auto r = parse(nested(128));
  ASSERT_FALSE(r);
  // The 128th opening bracket is refused at its own column, before a closing one is read.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonValue, AccessorsAndNumberViews) {
  Value v = Object{{"n", -3}, {"u", 7u}, {"d", 1.5}, {"s", "x"}};
  ASSERT_NE(v.find("n"), nullptr);
  // A number can be read as another type when its value fits: 7u also reads as signed and as a
  // double, but -3 has no unsigned form and 1.5 no integer one.
  EXPECT_EQ(v.find("n")->as_i64(), -3);
  EXPECT_EQ(v.find("n")->as_u64(), std::nullopt);
  EXPECT_EQ(v.find("u")->as_i64(), 7);
  EXPECT_EQ(v.find("u")->as_f64(), 7.0);
  EXPECT_EQ(v.find("d")->as_i64(), std::nullopt);
  EXPECT_EQ(v.find("missing"), nullptr);
  // Looking up a key in something other than an object gives nullptr, just as a missing key does.
  EXPECT_EQ(Value("x").find("s"), nullptr);
  EXPECT_EQ(Value(5), Value(5u));
  // JSON has no notation for infinity, so the value becomes null.
  EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
  // 2^63 is one more than the largest signed 64-bit integer.
  EXPECT_EQ(Value(std::uint64_t{1} << 63).as_i64(), std::nullopt);
}

}  // namespace
}  // namespace zorvane::json
