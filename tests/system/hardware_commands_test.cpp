/*
 * Sends hardware and storage commands through a Dispatcher by name and JSON text, and checks the
 * JSON or the error that comes back. The fixture registers both command areas before each test,
 * and call() turns the callback's answer into a plain return value. Readings come from a fake
 * machine in the hardware check and the preflight, while folder paths are compared with the app's
 * settings.
 */
#include "app/commands/commands.h"
#include "app/commands/hardware.h"

#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.h"
#include "json/json.h"
#include "support/fake_gpu.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

class HardwareCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app::register_area(dispatcher_, app::hardware_commands());
    app::register_area(dispatcher_, app::relocation_commands());
  }

  // Blocks until the callback fills the promise, which is why the callback can borrow answer by
  // reference. A callback that never ran would hang the test.
  Result<std::string> call(std::string name, std::string args = "{}") {
    std::promise<Result<std::string>> answer;
    handles::CommandRequest request;
    request.name = std::move(name);
    request.args_json = std::move(args);
    dispatcher_.handle(std::move(request),
                       [&](Result<std::string> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }

  // Members are built in this order and destroyed in reverse: the home exists before the app state
  // is built, and the dispatcher goes before the pool and state it was given.
  testing::TempHome home_;
  std::unique_ptr<runtime::WorkerPool> pool_ = runtime::make_task_pool();
  std::shared_ptr<app::AppState> state_ = app::build_app_state().state;
  app::Dispatcher dispatcher_{*pool_, state_, handles::AppHandle{}};
};

TEST_F(HardwareCommands, HardwareCheckDescribesTheModelsFolderDisk) {
  testing::ScopedFakeMachine machine(testing::FakeMachine::tier_b());
  const auto reply = call("run_hardware_check");
  ASSERT_TRUE(reply) << reply.error();
  const json::Value report = *json::parse(*reply);
  EXPECT_EQ(report.find("safetyProfile")->find("tier")->as_string(), "tier_b");
  EXPECT_EQ(report.find("disk")->find("targetPath")->as_string(),
            app::clone_app_settings(*state_)->models_dir.native());
}

TEST_F(HardwareCommands, PreflightReadsItsArgument) {
  testing::ScopedFakeMachine machine(testing::FakeMachine::tier_b());
  const auto reply = call(
      "check_render_preflight",
      R"({"req":{"width":832,"height":480,"durationSecs":5,"isVideo":true,"proModeOverride":false}})");
  ASSERT_TRUE(reply) << reply.error();
  // Fixes the decision and the RAM estimate and leaves the remaining fields open.
  EXPECT_TRUE(reply->starts_with(R"({"decision":"allow","estimatedRamNeedMb":12650,)")) << *reply;

  const auto missing =
      call("check_render_preflight",
           R"({"req":{"height":480,"durationSecs":5,"isVideo":true,"proModeOverride":false}})");
  ASSERT_FALSE(missing);
  // The front part names the argument and the command; the JSON reader's own message follows the
  // colon.
  EXPECT_EQ(missing.error(),
            "invalid args `req` for command `check_render_preflight`: missing field `width`");
}

TEST_F(HardwareCommands, StorageChoicesOfferTheDefaultFolders) {
  const auto reply = call("get_storage_choices");
  ASSERT_TRUE(reply) << reply.error();
  const json::Value choices = *json::parse(*reply);
  const config::AppSettings defaults = config::default_settings();
  EXPECT_EQ(choices.find("defaultModelsDir")->as_string(), defaults.models_dir.native());
  EXPECT_EQ(choices.find("defaultOutputsDir")->as_string(), defaults.outputs_dir.native());
  EXPECT_FALSE(choices.find("drives")->as_array().empty());
}

}  // namespace
}  // namespace zorvane
