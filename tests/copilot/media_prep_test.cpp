// Media preparation with the real ffmpeg on small pictures and a clip made
// for each test.

#include "copilot/media_prep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "media/media_fixture.h"
#include "support/scoped_env.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Points the runtime folder at an empty one inside the test's own directory, so that a working
// file left behind by the preparation can be noticed.
class CopilotMedia : public engine::testing::MediaTest {
 protected:
  void SetUp() override {
    // The base class goes first, since `dir_` is used right after it.
    MediaTest::SetUp();
    fs::create_directory(dir_ / "runtime");
    env_.set("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
  }
  // The size of the JPEG a data URL carries.
  media::PictureSize size_of(const copilot::CopilotAttachment& a) {
    constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
    EXPECT_THAT(a.url, StartsWith(kPrefix));
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(
        base::base64_decode(std::string_view(a.url).substr(kPrefix.size()), 1 << 24, bytes));
    // The counter gives each decoded picture its own file name, so several can be measured in one
    // test.
    const fs::path file = write_text("decoded-" + std::to_string(decoded_++) + ".jpg",
                                     std::string(bytes.begin(), bytes.end()));
    // A JPEG starts with the byte 0xFF. Data too short to index yields 0, which fails the check
    // instead of reading past the end.
    EXPECT_EQ(bytes.size() > 2 ? bytes[0] : 0, 0xFF);
    // If the file cannot be measured, the default size is returned and the caller's comparison
    // fails.
    return media::probe_picture_size(std::nullopt, file).value_or(media::PictureSize{});
  }
  bool runtime_folder_empty() { return fs::is_empty(dir_ / "runtime"); }

  testing::ScopedEnv env_;
  int decoded_ = 0;
};

std::vector<std::string> labels_of(const std::vector<copilot::CopilotAttachment>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.label);
  return out;
}

TEST_F(CopilotMedia, PicturesScaledLabelledAndCounted) {
  const std::string wide = make_picture("wide.png", 1600, 800).string();
  const std::string small = make_picture("small.png", 120, 90).string();
  const std::string missing = (dir_ / "missing.png").string();
  // Five entries: the fifth is beyond the four that are considered.
  auto media =
      copilot::prepare_copilot_media({.image_paths = {"  " + wide + " ", "", missing, small, small},
                                      .image_labels = {"first", "unused"}});
  // Numbers follow the position in the request, not among the pictures that are left. The empty
  // second path and the missing third file are skipped, so the fourth entry stays "<Picture 4>";
  // the label "unused" belongs to the second entry and goes with it.
  EXPECT_EQ(labels_of(media.pictures), (std::vector<std::string>{"first", "<Picture 4>"}));
  ASSERT_EQ(media.pictures.size(), 2u);
  // The longer side is brought down to 768 and the ratio kept: 1600x800 becomes 768x384. The small
  // picture keeps its size, as nothing is enlarged.
  EXPECT_EQ(size_of(media.pictures[0]), (media::PictureSize{768, 384}));
  EXPECT_EQ(size_of(media.pictures[1]), (media::PictureSize{120, 90}));
  EXPECT_TRUE(media.frames.empty());

  // A file ffmpeg cannot read as a picture is left out, not sent as
  // its own bytes labelled JPEG.
  const std::string text = write_text("notes.png", "twelve bytes").string();
  auto undecodable = copilot::prepare_copilot_media({.image_paths = {text, small}});
  EXPECT_EQ(labels_of(undecodable.pictures), (std::vector<std::string>{"<Picture 2>"}));

  // Labels given are used as they are, even empty ones.
  auto labelled =
      copilot::prepare_copilot_media({.image_paths = {small, small}, .image_labels = {""}});
  // The list of labels may be shorter than the list of pictures; the second one gets its numbered
  // label.
  EXPECT_EQ(labels_of(labelled.pictures), (std::vector<std::string>{"", "<Picture 2>"}));
  EXPECT_TRUE(runtime_folder_empty());
}

TEST_F(CopilotMedia, VideoFramesStartMiddleEnd) {
  const std::string clip =
      make_video("clip.mp4", "testsrc=size=1280x720:rate=24:duration=4").string();
  const std::string picture = make_picture("p.png", 64, 64).string();
  auto media = copilot::prepare_copilot_media(
      {.image_paths = {picture}, .video_path = " " + clip + " ", .duration_hint = 4});
  // The clip lasts 4 seconds, so the middle frame is taken at 2.0. The outer two lie a little
  // inside the clip and not on its very first and last moment.
  EXPECT_EQ(labels_of(media.frames), (std::vector<std::string>{"<Video 1> frame (start (0.1s))",
                                                               "<Video 1> frame (middle (2.0s))",
                                                               "<Video 1> frame (end (3.4s))"}));
  // Frames are scaled down further than single pictures: 1280x720 is halved to 640x360, while the
  // longer side of a picture may reach 768.
  for (const auto& frame : media.frames) EXPECT_EQ(size_of(frame), (media::PictureSize{640, 360}));
  EXPECT_EQ(media.pictures.size(), 1u);
  EXPECT_TRUE(runtime_folder_empty());

  // A video that cannot be sampled, or none: no frames, the pictures stay.
  const std::string broken = write_text("broken.mp4", "not a video").string();
  // An unreadable file, a path of blanks and no path at all must give the same result, so a bad
  // video never costs the user the pictures.
  for (std::optional<std::string> video :
       {std::optional<std::string>(broken), std::optional<std::string>(" \t"),
        std::optional<std::string>()}) {
    auto without = copilot::prepare_copilot_media({.image_paths = {picture}, .video_path = video});
    EXPECT_TRUE(without.frames.empty());
    EXPECT_EQ(without.pictures.size(), 1u);
  }
}

TEST_F(CopilotMedia, WorksWithoutARuntimeFolder) {
  // Replaces the folder chosen in SetUp by one that was never created. Preparation must not depend
  // on it and still has to deliver the picture.
  env_.set("XDG_RUNTIME_DIR", (dir_ / "not-there").string());
  const std::string picture = make_picture("p.png", 64, 32).string();
  auto media = copilot::prepare_copilot_media({.image_paths = {picture}});
  ASSERT_EQ(media.pictures.size(), 1u);
  EXPECT_EQ(size_of(media.pictures[0]), (media::PictureSize{64, 32}));
}

TEST(EncodeBase64, StandardAlphabetWithPadding) {
  EXPECT_EQ(copilot::encode_base64(""), "");
  // Three bytes make four characters, so one byte is padded with two signs and two bytes with one.
  EXPECT_EQ(copilot::encode_base64("f"), "Zg==");
  EXPECT_EQ(copilot::encode_base64("fo"), "Zm8=");
  // These bytes split into the six-bit values 62, 63, 62, 63, the two places where the standard
  // alphabet has + and / and the URL variant has other characters.
  EXPECT_EQ(copilot::encode_base64("\xfb\xff\xbf"), "+/+/");
}

}  // namespace
}  // namespace zorvane
