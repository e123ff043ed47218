// The pre-blur work folders over a real small clip: extraction, frames
// written back (and refused outside the root, also through links), and the
// guide video as ffmpeg reads it.
#include "media/preblur.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "media_fixture.h"
#include "support/files.h"
#include "support/sequence_uuid_source.h"

namespace zorvane::media {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  const std::string text = read_test_file(path);
  return {text.begin(), text.end()};
}

// What ffprobe says of the first stream of a kind: "320,240,24" for video
// (width, height, frames), "aac" for audio, "" when there is none.
std::string probe(const fs::path& file, const std::string& stream, const std::string& entries) {
  // -count_frames makes ffprobe decode the stream, so nb_read_frames is a real count and not the
  // container's claim. csv=p=0 leaves out the section name, so only the bare values are printed.
  const std::string command = "ffprobe -v error -count_frames -select_streams " + stream +
                              " -show_entries stream=" + entries + " -of csv=p=0 '" +
                              file.string() + "'";
  std::string out;
  // A pipe that cannot be opened gives "", the same answer as a file without such a stream.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Keeps the root two levels below the test's temp folder, which leaves room beside it for folders
// that count as outside. SetUp does not create the root: the extraction tests start without one,
// and the others make the folders they need themselves.
class Preblur : public engine::testing::MediaTest {
 protected:
  void SetUp() override {
    // Must come first, since the base class sets `dir_`, from which the root is built.
    MediaTest::SetUp();
    root_ = dir_ / "data" / "preblur";
  }
  Result<PreblurFrames> prepare(const fs::path& video, std::uint32_t max_secs) {
    return prepare_preblur_frames(std::nullopt, root_, video, max_secs, uuids_);
  }
  std::vector<fs::path> root_entries() const {
    // The error_code overloads turn a missing root into an empty list instead of an exception, so
    // "no root" and "root with nothing in it" read alike.
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path());
    return out;
  }

  fs::path root_;
  testing::SequenceUuidSource uuids_;
};

TEST_F(Preblur, AClipRoundTripsIntoAGuideVideoWithItsSound) {
  const fs::path clip =
      make_video("clip.mp4", "testsrc=size=320x240:rate=30:duration=3", /*with_audio=*/true);
  auto frames = prepare(clip, 1);  // the first 2 seconds
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->fps, 24u);
  // The source has 30 frames a second but extraction resamples to 24, so 2 seconds give 2 * 24 =
  // 48 frames.
  ASSERT_EQ(frames->frame_paths.size(), 48u);
  EXPECT_EQ(fs::path(frames->frame_paths.front()).filename(), "frame_0001.jpg");
  EXPECT_EQ(fs::path(frames->frame_paths.front()).parent_path(), fs::path(frames->work_dir) / "in");
  EXPECT_TRUE(fs::is_directory(fs::path(frames->work_dir) / "out"));
  // The order is that of plain strings, which matches frame order here because the numbers are
  // zero-padded.
  EXPECT_TRUE(std::is_sorted(frames->frame_paths.begin(), frames->frame_paths.end()));

  // Writes each extracted frame back unchanged. Indexes start at 1, like the extracted names, so
  // entry 0 becomes frame 1 in "out".
  for (std::size_t i = 0; i < frames->frame_paths.size(); ++i) {
    auto wrote = write_preblur_frame(root_, frames->work_dir, static_cast<std::uint32_t>(i + 1),
                                     bytes_of(frames->frame_paths[i]));
    ASSERT_TRUE(wrote) << wrote.error();
  }
  auto guide = assemble_preblur_video(std::nullopt, root_, frames->work_dir, clip, frames->fps);
  ASSERT_TRUE(guide) << guide.error();
  EXPECT_EQ(*guide, fs::path(frames->work_dir) / "blurred_guide.mp4");
  // All 48 written frames are in the guide at the clip's own size; a gap in the numbering or a
  // changed frame rate would show in the count.
  EXPECT_EQ(probe(*guide, "v:0", "width,height,nb_read_frames"), "320,240,48");
  // The frames carry no sound, so this track can only come from the original clip passed to the
  // assembly.
  EXPECT_EQ(probe(*guide, "a:0", "codec_name"), "aac");
  // Only the guide stays; a second assembly has no frames left.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(frames->work_dir))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"blurred_guide.mp4"});
  // The folder is still inside the root and the clip still exists, so both checks pass and the
  // failure comes from ffmpeg itself.
  auto again = assemble_preblur_video(std::nullopt, root_, frames->work_dir, clip, 24);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("ffmpeg failed (")) << again.error();
  // ... and a write into the removed "out" fails with the system's text.
  EXPECT_EQ(write_preblur_frame(root_, frames->work_dir, 1, std::vector<std::uint8_t>{1}).error(),
            "Failed writing preblur frame: No such file or directory");
}

TEST_F(Preblur, FailedExtractionLeavesNoWorkFolder) {
  const fs::path not_video = write_text("notes.mp4", "not a video");
  for (const auto& [video, error] : std::vector<std::pair<fs::path, std::string>>{
           {dir_ / "missing.mp4", "Source video not found: " + (dir_ / "missing.mp4").string()},
           {not_video, "ffmpeg failed ("}}) {
    auto frames = prepare(video, 15);
    ASSERT_FALSE(frames);
    EXPECT_TRUE(frames.error().starts_with(error)) << frames.error();
  }
  // Holds whether the root was never created or a work folder was made and removed again after
  // ffmpeg failed.
  EXPECT_TRUE(root_entries().empty());
}

TEST_F(Preblur, FrameWritesStayInsideTheRoot) {
  const fs::path work = root_ / "4b0c1f44-5f0e-4c4e-9a52-1d2c3b4a5f60";
  fs::create_directories(work / "out");
  // Gives the root an "out" of its own, so that it can serve as a work folder in the case with
  // index 7.
  fs::create_directories(root_ / "out");
  const fs::path outside = dir_ / "elsewhere";
  // The outside folder has a real "out" too, so a write that got past the check would succeed and
  // leave a file, not fail for lack of a folder.
  fs::create_directories(outside / "out");
  fs::create_directory_symlink(outside, root_ / "link-out");
  fs::create_directories(root_ / "odd");
  // Here the work folder itself is a real one inside the root and only its "out" leads away, so
  // checking the work folder alone would not be enough.
  fs::create_directory_symlink(outside / "out", root_ / "odd" / "out");
  const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xD9};

  // The two paths with ".." begin with the root's own text, so comparing prefixes would accept
  // them; they have to be resolved first. `work / ".." / ".."` ends at the root's parent.
  struct Case {
    fs::path dir;
    std::uint32_t index;
    std::string error;  // empty: written
  } cases[] = {
      {work, 0, ""},
      {work, 12345, ""},
      {root_, 7, ""},  // the root itself counts as inside
      {root_ / ".." / "elsewhere", 1, "Invalid preblur work directory"},
      {work / ".." / "..", 1, "Invalid preblur work directory"},
      {outside, 1, "Invalid preblur work directory"},
      {root_ / "link-out", 1, "Invalid preblur work directory"},
      {root_ / "odd", 1, "Invalid preblur work directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.string());
    auto wrote = write_preblur_frame(root_, c.dir.string(), c.index, jpeg);
    if (c.error.empty()) {
      ASSERT_TRUE(wrote) << wrote.error();
      // The index given is the number in the file name, with no shift: 0 writes frame_0000.jpg.
      EXPECT_EQ(bytes_of(c.dir / "out" / preblur_frame_name(c.index)), jpeg);
    } else {
      ASSERT_FALSE(wrote);
      EXPECT_EQ(wrote.error(), c.error);
    }
  }
  EXPECT_TRUE(fs::is_empty(outside / "out"));
  EXPECT_TRUE(fs::exists(work / "out" / "frame_0000.jpg"));
  EXPECT_TRUE(fs::exists(work / "out" / "frame_12345.jpg"));

  // A frame file that is a link is not written through.
  fs::create_symlink(outside / "victim.jpg", work / "out" / "frame_0002.jpg");
  // The link's target does not exist, so an ordinary open for writing would create victim.jpg
  // outside the root.
  EXPECT_TRUE(write_preblur_frame(root_, work.string(), 2, jpeg)
                  .error()
                  .starts_with("Failed writing preblur frame: "));
  EXPECT_FALSE(fs::exists(outside / "victim.jpg"));

  // Too large a body is refused before anything is touched.
  std::vector<std::uint8_t> huge(kPreblurFrameLimit + 1);
  // One byte over the limit. The work folder and index are otherwise fine, so the size is the only
  // ground for refusal.
  EXPECT_EQ(write_preblur_frame(root_, work.string(), 3, huge).error(),
            "Preblur frame is too large to save");
}

TEST_F(Preblur, AssemblyRefusesForeignFoldersAndInputsBeforeTouchingAnything) {
  const fs::path clip = make_video("clip.mp4", "testsrc=size=64x48:rate=24:duration=1");
  const fs::path outside = dir_ / "elsewhere";
  fs::create_directories(outside / "in");
  fs::create_directories(root_);
  fs::create_directory_symlink(outside, root_ / "link-out");
  // The name is no UUID: for assembly it only matters that the folder lies inside the root.
  const fs::path work = root_ / "w";
  fs::create_directories(work / "in");
  fs::create_directories(work / "out");

  for (const auto& [dir, original, error] :
       std::vector<std::tuple<fs::path, fs::path, std::string>>{
           {root_ / ".." / "elsewhere", clip, "Invalid preblur work directory"},
           {root_ / "link-out", clip, "Invalid preblur work directory"},
           {work, dir_ / "missing.mp4", "Original video file was not found"},
           {work, dir_, "Original video file was not found"},  // a folder is no video
       }) {
    SCOPED_TRACE(dir.string() + " " + original.string());
    // In each row one argument is wrong and the other is good, so the text shows which check
    // refused.
    EXPECT_EQ(assemble_preblur_video(std::nullopt, root_, dir.string(), original, 24).error(),
              error);
  }
  // A successful assembly leaves only the guide in the work folder, so "in" still being there
  // shows that a refusal comes before any removal.
  EXPECT_TRUE(fs::exists(outside / "in"));
  EXPECT_TRUE(fs::exists(work / "in"));  // refusals remove nothing
}

TEST(PreblurNames, FrameNamesAreZeroPaddedToFourDigits) {
  EXPECT_EQ(preblur_frame_name(7), "frame_0007.jpg");
  EXPECT_EQ(preblur_frame_name(12345), "frame_12345.jpg");
  // Pins the JSON field names and their order: camelCase "workDir" and "framePaths" although the
  // struct's fields are written with underscores.
  EXPECT_EQ(json::to_compact(PreblurFrames{"/w", {"/w/in/frame_0001.jpg"}, 24}),
            R"({"workDir":"/w","framePaths":["/w/in/frame_0001.jpg"],"fps":24})");
}

}  // namespace
}  // namespace zorvane::media
