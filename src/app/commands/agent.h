// The agent server's start as the shell needs it besides the commands:
// at launch when the settings have `mcpEnabled`.
#pragma once

#include <cstdint>

#include "agent/agent_records.h"
#include "app/app_state.h"
#include "base/try.h"
#include "handles/app_handle.h"

namespace zorvane::app {

// start_agent_listener with the state's handles and a new pair of job
// event sinks on `app`; writes nothing to the settings.
Result<agent::AgentServerStatus> start_agent_listener(AppState& state,
                                                      const handles::AppHandle& app,
                                                      std::uint16_t port);

// One attempt at `port`; a failure is logged at WARN ("Auto-start Local MCP
// server failed: {}") and the program runs on with the server stopped.
void auto_start_agent_server(AppState& state, const handles::AppHandle& app, std::uint16_t port);

}  // namespace zorvane::app
