/*
 * Checks an MCP endpoint on the loopback address by posting two fixed JSON-RPC messages,
 * "initialize" and then "tools/list", and timing them together. run_agent_self_test finds the port
 * and token of the running server and leaves the exchange to probe_mcp_endpoint. The first failing
 * step ends the test with its own text; otherwise the report carries the protocol version, tool
 * count and latency.
 */
#include "agent/self_test.h"

#include <chrono>

#include <fmt/format.h>

#include "json/json.h"
#include "net/http_client.h"

namespace zorvane::agent {
namespace {

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"zorvane-selftest","version":"1.0"}}})";
constexpr std::string_view kToolsList =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})";

// Both messages share these settings, so they differ only in their body. Redirects are not
// followed, which keeps the bearer token with the target it was meant for; the reply body is
// capped at 8 MiB (8u << 20 = 8388608 bytes).
net::Request mcp_post(const std::string& target, const std::string& token, std::string_view body) {
  net::Request request;
  request.method = "POST";
  request.url = target;
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  request.body = std::string(body);
  request.content_type = "application/json";
  request.follow_redirects = false;
  request.max_body_bytes = 8u << 20;
  return request;
}

// The "result" member of a reply, when it is an object.
const json::Value* result_of(const json::Value& reply) {
  // The pointer leads into the reply, so the parsed reply must outlive its use.
  const json::Value* result = reply.find("result");
  return result && result->is_object() ? result : nullptr;
}

}  // namespace

Result<AgentConnectionTestResult> run_agent_self_test(const AgentServer& server,
                                                      std::uint16_t saved_port) {
  const AgentServerStatus status = server.status(saved_port);
  if (!status.running) return fail("Local MCP Server is stopped. Start it first.");
  return probe_mcp_endpoint(status.port, server.token());
}

Result<AgentConnectionTestResult> probe_mcp_endpoint(std::uint16_t port, const std::string& token) {
  // A steady clock, so a change of the system time during the test cannot distort the latency.
  const auto started = std::chrono::steady_clock::now();
  const std::string target = fmt::format("http://127.0.0.1:{}/mcp", port);
  const net::Client client(
      {.total_timeout = std::chrono::seconds(5), .proxy = net::ProxyMode::none});

  auto initialize = client.send(mcp_post(target, token, kInitialize));
  if (!initialize)
    return fail(fmt::format("Could not reach {}: {}", target, initialize.error().message));
  // Any status outside 200 to 299 ends the test here, a redirect included, before the body is
  // parsed.
  if (initialize->status < 200 || initialize->status > 299) {
    return fail(
        fmt::format("MCP initialize failed (HTTP {})", net::status_text(initialize->status)));
  }
  auto init_reply = json::parse(initialize->body);
  if (!init_reply) return fail(fmt::format("Invalid MCP initialize JSON: {}", init_reply.error()));
  // Stays "unknown" when the reply has no result object or its version is not a string; that alone
  // does not fail the test.
  std::string protocol = "unknown";
  if (const json::Value* result = result_of(*init_reply)) {
    if (const json::Value* v = result->find("protocolVersion"); v && v->is_string())
      protocol = v->as_string();
  }

  auto listed = client.send(mcp_post(target, token, kToolsList));
  if (!listed) return fail(fmt::format("MCP tools/list failed: {}", listed.error().message));
  auto list_reply = json::parse(listed->body);
  if (!list_reply) return fail(fmt::format("Invalid MCP tools/list JSON: {}", list_reply.error()));
  // Counts the entries of the "tools" array in this one reply; without such an array it stays 0.
  std::uint64_t tools = 0;
  if (const json::Value* result = result_of(*list_reply)) {
    if (const json::Value* v = result->find("tools"); v && v->is_array())
      tools = v->as_array().size();
  }
  // Covers both exchanges and their parsing, cut down to whole milliseconds: 34.9 ms is reported
  // as 34.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto latency = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  AgentConnectionTestResult report;
  report.ok = true;
  report.latency_ms = latency;
  report.protocol_version = protocol;
  report.tools_count = tools;
  report.summary = fmt::format("MCP {} OK \u2022 {} tools ready ({} ms)", protocol, tools, latency);
  return report;
}

}  // namespace zorvane::agent
