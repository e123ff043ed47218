#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "media/ffmpeg.h"
#include "runner/job_test_base.h"
#include "support/files.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using queue::JobStatus;
using queue::RenderJobRecord;
using queue::StudioMode;
using ::testing::Contains;
using ::testing::StartsWith;

// Draws ffmpeg's test pattern at 24 frames a second, so the default 12 frames last half a second.
// The extension of the path picks the format, which lets one helper make clips and photos. The
// ASSERT leaves only this helper: a caller goes on after a failed encode.
void make_media(const fs::path& path, std::uint32_t w, std::uint32_t h, int frames = 12) {
  fs::create_directories(path.parent_path());
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  auto made = media::run_ffmpeg(
      std::nullopt, {"-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=24", "-frames:v",
                     std::to_string(frames), "-pix_fmt", "yuv420p", media::ffmpeg_file_arg(path)});
  ASSERT_TRUE(made) << made.error();
}

// A failed probe gives a default size instead of an error, so a missing or unreadable file shows
// up as a size mismatch in the caller's EXPECT_EQ.
media::PictureSize size_of(const fs::path& path) {
  auto size = media::probe_picture_size(std::nullopt, path);
  return size ? *size : media::PictureSize{};
}

class UpscaleTest : public JobTestBase {
 public:
  // A finished render whose result is outputs/clip.mp4.
  std::string finished_render(std::uint32_t w = 64, std::uint32_t h = 64) {
    // The file has to be real: a result whose file is gone is refused, and the tests probe the
    // size of what is written next to it.
    make_media(clip(), w, h);
    RenderJobRecord r;
    r.id = "done-1";
    r.mode = StudioMode::ref2va;
    r.source = "studio";
    r.width = w;
    r.height = h;
    r.status = JobStatus::completed;
    r.stage = "complete";
    r.progress_percent = 100;
    r.output_path = clip().string();
    // Inserted at the front, so this record is job 0, which the refusal test edits by index. The
    // lock ends when the function returns, before an upscale request needs the same list.
    auto jobs = queue_.jobs().lock();
    (*jobs)->insert((*jobs)->begin(), r);
    return r.id;
  }
  fs::path clip() const { return studio_.outputs() / "clip.mp4"; }

  Result<RenderJobRecord> upscale_result(const std::string& id, std::uint32_t scale) {
    return queue::upscale_existing_result(queue_, id, scale, studio_.snapshot(), services());
  }
  Result<RenderJobRecord> upscale_file(const fs::path& file, std::uint32_t scale) {
    return queue::submit_upscale_file_impl(queue_, file.string(), scale, studio_.snapshot(),
                                           services());
  }
};

TEST_F(UpscaleTest, ResultUpscaleX2WritesBesideTheResult) {
  const auto id = finished_render();
  // Scale 0 is taken as x2: the record below reports scale 2, and the 64 px clip becomes 128 px.
  auto asked = upscale_result(id, 0);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->upscale_state, "queued");
  // The status was already completed when the upscale was asked for, so it cannot show that the
  // run happened. The path, scale and size below do.
  auto done = finished_job(queue_, id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, JobStatus::completed);
  EXPECT_EQ(done->output_path, (studio_.outputs() / "clip_2x.mp4").string());
  EXPECT_EQ(done->upscale_source_path, clip().string());
  EXPECT_EQ(done->upscale_scale, 2u);
  EXPECT_FALSE(done->upscale_error);
  EXPECT_EQ(done->width, 128u);
  EXPECT_EQ(size_of(*done->output_path), (media::PictureSize{128, 128}));
  EXPECT_TRUE(fs::exists(clip()));
  // The record now points at the x2 file, and that alone blocks another round, though the first
  // clip is still there.
  EXPECT_EQ(upscale_result(id, 2).error(), "This result has already been upscaled");
}

// The clip grows from 64 to 128 to 256 px. The x2 file is only a step on the way and must be gone
// at the end.
TEST_F(UpscaleTest, X4IsTwoPassesAndKeepsOnlyTheLast) {
  const auto id = finished_render();
  ASSERT_TRUE(upscale_result(id, 4));
  auto done = finished_job(queue_, id);
  EXPECT_EQ(done->output_path, (studio_.outputs() / "clip_4x.mp4").string());
  EXPECT_EQ(done->upscale_scale, 4u);
  EXPECT_EQ(done->width, 256u);
  EXPECT_EQ(size_of(*done->output_path), (media::PictureSize{256, 256}));
  EXPECT_FALSE(fs::exists(studio_.outputs() / "clip_2x.mp4"));
  // The finished render was written straight into the queue without running the engine, so both
  // recorded runs belong to the upscale.
  EXPECT_EQ(read_standin_runs(record_file()).size(), 2u);
  EXPECT_THAT(log_lines_of(*events_, id), Contains("upscale x4: second pass"));
}

TEST_F(UpscaleTest, X4WhoseSecondPassFailsStopsAtX2WithANote) {
  const auto id = finished_render();
  // A folder with something in it takes the name of the final file. A file cannot replace it, so
  // the second pass fails after the first has already left its x2 output.
  fs::create_directories(studio_.outputs() / "clip_4x.mp4" / "in-the-way");
  ASSERT_TRUE(upscale_result(id, 4));
  auto done = finished_job(queue_, id);
  EXPECT_EQ(done->output_path, (studio_.outputs() / "clip_2x.mp4").string());
  EXPECT_EQ(done->upscale_scale, 2u);
  EXPECT_EQ(done->width, 128u);
  // An upscale_error does not mean there is no result: here it is a note beside a record that
  // names an existing x2 file.
  EXPECT_THAT(done->upscale_error.value_or(""),
              StartsWith("x4 stopped at x2 (second pass failed): "));
  EXPECT_TRUE(fs::exists(studio_.outputs() / "clip_2x.mp4"));
}

TEST_F(UpscaleTest, ResultUpscaleRefusals) {
  const auto id = finished_render();
  // Edits the record in place under the lock and lets go on return, so the next request can take
  // it. Each change clears the reason for the previous refusal, so that the next check is the one
  // that answers.
  auto set = [&](auto change) {
    auto jobs = queue_.jobs().lock();
    change((**jobs)[0]);
  };
  EXPECT_EQ(upscale_result("nobody", 2).error(), "Job not found");
  EXPECT_EQ(upscale_result(id, 3).error(), "Upscale x3 is not supported (use x2 or x4)");
  set([](RenderJobRecord& r) { r.status = JobStatus::failed; });
  EXPECT_EQ(upscale_result(id, 2).error(), "Only a finished result can be upscaled");
  set([](RenderJobRecord& r) {
    r.status = JobStatus::completed;
    r.upscale_state = "running";
  });
  EXPECT_EQ(upscale_result(id, 2).error(), "This result is already being upscaled");
  set([](RenderJobRecord& r) {
    r.upscale_state.reset();
    r.width = 1280;
    r.height = 720;
  });
  // The size comes from the record, not from the file: the clip on disk is still 64x64, while the
  // message names the 1280x720 set above.
  EXPECT_EQ(upscale_result(id, 4).error(),
            "This is 1280x720. Upscale x4 accepts up to 832 px on the long side.");
  fs::remove(clip());
  EXPECT_EQ(upscale_result(id, 2).error(), "The result file was not found on disk");

  engine::EngineRegistryState old;
  // One patch release below the minimum. The clip is still missing at this point, so getting the
  // version text shows that the engine is checked before the file.
  old.active_pellum_version = "0.5.18";
  ASSERT_TRUE(engine::write_active_engines(studio_.engines(), old));
  EXPECT_EQ(upscale_result(id, 2).error(),
            "Upscale needs pellum 0.5.19 or newer. Update the engine in Pre-flight first.");
  // Refused requests must leave no trace, or the result would look as if an upscale were under
  // way.
  EXPECT_EQ(queue_.snapshot_jobs()[0].upscale_state, std::nullopt);
}

TEST_F(UpscaleTest, FileUpscaleIsAJobOfItsOwn) {
  // The upper-case extension checks that letter case does not matter when the kind of file is
  // chosen.
  const fs::path photo = studio_.root() / "in" / "photo.JPEG";
  make_media(photo, 100, 60, 1);
  auto job = upscale_file(photo, 4);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->mode, StudioMode::h3_image);
  EXPECT_EQ(job->source, "upscale");
  EXPECT_EQ(job->prompt, "");
  EXPECT_EQ(job->width, 400u);
  EXPECT_EQ(job->height, 240u);
  EXPECT_EQ(job->upscale_source_path, photo.string());

  auto done = finished_job(queue_, job->id);
  ASSERT_EQ(done->status, JobStatus::completed) << done->error.value_or("");
  // The time stamp in the name is the same on each run, which is why a full path can be expected.
  // The output is a PNG although the input was a JPEG.
  const fs::path expected = studio_.outputs() / "upscale_20260102_030405_000000_4x.png";
  EXPECT_EQ(done->output_path, expected.string());
  EXPECT_EQ(size_of(expected), (media::PictureSize{400, 240}));
  EXPECT_FALSE(fs::exists(studio_.outputs() / "upscale_20260102_030405_000000_2x.png"));
  EXPECT_TRUE(fs::exists(photo));

  const auto updates = updates_of(*events_, job->id);
  // Must be an ASSERT, because updates[1] is read next.
  ASSERT_GE(updates.size(), 3u);
  EXPECT_EQ(updates[1].stage, "upscale");
  EXPECT_EQ(updates[1].progress_percent, 50.0f);
}

TEST_F(UpscaleTest, FileUpscaleChecksItsInput) {
  const fs::path video = studio_.root() / "in" / "clip.MOV";
  make_media(video, 64, 64, 8);  // a third of a second
  // Both files exist, so their refusal is about the extension and not about a missing file.
  write_test_file(studio_.root() / "in" / "scan.tiff");
  write_test_file(studio_.root() / "in" / "noext");
  const std::string choose = "Choose a video (mp4, mov, mkv, webm) or an image (png, jpg, webp)";
  EXPECT_EQ(upscale_file(studio_.root() / "in" / "none.mp4", 2).error(),
            "The selected file was not found");
  EXPECT_EQ(upscale_file(studio_.root() / "in" / "scan.tiff", 2).error(), choose);
  EXPECT_EQ(upscale_file(studio_.root() / "in" / "noext", 2).error(), choose);
  EXPECT_EQ(upscale_file(video, 3).error(), "Upscale x3 is not supported (use x2 or x4)");
  // The length of 13 keeps the bytes after the NUL: 8 for the name, 1 for the NUL, 4 for ".png".
  // Such a path ends in an image extension, yet a C call would open clip.MOV.
  EXPECT_EQ(upscale_file(std::string("clip.MOV\0.png", 13), 2).error(),
            "The selected file path contains a NUL byte");

  // A FIFO is no file: the size probe would wait on it for a writer for ever.
  const fs::path fifo = studio_.root() / "in" / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on its own thread so that a hang can be timed. A future from std::async also blocks when
  // it is destroyed, so a stuck reader has to be freed before the test can end.
  auto refused = std::async(std::launch::async, [&] { return upscale_file(fifo, 2); });
  if (refused.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the FIFO was opened";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
  }
  auto fifo_job = refused.get();
  ASSERT_FALSE(fifo_job);
  EXPECT_EQ(fifo_job.error(), "The selected file was not found");

  // Scale 1 also means x2, as the 128 px width and the output name show.
  auto job = upscale_file(video, 1);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->mode, StudioMode::ref2va);
  // The clip lasts 8/24 of a second, and the job records 1 whole second rather than 0.
  EXPECT_EQ(job->duration_secs, 1u);
  EXPECT_EQ(job->width, 128u);
  auto done = finished_job(queue_, job->id);
  EXPECT_EQ(done->output_path,
            (studio_.outputs() / "upscale_20260102_030405_000000_2x.mp4").string());
}

// One job covers both steps: the render writes its own file, then the upscale writes a second one
// and moves output_path to it, keeping the render as the source.
TEST_F(UpscaleTest, ARenderCanAskForAnUpscaleOfItsResult) {
  auto in = input(StudioMode::ref2va);
  in.upscale = true;
  auto job = submit(in);
  ASSERT_TRUE(job) << job.error();
  auto done = finished_job(queue_, job->id);
  ASSERT_EQ(done->status, JobStatus::completed);
  EXPECT_EQ(done->upscale_scale, 2u);
  EXPECT_EQ(done->width, 256u);
  const fs::path rendered = studio_.outputs() / "ref2va_20260102_030405_000000.mp4";
  EXPECT_EQ(done->upscale_source_path, rendered.string());
  EXPECT_EQ(done->output_path,
            (studio_.outputs() / "ref2va_20260102_030405_000000_2x.mp4").string());
  EXPECT_EQ(size_of(*done->output_path), (media::PictureSize{256, 256}));

  // The completion already said an upscale follows.
  const auto updates = updates_of(*events_, job->id);
  // Takes the first completed update, since later ones may carry the same status with a newer
  // upscale state.
  auto completed = std::find_if(updates.begin(), updates.end(),
                                [](const auto& r) { return r.status == JobStatus::completed; });
  ASSERT_NE(completed, updates.end());
  EXPECT_EQ(completed->upscale_state, "queued");
}

}  // namespace
}  // namespace zorvane::testing
