/*
 * Checks the Base64 encoder and its strict, size-limited decoder against known texts, malformed
 * input and random bytes.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace zorvane::base {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, KnownTextsBothWays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), text);
    // Filled beforehand to show that decoding replaces the contents and does not append.
    std::vector<std::uint8_t> out{1, 2, 3};
    ASSERT_TRUE(base64_decode(text, 64, out)) << text;
    EXPECT_EQ(out, bytes_of(plain)) << text;
  }
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
  // Covers missing or misplaced padding, foreign characters and text after the padding. "Zh==" has
  // the right shape, but its second character leaves set bits that belong to no byte. A refusal
  // also empties the output.
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Z===", "=Zm9",
                               "Zm-v", "Zm9vYmF*", "Zm9v====", "Zg==Zg=="}) {
    std::vector<std::uint8_t> out{1};
    EXPECT_FALSE(base64_decode(bad, 64, out)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
  }
  std::vector<std::uint8_t> out;
  // The text decodes to six bytes and the limit is inclusive, so 5 refuses and 6 accepts.
  EXPECT_FALSE(base64_decode("Zm9vYmFy", 5, out));
  EXPECT_TRUE(base64_decode("Zm9vYmFy", 6, out));
}

TEST(Base64, RandomBytesRoundTripIntoAReusedBuffer) {
  // The fixed seed gives the same bytes in each run.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> out;
  for (std::size_t len = 0; len < 200; ++len) {
    std::vector<std::uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = base64_encode(bytes);
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(text.size(), (len + 2) / 3 * 4);
    ASSERT_TRUE(base64_decode(text, len, out));
    ASSERT_EQ(out, bytes) << len;
  }
}

}  // namespace
}  // namespace zorvane::base
