#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media/ffmpeg.h"
#include "runner/job_test_base.h"
#include "support/temp_dir.h"

ZORVANE_USE_FAKE_GPU_LIBRARY();

namespace zorvane::testing {
namespace {

using queue::JobStatus;
using queue::StudioMode;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds nothing to the base; it gives these tests their own suite name and serves the parameterised
// suite below as its fixture.
class RunnerTest : public JobTestBase {};

TEST_F(RunnerTest, VideoJobRunsToCompleteWithItsEventsInOrder) {
  auto job = submit(input(StudioMode::ref2va));
  ASSERT_TRUE(job) << job.error();
  auto done = finished_job(queue_, job->id);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->status, JobStatus::completed) << done->error.value_or("");

  // The name is the mode followed by a time stamp. The test can spell it out in full only because
  // the time in it is fixed.
  const auto expected = studio_.outputs() / "ref2va_20260102_030405_000000.mp4";
  EXPECT_EQ(done->output_path, expected.string());
  auto size = media::probe_video_size(std::nullopt, expected);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, (media::PictureSize{128, 128}));

  const auto updates = updates_of(*events_, job->id);
  // Four is the least a successful run announces here: queued, running at 2 percent, running at 3
  // percent, completed. It is an ASSERT because the fixed indexes below would otherwise read past
  // the end.
  ASSERT_GE(updates.size(), 4u);
  EXPECT_EQ(updates[0].status, JobStatus::queued);
  EXPECT_EQ(updates[0].stage, "queued");
  EXPECT_EQ(updates[1].status, JobStatus::running);
  EXPECT_EQ(updates[1].stage, "starting");
  EXPECT_EQ(updates[1].progress_percent, 2.0f);
  EXPECT_EQ(updates[2].stage, "starting");  // the engine process started
  EXPECT_EQ(updates[2].progress_percent, 3.0f);
  // Leaves out the first entry (queued) and the last (completed); every announcement between them
  // must say running. Writing i + 1 < size() avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < updates.size(); ++i)
    EXPECT_EQ(updates[i].status, JobStatus::running);
  EXPECT_EQ(updates.back().status, JobStatus::completed);
  EXPECT_EQ(updates.back().progress_percent, 100.0f);
  EXPECT_THAT(log_lines_of(*events_, job->id), Contains(HasSubstr("Saved output")));
}

TEST_F(RunnerTest, LivePreviewPicturesTravelInJobLog) {
  auto snapshot = studio_.snapshot();
  // The studio's snapshot has previews off, so the test changes a copy and hands it to the
  // submission function itself.
  snapshot.live_preview = true;
  auto job = queue::submit_render_job_impl(queue_, input(StudioMode::ref2va), snapshot, services());
  ASSERT_TRUE(job) << job.error();
  ASSERT_EQ(finished_job(queue_, job->id)->status, JobStatus::completed);
  int pictures = 0;
  for (const auto& e : events_->named("job-log")) {
    auto v = json::parse(e.payload);
    ASSERT_TRUE(v);
    // log_lines_of keeps only the text of a line, so the payloads are parsed here. Ordinary log
    // lines have no "preview" key and are skipped.
    const json::Value* preview = v->find("preview");
    if (!preview) continue;
    ++pictures;
    EXPECT_EQ(v->find("line")->as_string(), "");
    // A width that is missing or no number becomes 0 and fails the check.
    EXPECT_GT(preview->find("width")->as_u64().value_or(0), 0u);
    EXPECT_FALSE(preview->find("rgbBase64")->as_string().empty());
  }
  // Without this count the test would also pass when no preview came at all, because the loop
  // would check nothing.
  EXPECT_GT(pictures, 0);
}

TEST_F(RunnerTest, AgentJobsAnnounceThroughTheAgentsSinks) {
  // The sinks hold these three by reference and are called while the job runs beside the test,
  // hence the mutex, and hence the wait for the job's end before they are read.
  std::mutex mutex;
  std::vector<queue::RenderJobRecord> records;
  std::vector<queue::JobLogLine> lines;
  auto sinks = queue::JobEvents{
      .announce =
          [&](const queue::RenderJobRecord& r) {
            std::lock_guard l(mutex);
            records.push_back(r);
          },
      .log =
          [&](const queue::JobLogLine& line) {
            std::lock_guard l(mutex);
            lines.push_back(line);
          },
  };
  auto job = queue::submit_agent_render_job_impl(queue_, input(StudioMode::h3_image),
                                                 studio_.snapshot(), services(), sinks);
  ASSERT_TRUE(job) << job.error();
  ASSERT_EQ(finished_job(queue_, job->id)->status, JobStatus::completed);
  std::lock_guard l(mutex);
  // Queued, at least one running record, and completed.
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front().status, JobStatus::queued);
  EXPECT_EQ(records.back().status, JobStatus::completed);
  EXPECT_FALSE(lines.empty());
  EXPECT_TRUE(events_->events().empty());  // nothing went to the window directly
}

TEST_F(RunnerTest, JobsRunOneAtATimeInSubmissionOrder) {
  // Stretches each run, so that two jobs running at once would show up as overlapping
  // announcements.
  env_.set("PELLUM_STANDIN_STEP_MS", "30");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto job = submit(input(StudioMode::h3_image));
    ASSERT_TRUE(job) << job.error();
    ids.push_back(job->id);
  }
  for (const auto& id : ids) ASSERT_EQ(finished_job(queue_, id)->status, JobStatus::completed);

  // Position of each job's first "running" and of its completion among all
  // announcements.
  std::vector<std::size_t> started(3), completed(3);
  const auto all = events_->named("job-updated");
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto r = queue::read_render_job_record(all[i].payload);
    ASSERT_TRUE(r);
    // Turns the record's id into the job's submission number, 0 to 2, which indexes both vectors.
    const auto at = std::find(ids.begin(), ids.end(), r->id) - ids.begin();
    // 0 stands for "not seen yet". That works because position 0 belongs to the first job's queued
    // announcement, so no running record can be there. Later running records of the same job are
    // progress reports and must not move the start.
    if (r->status == JobStatus::running && started[at] == 0) started[at] = i;
    if (r->status == JobStatus::completed) completed[at] = i;
  }
  // If a job's running record never came, its start stays 0 and the comparison fails, as no
  // position is less than 0.
  EXPECT_LT(completed[0], started[1]);
  EXPECT_LT(completed[1], started[2]);
}

struct FinishingCase {
  StudioMode mode;
  std::uint32_t seconds;
  bool colour;
  std::optional<std::string> stage;  // the finishing stage, none: no pass
};

// WithParamInterface adds GetParam() to the fixture, so each case runs with a fresh queue and
// studio.
class FinishingPassTest : public RunnerTest, public ::testing::WithParamInterface<FinishingCase> {};

TEST_P(FinishingPassTest, RunsAtStage99WhenDueAndProgressOnlyRises) {
  const FinishingCase& c = GetParam();
  auto in = input(c.mode, c.seconds);
  in.width = in.height = 64;
  in.color_stabilize = c.colour;
  in.pro_mode_override = true;
  auto job = submit(in);
  ASSERT_TRUE(job) << job.error();
  auto done = finished_job(queue_, job->id);
  ASSERT_EQ(done->status, JobStatus::completed) << done->error.value_or("");

  const auto updates = updates_of(*events_, job->id);
  // Windows, the engine's end and the pass after it: the figure only rises.
  float highest = 0;
  for (const auto& update : updates) {
    // Equal figures pass, since several reports may share one percentage; a step back fails, and
    // the stage in the message tells where it happened.
    EXPECT_GE(update.progress_percent, highest) << update.stage;
    highest = std::max(highest, update.progress_percent);
  }
  // The last entry is the completed record, so the one before it shows which work came last: the
  // finishing pass if there was one, otherwise the engine.
  const auto& before_end = updates[updates.size() - 2];
  if (c.stage) {
    EXPECT_EQ(before_end.stage, *c.stage);
    EXPECT_EQ(before_end.progress_percent, 99.0f);
    const auto lines = log_lines_of(*events_, job->id);
    ASSERT_FALSE(lines.empty());
    // The pass runs after the engine, so its own line must also close the log, whichever of the
    // two kinds it was.
    EXPECT_THAT(lines.back(),
                ::testing::AnyOf(StartsWith("seam check"), StartsWith("finishing pass")));
  } else {
    EXPECT_EQ(before_end.stage, "complete");  // the engine's own last report
  }
}

// The rows pair cases with and without a pass. 16 seconds of fl2va gives a seam check with colour
// off, while 15 seconds of ref2va gives none. Colour stabilising gives a pass for a one-second
// clip but not for a still image. The last argument names the tests case0 to case3, because test
// names may not hold arbitrary characters.
INSTANTIATE_TEST_SUITE_P(
    Clips, FinishingPassTest,
    ::testing::Values(FinishingCase{StudioMode::fl2va, 16, false, "seam_check"},
                      FinishingCase{StudioMode::ref2va, 1, true, "color_stabilize"},
                      FinishingCase{StudioMode::ref2va, 15, false, std::nullopt},
                      FinishingCase{StudioMode::h3_image, 1, true, std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RunnerTest, EngineFailureEndsTheJobFailedWithTheEngineText) {
  env_.set("PELLUM_STANDIN_EXIT", "2").set("PELLUM_STANDIN_STDERR_LINES", "2");
  auto job = submit(input(StudioMode::fl2va));
  ASSERT_TRUE(job) << job.error();
  auto done = finished_job(queue_, job->id);
  ASSERT_EQ(done->status, JobStatus::failed);
  EXPECT_EQ(done->stage, "failed");
  // Only the start is compared, which leaves room for the engine's own error lines after it.
  EXPECT_THAT(done->error.value_or(""), StartsWith("pellum exited with code 2"));
  EXPECT_FALSE(done->output_path);
  EXPECT_TRUE(done->finished_at);
}

// The prompt reaches the engine through a file only this user can read, in
// a folder no other user can have made; it is gone once the run is over.
TEST_F(RunnerTest, PromptFilesArePrivateAndGoAfterTheRun) {
  auto job = submit(input(StudioMode::h3_image));
  ASSERT_TRUE(job) << job.error();
  auto done = finished_job(queue_, job->id);
  ASSERT_EQ(done->status, JobStatus::completed) << done->error.value_or("");
  const auto runs = read_standin_runs(record_file());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].prompt, "a red fox in the snow");
  const std::string reference = runs[0].value_of("--prompt").value_or("");
  ASSERT_TRUE(reference.starts_with("@")) << reference;
  const std::filesystem::path file = reference.substr(1);
  // Two levels up from the file: the prompts folder holds one folder per run, and that holds the
  // file. The outer folder is still there after the run, so it can be examined below.
  const std::filesystem::path prompts = file.parent_path().parent_path();
  EXPECT_TRUE(prompts.filename().string().starts_with("zorvane-prompts")) << file;
  struct stat st {};
  // lstat does not follow links, so a link to a directory would fail the S_ISDIR check where stat
  // would let it pass.
  ASSERT_EQ(::lstat(prompts.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // 077 picks out the group and other bits: mode 0700 gives 0, while 0755 would give 055 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u) << prompts;
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A reference video much larger than the render is shrunk into a folder
// only this user can enter, kept on disk (the copies can be large); one a
// link stands in for is not written to, and the engine gets the original.
TEST_F(RunnerTest, ShrunkReferenceVideosStayInAPrivateFolder) {
  TempDir temp;
  // Set before any submission, so that the guides folder is made below this test's own temporary
  // folder and can be replaced by a link later on.
  env_.set("TMPDIR", temp.path().string());
  const std::filesystem::path clip = studio_.root() / "big.mp4";
  // Makes half a second of 1280x720 video, 12 frames at 24 per second.
  ASSERT_TRUE(
      media::run_ffmpeg(std::nullopt, {"-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=24",
                                       "-frames:v", "12", "-pix_fmt", "yuv420p", clip.string()}));
  auto in = input(StudioMode::ref2va);
  in.refs = {clip.string()};
  const std::filesystem::path guides =
      temp.path() / ("zorvane-guides-" + std::to_string(::geteuid()));

  auto job = submit(in);
  ASSERT_TRUE(job) << job.error();
  ASSERT_EQ(finished_job(queue_, job->id)->status, JobStatus::completed);
  auto runs = read_standin_runs(record_file());
  ASSERT_EQ(runs.size(), 1u);
  const std::filesystem::path copy = runs[0].value_of("--ref").value_or("");
  // The copy lies three levels down, as guides/a/b/file. The check after the run looks at
  // guides/a, which must be gone while guides itself stays.
  EXPECT_EQ(copy.parent_path().parent_path().parent_path(), guides) << copy;
  struct stat st {};
  ASSERT_EQ(::lstat(guides.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_FALSE(std::filesystem::exists(copy.parent_path().parent_path()));

  // The real folder has to go first, as a link cannot be made under a name that is taken.
  std::filesystem::remove_all(guides);
  const std::filesystem::path elsewhere = temp.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, guides);
  job = submit(in);
  ASSERT_TRUE(job) << job.error();
  ASSERT_EQ(finished_job(queue_, job->id)->status, JobStatus::completed);
  runs = read_standin_runs(record_file());
  // The record file gathers the runs of both jobs, so the second job's run is at index 1.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].value_of("--ref"), clip.string());
  EXPECT_THAT(log_lines_of(*events_, job->id),
              Contains(HasSubstr(guides.string() + " is not a private folder of this user")));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(RunnerTest, SpectralRefusalIsRetriedOnceWithoutIt) {
  env_.set("PELLUM_STANDIN_SPECTRAL_FAIL", "1");
  auto in = input(StudioMode::ref2va);
  in.source = "studio";  // with the turbo LoRA installed: the spectral speed-up
  auto job = submit(in);
  ASSERT_TRUE(job) << job.error();
  auto done = finished_job(queue_, job->id);
  ASSERT_EQ(done->status, JobStatus::completed) << done->error.value_or("");
  const auto runs = read_standin_runs(record_file());
  // Both runs belong to one job, which still ends as completed: the first try carried the option
  // and the second did not.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].has_arg("--spectral"));
  EXPECT_FALSE(runs[1].has_arg("--spectral"));
  EXPECT_THAT(log_lines_of(*events_, job->id),
              Contains("Spectral speed-up is not available for this render; retrying without it."));
}

TEST_F(RunnerTest, DeletingTheRunningJobStopsTheEngineAndLeavesNoTrace) {
  env_.set("PELLUM_STANDIN_HANG", "1")
      .set("PELLUM_STANDIN_GRANDCHILD", (studio_.root() / "grandchild.pid").string());
  auto running = submit(input(StudioMode::ref2va));
  auto waiting = submit(input(StudioMode::ref2va));
  ASSERT_TRUE(running && waiting);
  pid_t grandchild = 0;
  // Deleting too early would only test a job that had not begun. The wait ends once the engine is
  // active and its child process has written its number, so there is a whole process tree to stop.
  ASSERT_TRUE(eventually([&] {
    std::ifstream(studio_.root() / "grandchild.pid") >> grandchild;
    return grandchild > 0 && slot_->engine_job_active();
  }));

  // The waiting one first: it must never start.
  ASSERT_TRUE(queue::delete_render_job(queue_, waiting->id, *slot_));
  auto after = queue::delete_render_job(queue_, running->id, *slot_);
  ASSERT_TRUE(after) << after.error();
  // The call answers with the jobs that remain; both are gone by now.
  EXPECT_TRUE(after->empty());
  EXPECT_FALSE(slot_->engine_job_active());

  // Signal 0 sends nothing and only asks whether the process exists. It is polled because a killed
  // process still counts as existing until it has been reaped.
  EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0; }));

  // The permit is given back only when the deleted job's task has wound down. Checking the events
  // and the outputs before that could miss something it still writes.
  ASSERT_TRUE(eventually([&] { return !queue_.run_permit().is_held(); }));
  EXPECT_TRUE(queue_.snapshot_jobs().empty());
  // A stopped engine looks much like a failing one, but a deletion must not be announced as a
  // failure.
  for (const auto& r : updates_of(*events_, running->id)) EXPECT_NE(r.status, JobStatus::failed);
  EXPECT_EQ(updates_of(*events_, waiting->id).size(), 1u);  // only its submission
  EXPECT_TRUE(std::filesystem::is_empty(studio_.outputs()));

  // The queue goes on with the next job.
  env_.unset("PELLUM_STANDIN_HANG").unset("PELLUM_STANDIN_GRANDCHILD");
  auto next = submit(input(StudioMode::h3_image));
  ASSERT_TRUE(next);
  EXPECT_EQ(finished_job(queue_, next->id)->status, JobStatus::completed);
}

}  // namespace
}  // namespace zorvane::testing
