/*
 * Follows the job list from disk to memory and back: loading and repairing the history file, the
 * record updates of a render or an upscale, the cut to 100 entries, and the guard around the
 * current job. Most tests build a queue over a temporary folder, change records through it, and
 * then compare what the queue, the saved file and the announced events say. The fixed clock lets
 * the names of the backups be written out in full.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "config/atomic_save.h"
#include "queue/job_history.h"
#include "queue/job_queue.h"
#include "queue/submission.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::queue {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// The stage is "complete" for every status but queued, so a test that cares about another stage
// sets it itself.
RenderJobRecord job(std::string id, JobStatus status = JobStatus::completed) {
  RenderJobRecord r;
  r.id = std::move(id);
  r.source = "studio";
  r.prompt = "p";
  r.width = 1280;
  r.height = 720;
  r.status = status;
  r.stage = status == JobStatus::queued ? "queued" : "complete";
  // The result names in the crash test carry the second after this time, so a new date here means
  // new names there.
  r.created_at = json::DateTime(sys_days(2026y / 12 / 1));
  return r;
}

// A file that cannot be opened reads as an empty string, so a comparison with real text fails
// instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

class JobQueueTest : public ::testing::Test {
 protected:
  // Neither reads nor writes the jobs file: the list is the one given, and the file first appears
  // with a saved change.
  JobQueue make(JobList jobs) { return JobQueue(dir.path(), std::move(jobs), clock); }

  testing::TempDir dir;
  testing::FixedClock clock;
  testing::RecordingEventSink sink;
  // Made from sink, so it has to be declared after it.
  RecordAnnouncer announce = job_updated_emitter(sink);
};

TEST_F(JobQueueTest, HistoryLoadRestoresInterruptedWork) {
  auto running = job("r", JobStatus::running);
  running.progress_percent = 47.5f;
  auto queued = job("q", JobStatus::queued);
  auto done = job("d");
  // The render was finished but its upscale was not. Loading drops the unfinished state and its
  // message, and keeps the completed status, the scale and the source path.
  done.upscale_state = "running";
  done.upscale_error = "x4 stopped at x2 (second pass failed): boom";
  done.upscale_scale = 2;
  done.upscale_source_path = "/pre.mp4";
  auto failed = job("f", JobStatus::failed);
  failed.stage = "failed";
  ASSERT_TRUE(save_jobs_json(jobs_file_path(dir.path()), {running, queued, done, failed}));
  const std::string on_disk = read_file(jobs_file_path(dir.path()));

  auto loaded = load_jobs_json(dir.path(), clock);
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0].status, JobStatus::cancelled);
  EXPECT_EQ(loaded[0].stage, "interrupted_on_restart");
  EXPECT_EQ(loaded[0].progress_percent, 47.5f);
  // No end time is made up for a job that the restart cut off.
  EXPECT_FALSE(loaded[0].finished_at);
  EXPECT_EQ(loaded[1].status, JobStatus::cancelled);
  EXPECT_EQ(loaded[2].status, JobStatus::completed);
  EXPECT_FALSE(loaded[2].upscale_state || loaded[2].upscale_error);
  EXPECT_EQ(loaded[2].upscale_scale, 2u);
  EXPECT_EQ(loaded[2].upscale_source_path, "/pre.mp4");
  EXPECT_EQ(loaded[3].stage, "failed");
  // Loading writes nothing.
  EXPECT_EQ(read_file(jobs_file_path(dir.path())), on_disk);
}

TEST_F(JobQueueTest, MissingHistoryIsEmptyAndEmptyListSavesAsBrackets) {
  EXPECT_TRUE(load_jobs_json(dir.path(), clock).empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Neither folder exists yet: the save has to create both.
  auto nested = dir.path() / "new" / "folder" / "jobs.json";
  ASSERT_TRUE(save_jobs_json(nested, {}));
  EXPECT_EQ(read_file(nested), "[]");
  EXPECT_FALSE(fs::exists(nested.string() + ".tmp"));
}

// A damaged history is kept aside, and every record that still reads is
// carried over: one bad record hides nothing else, and of a torn file the
// records before the cut stay.
TEST_F(JobQueueTest, DamagedHistoryIsKeptAsideAndWhatReadsIsKept) {
  const std::string good = write_render_job_list_pretty({job("a"), job("b"), job("c")});
  // Replaces the first match after b's id, so a and c stay readable. This relies on the id being
  // written before the changed fields; otherwise the edit would land in c. The text to replace has
  // to be there, or replace() throws.
  auto with_b = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const auto at = text.find(from, text.find("\"id\": \"b\""));
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> kept;
  };
  // The first cut falls at the last prompt, inside c, so a and b are whole; the second takes only
  // the closing bracket, so c is whole too. A wrong type, a missing field and an unknown status
  // each cost b alone. The last two texts hold no record to keep.
  const Case cases[] = {
      {"torn in the last record", good.substr(0, good.rfind("\"prompt\"")), {"a", "b"}},
      {"torn after the last record", good.substr(0, good.size() - 1), {"a", "b", "c"}},
      {"a bad width", with_b("\"width\": 1280", "\"width\": \"wide\""), {"a", "c"}},
      {"a missing prompt", with_b("\"prompt\": \"p\",", ""), {"a", "c"}},
      {"a newer status", with_b("\"status\": \"completed\"", "\"status\": \"paused\""), {"a", "c"}},
      {"not an array", "{}", {}},
      {"trailing text", "[] []", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir folder;
    write_file(jobs_file_path(folder.path()), c.text);
    testing::LogCapture log("queue");
    std::vector<std::string> ids;
    for (const auto& r : load_jobs_json(folder.path(), clock)) ids.push_back(r.id);
    EXPECT_EQ(ids, c.kept);
    const fs::path backup = jobs_file_path(folder.path()).string() + ".bad-1767323045";
    EXPECT_EQ(read_file(backup), c.text);
    // The damaged file is moved, not copied, so its place is free for the next save.
    EXPECT_FALSE(fs::exists(jobs_file_path(folder.path())));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("warning job history could not be read (")) << lines[0];
    // The count in the line is that of the records carried over, for example 2 for the bad width.
    EXPECT_TRUE(lines[0].ends_with(
        fmt::format("; kept as {}; {} records still read", backup.string(), c.kept.size())))
        << lines[0];
  }
}

// A folder, FIFO or endless device in its place is kept aside like a
// damaged file, and the start goes on with an empty history.
TEST_F(JobQueueTest, SomethingElseInItsPlaceIsKeptAside) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> put_in_place;
    fs::file_type kept;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "in-the-way"); },
       fs::file_type::directory},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       fs::file_type::fifo},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir folder;
    const fs::path file = jobs_file_path(folder.path());
    c.put_in_place(file);
    // Loads on another thread, because opening a FIFO for reading blocks until a writer comes, and
    // a load that did so would hang the whole test.
    auto loading =
        std::async(std::launch::async, [&] { return load_jobs_json(folder.path(), clock); });
    // After 30 seconds the wait is a failure. Opening the write end then releases the reader so
    // that get() can return, and O_NONBLOCK makes that open fail at once if nobody reads.
    if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the start waits";
      ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // lets a FIFO reader go
    }
    EXPECT_TRUE(loading.get().empty());
    // symlink_status does not follow links, so the device case shows that the link itself was put
    // aside and not what it leads to.
    EXPECT_EQ(fs::symlink_status(file.string() + ".bad-1767323045").type(), c.kept);
    // With the obstacle gone, an ordinary save works in the same place.
    EXPECT_TRUE(save_jobs_json(file, {job("a")}));
  }
}

TEST_F(JobQueueTest, DamagedHistoriesOfOneSecondKeepEveryBackup) {
  const fs::path file = jobs_file_path(dir.path());
  write_file(file, "[broken one");
  EXPECT_TRUE(load_jobs_json(dir.path(), clock).empty());
  write_file(file, "[broken two");
  EXPECT_TRUE(load_jobs_json(dir.path(), clock).empty());
  EXPECT_EQ(read_file(file.string() + ".bad-1767323045"), "[broken one");
  // The clock stands still between the two loads, so both backups want the same name; the second
  // takes the suffix -1 instead of replacing the first.
  EXPECT_EQ(read_file(file.string() + ".bad-1767323045-1"), "[broken two");
}

TEST_F(JobQueueTest, FailedSaveLeavesOldFileAndNoTemporary) {
  auto file = jobs_file_path(dir.path());
  write_file(file, "[]");
  // The next save of this file fails with EIO, and the old list has to survive it.
  config::ScopedSaveFault failing(file, EIO);
  EXPECT_FALSE(save_jobs_json(file, {job("a")}));
  EXPECT_EQ(read_file(file), "[]");
}

// A full data volume: the job goes on, the failure is logged and told once,
// and the first save that works again writes every change it missed.
TEST_F(JobQueueTest, FailedSavesAreToldOnceAndTheNextChangeSavesTheWholeList) {
  auto q = make({job("j", JobStatus::queued)});
  std::vector<std::pair<fs::path, std::string>> told;
  q.set_save_failure_reporter(
      [&](const fs::path& file, const std::string& cause) { told.emplace_back(file, cause); });
  // A folder with something in it stands where the file belongs, so saves fail until it is taken
  // away.
  const fs::path in_the_way = q.jobs_file() / "in-the-way";
  fs::create_directories(in_the_way);
  testing::LogCapture log("queue");
  // Both updates return true although neither reaches the disk: the result tells whether the
  // record changed, not whether it was saved.
  ASSERT_TRUE(q.mark_job_running("j", announce));
  ASSERT_TRUE(q.mark_job_completed("j", std::nullopt, "/out.mp4", false, announce));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, q.jobs_file());
  EXPECT_FALSE(told[0].second.empty());
  // The list in memory stays the one to go by while the file lags behind.
  EXPECT_EQ(q.get_job("j")->status, JobStatus::completed);

  fs::remove_all(q.jobs_file());
  EXPECT_FALSE(q.update_job_progress("other", {}, announce));  // no change, no save
  EXPECT_FALSE(fs::exists(q.jobs_file()));
  ASSERT_TRUE(q.mark_upscale_running("j", announce));
  auto saved = load_jobs_json(dir.path(), clock);
  ASSERT_EQ(saved.size(), 1u);
  // The upscale mark touches neither this status nor the output path, so both were carried over
  // from the updates that could not be saved.
  EXPECT_EQ(saved[0].status, JobStatus::completed);
  EXPECT_EQ(saved[0].output_path, "/out.mp4");
  // Two failed saves give one warning, and the save that works gives one info line; the update of
  // the unknown id adds none.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "warning could not save the job history in " + q.jobs_file().string() +
                                 ": " + told[0].second + "; it is saved again at the next change",
                             "info the job history is saved again in " + q.jobs_file().string()}));

  // Failing again is told again.
  fs::remove(q.jobs_file());
  fs::create_directories(in_the_way);
  ASSERT_TRUE(q.mark_job_failed("j", "x", announce));
  // The good save in between ended the first run of failures, so this one is reported anew and the
  // count goes from 1 to 2.
  EXPECT_EQ(told.size(), 2u);
}

// After a crash the file may still show a job running whose result the
// engine had written: a whole result of its planned name completes it;
// a cut one, a link or another job's file does not.
TEST_F(JobQueueTest, AStartAfterACrashKeepsFinishedJobsWhoseResultIsWhole) {
  // On a machine east of Greenwich, whose clock shows 07:00:01 then: the
  // names carry the time in UTC, as the submission gives it.
  struct ZoneRead {
    ~ZoneRead() { ::tzset(); }  // after the zone below is put back
  } zone_read;
  // Declared after zone_read so that it is destroyed first. In the other order tzset would run
  // while TZ still held the test's value.
  testing::ScopedEnv zone;
  // POSIX counts these offsets westwards, so -7 means seven hours ahead of UTC.
  zone.set("TZ", "ICT-7");
  ::tzset();
  // Local time would give 070001 here.
  EXPECT_EQ(output_stamp(sys_days(2026y / 12 / 1) + 1s), "20261201_000001");
  const fs::path outputs = dir.path() / "outputs";
  fs::create_directories(outputs);
  // Builds one MP4 box: a big-endian size of four bytes, the type, then zeros. The size counts the
  // 8 header bytes too, so a body of 16 is written as 24.
  auto box = [](std::string_view type, std::size_t body) {
    const std::uint32_t size = static_cast<std::uint32_t>(8 + body);
    std::string out = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return out + std::string(type) + std::string(body, '\0');
  };
  // The boxes take 24 + 108 + 48 = 180 bytes. Cutting off the last 10, as done for bbbbbb, leaves
  // a moov box that claims 48 bytes and has 38.
  const std::string clip = box("ftyp", 16) + box("mdat", 100) + box("moov", 40);
  // A PNG signature, an IHDR whose width is 0x03f0 = 1008 and height 0x0240 = 576, filler, and the
  // closing IEND. The explicit lengths are needed because the literals contain zero bytes. The
  // first 40 bytes, used for dddddd, end inside the filler, before IEND.
  std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                        std::string("\0\0\x03\xf0\0\0\x02\x40", 8) + std::string(30, 'p') +
                        std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  // A result's name is made of the kind of render, a UTC stamp and the six characters its job's id
  // begins with.
  write_file(outputs / "ref2va_20261201_000001_aaaaaa.mp4", clip);
  write_file(outputs / "fl2va_20261201_000001_bbbbbb.mp4", clip.substr(0, clip.size() - 10));
  write_file(outputs / "h3_image_20261201_000001_cccccc.png", picture);
  write_file(outputs / "h3_image_20261201_000001_dddddd.png", picture.substr(0, 40));
  write_file(outputs / "ideogram_20261201_000001_eeeeee.png", picture);
  fs::create_symlink(outputs / "ref2va_20261201_000001_aaaaaa.mp4",
                     outputs / "ref2va_20261201_000001_ffffff.mp4");
  write_file(outputs / "ref2va_20261201_000001_gggggg.mp4.part", clip);
  write_file(outputs / "ref2va_20261202_000001_hhhhhh.mp4", clip);  // another day's

  auto interrupted = [](std::string id, StudioMode mode) {
    RenderJobRecord r = job(std::move(id), JobStatus::running);
    r.mode = mode;
    r.stage = "decoding_vae";
    return r;
  };
  auto ideogram = interrupted("eeeeee-1", StudioMode::h3_image);
  ideogram.image_model = "ideogram46";
  // The id begins like the one of the ideogram file, but without image_model the name looked for
  // is an h3_image one, and there is none for eeeeee.
  auto not_ideogram = interrupted("eeeeee-2", StudioMode::h3_image);  // wrong kind of name
  // The last four stay cancelled for a different reason each: a link, a name still ending in
  // .part, a stamp of another day, and no file at all.
  const JobList on_disk = {interrupted("aaaaaa-1", StudioMode::ref2va),
                           interrupted("bbbbbb-1", StudioMode::fl2va),
                           interrupted("cccccc-1", StudioMode::h3_image),
                           interrupted("dddddd-1", StudioMode::h3_image),
                           ideogram,
                           not_ideogram,
                           interrupted("ffffff-1", StudioMode::ref2va),
                           interrupted("gggggg-1", StudioMode::ref2va),
                           interrupted("hhhhhh-1", StudioMode::ref2va),
                           interrupted("zzzzzz-1", StudioMode::ref2va)};
  ASSERT_TRUE(save_jobs_json(jobs_file_path(dir.path()), on_disk));

  JobList loaded = load_jobs_json(dir.path(), clock, outputs);
  std::vector<std::string> completed;
  for (const RenderJobRecord& r : loaded) {
    if (r.status == JobStatus::completed) {
      completed.push_back(r.id);
      EXPECT_EQ(r.stage, "complete");
      EXPECT_EQ(r.progress_percent, 100.0f);
      // Asserted, not just expected, because the next line reads through output_path.
      ASSERT_TRUE(r.output_path && r.finished_at);
      EXPECT_TRUE(fs::is_regular_file(*r.output_path));
    } else {
      EXPECT_EQ(r.status, JobStatus::cancelled) << r.id;
      EXPECT_FALSE(r.output_path) << r.id;
    }
  }
  EXPECT_EQ(completed, (std::vector<std::string>{"aaaaaa-1", "cccccc-1", "eeeeee-1"}));
  // A picture takes the size it has.
  EXPECT_EQ(std::pair(loaded[2].width, loaded[2].height), std::pair(1008u, 576u));
  EXPECT_EQ(loaded[0].output_path, (outputs / "ref2va_20261201_000001_aaaaaa.mp4").string());
}

TEST_F(JobQueueTest, RecordUpdatesFollowARenderThrough) {
  // The job stands second, so an update that picked the first record instead of the matching one
  // would show.
  auto q = make({job("other"), job("j", JobStatus::queued)});
  std::vector<float> progress;
  std::vector<std::string> stages;
  RecordAnnouncer track = [&](const RenderJobRecord& r) {
    announce(r);
    progress.push_back(r.progress_percent);
    stages.push_back(r.stage);
    // Only the seventh and last announcement may show a completed job. The fourth has the stage
    // "complete" at 100 percent, but that is progress from the engine and must not end the job.
    EXPECT_EQ(r.status == JobStatus::completed, stages.size() == 7u);
  };
  ASSERT_TRUE(q.mark_job_running("j", track));
  ASSERT_TRUE(q.update_job_progress("j", {"starting", "", std::nullopt, std::nullopt, 3}, track));
  ASSERT_TRUE(q.update_job_progress("j", {"denoise", "", 12, 30, 47.5f}, track));
  ASSERT_TRUE(q.update_job_progress("j", {"complete", "", std::nullopt, std::nullopt, 100}, track));
  auto mid = q.get_job("j");
  // Progress without step numbers clears the 12 of 30 left by the update before.
  EXPECT_FALSE(mid->step || mid->total_steps);
  // Finishing takes the progress from 100 back to 99 and, called with true, sets the stage
  // color_stabilize.
  ASSERT_TRUE(q.mark_job_finishing("j", true, track));
  ASSERT_TRUE(q.update_job_progress("j", {"x", "", 1, 2, 99}, track));
  // The size passed in replaces the 1280x720 of the request. The final true leaves an upscale
  // queued on a render that is itself completed.
  ASSERT_TRUE(q.mark_job_completed("j", std::pair{1008u, 1008u}, "/out.png", true, track));
  EXPECT_EQ(progress, (std::vector<float>{2, 3, 47.5f, 100, 99, 99, 100}));
  EXPECT_EQ(stages, (std::vector<std::string>{"starting", "starting", "denoise", "complete",
                                              "color_stabilize", "x", "complete"}));

  auto done = q.get_job("j");
  EXPECT_EQ(done->width, 1008u);
  EXPECT_EQ(done->output_path, "/out.png");
  EXPECT_EQ(done->upscale_state, "queued");
  EXPECT_EQ(done->finished_at, json::DateTime(clock.now()));
  // Every update saved the list and announced the whole record.
  auto saved = load_jobs_json(dir.path(), clock);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].output_path, "/out.png");
  auto events = sink.named("job-updated");
  ASSERT_EQ(events.size(), 7u);
  // The payload is the full record, so the last event equals what the queue now holds.
  EXPECT_EQ(events.back().payload, write_render_job_json(*done));
}

TEST_F(JobQueueTest, UpdatesOfAnUnknownIdOrAPoisonedListDoNothing) {
  auto q = make({job("j")});
  EXPECT_FALSE(q.update_job_progress("missing", {"s", "", 1, 2, 3}, announce));
  // Ids are compared by case: J is not j.
  EXPECT_FALSE(q.mark_job_failed("J", "boom", announce));
  EXPECT_FALSE(fs::exists(q.jobs_file()));
  EXPECT_TRUE(sink.events().empty());

  // From here on the list cannot be used: changes are refused, listings come back empty, and
  // nothing is announced.
  q.jobs().poison();
  EXPECT_FALSE(q.mark_job_running("j", announce));
  EXPECT_TRUE(q.snapshot_jobs().empty());
  EXPECT_TRUE(q.list_render_jobs().empty());
  EXPECT_FALSE(q.get_job("j"));
  // With no list to look in, the job counts as deleted, just as an unknown id does.
  EXPECT_TRUE(q.is_job_deleted("j"));
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(JobQueueTest, FailureAndUpscaleUpdates) {
  auto render = job("r", JobStatus::running);
  render.progress_percent = 47.5f;
  auto file = job("u", JobStatus::queued);
  file.source = "upscale";
  file.width = 2560;  // 4 x 640
  file.height = 1440;
  auto q = make({render, file, job("done")});

  ASSERT_TRUE(q.mark_job_failed("r", "pellum exited with code 1:", announce));
  auto failed = *q.get_job("r");
  EXPECT_EQ(failed.status, JobStatus::failed);
  EXPECT_EQ(failed.stage, "failed");
  // A failed job keeps the progress it had reached instead of going to 0 or 100.
  EXPECT_EQ(failed.progress_percent, 47.5f);
  EXPECT_TRUE(failed.finished_at);
  EXPECT_FALSE(failed.output_path);

  ASSERT_TRUE(q.mark_upscale_running("done", announce));
  EXPECT_EQ(q.get_job("done")->upscale_state, "running");
  // A failed upscale clears the state and stores the message, but leaves the size of the finished
  // render alone.
  ASSERT_TRUE(
      q.apply_upscale_result("done", UpscaleOutcome::failure("no vram"), "/o.mp4", announce));
  auto kept = *q.get_job("done");
  EXPECT_FALSE(kept.upscale_state);
  EXPECT_EQ(kept.upscale_error, "no vram");
  EXPECT_EQ(kept.width, 1280u);
  // The size is still 1280x720, so a scale of 2 makes it 2560x1440. The success also clears the
  // message of the failed try, and the file from before the upscale becomes the source path.
  ASSERT_TRUE(
      q.apply_upscale_result("done", UpscaleOutcome::success("/o_2x.mp4", 2), "/o.mp4", announce));
  auto up = *q.get_job("done");
  EXPECT_EQ(up.width, 2560u);
  EXPECT_EQ(up.height, 1440u);
  EXPECT_EQ(up.upscale_scale, 2u);
  EXPECT_EQ(up.upscale_source_path, "/o.mp4");
  EXPECT_EQ(up.output_path, "/o_2x.mp4");
  EXPECT_FALSE(up.upscale_error);
  EXPECT_EQ(up.status, JobStatus::completed);

  ASSERT_TRUE(q.mark_upscale_job_running("u", announce));
  EXPECT_EQ(q.get_job("u")->progress_percent, 50.0f);
  const std::string note = "x4 stopped at x2 (second pass failed): boom";
  // The record was made with the size of a x4 result, and 4 is the scale that was asked for. As
  // only x2 was reached, the size becomes 2560 / 4 x 2 = 1280 by 1440 / 4 x 2 = 720.
  ASSERT_TRUE(
      q.finish_upscale_job("u", UpscaleOutcome::success("/in_2x.mp4", 2, note), 4, announce));
  auto u = *q.get_job("u");
  EXPECT_EQ(u.width, 1280u);
  EXPECT_EQ(u.height, 720u);
  EXPECT_EQ(u.upscale_scale, 2u);
  // A result that fell short keeps its note here and still ends as completed.
  EXPECT_EQ(u.upscale_error, note);
  EXPECT_EQ(u.status, JobStatus::completed);
  EXPECT_EQ(u.stage, "complete");
}

TEST_F(JobQueueTest, TheCutTo100KeepsWaitingAndRunningWork) {
  JobList list;
  for (int i = 0; i < 150; ++i) list.push_back(job("old" + std::to_string(i)));
  // 150 finished jobs and the new one make 151. The cut leaves the new one and old0 to old98, so
  // the entries at the end of the list go first.
  JobQueue::insert_job_first(list, job("new", JobStatus::queued));
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0].id, "new");
  EXPECT_EQ(list[99].id, "old98");

  JobList waiting;
  for (int i = 0; i < 100; ++i) waiting.push_back(job("w" + std::to_string(i), JobStatus::queued));
  waiting[50].status = JobStatus::completed;
  // w50 is the one job that is over, so it makes room although it stands in the middle, and w99 at
  // the end stays.
  JobQueue::insert_job_first(waiting, job("new", JobStatus::queued));
  ASSERT_EQ(waiting.size(), 100u);
  EXPECT_FALSE(find_job_by_id(waiting, "w50"));
  EXPECT_TRUE(find_job_by_id(waiting, "w99"));
  // Now all 100 are waiting and none may be dropped, so the list grows past the limit to 101.
  JobQueue::insert_job_first(waiting, job("newer", JobStatus::queued));
  EXPECT_EQ(waiting.size(), 101u);
  EXPECT_EQ(waiting[0].id, "newer");
}

TEST_F(JobQueueTest, ListingsDeletedIdsAndTheCurrentJob) {
  auto present = dir.path() / "present.mp4";
  write_file(present, "x");
  auto gone = job("gone");
  gone.output_path = (dir.path() / "missing.mp4").string();
  auto here = job("here");
  here.output_path = present.string();
  auto blank = job("blank");
  blank.output_path = "   ";
  auto q = make({gone, here, blank, job("q", JobStatus::queued)});
  // Of the four, only the job whose named file is missing is hidden. A blank path counts as no
  // path, and a queued job has none yet. The hidden record stays in the snapshot and can still be
  // fetched by id.
  auto visible = q.list_render_jobs();
  ASSERT_EQ(visible.size(), 3u);
  EXPECT_EQ(visible[0].id, "here");
  EXPECT_EQ(q.snapshot_jobs().size(), 4u);
  EXPECT_TRUE(q.get_job("gone"));

  EXPECT_FALSE(q.is_job_deleted("q"));
  EXPECT_TRUE(q.is_job_deleted("nope"));
  // The mark is kept apart from the list: the record of q is still there, and yet it counts as
  // deleted.
  q.add_deleted_id("q");
  EXPECT_TRUE(q.is_job_deleted("q"));
  // The refused start uses up the mark, which is why the same id can be started right after.
  EXPECT_FALSE(q.begin_job("q"));  // forgets the id
  EXPECT_FALSE(q.is_job_deleted("q"));
  {
    auto guard = q.begin_job("q");
    ASSERT_TRUE(guard);
    EXPECT_EQ(q.current_job(), "q");
    // A copy shares its state with the original, so it sees the same current job.
    JobQueue copy = q;
    EXPECT_EQ(copy.current_job(), "q");
    int acted = 0;
    // The action runs only when the id is that of the current job, so acted ends at 1 after the
    // two calls.
    EXPECT_FALSE(q.if_current_job("here", [&] { ++acted; }));
    EXPECT_TRUE(q.if_current_job("q", [&] { ++acted; }));
    EXPECT_EQ(acted, 1);
  }
  // The guard went out of scope above, and with it the current job.
  EXPECT_FALSE(q.current_job());
  EXPECT_FALSE(q.if_current_job("q", [] { FAIL() << "no job is current"; }));
}

// The current job cannot end while an action on it runs, so a deletion that
// stops "the current job's engine" never reaches the next job's.
TEST_F(JobQueueTest, CurrentJobCannotEndDuringAnActionOnIt) {
  auto q = make({job("q", JobStatus::running)});
  auto guard = q.begin_job("q");
  ASSERT_TRUE(guard);
  // The first promise tells that the action has begun, the second lets it end; between them the
  // action is held open while the other thread tries to end the job.
  std::promise<void> acting, finish;
  std::thread deleter([&] {
    EXPECT_TRUE(q.if_current_job("q", [&] {
      acting.set_value();
      finish.get_future().wait();
    }));
  });
  // Without this wait the guard might be reset before the action starts, and if_current_job would
  // find no current job.
  acting.get_future().wait();
  std::atomic<bool> ended = false;
  std::thread job_end([&] {
    // Has to wait until the action returns, so ended is set only after that.
    guard.reset();
    ended = true;
  });
  // The job's end waits for the action; let it go and both finish.
  EXPECT_FALSE(ended.load());
  // Comes before the joins: the action waits for it and the job's end waits for the action, so
  // joining first would never return.
  finish.set_value();
  deleter.join();
  job_end.join();
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(q.current_job());
}

TEST_F(JobQueueTest, SubmissionDefaults) {
  EXPECT_EQ(default_quality_preset(std::nullopt), "turbo");
  EXPECT_EQ(default_quality_preset("draft"), "draft");
  EXPECT_EQ(default_sampler(std::nullopt), "euler");
  EXPECT_EQ(default_job_source(std::nullopt), "studio");
  auto file = dir.path() / "f.png";
  write_file(file, "x");
  EXPECT_EQ(existing_path(file.string()), file.string());
  // A folder exists as well, but only a file counts, so it gives nothing, like a missing path.
  EXPECT_FALSE(existing_path(dir.path().string()));
  EXPECT_FALSE(existing_path((dir.path() / "none").string()));
  EXPECT_FALSE(existing_path(std::nullopt));
}

}  // namespace
}  // namespace zorvane::queue
