// What a job's announcement carries besides its event: the files the
// record names, admitted before the record leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "queue/job_events.h"
#include "support/recording_event_sink.h"
#include "support/recording_file_admission.h"
#include "support/temp_dir.h"

namespace zorvane::queue {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A record naming seven existing media files in `dir`.
RenderJobRecord record_with_every_file(const fs::path& dir) {
  auto file = [&](const char* name) {
    std::ofstream(dir / name) << "x";
    return (dir / name).string();
  };
  RenderJobRecord r;
  r.id = "job-1";
  r.first_frame = file("first.png");
  r.audio_file = file("voice.wav");
  r.refs = {file("ref-a.png"), file("ref-b.png")};
  r.original_video_path = file("original.mp4");
  r.upscale_source_path = file("source.mp4");
  r.output_path = file("result.mp4");
  return r;
}

TEST(RecordFiles, NamesEveryInputAndTheOutput) {
  testing::TempDir dir;
  EXPECT_THAT(record_files(record_with_every_file(dir.path())),
              ::testing::UnorderedElementsAre(
                  dir.path() / "first.png", dir.path() / "voice.wav", dir.path() / "ref-a.png",
                  dir.path() / "ref-b.png", dir.path() / "original.mp4", dir.path() / "source.mp4",
                  dir.path() / "result.mp4"));
  RenderJobRecord bare;
  bare.id = "job-2";
  EXPECT_THAT(record_files(bare), IsEmpty());
  RenderJobRecord out_only;
  out_only.output_path = (dir.path() / "result.mp4").string();
  EXPECT_THAT(record_files(std::vector{bare, out_only}), ElementsAre(dir.path() / "result.mp4"));
}

// An agent's job names whatever paths the agent sent, and a damaged or
// edited history whatever it holds: of any job only regular media files
// (judged by what a link leads to) reach the page's scope.
TEST(RecordFiles, OnlyMediaFilesAreAdmitted) {
  testing::TempDir dir;
  const auto file = [&](const char* name) {
    std::ofstream(dir.path() / name) << "x";
    return (dir.path() / name).string();
  };
  fs::create_directories(dir.path() / "folder.png");
  fs::create_symlink(file("real.mp4"), dir.path() / "link.mp4");
  fs::create_symlink(file("id_ed25519"), dir.path() / "key.png");
  for (const char* source : {"mcp", "studio", "upscale"}) {
    SCOPED_TRACE(source);
    RenderJobRecord job;
    job.source = source;
    job.refs = {file("ref.png"),
                file("clip.MP4"),
                (dir.path() / "link.mp4").string(),
                file("id_ed25519"),
                (dir.path() / "key.png").string(),
                file("notes.txt"),
                (dir.path() / "folder.png").string(),
                (dir.path() / "gone.png").string(),
                "relative.png"};
    job.audio_file = file("voice.wav");
    job.first_frame = "/etc/passwd";
    job.output_path = file(".bashrc");
    EXPECT_THAT(record_files(job),
                ::testing::UnorderedElementsAre(dir.path() / "voice.wav", dir.path() / "ref.png",
                                                dir.path() / "clip.MP4", dir.path() / "link.mp4"));
  }
}

TEST(JobEvents, AnnouncementAdmitsTheFilesBeforeTheEventLeaves) {
  auto sink = std::make_shared<testing::RecordingEventSink>();
  auto files = std::make_shared<testing::RecordingFileAdmission>();
  std::size_t events_before_admission = 99;
  files->on_allow = [&] { events_before_admission = sink->events().size(); };
  const JobEvents events = app_job_events(handles::AppHandle{sink, files});

  testing::TempDir dir;
  events.announce(record_with_every_file(dir.path()));
  EXPECT_EQ(events_before_admission, 0u);
  EXPECT_EQ(files->admitted().size(), 7u);
  ASSERT_EQ(sink->named("job-updated").size(), 1u);

  // Without an admission the event still goes out.
  const JobEvents plain = app_job_events(handles::AppHandle{sink});
  plain.announce(record_with_every_file(dir.path()));
  EXPECT_EQ(sink->named("job-updated").size(), 2u);
}

}  // namespace
}  // namespace zorvane::queue
