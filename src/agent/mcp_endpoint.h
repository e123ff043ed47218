// The MCP endpoint: JSON-RPC 2.0, one message per HTTP POST to "/mcp",
// every reply one JSON document in the response (no event stream, no
// per-client state). Methods: "ping", "initialize",
// "notifications/initialized", "tools/list", "tools/call"; anything else
// is the JSON-RPC error -32601.
#pragma once

#include <string_view>

#include "agent/agent_request.h"
#include "agent/json_rpc_request.h"

namespace zorvane::agent {

inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";
inline constexpr std::string_view kMcpServerName = "zorvane-ai-studio";

// The handler of POST "/mcp" once the HTTP layer has checked the content
// type and read the body: a body that is not a JsonRpcRequest is answered
// 400 or 422 as plain text before the token check, unrecorded.
HttpAnswer handle_mcp_post(const AgentRequestState& state, const AgentRequest& request);

// The token check, then the method.
HttpAnswer handle_mcp_request(const AgentRequestState& state, const AgentRequest& request,
                              const JsonRpcRequest& rpc);

// The usage text of the "initialize" result.
std::string_view mcp_instructions();

}  // namespace zorvane::agent
