// Small real media made on the fly with ffmpeg's lavfi sources, in a temp
// folder removed after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/color_match.h"
#include "media/ffmpeg.h"
#include "platform/process.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zorvane::engine::testing {

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A video from a lavfi source graph such as
  // "testsrc=size=320x240:rate=24:duration=2", optionally with a sine tone
  // and a -vf filter.
  std::filesystem::path make_video(const std::string& name, const std::string& source,
                                   bool with_audio = false, const std::string& filter = "");
  // A PNG still of the given size.
  std::filesystem::path make_picture(const std::string& name, std::uint32_t width,
                                     std::uint32_t height);
  std::filesystem::path write_text(const std::string& name, const std::string& text);

  // The analysis statistics of every frame, as the finishing pass sees them.
  std::vector<media::FrameStats> frame_stats_of(const std::filesystem::path& video);
  // The text ffmpeg prints for the file.
  std::string info(const std::filesystem::path& path);

  std::filesystem::path dir_;
};

//--- definitions ---

inline void MediaTest::SetUp() {
  char pattern[] = "/tmp/zorvane-media-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
}

inline void MediaTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

inline std::filesystem::path MediaTest::make_video(const std::string& name,
                                                   const std::string& source, bool with_audio,
                                                   const std::string& filter) {
  const std::filesystem::path out = dir_ / name;
  std::vector<std::string> args = {"-y", "-hide_banner", "-f", "lavfi", "-i", source};
  if (with_audio) {
    for (const char* a :
         {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-shortest", "-c:a", "aac"})
      args.push_back(a);
  }
  if (!filter.empty()) {
    args.push_back("-vf");
    args.push_back(filter);
  }
  for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"})
    args.push_back(a);
  args.push_back(out.string());
  auto made = media::run_ffmpeg(std::nullopt, args);
  EXPECT_TRUE(made.has_value()) << made.error();
  return out;
}

inline std::filesystem::path MediaTest::make_picture(const std::string& name, std::uint32_t width,
                                                     std::uint32_t height) {
  const std::filesystem::path out = dir_ / name;
  auto made = media::run_ffmpeg(
      std::nullopt, {"-y", "-hide_banner", "-f", "lavfi", "-i",
                     "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height),
                     "-frames:v", "1", out.string()});
  EXPECT_TRUE(made.has_value()) << made.error();
  return out;
}

inline std::filesystem::path MediaTest::write_text(const std::string& name,
                                                   const std::string& text) {
  const std::filesystem::path out = dir_ / name;
  std::ofstream(out, std::ios::binary) << text;
  return out;
}

inline std::vector<media::FrameStats> MediaTest::frame_stats_of(
    const std::filesystem::path& video) {
  auto run = platform::spawn_in_new_job(
      {.program = "ffmpeg",
       .args = {"-v", "error", "-i", video.string(), "-vf", "scale=104:60", "-f", "rawvideo",
                "-pix_fmt", "rgb24", "-"},
       .stdin_mode = platform::Stdio::null,
       .stdout_mode = platform::Stdio::pipe,
       .stderr_mode = platform::Stdio::null});
  EXPECT_TRUE(run.has_value());
  if (!run) return {};
  auto out = platform::capture_output(run->first);
  EXPECT_TRUE(out.has_value());
  std::vector<media::FrameStats> stats;
  constexpr std::size_t kFrame = 104 * 60 * 3;
  for (std::size_t at = 0; at + kFrame <= out->stdout_bytes.size(); at += kFrame)
    stats.push_back(media::frame_stats(
        reinterpret_cast<const std::uint8_t*>(out->stdout_bytes.data() + at), 104 * 60));
  return stats;
}

inline std::string MediaTest::info(const std::filesystem::path& path) {
  auto text = media::ffmpeg_input_info(std::nullopt, path);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Rewrites the display matrix of the first track of an MP4 so players show
// it turned a quarter (ffmpeg reports "rotation of -90.00 degrees").
inline void set_quarter_turn(const std::filesystem::path& mp4) {
  std::string bytes;
  {
    std::ifstream in(mp4, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t tkhd = bytes.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  ASSERT_EQ(bytes[tkhd + 4], 0) << "version 0 track header expected";
  // Version-0 header: after the type come flags (4), two times (8), track
  // id (4), reserved (4), duration (4), reserved (8), layer, group,
  // volume, reserved (8), then the 3x3 matrix of 32-bit big-endian values.
  const std::size_t matrix = tkhd + 4 + 4 + 8 + 4 + 4 + 4 + 8 + 8;
  const std::uint32_t values[9] = {0, 0x10000, 0, 0xFFFF0000u, 0, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b)
      bytes[matrix + i * 4 + b] = static_cast<char>((values[i] >> (24 - 8 * b)) & 0xFF);
  std::ofstream(mp4, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace zorvane::engine::testing
