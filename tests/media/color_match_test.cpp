#include "media/color_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "media_fixture.h"

namespace zorvane::engine {
namespace {

namespace fs = std::filesystem;
using testing::MediaTest;

media::FrameStats grey(double mean, double spread) {
  return {{mean, mean, mean}, {spread, spread, spread}};
}

// A steady clip with a little natural wobble, so the median score is not 0.
std::vector<media::FrameStats> steady(std::size_t n) {
  std::vector<media::FrameStats> stats;
  for (std::size_t i = 0; i < n; ++i) stats.push_back(grey(100 + 0.1 * (i % 3), 40));
  return stats;
}

double level(const media::FrameStats& s) { return (s.mean[0] + s.mean[1] + s.mean[2]) / 3; }

TEST(FlickerFrames, OneBrightFrameIsFixedTowardsItsNeighbours) {
  auto stats = steady(20);
  stats[10] = grey(160, 60);
  const auto fixes = media::find_flicker_frames(stats);
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes[0].frame, 10u);
  const double target = (stats[9].mean[0] + stats[11].mean[0]) / 2;
  const float gain = fixes[0].correction.gain[0];
  EXPECT_FLOAT_EQ(gain, 0.8f);  // 40/60 limited to 0.8
  EXPECT_NEAR(fixes[0].correction.offset[0], target - 160 * 0.8, 1e-3);
}

TEST(FlickerFrames, CasesWithoutFixes) {
  auto cut = steady(20);
  for (std::size_t i = 11; i < 20; ++i) cut[i] = grey(200, 70);  // hard cut between 10 and 11
  auto four = steady(4);
  four[2] = grey(200, 40);
  auto at_end = steady(10);
  at_end[9] = grey(200, 40);  // first and last frames never count
  for (const auto& stats : {cut, four, at_end, steady(30)})
    EXPECT_TRUE(media::find_flicker_frames(stats).empty());
}

TEST(FlickerFrames, FlatFrameMovesByOffsetOnly) {
  auto stats = steady(12);
  stats[6] = grey(30, 0);
  const auto fixes = media::find_flicker_frames(stats);
  ASSERT_EQ(fixes.size(), 1u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(fixes[0].correction.gain[c], 1.0f);
    EXPECT_NEAR(fixes[0].correction.offset[c], (stats[5].mean[c] + stats[7].mean[c]) / 2 - 30,
                1e-4);
  }
}

TEST(DriftCorrections, HoldTheFirstSecondFromNinetyEightFrames) {
  std::vector<media::FrameStats> ramp;
  for (int i = 0; i < 98; ++i) ramp.push_back(grey(100 + i * 0.5, 40 + i * 0.2));
  EXPECT_EQ(media::max_gain_deviation(media::drift_corrections({ramp.begin(), ramp.begin() + 97})),
            0.0f);
  const auto d = media::drift_corrections(ramp);
  ASSERT_EQ(d.size(), 98u);
  // The last frame is brought back near the reference level of the start.
  const float corrected = 100 + 97 * 0.5f;
  const float mapped = corrected * d[97].gain[0] + d[97].offset[0];
  EXPECT_LT(std::fabs(mapped - 106.0f), std::fabs(corrected - 106.0f) / 2);
  EXPECT_LT(d[97].gain[0], 1.0f);  // spread grew, so the gain shrinks
}

// Checks, for every leading part of `stats` (a clip long enough for the
// drift pass), that the corrections settled from it are the whole clip's,
// bit for bit, with the clip's length known to be at most `bound` frames
// (a bound that holds) or not known; answers whether the plan of some part
// long enough for the drift pass gives some frame whose windows lie inside
// it another correction, and how many frames the whole clip counts as
// settled.
struct SettledCheck {
  bool a_prefix_differs = false;
  std::size_t settled_at_the_end = 0;
};
SettledCheck check_settled_frames(const std::vector<media::FrameStats>& stats,
                                  std::optional<std::size_t> bound = {}) {
  const auto whole = media::plan_corrections(stats, true);
  auto same = [&](const media::ChannelCorrection& a, const media::ChannelCorrection& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  SettledCheck check;
  for (std::size_t a = 0; a <= stats.size(); ++a) {
    const std::vector<media::FrameStats> prefix(stats.begin(), stats.begin() + a);
    const auto settled = media::settled_corrections(prefix, bound);
    if (a < 50) {
      EXPECT_TRUE(settled.empty()) << a;  // the reference frames' fixes not known
    }
    for (std::size_t k = 0; k < settled.size(); ++k)
      if (!same(settled[k], whole.corrections[k])) {
        ADD_FAILURE() << "frame " << k << " of " << a;
        return check;
      }
    check.settled_at_the_end = settled.size();
    if (a < 98) continue;
    const auto early = media::plan_corrections(prefix, true);
    for (std::size_t k = settled.size(); k + 26 < a; ++k)
      check.a_prefix_differs |= !same(early.corrections[k], whole.corrections[k]);
  }
  return check;
}

// The corrections of a clip's leading frames, worked out from the frames
// analysed so far, are those of the whole clip wherever they count as
// settled; with a frame that is a flicker frame in a shorter clip only
// (the noisier end of the whole clip raises its threshold), some frames
// before the settled ones would not be.
TEST(SettledFrames, MatchTheWholeClipsPlan) {
  struct Clip {
    std::size_t bump;  // a mild flicker frame, fixed only while the clip is short
    std::size_t settled_at_the_end;
  };
  for (const Clip& c : {Clip{70, 46}, Clip{30, 0}}) {
    SCOPED_TRACE(c.bump);
    std::vector<media::FrameStats> stats;
    // Calm for 100 frames, then noisy for longer, so that the whole clip's
    // median jump (and so its threshold) is the noisy part's.
    for (std::size_t i = 0; i < 300; ++i) {
      const double wobble = i < 100 ? 0.1 * (i % 3) : 3.0 * ((i * 7) % 5);
      media::FrameStats f;
      for (int ch = 0; ch < 3; ++ch) {
        f.mean[ch] = 90 + 10 * ch + 0.08 * i + wobble;
        f.spread[ch] = 30 + 2 * ch + 0.05 * i;
      }
      stats.push_back(f);
    }
    for (int ch = 0; ch < 3; ++ch) stats[c.bump].mean[ch] += 4;
    for (int ch = 0; ch < 3; ++ch) stats[200].mean[ch] += 80;
    const auto whole = media::plan_corrections(stats, true);
    ASSERT_EQ(whole.fixes.size(), 1u);
    EXPECT_EQ(whole.fixes[0].frame, 200u);
    const SettledCheck check = check_settled_frames(stats);
    EXPECT_EQ(check.settled_at_the_end, c.settled_at_the_end);
    EXPECT_TRUE(check.a_prefix_differs);
    for (std::size_t bound : {300u, 301u, 307u, 603u}) check_settled_frames(stats, bound);
  }
  // A strong flicker frame in a steady clip is one whatever the frames to
  // come, once the clip's length is bounded and over half its scores are
  // in: it holds up none of the frames after it.
  {
    std::vector<media::FrameStats> stats = steady(240);
    for (int ch = 0; ch < 3; ++ch) stats[100].mean[ch] += 30;
    ASSERT_EQ(media::plan_corrections(stats, true).fixes.size(), 1u);
    EXPECT_EQ(check_settled_frames(stats).settled_at_the_end, 76u);
    EXPECT_EQ(check_settled_frames(stats, 240).settled_at_the_end, 214u);
    EXPECT_EQ(check_settled_frames(stats, 252).settled_at_the_end, 214u);
  }
  // Random drifting clips with calm and noisy stretches, cuts and flicker
  // frames of every size anywhere.
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> step(0.0, 0.4);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<media::FrameStats> stats;
    media::FrameStats f = grey(100, 40);
    double noise = 0.1;
    for (std::size_t i = 0; i < 240; ++i) {
      if (i > 60 && unit(random) < 0.03) noise = 0.05 + 3 * unit(random);
      const bool cut = unit(random) < 0.01;
      media::FrameStats g = f;
      for (int ch = 0; ch < 3; ++ch) {
        f.mean[ch] += (cut ? 60 * (unit(random) - 0.5) : 0) + step(random) * 0.2;
        f.spread[ch] = std::max(0.0, f.spread[ch] + step(random) * 0.1);
        g.mean[ch] = f.mean[ch] + noise * step(random);
        g.spread[ch] = f.spread[ch] + noise * step(random);
      }
      if (unit(random) < 0.01)
        for (int ch = 0; ch < 3; ++ch) g.mean[ch] += 2 + 30 * unit(random);
      stats.push_back(g);
    }
    for (std::optional<std::size_t> bound :
         {std::optional<std::size_t>{}, {240}, {241}, {247}, {483}})
      check_settled_frames(stats, bound);
  }
}

// Checks, for every leading part of `stats` and several bounds on the
// clip's length that hold for it, that the seam-check corrections settled
// from the part are the whole clip's, bit for bit, and only come with a
// fix the whole clip has too; answers the shortest part (with the bound
// exact) from which some are settled, or 0 when none is.
std::size_t check_settled_fixes(const std::vector<media::FrameStats>& stats) {
  const auto whole = media::plan_corrections(stats, false);
  const std::size_t n = stats.size();
  std::size_t first_settled = 0;
  for (std::size_t bound : {n, n + 1, n + 2, n + 7, 2 * n + 3})
    for (std::size_t a = 0; a <= n; ++a) {
      const std::vector<media::FrameStats> prefix(stats.begin(), stats.begin() + a);
      const auto settled = media::settled_flicker_corrections(prefix, bound);
      if (settled.empty()) continue;
      if (whole.corrections.empty() || settled.size() + 2 > a ||
          std::memcmp(settled.data(), whole.corrections.data(),
                      settled.size() * sizeof(media::ChannelCorrection)) != 0) {
        ADD_FAILURE() << "part " << a << " of " << n << ", at most " << bound;
        return first_settled;
      }
      if (bound == n && first_settled == 0) first_settled = a;
    }
  return first_settled;
}

// The seam check's corrections, worked out while the clip is still being
// analysed and its length is only known to lie within a bound, are the
// whole clip's wherever they count as settled, whatever the frames still
// to come do to the median jump score.
TEST(SettledFixes, MatchTheWholeClipsPlan) {
  // Frames alternating by a level of 1 (every jump score 1) where `noisy`
  // says so, else flat (score 0).
  auto clip = [](std::size_t n, auto noisy) {
    std::vector<media::FrameStats> stats;
    for (std::size_t i = 0; i < n; ++i) stats.push_back(grey(noisy(i) && i % 2 ? 101 : 100, 40));
    return stats;
  };
  auto brighten = [](std::vector<media::FrameStats> stats, std::size_t i, double by) {
    for (int c = 0; c < 3; ++c) stats[i].mean[c] += by;
    return stats;
  };
  struct Clip {
    const char* what;
    std::vector<media::FrameStats> stats;
    std::size_t fixes;
    std::size_t fixes_in_first_60;  // as if the clip ended there
    std::size_t first_settled;      // 0: only the whole clip decides
  };
  const Clip clips[] = {
      // Two bright frames in a steady clip: certain once half the scores
      // are in and its median is bounded.
      {"two seams", brighten(brighten(steady(240), 24, 25), 72, 25), 2, 1, 128},
      {"short clip", brighten(steady(12), 5, 25), 1, 1, 11},
      {"no flicker", steady(100), 0, 0, 0},
      // A mild bump in a flat start, no flicker frame once the noisy rest
      // raises the median (and so the threshold) of the whole clip; a
      // frame that is one either way later on.
      {"noisy end",
       brighten(brighten(clip(200, [](std::size_t i) { return i >= 60; }), 30, 3), 150, 60), 1, 1,
       158},
      // A bump in a noisy start that the long flat rest makes a flicker frame.
      {"flat end", brighten(clip(200, [](std::size_t i) { return i < 60; }), 30, 3), 1, 0, 162},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(media::find_flicker_frames(c.stats).size(), c.fixes);
    EXPECT_EQ(media::find_flicker_frames(
                  {c.stats.begin(), c.stats.begin() + std::min<std::size_t>(60, c.stats.size())})
                  .size(),
              c.fixes_in_first_60);
    EXPECT_EQ(check_settled_fixes(c.stats), c.first_settled);
  }
  // Random clips of every length from 5 frames, with cuts, flicker frames
  // of every size (many of them close to the threshold) and stretches of
  // changing noise; the noise rises through some clips (the median the
  // whole clip ends with is above every earlier one), falls through others
  // (below), and is on a coarse grid in the rest (exact ties). In many of
  // them some frames settle early.
  int settled_early = 0;
  for (unsigned seed = 1; seed <= 90; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t n = 5 + random() % (seed % 4 == 0 ? 12 : 200);
    const unsigned kind = seed % 3;
    std::vector<media::FrameStats> stats;
    double base = 100, noise = unit(random);
    for (std::size_t i = 0; i < n; ++i) {
      const double along = static_cast<double>(i) / static_cast<double>(n);
      if (kind == 0 && unit(random) < 0.05) noise = 2 * unit(random) * unit(random);
      if (kind == 1) noise = 0.1 + 2 * along * along;
      if (kind == 2) noise = 0.1 + 2 * (1 - along) * (1 - along);
      if (unit(random) < 0.02) base += 60 * (unit(random) - 0.5);
      double level = base + noise * (unit(random) - 0.5);
      if (unit(random) < 0.05)
        level += unit(random) < 0.3 ? 1 + 40 * unit(random) : 0.3 + noise * 5 * unit(random);
      if (kind == 0) level = std::round(level * 2) / 2;
      stats.push_back(grey(level, 40 + (kind == 0 ? 0 : 0.2 * noise * unit(random))));
    }
    const std::size_t first_settled = check_settled_fixes(stats);
    settled_early += first_settled > 0 && first_settled < n;
  }
  EXPECT_GT(settled_early, 30);
}

TEST(SmoothSeries, RepeatsTheEnds) {
  std::vector<double> v(60, 0.0);
  v[0] = 49;
  const auto s = media::smooth_series(v);
  EXPECT_DOUBLE_EQ(s[0], 25.0);  // 25 of the 49 taps land on index 0
  EXPECT_DOUBLE_EQ(s[24], 1.0);
  EXPECT_DOUBLE_EQ(s[25], 0.0);
  EXPECT_EQ(media::smooth_series({}).size(), 0u);
}

TEST(ParseVideoSize, SizeAndRate) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> want;  // "WxH", rate
  };
  const std::vector<Case> cases = {
      {"Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p, 1280x720 [SAR 1:1 DAR 16:9], 23.98 "
       "fps, 24 tbr",
       std::pair{"1280x720", "23.98"}},
      {"Stream #0:0: Video: rawvideo, rgb24, 640x480, 0 fps, 30 fps", std::pair{"640x480", "30"}},
      {"Stream #0:0: Video: h264, yuv420p, 320x240", std::pair{"320x240", "24"}},
      {"Stream #0:0: Video: png, rgb24, 8x8, 25 fps", std::nullopt},
      {"Stream #0:1: Audio: aac, 48000 Hz, stereo", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = media::parse_video_size(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(std::to_string(got->width) + "x" + std::to_string(got->height), c.want->first);
      EXPECT_EQ(got->rate, c.want->second);
    }
  }
}

TEST(ParseVideoSize, ColourMatrixAndRange) {
  struct Case {
    std::string format;
    float kr;
    bool full_range;
  };
  const std::vector<Case> cases = {
      {"yuv420p(progressive)", 0.299f, false},
      {"yuv420p", 0.299f, false},
      {"yuv420p(tv, bt709, progressive)", 0.2126f, false},
      {"yuv420p(tv, unknown/bt709/bt709, progressive)", 0.299f, false},
      {"yuvj420p(pc, bt470bg/unknown/unknown, progressive)", 0.299f, false},  // made limited
      {"yuv420p10le(pc, bt2020nc/bt2020/smpte2084)", 0.2627f, true},
  };
  for (const auto& c : cases) {
    const auto got = media::parse_video_size(
        "Stream #0:0(und): Video: h264 (High) (avc1 / "
        "0x31637661), " +
        c.format + ", 1280x720 [SAR 1:1 DAR 16:9], 24 fps");
    ASSERT_TRUE(got.has_value()) << c.format;
    EXPECT_EQ(got->width, 1280u) << c.format;
    EXPECT_EQ(got->rate, "24") << c.format;
    EXPECT_FLOAT_EQ(got->matrix.kr, c.kr) << c.format;
    EXPECT_EQ(got->matrix.full_range, c.full_range) << c.format;
  }
}

class ColourPass : public MediaTest {
 protected:
  std::string bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static double jump(const std::vector<media::FrameStats>& s, std::size_t i) {
    return std::fabs(level(s[i]) - (level(s[i - 1]) + level(s[i + 1])) / 2);
  }
};

TEST_F(ColourPass, CleanClipIsLeftAlone) {
  const auto clip = make_video("clean.mp4", "testsrc=size=160x120:rate=24:duration=2");
  const auto before = bytes(clip);
  for (bool colour : {false, true}) {  // 48 frames: too short for the drift pass
    auto text = media::stabilise_output_colours("ffmpeg", clip, colour);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "seam check: no flicker frames found, file unchanged");
  }
  EXPECT_TRUE(bytes(clip) == before);
  EXPECT_FALSE(fs::exists(dir_ / "clean.color.tmp.mp4"));
}

TEST_F(ColourPass, FlickerFrameIsSmoothedAndSoundKept) {
  const auto clip = make_video("flicker.mp4", "testsrc=size=160x120:rate=24:duration=2", true,
                               "eq=brightness=0.3:enable='eq(n,24)'");
  const auto before = frame_stats_of(clip);
  ASSERT_EQ(before.size(), 48u);
  ASSERT_GT(jump(before, 24), 20.0);

  auto text = media::stabilise_output_colours("ffmpeg", clip, false);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_TRUE(
      text->starts_with("finishing pass: 48 frames, 1 flicker frame(s) fixed, max gain change "))
      << *text;
  EXPECT_TRUE(text->ends_with("%"));
  const auto after = frame_stats_of(clip);
  ASSERT_EQ(after.size(), 48u);
  EXPECT_LT(jump(after, 24), jump(before, 24) / 4);
  EXPECT_NE(info(clip).find("Audio:"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "flicker.color.tmp.mp4"));
}

TEST_F(ColourPass, DriftPassStartsAfterNinetySevenFrames) {
  const auto short_clip =
      make_video("c97.mp4", "testsrc=size=64x64:rate=24:duration=5", false, "trim=end_frame=97");
  const auto long_clip =
      make_video("c98.mp4", "testsrc=size=64x64:rate=24:duration=5", false, "trim=end_frame=98");
  EXPECT_EQ(media::stabilise_output_colours("ffmpeg", short_clip, true),
            "seam check: no flicker frames found, file unchanged");
  auto text = media::stabilise_output_colours("ffmpeg", long_clip, true);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_TRUE(text->starts_with("finishing pass: 98 frames, 0 flicker frame(s) fixed")) << *text;
  EXPECT_EQ(info(long_clip).find("Audio:"), std::string::npos);  // none before, none after
}

// A video whose sound outlasts its 90 frames says it lasts long enough for
// the drift pass: the encoder started for it on that promise, and given
// frames, is dropped, and the video comes out as seam check makes it.
TEST_F(ColourPass, AVideoShorterThanItSaysComesOutAsWithoutTheDriftPass) {
  const auto calls = dir_ / "calls.txt";
  const auto wrapper = write_text(
      "ffmpeg-counting", "#!/bin/sh\necho run >> '" + calls.string() + "'\nexec ffmpeg \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  for (bool flicker : {true, false}) {
    SCOPED_TRACE(flicker);
    const auto clip = dir_ / "short.mp4";
    std::vector<std::string> args = {"-y", "-hide_banner",
                                     "-f", "lavfi",
                                     "-i", "testsrc=size=160x120:rate=24:duration=3.75",
                                     "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=48000:duration=8"};
    if (flicker) args.insert(args.end(), {"-vf", "eq=brightness=0.3:enable='eq(n,60)'"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             "-c:a", "aac", clip.string()});
    ASSERT_TRUE(media::run_ffmpeg(std::nullopt, args).has_value());
    ASSERT_NE(info(clip).find("Duration: 00:00:08"), std::string::npos);
    std::string out_bytes[2];
    for (bool colour_stabilise : {false, true}) {
      fs::remove(calls);
      const auto out = dir_ / "out.mp4";
      fs::remove(out);
      auto result = media::stabilise_colours(wrapper, clip, out, colour_stabilise);
      ASSERT_TRUE(result.has_value()) << result.error();
      const std::string runs = bytes(calls);
      // The analysis and the encoder, and in colour-stabilisation mode the
      // encoder started on the promise.
      EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'),
                (flicker ? 2 : 1) + (colour_stabilise ? 1 : 0));
      EXPECT_EQ(result->rewritten, flicker);
      if (!flicker) {
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      EXPECT_EQ(result->frames_written, 90u);
      EXPECT_EQ(result->flicker_frames_fixed, 1u);
      out_bytes[colour_stabilise] = bytes(out);
    }
    EXPECT_TRUE(out_bytes[0] == out_bytes[1]);
  }
}

// A video that says it lasts 1 s and has 120 frames: from its first 36
// frames, which look like all of it, a mild bump at frame 24 is a certain
// flicker frame, and its encoder starts; the rest of the clip, alternating
// strongly, raises the threshold above the bump. What the encoder was
// given is not the whole clip's plan, so it is dropped: the video comes
// out as without the early start, or is left alone.
TEST_F(ColourPass, AVideoLongerThanItSaysStartsOverInSeamCheck) {
  const auto calls = dir_ / "calls.txt";
  // The analysis decode (the one scaling) prints a shorter duration.
  const auto wrapper = write_text(
      "ffmpeg-lying",
      "#!/bin/bash\necho \"$*\" >> '" + calls.string() +
          "'\ncase \" $* \" in *\" scale=104:60 \"*)\n"
          "  exec {out}>&1\n"
          "  ffmpeg \"$@\" 2>&1 1>&$out | sed -u 's/Duration: 00:00:05.00/Duration: 00:00:01.00/' "
          ">&2\n"
          "  exit ${PIPESTATUS[0]};;\nesac\nexec ffmpeg \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  for (bool flicker : {true, false}) {
    SCOPED_TRACE(flicker);
    const auto clip =
        make_video("long.mp4", "testsrc=size=160x120:rate=24:duration=5", false,
                   std::string("eq=brightness='0.05*eq(n\\,24)+0.08*gte(n\\,40)*mod(n\\,2)") +
                       (flicker ? "+0.8*eq(n\\,100)" : "") + "':eval=frame");
    const auto out = dir_ / "out.mp4";
    fs::remove(out);
    auto honest = media::stabilise_colours("ffmpeg", clip, out, false);
    ASSERT_TRUE(honest.has_value()) << honest.error();
    ASSERT_EQ(honest->rewritten, flicker);
    const std::string honest_bytes = flicker ? bytes(out) : "";
    fs::remove(out);
    fs::remove(calls);
    auto result = media::stabilise_colours(wrapper, clip, out, false);
    ASSERT_TRUE(result.has_value()) << result.error();
    const std::string runs = bytes(calls);
    // The analysis, the encoder started early and, with a flicker frame,
    // the one that reads the mended frames.
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), flicker ? 3 : 2);
    EXPECT_NE(runs.find(" -i - "), std::string::npos);
    EXPECT_EQ(result->rewritten, flicker);
    if (!flicker) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(result->frames_written, 120u);
    EXPECT_EQ(result->flicker_frames_fixed, 1u);
    EXPECT_TRUE(bytes(out) == honest_bytes);
  }
}

TEST_F(ColourPass, SlowDriftIsHeldAtTheFirstSecond) {
  const auto clip = make_video("drift.mp4", "testsrc=size=160x120:rate=24:duration=6", false,
                               "eq=brightness='0.002*n':eval=frame");
  const auto before = frame_stats_of(clip);
  ASSERT_EQ(before.size(), 144u);
  const double drift_before = level(before[143]) - level(before[12]);
  ASSERT_GT(drift_before, 30.0);
  ASSERT_TRUE(media::stabilise_output_colours("ffmpeg", clip, true).has_value());
  const auto after = frame_stats_of(clip);
  ASSERT_EQ(after.size(), 144u);
  EXPECT_LT(std::fabs(level(after[143]) - level(after[12])), drift_before / 3);
}

TEST_F(ColourPass, DecodesOnceWhenTheFramesFitAndTheSameVideoComesOutEveryWay) {
  // 120 frames: long enough for the drift pass, with a flicker frame late
  // enough that the frames well before it reach the encoder while the
  // analysis still runs, and in seam-check mode early enough that it is
  // certain before the analysis ends (for a video no longer than it says).
  const auto clip = make_video("flicker.mp4", "testsrc=size=160x120:rate=24:duration=5", true,
                               "eq=brightness=0.3:enable='eq(n,80)'");
  // The same with the flicker frame next to the last, which only the end
  // of the analysis decides.
  const auto late = make_video("late.mp4", "testsrc=size=160x120:rate=24:duration=5", true,
                               "eq=brightness=0.3:enable='eq(n,118)'");
  const auto calls = dir_ / "calls.txt";
  // Notes the arguments of each run; with `fail-kept` present, the decode
  // that keeps frames (its last argument names a descriptor) fails after
  // all its work.
  const auto fail_kept = dir_ / "fail-kept";
  const auto wrapper = write_text(
      "ffmpeg-counting", "#!/bin/sh\necho \"$*\" >> '" + calls.string() +
                             "'\nfor last; do :; done\n"
                             "if [ -e '" +
                             fail_kept.string() +
                             "' ]; then case $last in pipe:*) ffmpeg \"$@\"; exit 1;; esac; fi\n"
                             "exec ffmpeg \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  struct Case {
    bool late_flicker;
    bool colour_stabilise;
    std::optional<std::uint64_t> spill_limit;
    int ffmpeg_runs;
    bool encoder_reads_its_input;  // else the kept frames by itself
    bool kept_decode_fails = false;
  };
  const Case cases[] = {
      // One decode; the kept frames stream into the encoder from the
      // flicker frame's decision on, or are mended in place at the end.
      {false, false, std::nullopt, 2, true},
      {true, false, std::nullopt, 2, false},
      {false, false, 1000, 4, true},  // the frames do not fit: the analysis again, a second decode
      {false, false, 0, 3, true},     // nothing kept: a second decode
      {true, false, 0, 3, true},
      // The encoder starts during the first analysis and is given the
      // frames already settled; the decode fails, so it starts over.
      {false, false, std::nullopt, 5, true, true},
      // Every frame corrected on its way from the kept frames.
      {false, true, std::nullopt, 2, true},
      {false, true, 0, 3, true},
      {false, true, std::nullopt, 5, true, true},
  };
  std::map<std::pair<bool, bool>, std::string> first_result;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.late_flicker << " " << c.colour_stabilise << " "
                                      << c.spill_limit.value_or(-1) << " " << c.kept_decode_fails);
    fs::remove(calls);
    if (c.kept_decode_fails)
      write_text("fail-kept", "");
    else
      fs::remove(fail_kept);
    const auto out = dir_ / "out.mp4";
    auto result = media::stabilise_colours(wrapper, c.late_flicker ? late : clip, out,
                                           c.colour_stabilise, c.spill_limit);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->frames_written, 120u);
    EXPECT_EQ(result->flicker_frames_fixed, 1u);
    const std::string runs = bytes(calls);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), c.ffmpeg_runs);
    EXPECT_EQ(runs.find(" -i - ") != std::string::npos, c.encoder_reads_its_input);
    // The same frames reach the same encoder.
    const std::string result_bytes = bytes(out);
    std::string& first = first_result[{c.late_flicker, c.colour_stabilise}];
    if (first.empty()) first = result_bytes;
    EXPECT_TRUE(result_bytes == first);
  }
}

TEST_F(ColourPass, EncoderThatStopsEarlyFailsWithoutHangingTheDecoder) {
  const auto clip = make_video("flicker.mp4", "testsrc=size=320x240:rate=24:duration=5", false,
                               "eq=brightness=0.3:enable='eq(n,24)'");
  // Its flicker frame next to the last: only the end of the analysis
  // decides it, and the kept frames are mended in place.
  const auto late = make_video("late.mp4", "testsrc=size=320x240:rate=24:duration=5", false,
                               "eq=brightness=0.3:enable='eq(n,118)'");
  const auto before = bytes(late);
  // Real ffmpeg, except that the encoder (reading frames from "-i -" or
  // from a descriptor it was handed) quits at once while there are still
  // megabytes of frames to deliver.
  const auto wrapper = write_text("ffmpeg-wrapper",
                                  "#!/bin/sh\nprev=\nfor a in \"$@\"; do\n"
                                  "  if [ \"$prev\" = -i ]; then case $a in -|pipe:*) exit 1;; "
                                  "esac; fi\n"
                                  "  prev=$a\ndone\nexec ffmpeg \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const auto temp = dir_ / "late.color.tmp.mp4";
  struct Case {
    bool late_flicker;
    bool colour_stabilise;
    std::optional<std::uint64_t> spill_limit;
    std::string error;
  };
  const Case cases[] = {
      {true, false, std::nullopt, "ffmpeg could not write the colour-stabilised video"},
      {false, false, std::nullopt, "ffmpeg stopped accepting frames: Broken pipe"},  // streamed
      {false, true, std::nullopt, "ffmpeg stopped accepting frames: Broken pipe"},
      {false, false, 0, "ffmpeg stopped accepting frames: Broken pipe"},  // from a second decode
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media::stabilise_colours(wrapper, c.late_flicker ? late : clip, temp,
                                       c.colour_stabilise, c.spill_limit)
                  .error(),
              c.error);
    EXPECT_FALSE(fs::exists(temp));
  }
  EXPECT_EQ(media::stabilise_output_colours(wrapper, late, false).error(),
            "ffmpeg could not write the colour-stabilised video");
  EXPECT_TRUE(bytes(late) == before);
}

TEST_F(ColourPass, FailureTexts) {
  EXPECT_EQ(media::stabilise_output_colours("ffmpeg", dir_ / "none.mp4", false).error(),
            "Video not found: " + (dir_ / "none.mp4").string());
  const auto clip = make_video("x.mp4", "testsrc=size=64x64:rate=24:duration=1");
  EXPECT_EQ(media::stabilise_output_colours(dir_ / "no-ffmpeg", clip, false).error(),
            "Failed to spawn guarded process: No such file or directory");
}

}  // namespace
}  // namespace zorvane::engine
