/*
 * Pins the exact text the JSON writer produces for numbers, strings and nested values, and which
 * byte sequences count as UTF-8. Texts are compared byte for byte, so a change of format fails
 * here even if the result still parses. The double cases also go back through the parser, and the
 * long escape sweep gets its expected document from a simple escaper that works one byte at a
 * time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"

namespace zorvane::json {
namespace {

TEST(JsonWrite, ShortestDoubleTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation holds up to 1e15 and down to 0.00001; 1e16 and 0.000001 take an exponent.
  // 1234567890123456.7 is stored as 1234567890123456.75, since doubles of that size lie 0.25
  // apart, and the text ends in .8.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text);
    // Whatever we write reads back to the same double.
    auto back = parse(c.text);
    ASSERT_TRUE(back) << c.text;
    // 0.0 and -0.0 compare equal here, so only the text comparison pins the sign.
    EXPECT_EQ(*back->as_f64(), c.value) << c.text;
  }
}

// Digits must be chosen at float precision: 0.1f widened to double would print as
// 0.10000000149011612. The exponent starts at 1e13, not at 1e16 as for doubles.
TEST(JsonWrite, ShortestFloatTextsKeepTheirOwnLimit) {
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(99.0f), "99.0");
  EXPECT_EQ(format_f32(1e12f), "1000000000000.0");
  EXPECT_EQ(format_f32(1e13f), "1e13");
  EXPECT_EQ(format_f32(16777216.0f), "16777216.0");
  EXPECT_EQ(format_f32(3.4028235e38f), "3.4028235e38");
}

TEST(JsonWrite, NonFiniteNumbersAreNull) {
  EXPECT_EQ(to_compact(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(to_compact(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(to_compact(std::numeric_limits<float>::infinity()), "null");
}

TEST(JsonWrite, StringEscapes) {
  Value v = std::string("q\" b\\ \b\f\n\r\t \x01\x1f / \xC3\xA9 \x7f");
  EXPECT_EQ(write_compact(v), "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f / \xC3\xA9 \x7f\"");
}

// Each byte that needs an escape, at every position of texts long enough
// to be scanned word by word, in one document large enough that the
// writer's buffer grows several times.
TEST(JsonWrite, EscapesAtEveryPositionOfLongTexts) {
  auto reference = [](const std::string& t) {
    std::string r = "\"";
    for (unsigned char c : t) {
      if (c == '"')
        r += "\\\"";
      else if (c == '\\')
        r += "\\\\";
      else if (c == '\n')
        r += "\\n";
      else if (c == 0x01)
        r += "\\u0001";
      else
        r += static_cast<char>(c);
    }
    return r + "\"";
  };
  Array texts;
  std::string expected = "[";
  for (char special : {'"', '\\', '\n', '\x01'}) {
    for (size_t len = 1; len <= 40; ++len) {
      for (size_t at = 0; at < len; ++at) {
        std::string t(len, 'a');
        t[at] = special;
        if (len > 20) t[len / 2] = '\xc3', t[len / 2 + 1] = '\xa9';  // UTF-8 stays raw
        if (!texts.empty()) expected += ',';
        // Needs the finished text, and must come before the move below, which gives up its
        // contents.
        expected += reference(t);
        texts.emplace_back(std::move(t));
      }
    }
  }
  expected += "]";
  EXPECT_EQ(write_compact(Value(std::move(texts))), expected);
}

TEST(JsonWrite, CompactAndPrettyLayouts) {
  // The keys go in as b, a, c and are expected back sorted.
  Value v = Object{{"b", Array{1, Object{}, Array{}}}, {"a", Object{{"x", nullptr}}}, {"c", true}};
  EXPECT_EQ(write_compact(v), R"({"a":{"x":null},"b":[1,{},[]],"c":true})");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": true\n"
            "}");
  EXPECT_EQ(write_pretty(Array{}), "[]");
  EXPECT_EQ(write_pretty(Value(-5)), "-5");
}

TEST(JsonWrite, UnicodeValidation) {
  EXPECT_TRUE(base::is_valid_utf8("plain ไทย \xF0\x9F\x98\x80"));
  // In order: an overlong slash, the surrogate U+D800, U+110000 (just past the last code point), a
  // three-byte sequence cut short, and a lone continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\xA0", "\x80"})
    EXPECT_FALSE(base::is_valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace zorvane::json
