// The agent server's commands through the back end: the saved choice of
// start and stop, the token commands, the self-test, and the start at
// launch and stop at exit.

#include <gmock/gmock.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "app/backend.h"
#include "config/atomic_save.h"
#include "config/settings_file.h"
#include "platform/memory_credential_store.h"
#include "support/free_port.h"
#include "support/http_fetch.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

using ::testing::Contains;
using ::testing::MatchesRegex;

// Each test gets its own home directory and an in-memory keyring. The store is shared with the
// back end, so a test can look into it, lock it or make it fail while the back end runs. Back ends
// are locals of the tests and so are gone before these members.
class AgentCommands : public ::testing::Test {
 protected:
  std::unique_ptr<app::Backend> make_backend() {
    app::AppStateOptions options;
    options.credentials = store_;
    options.setup_already_done = [](const config::AppSettings&) { return true; };
    return std::make_unique<app::Backend>(handles::AppHandle{}, options);
  }

  // Turns the callback of the command handler into a plain return value: the future blocks until
  // the answer arrives, on whichever thread that happens.
  Result<std::string> call(app::Backend& backend, std::string name, std::string args = "{}") {
    handles::CommandRequest r;
    r.name = std::move(name);
    r.args_json = std::move(args);
    std::promise<Result<std::string>> answer;
    backend.commands().handle(std::move(r),
                              [&](Result<std::string> a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }
  // A command that fails is recorded as a test failure and gives a JSON null instead of ending the
  // test here.
  json::Value call_ok(app::Backend& backend, std::string name, std::string args = "{}") {
    auto text = call(backend, name, std::move(args));
    EXPECT_TRUE(text) << name << ": " << (text ? "" : text.error());
    return json::parse(text.value_or("null")).value();
  }
  // Loads the settings afresh, so a check sees what was stored and not the back end's own state.
  config::AppSettings saved() const { return config::load_settings().settings; }
  static long health(std::uint16_t port) {
    return testing::http_get("http://127.0.0.1:" + std::to_string(port) + "/api/v1/health").status;
  }

  testing::TempHome home_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ =
      std::make_shared<platform::MemoryCredentialStore>();
};

TEST_F(AgentCommands, StartAndStopSaveTheChoiceAndStatusFollows) {
  auto backend = make_backend();
  (void)call_ok(*backend, "get_agent_api_token");  // once the keyring has answered
  json::Value idle = call_ok(*backend, "get_agent_server_status");
  // Both sides go through the parser and the writer, so the order of the members does not count
  // here; the raw text is checked for it below. The preview is taken from the reply because the
  // token differs from run to run.
  EXPECT_EQ(
      json::write_compact(idle),
      json::write_compact(json::parse(R"({"mcpUrl":"http://127.0.0.1:17860/mcp","port":17860,)"
                                      R"("recentLogs":[],"requestCount":0,"restBaseUrl":)"
                                      R"("http://127.0.0.1:17860/api/v1","running":false,)"
                                      R"("tokenPreview":")" +
                                      idle.find("tokenPreview")->as_string() +
                                      R"(","tokenStorage":"stored"})")
                              .value()));
  EXPECT_THAT(*call(*backend, "get_agent_server_status"),
              ::testing::StartsWith(R"({"running":false,"port":17860,)"));

  const std::uint16_t port = testing::free_port();
  json::Value running =
      call_ok(*backend, "start_agent_server", "{\"port\":" + std::to_string(port) + "}");
  EXPECT_TRUE(running.find("running")->as_bool());
  EXPECT_EQ(saved().mcp_enabled, true);
  EXPECT_EQ(saved().mcp_port, port);
  EXPECT_EQ(health(port), 200);

  // Without a port the saved one is used; the restart serves at once.
  EXPECT_EQ(call_ok(*backend, "start_agent_server", R"({"port":null})").find("port")->as_u64(),
            port);
  EXPECT_EQ(health(port), 200);

  // 1023 is one below the lowest port allowed. Although the start is refused, the choice is saved
  // and the running listener stopped, so the settings now hold 1023 and enabled.
  EXPECT_EQ(call(*backend, "start_agent_server", R"({"port":1023})").error(),
            "Please choose an unprivileged local port (1024–65535)");
  EXPECT_EQ(saved().mcp_port, 1023);
  EXPECT_TRUE(saved().mcp_enabled);
  EXPECT_NE(health(port), 200);  // the earlier listener was stopped
  // 70000 is beyond the 65535 a port can hold; the command fails and the saved port stays 1023, as
  // the stop below reports.
  EXPECT_EQ(call(*backend, "start_agent_server", R"({"port":70000})").error().empty(), false);

  json::Value stopped = call_ok(*backend, "stop_agent_server");
  EXPECT_FALSE(stopped.find("running")->as_bool());
  EXPECT_EQ(stopped.find("port")->as_u64(), 1023u);
  EXPECT_FALSE(saved().mcp_enabled);
}

TEST_F(AgentCommands, StopWhenTheSettingsCannotBeSavedStillStops) {
  auto backend = make_backend();
  const std::uint16_t port = testing::free_port();
  call_ok(*backend, "start_agent_server", "{\"port\":" + std::to_string(port) + "}");
  // Set only after the start, whose own save must succeed. From here on saving the settings file
  // fails with EIO.
  config::ScopedSaveFault failing(config::settings_file_path(), EIO);
  EXPECT_FALSE(call(*backend, "stop_agent_server").has_value());
  EXPECT_NE(health(port), 200);
  // The choice holds in the running back end even though the command reported the failed save.
  EXPECT_FALSE(call_ok(*backend, "get_settings").find("mcpEnabled")->as_bool());
  EXPECT_FALSE(call_ok(*backend, "get_agent_server_status").find("running")->as_bool());
}

// A locked keyring (its unlock prompt unanswered) holds up only what needs
// a secret: the back end starts, and the other commands, sent one after
// the other from one thread as the command runner sends them, answer at
// once; the status says the token is pending. Unlocking lets the rest
// answer.
TEST_F(AgentCommands, ALockedKeyringHoldsUpOnlyWhatNeedsASecret) {
  store_->set_locked(true);
  // Built on another thread so that a back end stuck on the keyring shows as a timeout and does
  // not hang the test.
  auto built = std::async(std::launch::async, [&] { return make_backend(); });
  // Whatever fails, the keyring opens before what waits on it is joined.
  struct Unlock {
    platform::MemoryCredentialStore& store;
    std::thread waiting;
    // The keyring is opened before the join; the other way round, the join would wait for a thread
    // that waits for the keyring.
    ~Unlock() {
      store.set_locked(false);
      if (waiting.joinable()) waiting.join();
    }
  };
  // Declared after built and so destroyed first: a future from std::async blocks in its destructor
  // until the task ends, which a locked keyring could hold up forever.
  Unlock opens_for_the_build{*store_, {}};
  ASSERT_EQ(built.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the back end waited for the keyring";
  auto backend = built.get();

  struct Sent {
    std::string name;
    std::promise<Result<std::string>> answer;
  };
  // The first three commands need a secret and go out first, so the four after them have to
  // overtake. The list is full before the thread starts, since the callbacks keep references to
  // its elements and growth could move them.
  std::vector<Sent> sent;
  for (const char* name :
       {"get_copilot_config", "get_agent_api_token", "get_models_overview", "get_settings",
        "get_engine_status", "run_hardware_check", "get_agent_server_status"})
    sent.push_back({name, {}});
  // Declared after backend and sent, so that on an early return the thread is joined while both
  // still exist.
  Unlock unlock{*store_, {}};
  unlock.waiting = std::thread([&] {
    for (Sent& s : sent) {
      handles::CommandRequest r;
      r.name = s.name;
      r.args_json = "{}";
      backend->commands().handle(std::move(r),
                                 [&s](Result<std::string> a) { s.answer.set_value(std::move(a)); });
    }
  });
  std::vector<std::future<Result<std::string>>> answers;
  for (Sent& s : sent) answers.push_back(s.answer.get_future());
  for (std::size_t i = 3; i < sent.size(); ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << sent[i].name << " waited for the keyring";
    EXPECT_TRUE(answers[i].get()) << sent[i].name;
  }
  const json::Value waiting = call_ok(*backend, "get_agent_server_status");
  EXPECT_EQ(waiting.find("tokenStorage")->as_string(), "pending");
  EXPECT_EQ(waiting.find("tokenPreview")->as_string(), "••••••••");
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(answers[i].wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << sent[i].name;

  store_->set_locked(false);
  unlock.waiting.join();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(answers[i].get()) << sent[i].name;
  EXPECT_EQ(call_ok(*backend, "get_agent_server_status").find("tokenStorage")->as_string(),
            "stored");
}

// Without a keyring, or with one that refuses the token, the status says
// the token is kept for this run only.
TEST_F(AgentCommands, ATokenTheKeyringCannotKeepIsSaidToChange) {
  store_->fail_access("the keyring refused");
  auto backend = make_backend();
  (void)call_ok(*backend, "get_agent_api_token");
  EXPECT_EQ(call_ok(*backend, "get_agent_server_status").find("tokenStorage")->as_string(),
            "unsaved");
  // Clears the fault; the renewed token can then be stored and the status changes to match.
  store_->fail_access(std::nullopt);
  (void)call_ok(*backend, "regenerate_agent_api_token");
  EXPECT_EQ(call_ok(*backend, "get_agent_server_status").find("tokenStorage")->as_string(),
            "stored");
}

TEST_F(AgentCommands, TokenCommandsAndTheSelfTest) {
  auto backend = make_backend();
  const std::string token = call_ok(*backend, "get_agent_api_token").as_string();
  EXPECT_EQ(store_->get(platform::kCredentialService, "mcp_api_token"), token);
  EXPECT_EQ(call(*backend, "test_agent_server_connection").error(),
            "Local MCP Server is stopped. Start it first.");

  const std::uint16_t port = testing::free_port();
  call_ok(*backend, "start_agent_server", "{\"port\":" + std::to_string(port) + "}");
  const std::string fresh = call_ok(*backend, "regenerate_agent_api_token").as_string();
  EXPECT_NE(fresh, token);
  EXPECT_EQ(call_ok(*backend, "get_agent_api_token").as_string(), fresh);
  json::Value report = call_ok(*backend, "test_agent_server_connection");
  EXPECT_THAT(report.find("summary")->as_string(),
              MatchesRegex("MCP 2024-11-05 OK • 9 tools ready \\([0-9]+ ms\\)"));
  // The two requests are the self-test's initialize and tools/list; commands given to the back end
  // do not count.
  EXPECT_EQ(call_ok(*backend, "get_agent_server_status").find("requestCount")->as_u64(), 2u);

  // With the keyring refusing, a renewal fails with its reason, unlike the first load, which goes
  // on with an unsaved token.
  store_->fail_access("locked");
  EXPECT_EQ(call(*backend, "regenerate_agent_api_token").error(),
            "Failed storing local MCP token: locked");
}

TEST_F(AgentCommands, StartsAtLaunchWhenEnabledAndStopsAtExit) {
  const std::uint16_t port = testing::free_port();
  config::AppSettings settings = config::default_settings();
  settings.mcp_enabled = true;
  settings.mcp_port = port;
  // Saved before the back end exists, because the start at launch goes by the stored settings.
  ASSERT_TRUE(config::save_settings(config::settings_file_path(), settings));
  {
    auto backend = make_backend();
    // The back end may be ready before its server is, so this asks up to 200 times, 10 ms apart,
    // about two seconds in all if the answers are quick.
    for (int i = 0; i < 200 && health(port) != 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(health(port), 200);
  }
  EXPECT_NE(health(port), 200);
  EXPECT_TRUE(saved().mcp_enabled);  // the exit keeps the choice

  // Port 80 is below 1024, so the start at launch fails; that is logged as a warning and the back
  // end still answers commands.
  settings.mcp_port = 80;
  ASSERT_TRUE(config::save_settings(config::settings_file_path(), settings));
  // Set up before the back end so that the warning written during launch is caught.
  testing::LogCapture log("agent");
  auto backend = make_backend();
  for (int i = 0; i < 200 && log.lines().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(log.lines(), Contains("warning Auto-start Local MCP server failed: Please choose an "
                                    "unprivileged local port (1024–65535)"));
  EXPECT_FALSE(call_ok(*backend, "get_agent_server_status").find("running")->as_bool());
}

}  // namespace
}  // namespace zorvane
