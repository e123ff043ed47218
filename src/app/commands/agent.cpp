// The local agent server's commands: start, stop and status of the
// listener, the API token, and the self-test.

#include "app/commands/agent.h"

#include "agent/job_sinks.h"
#include "agent/self_test.h"
#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "base/logging.h"
#include "config/settings_file.h"

namespace zorvane::app {

Result<agent::AgentServerStatus> start_agent_listener(AppState& state,
                                                      const handles::AppHandle& app,
                                                      std::uint16_t port) {
  agent::AgentServices services;
  services.settings = state.settings;
  services.catalog = state.catalog;
  services.engine_slot = state.engine_runtime;
  services.queue = state.queue;
  services.credentials = state.credentials;
  services.app = app;
  return state.agent_server->start_listener(port, std::move(services),
                                            agent::make_agent_job_event_sinks(app));
}

void auto_start_agent_server(AppState& state, const handles::AppHandle& app, std::uint16_t port) {
  if (auto status = start_agent_listener(state, app, port); !status) {
    base::logging::get("agent")->warn("Auto-start Local MCP server failed: {}", status.error());
  }
}

namespace {

Result<std::uint16_t> saved_port(const AppState& state) {
  return ZTRY(state.settings->lock())->mcp_port;
}

Result<std::string> get_agent_server_status(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const std::uint16_t port = ZTRY(saved_port(*state));
  return json_answer(state->agent_server->status(port));
}

// The choice is saved before the port is tried, so a refused port is what
// the next launch tries again.
Result<std::string> start_agent_server(CommandContext& c) {
  const std::optional<std::uint16_t> port = ZTRY(c.args().optional_u16("port"));
  AppState* state = ZTRY(c.state());
  std::uint16_t serve_port = 0;
  {
    auto settings = ZTRY(state->settings->lock());
    if (port) settings->mcp_port = *port;
    settings->mcp_enabled = true;
    ZTRY_VOID(config::save_settings(config::settings_file_path(), *settings));
    serve_port = settings->mcp_port;
  }
  return json_answer(ZTRY(start_agent_listener(*state, c.app(), serve_port)));
}

// The listener stops before any lock is taken, so a broken settings lock or
// a failed save cannot keep it running.
Result<std::string> stop_agent_server(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  state->agent_server->shutdown();
  std::uint16_t port = 0;
  {
    auto settings = ZTRY(state->settings->lock());
    settings->mcp_enabled = false;
    ZTRY_VOID(config::save_settings(config::settings_file_path(), *settings));
    port = settings->mcp_port;
  }
  return json_answer(state->agent_server->status(port));
}

Result<std::string> get_agent_api_token(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  return json::write_compact(json::Value(state->agent_server->token()));
}

Result<std::string> regenerate_agent_api_token(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  return json::write_compact(json::Value(ZTRY(state->agent_server->regenerate_token())));
}

Result<std::string> test_agent_server_connection(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const std::uint16_t port = ZTRY(saved_port(*state));
  return json_answer(ZTRY(agent::run_agent_self_test(*state->agent_server, port)));
}

}  // namespace

std::span<const CommandSpec> agent_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"get_agent_server_status", now, get_agent_server_status},
      {"start_agent_server", task, start_agent_server},
      {"stop_agent_server", now, stop_agent_server},
      // The token may still wait for a locked keyring: off the command thread.
      {"get_agent_api_token", task, get_agent_api_token},
      {"regenerate_agent_api_token", task, regenerate_agent_api_token},
      {"test_agent_server_connection", task, test_agent_server_connection},
  };
  return kCommands;
}

}  // namespace zorvane::app
