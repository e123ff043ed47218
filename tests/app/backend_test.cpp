// The back end as the desktop program and the command runner build it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "app/backend.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;

// Task commands that wait (a stalled download, a long copy) may be many
// more than the machine has cores; a short one still answers meanwhile.
TEST(Backend, TaskCommandsThatWaitHoldUpNoOther) {
  testing::TempHome home;
  // Everything the commands touch outlives the back end, which waits for them.
  std::latch release(1);
  const unsigned stalled = std::max(32u, 2 * std::thread::hardware_concurrency());
  std::vector<std::promise<void>> answered(stalled);
  std::promise<Result<std::string>> choices;
  app::AppStateOptions options;
  options.setup_already_done = [](const config::AppSettings&) { return true; };
  app::Backend backend(handles::AppHandle{}, options);

  backend.dispatcher().add("import_local_lora", app::CommandRuns::task,
                           [&](app::CommandContext&) -> Result<std::string> {
                             release.wait();
                             return std::string("null");
                           });
  for (auto& done : answered) {
    backend.commands().handle({.name = "import_local_lora", .args_json = "{}", .raw_body = {}},
                              [&done](Result<std::string>) { done.set_value(); });
  }

  backend.commands().handle({.name = "get_storage_choices", .args_json = "{}", .raw_body = {}},
                            [&](Result<std::string> a) { choices.set_value(std::move(a)); });
  auto answer = choices.get_future();
  const bool in_time = answer.wait_for(60s) == std::future_status::ready;
  release.count_down();
  ASSERT_TRUE(in_time) << "get_storage_choices waited for the stalled commands";
  EXPECT_TRUE(answer.get());
  for (auto& done : answered) done.get_future().wait();
}

}  // namespace
}  // namespace zorvane
