#include "agent/agent_server.h"

#include <fmt/format.h>
#include "base/logging.h"

#include "agent/agent_token.h"

namespace zorvane::agent {

AgentServer::AgentServer(std::string token, std::shared_ptr<platform::CredentialStore> store,
                         const platform::Clock& clock, platform::UuidSource& uuids)
    : store_(std::move(store)),
      uuids_(uuids),
      token_(std::make_shared<TokenCell>(std::move(token))),
      log_(std::make_shared<RequestLog>(clock, uuids)) {}

AgentServer::~AgentServer() {
  shutdown();
  std::lock_guard lock(running_mutex_);
  stopped_.clear();  // joins their threads
}

std::shared_ptr<AgentServer> new_agent_server(std::shared_ptr<platform::CredentialStore> store,
                                              const platform::Clock& clock,
                                              platform::UuidSource& uuids) {
  std::string token = load_or_create_agent_token(store.get(), uuids);
  return std::make_shared<AgentServer>(std::move(token), std::move(store), clock, uuids);
}

Result<AgentServerStatus> AgentServer::start_listener(std::uint16_t port, AgentServices services,
                                                      queue::JobEvents sinks,
                                                      ListenerLimits limits) {
  shutdown();
  if (port < 1024) return fail(std::string(kPrivilegedPortRefusal));
  return bind_and_serve(port, std::move(services), std::move(sinks), limits);
}

Result<AgentServerStatus> AgentServer::start_listener_on_any_port(std::uint16_t port,
                                                                  AgentServices services,
                                                                  queue::JobEvents sinks,
                                                                  ListenerLimits limits) {
  shutdown();
  return bind_and_serve(port, std::move(services), std::move(sinks), limits);
}

Result<AgentServerStatus> AgentServer::bind_and_serve(std::uint16_t port, AgentServices services,
                                                      queue::JobEvents sinks,
                                                      ListenerLimits limits) {
  AgentRequestState state{
      .services = std::move(services), .sinks = std::move(sinks), .token = token_, .log = log_};
  auto listener = AgentListener::start(port, std::move(state), limits);
  if (!listener) {
    return fail(fmt::format("Failed binding 127.0.0.1:{} \u2014 {}", port, listener.error()));
  }
  const std::uint16_t effective = (*listener)->port();
  {
    std::lock_guard lock(running_mutex_);
    if (running_) {
      running_->stop();
      stopped_.push_back(std::move(running_));
    }
    running_ = std::move(*listener);
  }
  base::logging::get("agent")->info(
      "Zorvane Local MCP/REST Server listening on http://127.0.0.1:{}", effective);
  return status(effective);
}

void AgentServer::shutdown() {
  std::lock_guard lock(running_mutex_);
  // Listeners whose connections have all ended can go now.
  std::erase_if(stopped_, [](const auto& l) { return l->finished(); });
  if (!running_) return;
  running_->stop();
  stopped_.push_back(std::move(running_));
  base::logging::get("agent")->info("Zorvane Local MCP/REST Server stopped");
}

AgentServerStatus AgentServer::status(std::uint16_t fallback_port) const {
  AgentServerStatus status;
  {
    std::lock_guard lock(running_mutex_);
    status.running = running_ != nullptr;
    status.port = running_ ? running_->port() : fallback_port;
  }
  status.token_preview = preview_agent_token(token_->get());
  status.recent_logs = log_->entries();
  status.request_count = log_->count();
  status.mcp_url = fmt::format("http://127.0.0.1:{}/mcp", status.port);
  status.rest_base_url = fmt::format("http://127.0.0.1:{}/api/v1", status.port);
  return status;
}

Result<std::string> AgentServer::regenerate_token() {
  std::string token = create_agent_token(uuids_);
  if (!store_) return fail("Keyring init failed: no credential store");
  auto entry = store_->open(platform::kCredentialService, kAgentTokenUser);
  if (!entry) return fail(fmt::format("Keyring init failed: {}", entry.error()));
  if (auto stored = (*entry)->write(token); !stored) {
    return fail(fmt::format("Failed storing local MCP token: {}", stored.error()));
  }
  token_->set(token);
  return token;
}

}  // namespace zorvane::agent
