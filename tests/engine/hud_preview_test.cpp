#include "engine/hud_preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"

namespace zorvane::engine {
namespace {

using namespace std::chrono_literals;

// A parser on a hand-driven clock that records what it sends.
struct Harness {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> hud;
  std::vector<PreviewFrame> frames;
  PreviewParser parser{{[this](std::string line) { hud.push_back(std::move(line)); },
                        [this](PreviewFrame f) { frames.push_back(std::move(f)); }},
                       [this] { return now; }};

  void feed(const std::string& bytes) { parser.feed(bytes); }
  std::vector<std::uint8_t> pixels(std::size_t i) const {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(base::base64_decode(frames.at(i).rgb_base64, 1 << 24, out));
    return out;
  }
};

std::string sgr(int kind, int r, int g, int b) {
  return "\x1b[" + std::to_string(kind) + ";2;" + std::to_string(r) + ";" + std::to_string(g) +
         ";" + std::to_string(b) + "m";
}

const std::string kHalf = "\xE2\x96\x80";

// A linear picture: `rows` rows of `cols` cells, top pixel (v, v, v) and
// bottom pixel (v, 0, 0), ended by the cursor-up that completes it.
std::string linear_picture(int rows, int cols, int v) {
  std::string s;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) s += sgr(38, v, v, v) + sgr(48, v, 0, 0) + kHalf;
    s += "\x1b[0m\n";
  }
  return s + "\x1b[" + std::to_string(rows) + "A";
}

std::string kitty(const std::string& control, const std::string& data) {
  return "\x1b_G" + control + ";" + data + "\x1b\\";
}

// An image sent the way the engine does: chunks that each fit one APC.
std::string kitty_chunked(const std::string& control, const std::string& b64) {
  constexpr std::size_t kChunk = 4096;
  std::string s;
  for (std::size_t at = 0; at < b64.size(); at += kChunk) {
    const bool first = at == 0, last = at + kChunk >= b64.size();
    s += kitty((first ? control + "," : std::string()) + (last ? "m=0" : "m=1"),
               b64.substr(at, kChunk));
  }
  return s;
}

std::string solid_rgb_base64(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  const std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3, v);
  return base::base64_encode(rgb);
}

TEST(HudLines, ForwardedOnLineEndsWithRepeatsRemoved) {
  Harness t;
  t.feed("pellum 0.5.25\r\n");  // CR then LF: once
  t.feed("step 3/20 a\rstep 3/20 b\rstep 4/20 a\n");
  t.feed("vram 8.1 GB\nvram 8.3 GB\n");
  t.feed("hello\nhello\nworld\nhello\n");
  t.feed("loading blocks 1/4 \xE2\x96\x88\xE2\x96\x91 x\r");
  t.feed("loading blocks 1/4 zz\r");
  t.feed("\xC2\xB7\xC2\xB7\xC2\xB7 \xC2\xB7 tail");  // end of stream forwards the last line
  t.parser.finish();
  EXPECT_EQ(t.hud, (std::vector<std::string>{"pellum 0.5.25", "step 3/20 a", "step 4/20 a",
                                             "vram 8.1 GB", "hello", "world", "hello",
                                             "loading blocks 1/4 x", "\xC2\xB7 tail"}));
}

TEST(HudLines, OverlongLineIsLost) {
  Harness t;
  t.feed(std::string(4097, 'x') + "end\n");
  EXPECT_EQ(t.hud, std::vector<std::string>{"end"});
}

TEST(HudKeyValue, KeysByFirstWord) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  };
  for (const auto& c : std::vector<Case>{{"\xE2\x86\x92 run", "\xE2\x86\x92", ""},
                                         {"VRAM 3 GB", "vram", ""},
                                         {"Step 3/20 eta", "step", "3/20"},
                                         {"step", "step", ""},
                                         {"Calibrate a 2/9 3/9", "calibrate", "2/9"},
                                         {"loading", "loading", ""},
                                         {"stepping 1", "other", "stepping 1"}}) {
    const auto [key, value] = split_hud_key_value(c.line);
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(LinearPreview, PictureSizeAndColours) {
  Harness t;
  // Colour forms: 38;2 over 255 is capped, the 256-colour form changes
  // nothing, and an empty SGR resets both colours to black.
  std::string s;
  for (int r = 0; r < 4; ++r) {
    s += sgr(38, 300, 10, 20) + "\x1b[38;5;196m" + sgr(48, 1, 2, 3) + kHalf;
    s += "\x1b[m" + kHalf + sgr(38, 200, 200, 200) + kHalf + kHalf + "\n";
  }
  t.feed(s + "\x1b[4A");
  ASSERT_EQ(t.frames.size(), 1u);
  EXPECT_EQ(t.frames[0].width, 4u);
  EXPECT_EQ(t.frames[0].height, 8u);
  const auto px = t.pixels(0);
  EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 6),
            (std::vector<std::uint8_t>{255, 10, 20, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(px.begin() + 12, px.begin() + 15),
            (std::vector<std::uint8_t>{1, 2, 3}));  // bottom pixel of cell 0
}

TEST(LinearPreview, ColourOfOnlyEmptyParameters) {
  // As many empty parameters as the parameter bytes allow, and more.
  for (const std::size_t n : {std::size_t{64}, std::size_t{200}}) {
    Harness t;
    t.feed("\x1b[" + std::string(n, ';') + "m" + linear_picture(4, 8, 200));
    ASSERT_EQ(t.frames.size(), 1u) << n;
    EXPECT_EQ(t.frames[0].width, 8u) << n;
  }
}

TEST(LinearPreview, TooSmallPicturesGiveNothing) {
  Harness t;
  t.feed(linear_picture(3, 8, 200));
  t.feed(linear_picture(8, 3, 200));
  EXPECT_TRUE(t.frames.empty());
}

TEST(LinearPreview, RowAndCellLimits) {
  Harness t;
  std::string s = sgr(38, 200, 200, 200);
  for (int r = 0; r < 600; ++r) {
    for (int c = 0; c < (r == 0 ? 600 : 4); ++c) s += kHalf;
    s += "\n";
  }
  t.feed(s + "\x1b[600A");
  ASSERT_EQ(t.frames.size(), 1u);
  EXPECT_EQ(t.frames[0].width, 512u);
  EXPECT_EQ(t.frames[0].height, 1024u);
}

TEST(FramePacing, RepeatsTooSoonAndDarkFramesAreDropped) {
  Harness t;
  t.feed(linear_picture(4, 4, 200));
  t.now += 200ms;
  t.feed(linear_picture(4, 4, 200));  // identical
  t.feed(linear_picture(4, 4, 210));  // new, but 200 ms after the last sent... sent
  t.now += 50ms;
  t.feed(linear_picture(4, 4, 220));  // within 120 ms of the last sent
  t.now += 100ms;
  t.feed(linear_picture(4, 4, 40));  // dark: dropped, window not restarted
  t.now += 30ms;
  t.feed(linear_picture(4, 4, 230));
  ASSERT_EQ(t.frames.size(), 3u);
  EXPECT_EQ(t.pixels(1)[0], 210);
  EXPECT_EQ(t.pixels(2)[0], 230);
}

TEST(SharpPreview, ChunkedImageDecodedOnceAfterLastChunk) {
  Harness t;
  const std::string b64 = solid_rgb_base64(8, 4, 100);
  t.feed(kitty("a=T,f=24,s=8,v=4,m=1", b64.substr(0, 16)));
  t.feed(kitty("m=1", b64.substr(16, 16)));
  EXPECT_TRUE(t.frames.empty());
  t.feed(kitty("m=0", b64.substr(32)));
  ASSERT_EQ(t.frames.size(), 1u);
  EXPECT_EQ(t.frames[0].width, 8u);
  EXPECT_EQ(t.frames[0].rgb_base64, b64);
  EXPECT_EQ(t.parser.summary().sharp_frame_count, 1u);
  EXPECT_EQ(t.parser.summary().last_sharp_size, std::pair(8u, 4u));
}

TEST(SharpPreview, RejectedCommands) {
  const std::string b64 = solid_rgb_base64(2, 2, 100);
  const std::string with_space = b64.substr(0, 4) + " " + b64.substr(4);
  const std::vector<std::string> streams = {
      kitty("a=T,f=32,s=2,v=2", b64),
      kitty("a=T,f=100,s=2,v=2", b64),
      kitty("a=T,f=24,v=2", b64),
      kitty("a=T,f=24,s=4096,v=1025", b64),
      kitty("a=T,f=24,s=2,v=2", "!!!!" + b64.substr(4)),
      kitty("a=T,f=24,s=2,v=2", with_space),
      kitty("a=T,f=24,s=2,v=3", b64),  // wrong decoded length
      kitty("a=q,f=24,s=2,v=2", b64),
      // A foreign APC in the middle of a chunked image discards it.
      kitty("a=T,f=24,s=2,v=2,m=1", b64.substr(0, 4)) + "\x1b_Xjunk\x1b\\" +
          kitty("", b64.substr(4)),
      // So does one that outgrows the APC bound.
      kitty("a=T,f=24,s=2,v=2,m=1", b64.substr(0, 4)) + kitty("m=1", std::string(70000, 'A')) +
          kitty("", b64.substr(4)),
  };
  for (std::size_t i = 0; i < streams.size(); ++i) {
    Harness t;
    t.feed(streams[i]);
    EXPECT_TRUE(t.frames.empty()) << i;
    EXPECT_EQ(t.parser.summary().sharp_frame_count, 0u) << i;
  }
}

TEST(SharpPreview, EscapeInsideApcIsData) {
  Harness t;
  // ESC followed by another byte inside the payload is kept as data, which
  // makes this Base64 invalid: no frame.
  t.feed("\x1b_Ga=T,f=24,s=2,v=2;" + solid_rgb_base64(2, 2, 100) + "\x1bx\x1b\\");
  EXPECT_TRUE(t.frames.empty());
}

TEST(SharpPreview, LinearHandOver) {
  Harness t;
  t.feed(kitty("a=T,f=24,s=4,v=4", solid_rgb_base64(4, 4, 100)));
  t.now += 200ms;
  t.feed(linear_picture(4, 4, 150));  // first linear picture after a sharp frame: hidden
  t.now += 200ms;
  t.feed(linear_picture(4, 4, 160));  // second: shown, sharp mode ends
  t.now += 200ms;
  t.feed(linear_picture(4, 4, 170));
  t.now += 200ms;
  t.feed(kitty("a=d", ""));
  ASSERT_EQ(t.frames.size(), 3u);
  EXPECT_EQ(t.pixels(1)[0], 160);
  EXPECT_EQ(t.pixels(2)[0], 170);

  // A sharp frame inside the pacing window is counted but not shown.
  t.feed(kitty("a=T,f=24,s=4,v=4", solid_rgb_base64(4, 4, 101)));
  t.now += 10ms;
  t.feed(kitty("a=T,f=24,s=4,v=4", solid_rgb_base64(4, 4, 102)));
  EXPECT_EQ(t.frames.size(), 4u);
  EXPECT_EQ(t.parser.summary().sharp_frame_count, 3u);
  // "d" ends sharp mode: the next linear picture is shown at once.
  t.now += 200ms;
  t.feed(kitty("a=d", "") + linear_picture(4, 4, 180));
  EXPECT_EQ(t.frames.size(), 5u);
}

TEST(SharpPreview, LargeImagesAreReduced) {
  Harness t;
  t.feed(kitty_chunked("a=T,f=24,s=1024,v=512", solid_rgb_base64(1024, 512, 90)));
  ASSERT_EQ(t.frames.size(), 1u);
  EXPECT_EQ(t.frames[0].width, 512u);
  EXPECT_EQ(t.frames[0].height, 256u);
  EXPECT_EQ(t.parser.summary().last_sharp_size, std::pair(1024u, 512u));
}

TEST(Base64, StrictRoundTrip) {
  std::vector<std::uint8_t> out;
  for (std::size_t n = 0; n < 7; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
    ASSERT_TRUE(base::base64_decode(base::base64_encode(bytes), 64, out)) << n;
    EXPECT_EQ(out, bytes);
  }
  EXPECT_EQ(base::base64_encode(std::vector<std::uint8_t>{'a', 'b'}), "YWI=");
  for (const char* bad : {"YWI", "YWJ=", "YQ=A", "Y Q==", "YQ===", "=YWI", "YWI*"}) {
    EXPECT_FALSE(base::base64_decode(bad, 64, out)) << bad;
  }
  EXPECT_FALSE(base::base64_decode("YWJj", 2, out));  // longer than allowed
}

TEST(DownscaleRgb, SizesAndBoxAverage) {
  struct Case {
    std::uint32_t w, h, nw, nh;
  };
  for (const auto& c : std::vector<Case>{
           {1024, 512, 512, 256}, {513, 1, 512, 1}, {2000, 1, 512, 1}, {512, 512, 512, 512}}) {
    const std::vector<std::uint8_t> rgb(std::size_t{c.w} * c.h * 3, 7);
    const auto out = downscale_rgb(rgb, c.w, c.h, 512);
    EXPECT_EQ(out.width, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.nh) << c.w << "x" << c.h;
    EXPECT_EQ(out.rgb.size(), std::size_t{c.nw} * c.nh * 3);
  }
  // 3x1 to 2x1: boxes are columns 0 and 1..2; (10 + 21 + 1) / 2 rounds up.
  const std::vector<std::uint8_t> row = {10, 0, 0, 10, 0, 0, 21, 0, 0};
  const auto out = downscale_rgb(row, 3, 1, 2);
  EXPECT_EQ(out.rgb, (std::vector<std::uint8_t>{10, 0, 0, 16, 0, 0}));
}

}  // namespace
}  // namespace zorvane::engine
