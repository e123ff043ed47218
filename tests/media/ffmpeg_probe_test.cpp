/*
 * Checks how facts about media are read from ffmpeg's text output, first with literal text and
 * then with real runs. The FfmpegParse tests need no ffmpeg and pin down which lines and number
 * forms count. The FfmpegProbe tests run the probes on generated files, and replace ffmpeg with
 * small shell scripts where the exact output or way of ending matters. An unreadable value is an
 * empty optional in the picture-size and duration parsers but an error text in the probes.
 */
#include "media/ffmpeg.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "media_fixture.h"

namespace zorvane::engine {
namespace {

using testing::MediaTest;
using testing::set_quarter_turn;

// The hexadecimal tag has the digit-x-digit form of a size and stands before the real one, so a
// parser taking the first such match would go wrong. The closing newline lets other tests append
// further lines.
constexpr const char* kStreamLine =
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, "
    "progressive), 1920x1080 [SAR 1:1 DAR 16:9], 5012 kb/s, 24 fps, 24 tbr, 12288 tbn (default)\n";

TEST(FfmpegParse, PictureSize) {
  struct Case {
    std::string text;
    std::optional<media::PictureSize> size;
  };
  // Signs before the numbers are accepted, 8x8 is not taken as a size, and an audio stream ahead
  // of the video is skipped.
  const std::vector<Case> cases = {
      {kStreamLine, media::PictureSize{1920, 1080}},
      {"  Stream #0:0: Video: png, rgb24(pc), 8x8, 25 tbr\n", std::nullopt},
      {"  Stream #0:0: Video: mjpeg (0x6765706a), yuvj420p, +640x+480\n",
       media::PictureSize{640, 480}},
      // Only the first video stream line is read.
      {"  Stream #0:0: Video: h264, yuv420p\n  Stream #0:1: Video: png, 640x480\n", std::nullopt},
      {"  Stream #0:1: Audio: aac, 48000 Hz\n" + std::string(kStreamLine),
       media::PictureSize{1920, 1080}},
      {"Input #0, image2, from 'x.png':\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media::parse_picture_size(c.text), c.size) << c.text;
}

TEST(FfmpegParse, RotationSwapsOnQuarterTurnsOnly) {
  struct Case {
    std::string extra;
    media::PictureSize size;
  };
  // Quarter turns in either direction swap width and height; 0 and 180 degrees do not. A zero
  // display matrix does not settle the matter, since the rotate line after it still counts. The
  // rotate key is matched in any letter case, text after a second colon is ignored, and a value
  // that is no number means no turn.
  const std::vector<Case> cases = {
      {"      displaymatrix: rotation of -90.00 degrees\n", {1080, 1920}},
      {"      displaymatrix: rotation of 270.00 degrees\n", {1080, 1920}},
      {"      rotate          : 180\n", {1920, 1080}},
      {"      displaymatrix: rotation of 0.00 degrees\n      rotate : 90\n", {1080, 1920}},
      {"      ROTATE : 90 : x\n", {1080, 1920}},
      {"      rotate : ninety\n", {1920, 1080}},
      {"      displaymatrix: rotation of 89.6 degrees\n", {1080, 1920}},  // rounds to 90
      {"", {1920, 1080}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media::parse_stream_info(std::string(kStreamLine) + c.extra), c.size) << c.extra;
}

TEST(FfmpegParse, Duration) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // The fields are hours, minutes and seconds, so 00:01:05.50 is 60 + 5.5 = 65.5. A zero length
  // counts as unknown, just like N/A, and two fields instead of three are refused.
  for (const auto& c :
       {Case{"  Duration: 00:01:05.50, start: 0.000000", 65.5},
        Case{"  Duration: 01:00:00.00\n", 3600.0}, Case{"  Duration:    00:00:02.04 bitrate", 2.04},
        Case{"  Duration: N/A, bitrate: N/A", std::nullopt},
        Case{"  Duration: 00:00:00.00, start", std::nullopt},
        Case{"  Duration: 00:05, start", std::nullopt}, Case{"no duration here", std::nullopt}}) {
    const auto got = media::parse_ffmpeg_duration(c.text);
    // Stops on a mismatch, so that when got holds a value below, the expected one does too.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.text;
    }
  }
}

TEST(FfmpegParse, VideoFilesByExtension) {
  // Letter case and surrounding spaces do not matter. Only the last extension counts, and a bare
  // "mp4" without a dot has none.
  for (const char* yes : {"CLIP.MP4", "  a.webm  ", "x.mov", "x.mkv", "x.avi"})
    EXPECT_TRUE(media::is_video_file(yes)) << yes;
  for (const char* no : {"a.mp4.txt", "mp4", "a.png", ""})
    EXPECT_FALSE(media::is_video_file(no)) << no;
}

// Adds nothing to the fixture; it gives these tests their own suite name.
class FfmpegProbe : public MediaTest {};

TEST_F(FfmpegProbe, RealFiles) {
  const auto clip = make_video("clip.mp4", "testsrc=size=320x240:rate=24:duration=2", true);
  const auto still = make_picture("still.png", 200, 100);
  EXPECT_EQ(media::probe_picture_size(std::nullopt, still), (media::PictureSize{200, 100}));
  EXPECT_EQ(media::probe_video_size(std::nullopt, clip), (media::PictureSize{320, 240}));
  auto seconds = media::probe_duration(std::nullopt, clip);
  ASSERT_TRUE(seconds.has_value()) << seconds.error();
  EXPECT_NEAR(*seconds, 2.0, 0.1);

  // This changes the clip in place, so the unrotated size has to be probed first. Afterwards the
  // video probe swaps the sides to 240x320, while the picture probe ignores the turn.
  set_quarter_turn(clip);
  EXPECT_EQ(media::probe_video_size(std::nullopt, clip), (media::PictureSize{240, 320}));
  EXPECT_EQ(media::probe_picture_size(std::nullopt, clip),
            (media::PictureSize{320, 240}));  // stored size
}

TEST_F(FfmpegProbe, FailureTexts) {
  const auto missing = dir_ / "missing.mp4";
  const auto text = write_text("notes.txt", "not media");
  EXPECT_EQ(media::probe_duration(std::nullopt, missing).error(),
            "Media file not found: " + missing.string());
  // A folder is refused with the same text as a missing path.
  EXPECT_EQ(media::probe_duration(std::nullopt, dir_).error(),
            "Media file not found: " + dir_.string());
  EXPECT_EQ(media::probe_duration(std::nullopt, text).error(),
            "Could not determine audio duration from file");
  // Unlike the duration probe, the picture probe does not tell a missing file from an unreadable
  // one.
  EXPECT_EQ(media::probe_picture_size(std::nullopt, missing).error(),
            "Could not read the picture size of this file");
  EXPECT_EQ(media::probe_video_size(std::nullopt, text).error(),
            "Could not read the picture size of this video");
  // When the program itself cannot be started, the spawn error is passed on instead of the
  // picture-size message.
  EXPECT_EQ(media::probe_picture_size(dir_ / "no-ffmpeg", text).error(),
            "Failed to spawn guarded process: No such file or directory");
}

TEST_F(FfmpegProbe, LocalPathsAreNeverReadAsProtocolAddresses) {
  // A file whose relative name reads like a protocol address: ffmpeg must
  // open this very file, not the concatenation it names.
  make_picture("concat:still.png", 64, 32);
  // This is the file ffmpeg would open if it took the other name as a concat address. The sizes
  // differ, so a result of 320x200 would show that mistake.
  make_picture("still.png", 320, 200);
  const auto cwd = std::filesystem::current_path();
  // The name must stay relative to begin with "concat:". The working directory belongs to the
  // whole process, so it is put back right after the probe.
  std::filesystem::current_path(dir_);
  auto size = media::probe_picture_size(std::nullopt, "concat:still.png");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(size, (media::PictureSize{64, 32}));
}

TEST_F(FfmpegProbe, RunFailureKeepsTheLastSixLines) {
  const auto fake =
      write_text("fake-ffmpeg",
                 "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9; do echo \"line $i\" >&2; done\n"
                 "printf 'frame=1\\rframe=2\\r\\n' >&2\n"
                 "echo ignored on stdout\nprintf 'last' >&2\nexit 1\n");
  // The script needs the execute permission to be started as a program.
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  EXPECT_EQ(media::run_ffmpeg(fake, {}).error(),
            "ffmpeg failed (Some(1)):\nline 6\nline 7\nline 8\nline 9\nframe=1\rframe=2\nlast");

  // $$ is the shell's own process id, so the script kills itself. There is then no exit code, and
  // the text names the signal instead; with nothing on stderr it ends after the heading.
  const auto quiet = write_text("quiet-ffmpeg", "#!/bin/sh\nkill -9 $$\n");
  std::filesystem::permissions(quiet, std::filesystem::perms::owner_all);
  EXPECT_EQ(media::run_ffmpeg(quiet, {}).error(), "ffmpeg failed (None (signal 9)):\n");

  // The same error form with the real program: the input does not exist, and ffmpeg's reason must
  // be among the lines that are kept.
  auto real = media::run_ffmpeg(std::nullopt,
                                {"-hide_banner", "-i", media::ffmpeg_file_arg(dir_ / "absent.mp4"),
                                 media::ffmpeg_file_arg(dir_ / "out.mp4")});
  ASSERT_FALSE(real.has_value());
  EXPECT_TRUE(real.error().starts_with("ffmpeg failed (Some(1)):\n")) << real.error();
  EXPECT_NE(real.error().find("No such file or directory"), std::string::npos) << real.error();
}

}  // namespace
}  // namespace zorvane::engine
