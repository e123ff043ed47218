// The back end through the headless command runner, as the window drives it:
// renders become real files with live progress, and the queue behaves under
// cancel, delete, failure and restart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "config/app_settings.h"
#include "config/settings_file.h"
#include "media/ffmpeg.h"
#include "runner/runner_session.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/files.h"
#include "support/process_watch.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the length from the string instead of stopping at a NUL, since the recordings sent through
// it contain zero bytes.
std::string b64(const std::string& bytes) {
  return base::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// For job records only: the field is dereferenced unchecked, so a value without a status would
// crash the test.
std::string status_of(const json::Value& record) { return record.find("status")->as_string(); }

// A second runner on the same data (another session, or a home shared by
// two machines) is refused at once and names the folder; the first goes on.
TEST(CommandRunnerDataFolder, ASecondRunnerOnTheSameDataIsRefused) {
  // Declared before the sessions so that it is destroyed after them and the data folder outlives
  // its users.
  TempHome home;
  RunnerSession first;
  first.send(1, "get_settings");
  // Waiting for an answer proves that the first runner is up and holds the folder. Without it the
  // second could start first and win.
  ASSERT_NE(first.answer(1).find("ok"), nullptr);

  const std::string runner =
      std::string(ZORVANE_BINARY_DIR) + "/tools/command-runner/command-runner";
  // Standard error is folded into the pipe so the refusal can be read. The empty input makes a
  // runner that was wrongly let in end by itself instead of hanging the test.
  std::FILE* second = ::popen((runner + " 2>&1 </dev/null").c_str(), "r");
  ASSERT_NE(second, nullptr);
  std::string said;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, second)) said.append(buffer, n);
  // pclose returns a wait status, not an exit code, so it is taken apart with the W macros.
  const int status = ::pclose(second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_THAT(said, StartsWith("Zorvane AI Studio is already running with the data folder " +
                               home.data_folder().string() + " (process "));

  first.send(2, "get_settings");
  EXPECT_NE(first.answer(2).find("ok"), nullptr);
  EXPECT_EQ(first.finish(), 0);
  // Once the first has ended, the next start has the folder.
  RunnerSession next;
  next.send(1, "get_settings");
  EXPECT_NE(next.answer(1).find("ok"), nullptr);
}

// Shared ground for the job tests: a temporary home, studio settings, a pretended machine and the
// PELLUM_STANDIN_* variables. A runner is a separate process that takes its environment when it
// starts, so a test sets its variables before it creates a RunnerSession.
class CommandRunnerJobs : public ::testing::Test {
 public:
  CommandRunnerJobs() : machine_(FakeMachine::tier_s()) {
    env_.set("PELLUM_STANDIN_FRAME_MS", "0");
    // The settings have to be saved before a session starts, as the runner finds its studio
    // through them.
    studio_.save_as_settings();
  }

  // extra goes in directly after the last field, so it must bring its own leading comma, as in
  // ,"upscaleScale":3.
  static std::string render_args(const char* mode, const char* extra = "") {
    return std::string("{\"input\":{\"mode\":\"") + mode +
           "\",\"prompt\":\"a lighthouse at dusk\",\"width\":128,\"height\":128,\"durationSecs\":1,"
           "\"refs\":[],\"loras\":[],\"proModeOverride\":false" +
           extra + "}}";
  }

  // Submits and answers the new record.
  json::Value submit(RunnerSession& session, int id, const std::string& args) {
    session.send(id, "submit_render_job", args);
    json::Value reply = session.answer(id);
    const json::Value* ok = reply.find("ok");
    EXPECT_NE(ok, nullptr) << json::write_compact(reply);
    // Returns a copy, because ok points into reply, which ends here. A refusal marks the test as
    // failed and gives back an empty value, so callers that go on must check for an object.
    return ok ? *ok : json::Value();
  }

  // The answer of list_render_jobs; empty when it fails.
  static json::Array list_jobs(RunnerSession& session) {
    // The fixed id stays clear of the small ids the tests use. Call this once per session, so that
    // the answer to 100 is unambiguous.
    session.send(100, "list_render_jobs");
    const json::Value listed = session.answer(100);
    const json::Value* ok = listed.find("ok");
    EXPECT_NE(ok, nullptr) << json::write_compact(listed);
    return ok ? ok->as_array() : json::Array{};
  }

  // Order matters: the home comes first and is destroyed last, after the variables have been
  // restored.
  TempHome home_;
  Studio studio_;
  ScopedFakeMachine machine_;
  ScopedEnv env_;
};

TEST_F(CommandRunnerJobs, ThreeKindsOfRenderRunInTurnToRealFiles) {
  RunnerSession session;
  // All three are submitted before the first wait, so the later ones can queue behind the first.
  const json::Value ref2va = submit(session, 1, render_args("ref2va"));
  const json::Value fl2va = submit(session, 2, render_args("fl2va"));
  const json::Value still = submit(session, 3, render_args("h3_image"));
  ASSERT_TRUE(ref2va.is_object() && fl2va.is_object() && still.is_object());
  EXPECT_EQ(status_of(ref2va), "queued");

  std::vector<std::string> outputs;
  for (const json::Value* job : {&ref2va, &fl2va, &still}) {
    const std::string id = job->find("id")->as_string();
    // Stops at whatever final status comes, so a failed or cancelled job shows its record at once
    // instead of running into the timeout.
    auto done = session.wait_for_update(id, [](const json::Value& r) {
      return status_of(r) != "running" && status_of(r) != "queued";
    });
    ASSERT_TRUE(done) << id;
    ASSERT_EQ(status_of(*done), "completed") << json::write_compact(*done);
    outputs.push_back(done->find("outputPath")->as_string());
  }
  EXPECT_THAT(outputs[0], HasSubstr("/ref2va_"));
  EXPECT_THAT(outputs[1], HasSubstr("/fl2va_"));
  EXPECT_THAT(outputs[2], HasSubstr("/h3_image_"));
  EXPECT_EQ(media::probe_video_size(std::nullopt, outputs[0])->width, 128u);
  // One second was asked for; the loose bound leaves room for rounding to frames and audio
  // packets.
  EXPECT_GT(*media::probe_duration(std::nullopt, outputs[1]), 0.5);
  EXPECT_EQ(media::probe_picture_size(std::nullopt, outputs[2])->height, 128u);

  // One at a time, in submission order: each job's first "running" comes
  // after the previous job's completion.
  const auto updates = session.events("job-updated");
  // Position of the job's first update with this status, or updates.size() when there is none. A
  // missing completion thus fails the comparison, as no index is larger than that.
  auto first_index = [&](const json::Value& job, const char* status) {
    for (std::size_t i = 0; i < updates.size(); ++i) {
      if (updates[i].find("id")->as_string() == job.find("id")->as_string() &&
          status_of(updates[i]) == status)
        return i;
    }
    return updates.size();
  };
  EXPECT_LT(first_index(ref2va, "completed"), first_index(fl2va, "running"));
  EXPECT_LT(first_index(fl2va, "completed"), first_index(still, "running"));
  EXPECT_FALSE(session.events("job-log").empty());

  session.send(9, "list_render_jobs");
  EXPECT_EQ(session.answer(9).find("ok")->as_array().size(), 3u);
}

TEST_F(CommandRunnerJobs, DeletingARunningJobCancelsItAndARestartCancelsTheRest) {
  // The engine hangs, so the first job cannot finish on its own before it is deleted.
  env_.set("PELLUM_STANDIN_HANG", "1");
  std::string cancelled_id, waiting_id, interrupted_id;
  {
    RunnerSession session;
    cancelled_id = submit(session, 1, render_args("ref2va")).find("id")->as_string();
    // A log line shows that the job is under way, so the delete meets a running job and not a
    // queued one.
    ASSERT_TRUE(session.wait_for([](const json::Value& v) {
      return v.find("event") && v.find("event")->as_string() == "job-log";
    }));
    session.send(2, "delete_render_job", "{\"jobId\":\"" + cancelled_id + "\"}");
    const json::Value left = session.answer(2);
    ASSERT_NE(left.find("ok"), nullptr) << json::write_compact(left);
    // The delete answers with the jobs that remain, here none.
    EXPECT_TRUE(left.find("ok")->as_array().empty());

    // The next job runs (and hangs); one more waits behind it.
    interrupted_id = submit(session, 3, render_args("fl2va")).find("id")->as_string();
    // Only once this job is running is the next one submitted, which leaves one job in each state,
    // running and queued, when the program ends.
    ASSERT_TRUE(session.wait_for_update(
        interrupted_id, [](const json::Value& r) { return status_of(r) == "running"; }));
    waiting_id = submit(session, 4, render_args("h3_image")).find("id")->as_string();
    // Stopping the engine for a delete must not be reported as a failure of the job.
    for (const auto& r : session.events("job-updated")) {
      if (r.find("id")->as_string() == cancelled_id) {
        EXPECT_NE(status_of(r), "failed");
      }
    }
    EXPECT_EQ(session.finish(), 0);  // the program ends with its jobs unfinished
  }
  // Neither the deleted job nor the interrupted one may leave a partial result behind.
  EXPECT_TRUE(fs::is_empty(studio_.outputs()));

  // Has to happen before the next session, which would otherwise pass the hang on to its engine.
  env_.unset("PELLUM_STANDIN_HANG");
  RunnerSession again;
  const json::Array jobs = list_jobs(again);
  // Two and not three, since the deleted job is gone from the history for good. The list has the
  // newest job first, so the waiting one leads.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].find("id")->as_string(), waiting_id);
  EXPECT_EQ(jobs[1].find("id")->as_string(), interrupted_id);
  for (const auto& job : jobs) {
    EXPECT_EQ(status_of(job), "cancelled");
    EXPECT_EQ(job.find("stage")->as_string(), "interrupted_on_restart");
  }
}

// A data volume that fills up while a job renders: the result is made, the
// page is told once which file could not be saved and why, and a start
// after the program ended (the history still showing the job unfinished)
// keeps the finished job with its result.
TEST_F(CommandRunnerJobs, AHistoryThatCannotBeSavedIsToldOnceAndTheFinishedJobSurvives) {
  env_.set("PELLUM_STANDIN_STEP_MS", "150");
  const fs::path history = home_.data_folder() / "jobs.json";
  std::string id, output, last_saved;
  {
    RunnerSession session;
    id = submit(session, 1, render_args("ref2va")).find("id")->as_string();
    // Saves fail from now on: a folder stands where the history goes.
    for (int tries = 0; tries < 100; ++tries) {
      // The program may save again between the removal and the creation of the folder.
      // create_directories then fails on the file in its place, and the loop reads that newer
      // history and tries again. The inner folder keeps the obstacle from being empty, so a plain
      // remove cannot clear it.
      last_saved = read_test_file(history);
      std::error_code ec;
      fs::remove(history, ec);
      if (fs::create_directories(history / "in-the-way", ec) && !ec) break;
    }
    ASSERT_TRUE(fs::is_directory(history));
    auto done = session.wait_for_update(id, [](const json::Value& r) {
      return status_of(r) != "running" && status_of(r) != "queued";
    });
    ASSERT_TRUE(done);
    ASSERT_EQ(status_of(*done), "completed") << json::write_compact(*done);
    output = done->find("outputPath")->as_string();
    const auto told = session.events("job-history-save-failed");
    // One event, however many saves fail while the job goes on.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].find("file")->as_string(), history.string());
    EXPECT_FALSE(told[0].find("error")->as_string().empty());
    EXPECT_EQ(session.finish(), 0);
  }
  // As after a crash: the last history that was saved names the job
  // unfinished.
  fs::remove_all(history);
  // The folder has to go first, as a file cannot be written where it stands.
  write_test_file(history, last_saved);
  // These two checks guard the test itself: a saved history without the job, or with its
  // completion, would make the restart below prove nothing.
  ASSERT_THAT(last_saved, HasSubstr(id));
  ASSERT_THAT(last_saved, ::testing::Not(HasSubstr("\"completed\"")));

  RunnerSession again;
  const json::Array jobs = list_jobs(again);
  ASSERT_EQ(jobs.size(), 1u);
  // The restored history does not say completed, so the status and the path must come from
  // something else the first run left behind.
  EXPECT_EQ(status_of(jobs[0]), "completed");
  EXPECT_EQ(jobs[0].find("outputPath")->as_string(), output);
}

// However the runner ends (end of input, or a signal: 0 stands for the end
// of input), nothing the engine started outlives it. SIGKILL leaves no code
// of ours to run, so the engine's group must end without it.
class RunnerEnding : public CommandRunnerJobs, public ::testing::WithParamInterface<int> {};

TEST_P(RunnerEnding, LeavesNoEngineProcessBehind) {
  const fs::path record = studio_.root() / "engine-runs.txt",
                 grandchild_file = studio_.root() / "grandchild.pid";
  env_.set("PELLUM_STANDIN_HANG", "1");
  env_.set("PELLUM_STANDIN_RECORD", record.string());
  env_.set("PELLUM_STANDIN_GRANDCHILD", grandchild_file.string());
  pid_t engine = 0, grandchild = 0;
  // Gets the addresses, so it sees the pids that are filled in later. It is declared before the
  // session and so is destroyed after it, also when an assertion leaves the test early.
  StrayKiller strays{&engine, &grandchild};
  RunnerSession session;
  submit(session, 1, render_args("h3_image"));
  // The files appear some time after the submit, so both pids are polled until they are real ones.
  ASSERT_TRUE(within_seconds(60, [&] {
    engine = recorded_engine_pid(record);
    grandchild = recorded_pid(grandchild_file);
    return engine > 0 && grandchild > 0;
  }));
  // If the grandchild had already ended, the checks after the runner's end would pass without
  // meaning.
  ASSERT_FALSE(process_ended(grandchild));

  const int status = GetParam() == 0 ? session.finish() : session.end_with(GetParam());
  if (GetParam() == 0) {
    EXPECT_EQ(status, 0);
  } else {
    // The status is a wait status here. SIGTERM and SIGINT must show as the cause of death too, so
    // a runner that caught them and exited with a code would fail.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  }
  // Polled because the processes may need a moment after the runner itself has gone.
  EXPECT_TRUE(within_seconds(10, [&] { return process_ended(engine); }));
  EXPECT_TRUE(within_seconds(10, [&] { return process_ended(grandchild); }));
}

INSTANTIATE_TEST_SUITE_P(Ways, RunnerEnding, ::testing::Values(0, SIGTERM, SIGINT, SIGKILL));

TEST_F(CommandRunnerJobs, EngineFailureAndRefusalsComeBackAsTexts) {
  // The same 4 has to come back in the job's error text.
  env_.set("PELLUM_STANDIN_EXIT", "4");
  RunnerSession session;
  const std::string id = submit(session, 1, render_args("h3_image")).find("id")->as_string();
  auto failed =
      session.wait_for_update(id, [](const json::Value& r) { return status_of(r) == "failed"; });
  ASSERT_TRUE(failed);
  EXPECT_THAT(failed->find("error")->as_string(), StartsWith("pellum exited with code 4"));

  // Refused in the answer itself, so there is no job whose failure would have to be awaited.
  session.send(2, "submit_render_job", render_args("ref2va", ",\"upscaleScale\":3"));
  EXPECT_EQ(session.answer(2).find("err")->as_string(),
            "Upscale x3 is not supported (use x2 or x4)");
  session.send(3, "submit_render_job", "{\"input\":{\"mode\":\"ref2va\"}}");
  EXPECT_THAT(
      session.answer(3).find("err")->as_string(),
      StartsWith("invalid args `input` for command `submit_render_job`: missing field `prompt`"));
  // The job behind this id has failed and has no result to enlarge.
  session.send(4, "upscale_render_job", "{\"jobId\":\"" + id + "\"}");
  EXPECT_EQ(session.answer(4).find("err")->as_string(), "Only a finished result can be upscaled");
}

TEST_F(CommandRunnerJobs, UpscalesOfAResultAndOfAFile) {
  RunnerSession session;
  session.send(1, "get_upscale_status");
  // Compared as text, so the order of the fields counts as well as their values.
  EXPECT_EQ(
      json::write_compact(*session.answer(1).find("ok")),
      R"({"engineSupported":true,"engineVersion":"0.5.25","modelsInstalled":true,"ready":true})");

  const std::string id = submit(session, 2, render_args("ref2va")).find("id")->as_string();
  ASSERT_TRUE(session.wait_for_update(
      id, [](const json::Value& r) { return status_of(r) == "completed"; }));
  session.send(3, "upscale_render_job", "{\"jobId\":\"" + id + "\",\"scale\":4}");
  ASSERT_NE(session.answer(3).find("ok"), nullptr);
  // Waits for the scale and not for the status, because the job was completed before the upscale
  // and an earlier update would satisfy a wait for "completed". The field has to be in each update
  // seen here, as find is dereferenced unchecked.
  auto upscaled = session.wait_for_update(
      id, [](const json::Value& r) { return r.find("upscaleScale")->is_number(); });
  ASSERT_TRUE(upscaled);
  EXPECT_EQ(upscaled->find("upscaleScale")->as_u64(), 4u);
  // 128 * 4 = 512.
  EXPECT_EQ(media::probe_video_size(std::nullopt, upscaled->find("outputPath")->as_string())->width,
            512u);

  const fs::path still = studio_.root() / "still.png";
  // Makes one 96x64 picture with ffmpeg's own test source, so no sample file is needed.
  ASSERT_TRUE(media::run_ffmpeg(std::nullopt, {"-y", "-f", "lavfi", "-i", "testsrc=size=96x64",
                                               "-frames:v", "1", media::ffmpeg_file_arg(still)}));
  session.send(4, "submit_upscale_file", "{\"inputPath\":\"" + still.string() + "\"}");
  const json::Value file_job = session.answer(4);
  ASSERT_NE(file_job.find("ok"), nullptr) << json::write_compact(file_job);
  const std::string file_id = file_job.find("ok")->find("id")->as_string();
  auto done = session.wait_for_update(
      file_id, [](const json::Value& r) { return status_of(r) == "completed"; });
  ASSERT_TRUE(done);
  // No scale was sent, so the factor is the default: 96 * 2 = 192.
  EXPECT_EQ(media::probe_picture_size(std::nullopt, done->find("outputPath")->as_string())->width,
            192u);
}

TEST_F(CommandRunnerJobs, MediaCommands) {
  RunnerSession session;
  // The zero bytes need the counting constructor, since a literal would end at the first one. The
  // length is 4 + 4 + 4 + 33 = 45, one byte more than a plain 44-byte WAV header.
  std::string wav = "RIFF" + std::string(4, '\0') + "WAVE" + std::string(33, 'x');  // 45 bytes
  // Both recordings are sent before an answer is read, so they are saved close together and their
  // names could clash.
  session.send_raw(1, "save_recorded_audio", b64(wav));
  session.send_raw(2, "save_recorded_audio", b64(wav));
  // Cut to 44 bytes, a header with no sound after it: the longest input here that must be refused.
  session.send_raw(3, "save_recorded_audio", b64(wav.substr(0, 44)));
  // Goes through send as JSON, not send_raw, and is refused for its form.
  session.send(4, "save_recorded_audio", "{\"bytes\":[82,73,70,70]}");
  const json::Value first = session.answer(1), second = session.answer(2);
  ASSERT_NE(first.find("ok"), nullptr) << json::write_compact(first);
  ASSERT_NE(second.find("ok"), nullptr);
  const std::string a = first.find("ok")->as_string(), b = second.find("ok")->as_string();
  EXPECT_NE(a, b);  // saved within one second, yet both kept
  EXPECT_EQ(read_test_file(a), wav);
  EXPECT_EQ(read_test_file(b), wav);
  EXPECT_EQ(fs::path(a).parent_path(), studio_.outputs() / "recordings");
  EXPECT_EQ(session.answer(3).find("err")->as_string(), "Recording is not a valid WAV file");
  EXPECT_EQ(session.answer(4).find("err")->as_string(), "Recording must be sent as raw bytes");

  // The folder exists, but a folder does not count as a media file.
  session.send(5, "probe_media_duration", "{\"path\":\"" + studio_.outputs().string() + "\"}");
  EXPECT_EQ(session.answer(5).find("err")->as_string(),
            "Media file not found: " + studio_.outputs().string());
  session.send(6, "reveal_in_explorer", "{\"path\":\"/nowhere/at/all\"}");
  // Only the beginning is compared, leaving the reason that follows open.
  EXPECT_THAT(session.answer(6).find("err")->as_string(), StartsWith("Failed opening folder: "));
}

}  // namespace
}  // namespace zorvane::testing
