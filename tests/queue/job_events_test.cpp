// What a job's announcement carries besides its event: the files the
// record names, admitted before the record leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "queue/job_events.h"
#include "support/recording_event_sink.h"
#include "support/recording_file_admission.h"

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
