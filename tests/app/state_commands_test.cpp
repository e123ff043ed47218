// Command bodies over the application state: engine status, the
// post-update plan, the job list and the model-hub token.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "platform/memory_credential_store.h"
#include "support/files.h"
#include "support/pellum_standin.h"
#include "support/recording_file_admission.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

// Builds the application state in a temporary home. The shared dispatcher starts without a state,
// so a test hands it over with set_state before its first call. Members are destroyed in reverse
// order, so the dispatcher goes before the pool it was built on, and the home folder goes last.
class StateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // This folder is not created, so a search of PATH finds nothing. The "ffmpeg":false answers in
    // PostUpdatePlanIsTakenOnce rest on that.
    env_.set("PATH", (home_.root() / "empty-path").string());  // no ffmpeg from the machine
    app::AppStateOptions options;
    options.credentials = store_;
    options.setup_already_done = [](const config::AppSettings&) { return false; };
    state_ = app::build_app_state(options).state;
    app::register_commands(dispatcher_);
    // Holds just the path. A test that writes below it creates the folder first, or goes through
    // install, which does.
    engines_ = app::clone_app_settings(*state_)->engines_dir;
  }

  // Turns the callback interface into a blocking call. The callback captures the local promise by
  // reference, which holds because get() keeps this frame alive until the answer is set. The
  // dispatcher has to answer exactly once: no answer would hang the test, and a second set_value
  // would throw.
  Result<std::string> call(std::string name, std::string args = "{}") {
    handles::CommandRequest r;
    r.name = std::move(name);
    r.args_json = std::move(args);
    std::promise<Result<std::string>> answer;
    dispatcher_.handle(std::move(r),
                       [&](Result<std::string> a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }
  // For commands expected to succeed. An error is recorded as a non-fatal failure and the text
  // falls back to "null", so there is still something to parse.
  json::Value call_ok(std::string name, std::string args = "{}") {
    auto text = call(std::move(name), std::move(args));
    EXPECT_TRUE(text) << "error: [" << (text ? "" : text.error()) << "]";
    return json::parse(text.value_or("null")).value();
  }
  void install(const std::string& version) {
    fs::create_directories(engines_ / ("pellum-" + version) / "bin");
    std::ofstream(engines_ / ("pellum-" + version) / "bin" / "pellum") << "#!/bin/sh\n";
    fs::permissions(engines_ / ("pellum-" + version) / "bin" / "pellum", fs::perms::owner_all);
  }
  // The stream is a temporary, so the text is flushed and closed when the statement ends. The
  // engines folder must exist already, because a stream that cannot open its file drops the text
  // silently.
  void registry(std::string_view text) { std::ofstream(engines_ / "active_engines.json") << text; }

  testing::TempHome home_;
  testing::ScopedEnv env_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::unique_ptr<runtime::WorkerPool> pool_ = runtime::make_task_pool();
  std::shared_ptr<app::AppState> state_;
  app::Dispatcher dispatcher_{*pool_, nullptr, handles::AppHandle{}};
  fs::path engines_;

  void TearDown() override {}

 public:
  StateCommands() = default;
};

TEST_F(StateCommands, EngineStatusAndRollback) {
  dispatcher_.set_state(state_);
  json::Value none = call_ok("get_engine_status");
  EXPECT_EQ(none.find("pellumInstalled")->as_bool(), false);
  EXPECT_EQ(none.find("pellumPinnedVersion")->as_string(), "0.5.25");

  // Without a registry there is no previous version to name, so the rollback is an error and not a
  // silent success.
  EXPECT_EQ(call("rollback_pellum_engine").error(),
            "No previous pellum version available for rollback");
  fs::create_directories(engines_);
  install("0.5.25");
  install("0.5.24");
  // The rollback swaps the two entries: 0.5.24 becomes the active version and 0.5.25 the one to
  // roll back to, so a second rollback would undo the first.
  registry(R"({"activePellumVersion":"0.5.25","previousPellumVersion":"0.5.24"})");
  EXPECT_EQ(call_ok("get_engine_status").find("pellumVersion")->as_string(), "0.5.25");
  json::Value rolled = call_ok("rollback_pellum_engine");
  EXPECT_EQ(rolled.find("pellumVersion")->as_string(), "0.5.24");
  EXPECT_EQ(rolled.find("pellumCanRollbackTo")->as_string(), "0.5.25");

  state_->catalog->poison();
  EXPECT_EQ(call("get_engine_status").error(), "Manifest lock poisoned");
  // The catalogue is still poisoned here, yet the answer names the settings. That fixes the order
  // in which the command takes the two locks: settings first, then the catalogue.
  state_->settings->poison();
  EXPECT_EQ(call("get_engine_status").error(), "Settings lock poisoned");
}

TEST_F(StateCommands, DoctorRunsTheInstalledEngine) {
  dispatcher_.set_state(state_);
  EXPECT_EQ(call("run_pellum_doctor").error(),
            "pellum engine is not installed yet. Install it in Pre-flight first.");
  testing::install_standin_as_active_engine(engines_);
  const json::Value report = call_ok("run_pellum_doctor");
  EXPECT_TRUE(report.find("success")->as_bool()) << json::write_compact(report);
  EXPECT_FALSE(report.find("checks")->as_array().empty());
}

TEST_F(StateCommands, DiskCacheIsClearedOnlyWhereItIsSafe) {
  dispatcher_.set_state(state_);
  const fs::path cache = home_.root() / "pellum-cache";
  // The one file sits in a subfolder, so the answer of 700 also shows that sizes are summed below
  // the top level. The cache folder itself stays and is merely emptied.
  testing::write_test_file(cache / "kernels/a.bin", std::string(700, 'a'));
  env_.set("PELLUM_CACHE", cache.string());
  EXPECT_EQ(call_ok("clear_pellum_disk_cache").as_u64(), 700u);
  EXPECT_TRUE(fs::is_empty(cache));

  const fs::path models = app::clone_app_settings(*state_)->models_dir;
  // The models folder lies directly inside this one, so clearing it as a cache would delete the
  // models too.
  env_.set("PELLUM_CACHE", models.parent_path().string());
  EXPECT_THAT(call("clear_pellum_disk_cache").error(),
              ::testing::HasSubstr("is or holds the models folder"));

  // Back to the folder that was accepted above, so the running job is the sole reason left for a
  // refusal.
  env_.set("PELLUM_CACHE", cache.string());
  // An empty job object is enough to make the engine count as busy; no process is started.
  state_->engine_runtime->set_engine_job(platform::create_kill_on_close_job());
  EXPECT_EQ(call("clear_pellum_disk_cache").error(),
            "The engine's disk cache cannot be cleared while a render or upscale is running. Try "
            "again when it has finished.");
  state_->engine_runtime->clear_engine_job();
}

TEST_F(StateCommands, PostUpdatePlanIsTakenOnce) {
  dispatcher_.set_state(state_);
  ASSERT_TRUE(state_->post_update_pending->load());  // a first start records the version
  fs::create_directories(engines_);
  install("0.5.20");
  // The active 0.5.20 differs from the pinned 0.5.25, which is what makes the plan answer
  // "pellum":true.
  registry(R"({"activePellumVersion":"0.5.20"})");

  state_->catalog->poison();  // a failed call leaves the flag for later
  EXPECT_EQ(call("take_post_update_engine_plan").error(), "Manifest lock poisoned");
  state_->catalog->clear_poison();

  // ffmpeg is not installed, so not outdated either; the built-in
  // catalogue pins no ffmpeg build.
  EXPECT_EQ(call("take_post_update_engine_plan").value(),
            R"({"pellum":true,"ffmpeg":false,"pellumVersion":"0.5.25","ffmpegVersion":""})");
  // The registry still says 0.5.20, so the false comes from the flag having been taken and not
  // from the versions matching.
  json::Value second = call_ok("take_post_update_engine_plan");
  EXPECT_FALSE(second.find("pellum")->as_bool());
  EXPECT_FALSE(second.find("ffmpeg")->as_bool());
  EXPECT_EQ(second.find("pellumVersion")->as_string(), "0.5.25");
  // The first 25 characters reach up to the colon after "ffmpeg". Comparing raw text checks the
  // order of the keys, which a lookup by name would not.
  EXPECT_EQ(call("take_post_update_engine_plan").value().substr(0, 25),
            R"({"pellum":false,"ffmpeg":)");
}

TEST_F(StateCommands, JobListAndToken) {
  dispatcher_.set_state(state_);
  EXPECT_EQ(call("list_render_jobs", "[]").value(), "[]");

  // The \n is a JSON escape inside a raw string, so the command receives a real line break. Both
  // ends are trimmed before storing, and true reports that a token is now held.
  EXPECT_EQ(call("save_hf_token", R"({"token":"  hf_abc \n"})").value(), "true");
  EXPECT_EQ(store_->get(platform::kCredentialService, "huggingface_token_v1"),
            std::optional<std::string>("hf_abc"));
  // A token of blanks removes the stored one and answers false.
  EXPECT_EQ(call("save_hf_token", R"({"token":"   "})").value(), "false");
  EXPECT_EQ(store_->get(platform::kCredentialService, "huggingface_token_v1"), std::nullopt);
  store_->fail_open("no keyring");
  EXPECT_EQ(call("save_hf_token", R"({"token":"x"})").error(), "Keyring init failed: no keyring");
  // The store still refuses to open, but the error is about the arguments: they are checked before
  // the store is touched.
  EXPECT_EQ(call("save_hf_token").error(),
            "invalid args `token` for command `save_hf_token`: command save_hf_token missing "
            "required key token");
}

TEST_F(StateCommands, JobAnswersAdmitTheFilesTheirRecordsName) {
  auto files = std::make_shared<testing::RecordingFileAdmission>();
  // The fixture's dispatcher has a default handle, so this test makes its own with a recorder that
  // notes which files are admitted.
  app::Dispatcher dispatcher{*pool_, state_,
                             handles::AppHandle{std::make_shared<handles::NullEventSink>(), files}};
  app::register_commands(dispatcher);
  const std::filesystem::path ref = home_.root() / "ref.png", result = home_.root() / "result.mp4";
  testing::write_test_file(ref);
  testing::write_test_file(result);
  {
    // The lock guard lives just for this block. It has to be gone before the command is sent,
    // since the command reads the same list.
    auto jobs = state_->queue->jobs().lock().value();
    queue::RenderJobRecord job;
    job.id = "job-1";
    job.status = queue::JobStatus::queued;
    job.refs = {ref.string()};
    job.output_path = result.string();
    jobs->push_back(job);
  }
  handles::CommandRequest request;
  request.name = "list_render_jobs";
  std::promise<Result<std::string>> answer;
  dispatcher.handle(std::move(request),
                    [&](Result<std::string> a) { answer.set_value(std::move(a)); });
  ASSERT_TRUE(answer.get_future().get());
  // Exactly the reference and the output are admitted, once each; their order is left open.
  EXPECT_THAT(files->admitted(), ::testing::UnorderedElementsAre(ref, result));
}

}  // namespace
}  // namespace zorvane
