// The model manager's command bodies over the application state: the order
// of their refusals (gate, lookup, licence), the licence guard of Ideogram's
// files, and what they answer while new work is paused.
#include <gtest/gtest.h>

#include <future>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "models/licenses.h"
#include "platform/memory_credential_store.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

// Runs the registered model commands against a temporary home and a local server in place of the
// model hub, so downloads fail quickly and in a known way without the network.
class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the state is built, so that whatever reads the address from then on finds the
    // local server.
    env_.set("ZORVANE_HUB_BASE_URL", hub_.base_url());  // answers 404 to everything
    app::AppStateOptions options;
    options.credentials = std::make_shared<platform::MemoryCredentialStore>();
    options.setup_already_done = [](const config::AppSettings&) { return false; };
    state_ = app::build_app_state(options).state;
    app::register_commands(dispatcher_);
    dispatcher_.set_state(state_);
    // Kept from a copy of the settings, for the tests that look at files in the models folder.
    models_ = app::clone_app_settings(*state_)->models_dir;
  }
  Result<std::string> call(std::string name, std::string args = "{}") {
    handles::CommandRequest r;
    r.name = std::move(name);
    r.args_json = std::move(args);
    std::promise<Result<std::string>> answer;
    // Waits on the local promise before returning, so the reference in the callback stays valid.
    dispatcher_.handle(std::move(r),
                       [&](Result<std::string> a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }

  testing::TempHome home_;
  testing::ScopedEnv env_;
  testing::LoopbackServer hub_;
  std::unique_ptr<runtime::WorkerPool> pool_ = runtime::make_task_pool();
  std::shared_ptr<app::AppState> state_;
  app::Dispatcher dispatcher_{*pool_, nullptr, handles::AppHandle{}};
  fs::path models_;
};

// Each case fails for one reason with its exact text. The file flux2-vae.safetensors is refused
// like the whole ideogram_image feature, so asking for a single file does not get round the
// licence.
TEST_F(ModelCommands, RefusalsComeInTheirOrder) {
  const std::string licence_needed =
      "IDEOGRAM_LICENSE_REQUIRED: accept the Ideogram 4.6 licence on the Image page before "
      "downloading its files.";
  struct Case {
    std::string command, args, error;
  } cases[] = {
      {"download_single_model", R"({"filename":"nope.safetensors"})",
       "Model 'nope.safetensors' not found in manifest"},
      {"download_feature_models", R"({"featureKey":"nope"})", "Unknown feature key: nope"},
      {"download_feature_models", R"({"featureKey":"ideogram_image"})", licence_needed},
      {"download_single_model", R"({"filename":"flux2-vae.safetensors"})", licence_needed},
      {"get_model_license_status", R"({"key":"other"})", "Unknown model licence: other"},
      {"delete_model_file", R"({"subfolder":"refmods","filename":"x"})",
       "Subfolder 'refmods' is not deletable"},
  };
  for (const auto& c : cases) {
    // The answer is asserted to be a failure first, because `error()` is meaningful only then.
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args;
  }
  EXPECT_EQ(call("list_model_downloads").value(), "[]");  // nothing was queued

  // Paused work: the gate answers first; listing and cancelling still work.
  state_->work_gate.models_relocating->store(true);
  // "nope.safetensors" was answered with "not found in manifest" above. Now the same request gets
  // the pause message, which shows that the gate comes before the lookup.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"download_single_model", R"({"filename":"nope.safetensors"})"},
           {"download_feature_models", R"({"featureKey":"fl2va"})"},
           {"delete_model_file", R"({"subfolder":"vae","filename":"x"})"}}) {
    EXPECT_EQ(call(command, args).error(),
              "Zorvane is moving the model files, so new work is paused.")
        << command;
  }
  EXPECT_EQ(call("list_local_loras").value(), "[]");
  // Cancelling a download that does not exist is no error; the answer is the empty list of
  // downloads.
  EXPECT_EQ(
      call("cancel_model_download", R"({"filename":"a","subfolder":"vae","deletePartial":true})")
          .value(),
      "[]");
  EXPECT_TRUE(call("get_models_overview"));
}

TEST_F(ModelCommands, AnAcceptedLicenceLetsIdeogramsFilesQueueWithTheirTexts) {
  // The version is taken from the constant in the licence code, so the test keeps working when
  // that constant changes.
  auto accepted =
      call("accept_model_license", R"({"key":"ideogram46","version":")" +
                                       std::string(models::kIdeogramLicenseVersion) + R"("})");
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_TRUE(fs::exists(models_ / "model_licenses" / models::kIdeogramLicenseFile));
  // Deletes the licence texts after acceptance. The download below is still allowed and writes
  // them again, so permission does not depend on these files being there.
  fs::remove_all(models_ / "model_licenses");

  auto queued = call("download_feature_models", R"({"featureKey":"ideogram_image"})");
  ASSERT_TRUE(queued) << queued.error();
  auto records = json::parse(*queued);
  ASSERT_TRUE(records);
  // The feature queues three files, each with its own record.
  EXPECT_EQ(records->as_array().size(), 3u);
  EXPECT_TRUE(fs::exists(models_ / "model_licenses" / models::kIdeogramLicenseFile));
  // The downloads are counted as busy work until their runs end.
  EXPECT_FALSE(app::snapshot_busy_work(*state_).empty());
  // Waits for the runs to end before looking at their states; a run that takes longer than a
  // minute fails the test.
  ASSERT_TRUE(state_->downloads->wait_idle(std::chrono::seconds(60)));
  for (const auto& r : state_->downloads->list()) {
    // A failed download stays in the list with its error, while the busy check below no longer
    // counts it.
    EXPECT_EQ(r.state, downloads::DownloadState::failed);
    EXPECT_EQ(r.error, "Hugging Face returned HTTP 404 Not Found (if gated, add your HF Token).");
  }
  EXPECT_TRUE(app::snapshot_busy_work(*state_).empty());
}

}  // namespace
}  // namespace zorvane
