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

RenderJobRecord record_with_every_file() {
  RenderJobRecord r;
  r.id = "job-1";
  r.first_frame = "/in/first.png";
  r.audio_file = "/in/voice.wav";
  r.refs = {"/in/ref-a.png", "/in/ref-b.png"};
  r.original_video_path = "/in/original.mp4";
  r.upscale_source_path = "/out/source.mp4";
  r.output_path = "/out/result.mp4";
  return r;
}

TEST(RecordFiles, NamesEveryInputAndTheOutput) {
  EXPECT_THAT(record_files(record_with_every_file()),
              ::testing::UnorderedElementsAre("/in/first.png", "/in/voice.wav", "/in/ref-a.png",
                                              "/in/ref-b.png", "/in/original.mp4",
                                              "/out/source.mp4", "/out/result.mp4"));
  RenderJobRecord bare;
  bare.id = "job-2";
  EXPECT_THAT(record_files(bare), IsEmpty());
  RenderJobRecord out_only;
  out_only.output_path = "/out/b.mp4";
  EXPECT_THAT(record_files(std::vector{bare, out_only}), ElementsAre(fs::path("/out/b.mp4")));
}

// An agent's job names whatever paths the agent sent; only regular media
// files (judged by what a link leads to) reach the page's scope.
TEST(RecordFiles, AnAgentsJobAdmitsOnlyMediaFiles) {
  testing::TempDir dir;
  const auto file = [&](const char* name) {
    std::ofstream(dir.path() / name) << "x";
    return (dir.path() / name).string();
  };
  fs::create_directories(dir.path() / "folder.png");
  fs::create_symlink(file("real.mp4"), dir.path() / "link.mp4");
  fs::create_symlink(file("id_ed25519"), dir.path() / "key.png");
  RenderJobRecord agent_job;
  agent_job.source = "mcp";
  agent_job.refs = {file("ref.png"),
                    file("clip.MP4"),
                    (dir.path() / "link.mp4").string(),
                    file("id_ed25519"),
                    (dir.path() / "key.png").string(),
                    file("notes.txt"),
                    (dir.path() / "folder.png").string(),
                    (dir.path() / "gone.png").string(),
                    "relative.png"};
  agent_job.audio_file = file("voice.wav");
  agent_job.first_frame = "/etc/passwd";
  EXPECT_THAT(record_files(agent_job),
              ::testing::UnorderedElementsAre(dir.path() / "voice.wav", dir.path() / "ref.png",
                                              dir.path() / "clip.MP4", dir.path() / "link.mp4"));
  // The page's own jobs keep every path.
  agent_job.source = "studio";
  EXPECT_EQ(record_files(agent_job).size(), 11u);
}

TEST(JobEvents, AnnouncementAdmitsTheFilesBeforeTheEventLeaves) {
  auto sink = std::make_shared<testing::RecordingEventSink>();
  auto files = std::make_shared<testing::RecordingFileAdmission>();
  std::size_t events_before_admission = 99;
  files->on_allow = [&] { events_before_admission = sink->events().size(); };
  const JobEvents events = app_job_events(handles::AppHandle{sink, files});

  events.announce(record_with_every_file());
  EXPECT_EQ(events_before_admission, 0u);
  EXPECT_EQ(files->admitted().size(), 7u);
  ASSERT_EQ(sink->named("job-updated").size(), 1u);

  // Without an admission the event still goes out.
  const JobEvents plain = app_job_events(handles::AppHandle{sink});
  plain.announce(record_with_every_file());
  EXPECT_EQ(sink->named("job-updated").size(), 2u);
}

}  // namespace
}  // namespace zorvane::queue
