/*
 * Follows engine output from raw bytes to a progress figure. The line reader takes chunks cut at
 * arbitrary points, strips terminal sequences and hands finished lines to a callback. The line
 * parser judges one line by itself, while RunProgress reads lines in order and remembers the
 * current window and the highest figure so far, so the same step line can give different figures
 * in the two.
 */
#include "engine/engine_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvane::engine {
namespace {

std::vector<std::string> split_lines(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  // Lines arrive through the callback during feed(); finish() then delivers a last line that has
  // no line end, such as "tail".
  EngineLineReader reader([&](std::string line) { lines.push_back(std::move(line)); });
  for (const auto& chunk : chunks) reader.feed(chunk);
  reader.finish();
  return lines;
}

TEST(EngineLineReader, SplitsOnCrLfAndCrlfAndDropsSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // Sequences end by different rules: an OSC at BEL or ESC backslash, an APC at ESC backslash
  // alone, so the BEL in the "apc" case is swallowed as data. Reader state has to survive a chunk
  // border in the middle of a CSI or between CR and LF. Invalid UTF-8 gives one replacement
  // character for each of the two bad bytes.
  const std::vector<Case> cases = {
      {"crlf is one line", {"a\r\nb\nc\rd"}, {"a", "b", "c", "d"}},
      {"redraws", {"\x1b[2K\rstep 3/10\r\n"}, {"step 3/10"}},
      {"cr redraw per frame", {"10%\r20%\r30%\n"}, {"10%", "20%", "30%"}},
      {"blank lines dropped", {"\n\n  \t \r\n x \n"}, {"x"}},
      {"lf after cr across chunks", {"a\r", "\nb"}, {"a", "b"}},
      {"csi across chunks", {"a\x1b[3", "8;2;1;2;3mb\n"}, {"ab"}},
      {"osc ended by bel", {"\x1b]0;title\x07x\n"}, {"x"}},
      {"osc ended by st, esc inside", {"\x1b]0;t\x1bq\x1b\\y\n"}, {"y"}},
      {"apc ignores bel", {"\x1b_Gdata\x07more\x1b", "\\z\n"}, {"z"}},
      {"two-byte escape",
       {"a\x1b"
        "7b\n"},
       {"ab"}},
      {"controls dropped tab kept", {"a\x01\tb\x7f\n"}, {"a\tb\x7f"}},
      {"pending line flushed at end", {"tail"}, {"tail"}},
      {"line inside a sequence at end", {"ab\x1b[12"}, {"ab"}},
      {"invalid utf8 replaced", {"a\xff\xc3z\n"}, {"a\xEF\xBF\xBD\xEF\xBF\xBDz"}},
      {"unicode spaces trimmed",
       {"\xC2\xA0"
        "x\xE3\x80\x80\n"},
       {"x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_lines(c.chunks), c.lines) << c.name;
  }
}

// Which lines a carriage return alone ended: a bar's passing states.
TEST(EngineLineReader, MarksRedraws) {
  std::vector<std::string> lines;
  // The callback names the reader inside its own initializer, so it must not run before
  // construction is complete. The redraw mark is read while the line is being delivered.
  EngineLineReader reader(
      [&](std::string line) { lines.push_back((reader.line_is_redraw() ? "~" : "") + line); });
  // In "a\r\n" the LF follows in the same chunk, so "a" is unmarked. "e\r" ends its chunk and
  // counts as a redraw, even though the next chunk opens with LF. The final "h" is flushed by
  // finish() and has no mark.
  for (const char* chunk : {"a\r\nb\rc\r\x1b[2K\rd\n", "e\r", "\nf\r\r", "g\rh"})
    reader.feed(chunk);
  reader.finish();
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "~b", "~c", "d", "~e", "~f", "~g", "h"}));
}

TEST(RunProgress, RisesOnlyAndCountsStepsInsideTheirWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<float> progress;  // one per line that is progress
  };
  // In the first case 9/10 gives 20 + 70 * 0.9 = 83, and the lower loading and encoding figures
  // are held there until decoding gives 92. In the second, a plain "step 4/4" belongs to window 1
  // of 2: 18 + 72 * (0 + 1) / 2 = 54. After window 2 begins, "step 2/4" gives 18 + 72 * 1.5 / 2 =
  // 72.
  const std::vector<Case> cases = {
      {"stages out of order hold the figure",
       {"step 9/10", "Loading DiT blocks 3/12", "loading text encoder", "VAE decoding"},
       {83, 83, 83, 92}},
      {"steps inside windows",
       {"window_step window=1/2 step=1/4", "step 4/4", "window_step window=2/2 step=1/4",
        "step 2/4", "not progress", "step 4/4"},
       {27, 54, 63, 72, 90}},
      {"a step outside any window", {"step 2/4"}, {55}},
  };
  for (const Case& c : cases) {
    RunProgress run;
    std::vector<float> got;
    for (const std::string& line : c.lines) {
      if (auto p = run.read(line)) got.push_back(p->progress);
    }
    EXPECT_EQ(got, c.progress) << c.name;
  }
  RunProgress run;
  const auto step = run.read("step 2/4");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->stage, "denoising");
  EXPECT_EQ(step->step, 2u);
}

TEST(ParseEngineProgressLine, RecognisesEachForm) {
  struct Case {
    std::string line;
    std::string stage;
    std::optional<std::uint32_t> step, total;
    float progress;
  };
  // The expected figures follow three scales: blocks run 4 to 14, so 3/12 gives 4 + 10 * 0.25 =
  // 6.5; plain steps run 20 to 90; windowed steps run 18 to 90, so window 2 of 3 at 4/8 gives 18 +
  // 72 * 1.5 / 3 = 54. Window 0 does not go below 18.
  const std::vector<Case> cases = {
      {"window_step window=2/3 step=4/8", "window_2_of_3", 4, 8, 54.0f},
      {"window_step window=3/3 step=8/8", "window_3_of_3", 8, 8, 90.0f},
      {"window_step window=0/3 step=0/8", "window_0_of_3", 0, 8, 18.0f},
      {"window_step window=2/3 window=x step=4/8", "window_2_of_3", 4, 8, 54.0f},
      {"window_step window= window=1/2 step=1/2", "window_1_of_2", 1, 2, 36.0f},
      {"Step [12/30], eta 3s", "denoising", 12, 30, 48.0f},
      {"sampling step=10/20", "denoising", 10, 20, 55.0f},
      {"STEP 3/10:", "denoising", 3, 10, 41.0f},
      {"step x step 2/4", "denoising", 2, 4, 55.0f},
      {"Loading DiT blocks 3/12", "loading_model", 3, 12, 6.5f},
      {"calibrate blocks 12/12", "loading_model", 12, 12, 14.0f},
      {"loading text encoder", "encoding_prompt", {}, {}, 16.0f},
      {"Qwen3 ready", "encoding_prompt", {}, {}, 16.0f},
      {"Encode prompt", "encoding_prompt", {}, {}, 16.0f},
      {"VAE decoding frames", "decoding_vae", {}, {}, 92.0f},
      {"Decode", "decoding_vae", {}, {}, 92.0f},
      // A window line whose readings fail falls through to the later rules.
      {"window_step window=0/0 step 1/4", "denoising", 1, 4, 37.5f},
      // A blocks line without a fraction falls through to rule 4.
      {"loading blocks of qwen", "encoding_prompt", {}, {}, 16.0f},
  };
  for (const auto& c : cases) {
    const auto p = parse_engine_progress_line(c.line);
    ASSERT_TRUE(p.has_value()) << c.line;
    EXPECT_EQ(p->stage, c.stage) << c.line;
    EXPECT_EQ(p->line, c.line);
    EXPECT_EQ(p->step, c.step) << c.line;
    EXPECT_EQ(p->total_steps, c.total) << c.line;
    EXPECT_FLOAT_EQ(p->progress, c.progress) << c.line;
  }
}

TEST(ParseEngineProgressLine, IgnoresOtherLines) {
  // A zero total, a step above its total and a missing number are refused. Near misses such as
  // "decoder" and "encoded" show that keywords need the whole word.
  for (const char* line : {
           "gpu res 1.2 vram 8gb step=1/2",  // resource read-outs never move progress
           "decoder ready",
           "step=0/0",
           "step=30/20",
           "step +/4",
           "step 99999999999/1",
           "Loaded 3/4",
           "encoded prompt",
           "saved output",
       }) {
    EXPECT_FALSE(parse_engine_progress_line(line).has_value()) << line;
  }
}

}  // namespace
}  // namespace zorvane::engine
