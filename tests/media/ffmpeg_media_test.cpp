/*
 * Runs the media functions that produce files, JPEG bytes and sample times, mostly on short clips
 * and pictures generated for each test. A typical test makes its inputs in dir_, calls one
 * function, and then measures the output again with the probes or the helpers below, so the checks
 * also rely on those probes being right. The failure tests compare error texts, in full where the
 * text is fixed and by prefix where ffmpeg or the system supplies the rest. Apart from the
 * sample-moment table, the tests need a working ffmpeg, and std::nullopt as the first argument
 * leaves the choice of program to the code under test.
 */
#include "media/ffmpeg_media.h"

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "support/scoped_env.h"

namespace zorvane::engine {
namespace {

namespace fs = std::filesystem;
using testing::MediaTest;

class FfmpegMedia : public MediaTest {
 protected:
  // A failed probe becomes -1, which no expected length is near, so the comparison fails instead
  // of the read throwing.
  double duration(const fs::path& p) { return media::probe_duration(std::nullopt, p).value_or(-1); }
  bool has_audio(const fs::path& p) { return info(p).find("Audio:") != std::string::npos; }
};

TEST_F(FfmpegMedia, DownscaleKeepsSoundAndCutsOnlyWhenAsked) {
  const auto clip = make_video("ref.mp4", "testsrc=size=320x240:rate=24:duration=3", true);
  // Neither folder level is made here, so the call succeeds only if it creates the missing parents
  // itself.
  const auto cut = dir_ / "nested" / "deeper" / "small.mp4";
  ASSERT_TRUE(media::downscale_reference_video(std::nullopt, clip, cut, 160, 120, 1.5).has_value());
  EXPECT_EQ(media::probe_video_size(std::nullopt, cut), (media::PictureSize{160, 120}));
  EXPECT_NEAR(duration(cut), 1.5, 0.15);
  EXPECT_TRUE(has_audio(cut));

  const auto whole = dir_ / "whole.mp4";
  // An absent limit and a limit of 0.0 both mean the full three seconds. The second round writes
  // to the path the first one filled, so an existing output must be replaced.
  for (std::optional<double> no_cut : {std::optional<double>(), std::optional<double>(0.0)}) {
    ASSERT_TRUE(
        media::downscale_reference_video(std::nullopt, clip, whole, 160, 120, no_cut).has_value());
    EXPECT_NEAR(duration(whole), 3.0, 0.15);
  }

  const auto broken = write_text("broken.mp4", "not a video");
  // The empty braces are an absent limit. Only the prefix is compared, since what follows is
  // ffmpeg's own output.
  auto failed =
      media::downscale_reference_video(std::nullopt, broken, dir_ / "x.mp4", 160, 120, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("ffmpeg failed (Some(1)):\n")) << failed.error();
}

TEST_F(FfmpegMedia, SideBySide) {
  // The two inputs differ in size, length and sound, so the output shows which one each property
  // comes from. Only the result is made with sound, so the sound found in the output has to be the
  // result's.
  const auto original = make_video("orig.mp4", "testsrc=size=320x240:rate=24:duration=2");
  const auto result = make_video("result.mp4", "testsrc=size=160x120:rate=24:duration=1", true);
  const auto out = dir_ / "export" / "sbs.mp4";
  // The odd height 121 becomes 120, and each 4:3 input scaled to that height is 160 wide.
  auto made = media::build_side_by_side_video(std::nullopt, original, result, 121, out);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, out);
  EXPECT_EQ(media::probe_video_size(std::nullopt, out),
            (media::PictureSize{320, 120}));  // 160 + 160 at height 120
  EXPECT_NEAR(duration(out), 1.0, 0.2);       // the shorter input
  EXPECT_TRUE(has_audio(out));

  struct Case {
    fs::path original, result, output;
    std::string error;
  };
  // Each row breaks one rule. The last three name an input as the output: by the same path,
  // through a "." component, and through a symbolic link. Comparing path strings would catch only
  // the first of them.
  const std::vector<Case> refusals = {
      {dir_ / "none.mp4", result, out, "Original video file was not found"},
      {original, dir_ / "none.mp4", out, "Result video file was not found"},
      {original, result, result, "Choose a different file name for the side-by-side export"},
      {original, result, dir_ / "." / "orig.mp4",
       "Choose a different file name for the side-by-side export"},
      {original, result, dir_ / "link.mp4",
       "Choose a different file name for the side-by-side export"},
  };
  // The table holds only the path, so the link can be made after it, but it must exist before the
  // loop for the last row to lead to the result.
  fs::create_symlink(result, dir_ / "link.mp4");
  for (const auto& c : refusals)
    EXPECT_EQ(
        media::build_side_by_side_video(std::nullopt, c.original, c.result, 120, c.output).error(),
        c.error);
  // A refused export must leave the input it would have overwritten in place.
  EXPECT_TRUE(fs::exists(result));
}

// Height 0 is raised to 2 and 33 is lowered to 32, which gives 4x2 and 64x32.
TEST_F(FfmpegMedia, SideBySideHeightIsEvenAndAtLeastTwo) {
  const auto a = make_video("a.mp4", "testsrc=size=64x64:rate=24:duration=0.5");
  const auto b = make_video("b.mp4", "testsrc=size=64x64:rate=24:duration=0.5");
  // Two square inputs side by side: twice as wide as high.
  for (auto [asked, size] : {std::pair{0u, "4x2"}, std::pair{33u, "64x32"}}) {
    const auto out = dir_ / ("h" + std::to_string(asked) + ".mp4");
    ASSERT_TRUE(media::build_side_by_side_video(std::nullopt, a, b, asked, out).has_value());
    // The size is looked up in the text because parse_picture_size finds none in one-digit sizes
    // such as 8x8. The leading comma and space pin the start of the width, so 64x2 cannot pass for
    // 4x2.
    EXPECT_NE(info(out).find(std::string(", ") + size), std::string::npos) << asked;
  }
}

TEST_F(FfmpegMedia, VisionImage) {
  const auto big = make_picture("big.png", 1000, 500);
  // The limit applies to the longer side and the shape is kept: 1000x500 shrinks by 0.768 to
  // 768x384.
  auto jpeg = media::prepare_vision_image(std::nullopt, big, 768);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  ASSERT_GT(jpeg->size(), 2u);
  // FF D8 is the marker every JPEG stream begins with.
  EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
  const auto back = write_text("back.jpg", *jpeg);
  EXPECT_EQ(media::probe_picture_size(std::nullopt, back), (media::PictureSize{768, 384}));

  const auto small = make_picture("small.png", 100, 50);  // never enlarged
  const auto small_jpeg =
      write_text("small.jpg", media::prepare_vision_image(std::nullopt, small, 768).value());
  EXPECT_EQ(media::probe_picture_size(std::nullopt, small_jpeg), (media::PictureSize{100, 50}));

  const auto garbage = write_text("garbage.png", "definitely not a picture");
  // A file ffmpeg cannot read as a picture is no picture: its bytes are
  // never passed on as a JPEG.
  EXPECT_FALSE(media::prepare_vision_image(std::nullopt, garbage, 768).has_value());
  EXPECT_EQ(media::prepare_vision_image(std::nullopt, dir_ / "none.png", 768).error(),
            "Image not found: " + (dir_ / "none.png").string());
}

// The expected values fit a span whose middle is at 0.5 and end at 0.85 of it. Length 10 with hint
// 5 gives a span of 5, so 2.5 and 4.25; length 2 with hint 30 gives 2, so 1.0 and 1.7. Hint 0
// gives a span of 1 when the length is known and 0.5 when it is not. The start fits a tenth of the
// span, capped at 0.15.
TEST(SampleMoments, FollowTheLengthAndTheHint) {
  struct Case {
    std::optional<double> length;
    std::uint32_t hint;
    std::vector<double> times;
  };
  for (const auto& c :
       {Case{10.0, 5, {0.15, 2.5, 4.25}}, Case{10.0, 0, {0.1, 0.5, 0.85}},
        Case{std::nullopt, 0, {0.05, 0.25, 0.425}}, Case{2.0, 30, {0.15, 1.0, 1.7}}}) {
    const auto moments = media::sample_moments(c.length, c.hint);
    ASSERT_EQ(moments.size(), 3u);
    // The times are fractions worked out in binary, so the comparison allows the last few bits to
    // differ.
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(moments[i].second, c.times[i]);
  }
  const auto labels = media::sample_moments(10.0, 5);
  EXPECT_EQ(labels[0].first, "start (0.1s)");  // 0.15 is just below in binary
  EXPECT_EQ(labels[1].first, "middle (2.5s)");
  EXPECT_EQ(labels[2].first, "end (4.2s)");  // 4.25 is a tie: to even
}

TEST_F(FfmpegMedia, VideoFramesForVision) {
  // A temporary folder of this test's own, so that other test runs on the
  // machine cannot leave frames in the folder checked below.
  const auto temp = dir_ / "tmp";
  // TMPDIR must name an existing folder before the first sampling call. The emptiness check at the
  // end then covers the successful call and both failing ones.
  fs::create_directories(temp);
  zorvane::testing::ScopedEnv env;
  env.set("TMPDIR", temp.string());
  const auto clip = make_video("clip.mp4", "testsrc=size=1280x720:rate=24:duration=2");
  // The clip is shorter than the hint of 5, so the moments follow its two seconds: 1.0 is half of
  // them and 1.7 is 0.85 of them.
  auto frames = media::sample_video_frames(std::nullopt, clip, 5, 640);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[0].label, "start (0.1s)");
  EXPECT_EQ((*frames)[1].label, "middle (1.0s)");
  EXPECT_EQ((*frames)[2].label, "end (1.7s)");
  const auto first = write_text("f.jpg", (*frames)[0].jpeg);
  EXPECT_EQ(media::probe_picture_size(std::nullopt, first), (media::PictureSize{640, 360}));

  const auto broken = write_text("broken.mp4", "not a video");
  // An existing file that yields no frame gets a general message, while a missing one is named by
  // its path.
  EXPECT_EQ(media::sample_video_frames(std::nullopt, broken, 5, 640).error(),
            "Could not sample any frames from video for vision analysis");
  EXPECT_EQ(media::sample_video_frames(std::nullopt, dir_ / "none.mp4", 5, 640).error(),
            "Video not found: " + (dir_ / "none.mp4").string());
  // Nothing left behind in the temporary folder.
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(FfmpegMedia, PreblurFramesAndGuideVideo) {
  const auto clip = make_video("src.mp4", "testsrc=size=160x120:rate=24:duration=3", true);
  const auto frames_dir = dir_ / "work" / "frames";
  fs::create_directories(frames_dir);
  // These two files are there before extraction. The returned list may hold only the numbered .jpg
  // frames, so neither may appear in it or take first place.
  write_text("work/frames/frame_0001.jpeg", "other extension");
  write_text("work/frames/notes.png", "other extension");

  // Four frames a second for at most one second gives about four frames from the three-second
  // clip. A fifth at the boundary is accepted.
  auto frames = media::extract_video_frames(std::nullopt, clip, frames_dir, 4, 1);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_GE(frames->size(), 4u);
  ASSERT_LE(frames->size(), 5u);
  EXPECT_EQ(frames->front(), frames_dir / "frame_0001.jpg");
  // Zero-padded numbers make name order the same as time order, which keeps the frames in
  // sequence.
  EXPECT_TRUE(std::is_sorted(frames->begin(), frames->end()));

  const auto guide = dir_ / "work" / "blurred_guide.mp4";
  // This needs the frames extracted above. Four frames at 4 fps last 1.0 s and five last 1.25 s,
  // both within the tolerance below. The sound comes from the three-second clip and must not
  // stretch the guide to its own length.
  auto made = media::encode_blurred_guide_video(std::nullopt, frames_dir, clip, 4, guide);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(media::probe_video_size(std::nullopt, guide), (media::PictureSize{160, 120}));
  EXPECT_NEAR(duration(guide), 1.0, 0.3);
  EXPECT_TRUE(has_audio(guide));

  // Maximum 0 reads one second; fps 0 counts as 1.
  auto one = media::extract_video_frames(std::nullopt, clip, dir_ / "one", 0, 0);
  ASSERT_TRUE(one.has_value());
  // One frame a second for one second gives one frame, with a second allowed at the boundary. The
  // folder "one" is not made beforehand, so the call has to create it.
  EXPECT_LE(one->size(), 2u);
}

TEST_F(FfmpegMedia, PreblurFailureTexts) {
  const auto clip = make_video("src.mp4", "testsrc=size=64x64:rate=24:duration=0.5");
  EXPECT_EQ(media::extract_video_frames(std::nullopt, dir_ / "none.mp4", dir_ / "f", 24, 5).error(),
            "Source video not found: " + (dir_ / "none.mp4").string());
  write_text("blocker", "a file where the folder must go");
  // A regular file stands where the parent folder should be, so the frame folder cannot be
  // created. The system's reason follows the checked prefix.
  auto blocked =
      media::extract_video_frames(std::nullopt, clip, dir_ / "blocker" / "frames", 24, 5);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("Failed creating frame dir: ")) << blocked.error();

  auto empty_dir = dir_ / "empty";
  fs::create_directories(empty_dir);
  // The folder exists but holds no frames, so the failure comes from ffmpeg itself. The exit code
  // is left open: any normal exit with an error matches "Some(".
  auto guide = media::encode_blurred_guide_video(std::nullopt, empty_dir, clip, 24, dir_ / "g.mp4");
  ASSERT_FALSE(guide.has_value());
  EXPECT_TRUE(guide.error().starts_with("ffmpeg failed (Some(")) << guide.error();
}

}  // namespace
}  // namespace zorvane::engine
