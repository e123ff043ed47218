// The agent server's self-test: the program acts as an MCP client of its
// own running server over real HTTP on 127.0.0.1, sending "initialize" and
// "tools/list" with the current token, and reports what an agent would see.
#pragma once

#include <cstdint>

#include "agent/agent_records.h"
#include "agent/agent_server.h"
#include "base/try.h"

namespace zorvane::agent {

// test_agent_server_connection once the saved port was read: the running
// listener's port is tested (even when the settings name another). Each
// request has 5 seconds in all; no proxy is ever used, so the token never
// leaves the machine. Fails with the first step's text ("Local MCP Server
// is stopped. Start it first.", "Could not reach {}: {}", ...).
Result<AgentConnectionTestResult> run_agent_self_test(const AgentServer& server,
                                                      std::uint16_t saved_port);

// The two exchanges with whatever answers on 127.0.0.1:`port`.
Result<AgentConnectionTestResult> probe_mcp_endpoint(std::uint16_t port, const std::string& token);

}  // namespace zorvane::agent
