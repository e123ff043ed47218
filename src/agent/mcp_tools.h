// The nine MCP tools: their catalogue for "tools/list" and the calls of
// "tools/call". The tools read the same services as the REST routes.
#pragma once

#include <string_view>

#include "agent/agent_request.h"
#include "base/try.h"
#include "json/value.h"

namespace zorvane::agent {

// The nine descriptors {"name", "description", "inputSchema"} in their
// fixed order. Built anew on every call; never changes.
json::Array build_mcp_tool_list();

// Runs the tool `name` (compared byte for byte) with `arguments` (any JSON
// value). Answers the tool's value or its error text; "Unknown MCP tool: {}"
// for a name that is not listed.
Result<json::Value> call_mcp_tool(const AgentRequestState& state, std::string_view name,
                                  const json::Value& arguments);

}  // namespace zorvane::agent
