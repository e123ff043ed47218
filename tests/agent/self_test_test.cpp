// The self-test against this program's own server and against servers
// that answer otherwise.

#include <gmock/gmock.h>

#include "agent/agent_fixture.h"
#include "agent/self_test.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

namespace zorvane::testing {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

class SelfTest : public AgentServerTest {};

TEST_F(SelfTest, PassesAgainstTheRunningServerAndLeavesTwoEntries) {
  // Asked before start(), the self-test must name the reason; it also leaves no entry, as the
  // count of two further down shows.
  EXPECT_EQ(agent::run_agent_self_test(*server, 17860).error(),
            "Local MCP Server is stopped. Start it first.");
  start();
  // A proxy in the environment is never used for the loopback test.
  ScopedEnv env;
  env.set("http_proxy", "http://127.0.0.1:9").set("no_proxy", "");
  auto report = agent::run_agent_self_test(*server, 17860);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->protocol_version, "2024-11-05");
  EXPECT_EQ(report->tools_count, 9u);
  EXPECT_THAT(report->summary, MatchesRegex("MCP 2024-11-05 OK • 9 tools ready \\([0-9]+ ms\\)"));
  EXPECT_THAT(json::to_compact(*report), StartsWith(R"({"ok":true,"latencyMs":)"));
  // One run makes two requests, initialize and then tools/list; the log gives the newest first, so
  // they appear in reverse.
  const auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, "tools/list");
  EXPECT_EQ(entries[1].action, "initialize");

  // Right after a new token the test still passes.
  ASSERT_TRUE(server->regenerate_token());
  EXPECT_TRUE(agent::run_agent_self_test(*server, 17860));
}

TEST(SelfTestProbe, ReportsWhatOtherServersAnswer) {
  LoopbackServer peer;
  const auto port = static_cast<std::uint16_t>(peer.port());
  // Both steps post to /mcp, so the handler tells them apart by the quoted word initialize in the
  // body and gives the second reply to anything else. The replies are captured by value because
  // the parameters are gone when the handler runs.
  const auto answer_with = [&](Reply init, Reply list) {
    peer.handle("POST", "/mcp", [=](const RecordedRequest& r) {
      return r.body.find("\"initialize\"") != std::string::npos ? init : list;
    });
  };
  answer_with({.status = 401, .body = "{}"}, {});
  EXPECT_EQ(agent::probe_mcp_endpoint(port, "t").error(),
            "MCP initialize failed (HTTP 401 Unauthorized)");
  // 299 still counts as success, and a body with no protocol version gives "unknown". The
  // tools/list step goes by its body here: a 401 with JSON that lists no tools is reported as 0
  // tools.
  answer_with({.status = 299, .body = "{}"}, {.status = 401, .body = R"({"error":"no"})"});
  auto odd = agent::probe_mcp_endpoint(port, "t");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->protocol_version, "unknown");
  EXPECT_EQ(odd->tools_count, 0u);
  EXPECT_THAT(odd->summary, StartsWith("MCP unknown OK • 0 tools ready ("));
  answer_with({.status = 200, .body = "<html>"}, {});
  EXPECT_THAT(agent::probe_mcp_endpoint(port, "t").error(),
              StartsWith("Invalid MCP initialize JSON: "));
  // A protocolVersion that is a number does not stop the probe at initialize; the error comes from
  // the second step.
  answer_with({.status = 200, .body = R"({"result":{"protocolVersion":1}})"}, {.body = "nope"});
  EXPECT_THAT(agent::probe_mcp_endpoint(port, "t").error(),
              StartsWith("Invalid MCP tools/list JSON: "));

  // The front request is the initialize of the first probe above, the one answered with 401.
  const RecordedRequest sent = peer.requests().front();
  EXPECT_EQ(sent.header("authorization"), "Bearer t");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_THAT(sent.body,
              ::testing::HasSubstr(R"("clientInfo":{"name":"zorvane-selftest","version":"1.0"})"));
}

TEST(SelfTestProbe, ASlowServerFailsTheStepAfterFiveSeconds) {
  LoopbackServer peer;
  // The reply comes half a second after the limit, so the probe has given up by then, and the
  // error names the address it tried.
  peer.handle("POST", "/mcp", [](const RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    return Reply{.body = "{}"};
  });
  EXPECT_THAT(
      agent::probe_mcp_endpoint(static_cast<std::uint16_t>(peer.port()), "t").error(),
      StartsWith("Could not reach http://127.0.0.1:" + std::to_string(peer.port()) + "/mcp: "));
}

}  // namespace
}  // namespace zorvane::testing
