// The MCP endpoint: JSON-RPC 2.0, one message per HTTP POST to "/mcp",
// every reply one JSON document in the response (no event stream, no
// per-client state). Methods: "ping", "initialize",
// "notifications/initialized", "tools/list", "tools/call"; anything else
// is the JSON-RPC error -32601.
#pragma once

#include <optional>
#include <string_view>

#include "agent/agent_request.h"
#include "agent/json_rpc_request.h"

namespace zorvane::agent {

inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";
inline constexpr std::string_view kMcpServerName = "zorvane-ai-studio";

// The log action of a refused request: the body of a request without the
// token is never parsed, so its method is not known.
inline constexpr std::string_view kMcpRefusedAction = "POST /mcp";

// The handler of POST "/mcp" once the HTTP layer has checked the content
// type and read the body: the token check first, then a body that is not
// a JsonRpcRequest is answered 400 or 422 as plain text, unrecorded.
HttpAnswer handle_mcp_post(const AgentRequestState& state, const AgentRequest& request);

// What POST "/mcp" leads to: an answer that needs no waiting (the token
// check, the body checks, every method but "tools/call"), or the tool call
// to run, which may block.
struct McpPost {
  std::optional<HttpAnswer> answer{};
  std::optional<JsonRpcRequest> call{};
};
// `authorization` is the first "Authorization" header's value, if any.
McpPost begin_mcp_post(const AgentRequestState& state,
                       std::optional<std::string_view> authorization, std::string_view body);
// The same for a request whose token the HTTP layer has already accepted.
McpPost begin_authorized_mcp_post(const AgentRequestState& state, std::string_view body);

// The method of an authorised request. A notification (no id) of a
// "notifications/" method is answered 202 with no body and no log entry.
HttpAnswer handle_mcp_request(const AgentRequestState& state, const JsonRpcRequest& rpc);

// The usage text of the "initialize" result.
std::string_view mcp_instructions();

}  // namespace zorvane::agent
