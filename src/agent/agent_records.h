// The records the agent server writes from their own type, in field order:
// one entry of the request log, the server status every server command
// answers, and the self-test's report.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace zorvane::agent {

struct AgentRequestLogEntry {
  std::string id;         // hyphenated version-4 UUID
  std::string timestamp;  // RFC 3339 UTC with "+00:00"
  std::string protocol;   // "REST" or "MCP"
  std::string action;     // "GET /api/v1/jobs/:id", "tools/call:list_jobs", ...
  std::uint16_t status_code = 0;
  bool ok = false;
  std::string detail;

  bool operator==(const AgentRequestLogEntry&) const = default;
};

struct AgentServerStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::string mcp_url;
  std::string rest_base_url;
  std::string token_preview;
  std::uint64_t request_count = 0;
  std::vector<AgentRequestLogEntry> recent_logs;  // newest first
  // Where the token is kept: "pending" while the keyring has not answered,
  // "stored", or "unsaved" (it changes at the next start).
  std::string token_storage = "stored";

  bool operator==(const AgentServerStatus&) const = default;
};

struct AgentConnectionTestResult {
  bool ok = true;
  std::uint64_t latency_ms = 0;
  std::string protocol_version;
  std::uint64_t tools_count = 0;
  std::string summary;

  bool operator==(const AgentConnectionTestResult&) const = default;
};

}  // namespace zorvane::agent

template <>
struct zorvane::json::Record<zorvane::agent::AgentRequestLogEntry> {
  using R = zorvane::agent::AgentRequestLogEntry;
  static constexpr std::string_view name = "AgentRequestLogEntry";
  static constexpr auto fields =
      std::make_tuple(json::req("id", &R::id), json::req("timestamp", &R::timestamp),
                      json::req("protocol", &R::protocol), json::req("action", &R::action),
                      json::req("statusCode", &R::status_code), json::req("ok", &R::ok),
                      json::req("detail", &R::detail));
};

template <>
struct zorvane::json::Record<zorvane::agent::AgentServerStatus> {
  using R = zorvane::agent::AgentServerStatus;
  static constexpr std::string_view name = "AgentServerStatus";
  static constexpr auto fields = std::make_tuple(
      json::req("running", &R::running), json::req("port", &R::port),
      json::req("mcpUrl", &R::mcp_url), json::req("restBaseUrl", &R::rest_base_url),
      json::req("tokenPreview", &R::token_preview), json::req("requestCount", &R::request_count),
      json::req("recentLogs", &R::recent_logs), json::req("tokenStorage", &R::token_storage));
};

template <>
struct zorvane::json::Record<zorvane::agent::AgentConnectionTestResult> {
  using R = zorvane::agent::AgentConnectionTestResult;
  static constexpr std::string_view name = "AgentConnectionTestResult";
  static constexpr auto fields =
      std::make_tuple(json::req("ok", &R::ok), json::req("latencyMs", &R::latency_ms),
                      json::req("protocolVersion", &R::protocol_version),
                      json::req("toolsCount", &R::tools_count), json::req("summary", &R::summary));
};
