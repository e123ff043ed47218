// The agent server inside the window's back end (the command runner), as
// agents meet it: the official MCP TypeScript SDK client connects with the
// token, submits a render that the stand-in engine makes and reads the
// finished job back; the self-test passes; a client without the token, with
// a foreign Host or from a foreign Origin gets nothing but the refusal.

#include <cstdio>

#include <gmock/gmock.h>

#include "config/settings_file.h"
#include "runner/runner_session.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/free_port.h"
#include "support/http_fetch.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class AgentThroughTheBackEnd : public ::testing::Test {
 protected:
  AgentThroughTheBackEnd() : machine_(FakeMachine::tier_s()) {
    env_.set("PELLUM_STANDIN_FRAME_MS", "0");
    studio_.save_as_settings();
  }

  json::Value ok(RunnerSession& session, int id, const std::string& cmd,
                 const std::string& args = "{}") {
    session.send(id, cmd, args);
    json::Value reply = session.answer(id);
    const json::Value* value = reply.find("ok");
    EXPECT_NE(value, nullptr) << cmd << ": " << json::write_compact(reply);
    return value ? *value : json::Value();
  }

  TempHome home_;
  Studio studio_;
  ScopedFakeMachine machine_;
  ScopedEnv env_;
};

TEST_F(AgentThroughTheBackEnd, TheOfficialSdkClientRendersAndReadsTheJobBack) {
  RunnerSession session;
  const std::uint16_t port = free_port();
  const json::Value status =
      ok(session, 1, "start_agent_server", "{\"port\":" + std::to_string(port) + "}");
  ASSERT_TRUE(status.find("running") && status.find("running")->as_bool());
  const std::string token = ok(session, 2, "get_agent_api_token").as_string();
  const std::string mcp_url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";

  const std::string client = std::string(ZORVANE_SOURCE_DIR) + "/tests/mcp-sdk-client";
  const std::string output = run_command(
      "cd '" + client + "' && ZORVANE_MCP_URL='" + mcp_url + "' ZORVANE_MCP_TOKEN='" + token +
      "' timeout 180 sh '" + ZORVANE_SOURCE_DIR + "/scripts/node.sh' run node client.mjs 2>&1");
  auto report = json::parse(output.substr(0, output.find('\n')));
  ASSERT_TRUE(report && report->is_object()) << output;
  ASSERT_TRUE(report->find("ok")->as_bool()) << output;
  EXPECT_EQ(report->find("negotiatedProtocol")->as_string(), "2024-11-05");
  EXPECT_EQ(report->find("tools")->as_array().size(), 9u);
  const json::Value& finished = *report->find("finished");
  EXPECT_EQ(finished.find("status")->as_string(), "completed") << output;
  const std::string job_id = finished.find("id")->as_string();
  // How the SDK's transports fare against a "2024-11-05" server that
  // answers one JSON document per POST.
  EXPECT_THAT(report->find("withoutToken")->as_string(), HasSubstr("Unauthorized"));
  EXPECT_THAT(report->find("sseTransport")->as_string(), HasSubstr("405"));

  // The window's side: the job is listed with its source, announced by
  // "job-updated", and its result exists.
  const json::Value jobs = ok(session, 3, "list_render_jobs");
  ASSERT_EQ(jobs.as_array().size(), 1u);
  EXPECT_EQ(jobs.as_array()[0].find("id")->as_string(), job_id);
  EXPECT_EQ(jobs.as_array()[0].find("source")->as_string(), "mcp");
  EXPECT_TRUE(std::filesystem::exists(jobs.as_array()[0].find("outputPath")->as_string()));
  EXPECT_TRUE(session.wait_for_update(
      job_id, [](const json::Value& r) { return r.find("status")->as_string() == "completed"; }));

  const json::Value test = ok(session, 4, "test_agent_server_connection");
  EXPECT_THAT(test.find("summary")->as_string(),
              MatchesRegex("MCP 2024-11-05 OK • 9 tools ready \\([0-9]+ ms\\)"));

  // Refusals: nothing but the refusal for each.
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const HttpReply no_token = http_request("GET", base + "/api/v1/jobs");
  EXPECT_EQ(no_token.status, 401);
  EXPECT_THAT(no_token.body, ::testing::Not(HasSubstr(job_id)));
  for (const std::string& header : {"Host: rebound.example:" + std::to_string(port),
                                    std::string("Origin: https://evil.example")}) {
    const HttpReply refused =
        http_request("GET", base + "/api/v1/jobs", {header, "Authorization: Bearer " + token});
    EXPECT_EQ(refused.status, 403) << header;
    EXPECT_THAT(refused.body, ::testing::Not(HasSubstr(job_id))) << header;
  }

  const json::Value stopped = ok(session, 5, "stop_agent_server");
  EXPECT_FALSE(stopped.find("running")->as_bool());
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace zorvane::testing
