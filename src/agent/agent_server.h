// AgentServer: the local agent server's state for the whole run (the token,
// the request counter and log, the running listener) and its lifecycle:
// start on a port, stop, status, token regeneration.
//
// Thread safety: every member may be called from any thread. The token
// cell, the log and the running slot each have their own lock, and no two
// are held at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_records.h"
#include "agent/agent_request.h"
#include "agent/agent_token.h"
#include "agent/http_listener.h"
#include "base/try.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/uuid.h"

namespace zorvane::agent {

class AgentServer {
 public:
  // `store` may be null (no credential store: regeneration then fails).
  // `clock` and `uuids` must outlive the server.
  AgentServer(std::string token, std::shared_ptr<platform::CredentialStore> store,
              const platform::Clock& clock = platform::system_clock_source(),
              platform::UuidSource& uuids = platform::system_uuid_source());
  // Stops a running listener and waits for every listener's thread.
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // start_agent_listener: stops a running listener first (whatever the
  // outcome), refuses a port below 1024, binds 127.0.0.1:`port` and serves
  // `services` with this start's `sinks`. `limits` is for tests.
  Result<AgentServerStatus> start_listener(std::uint16_t port, AgentServices services,
                                           queue::JobEvents sinks, ListenerLimits limits = {});
  // The same without the port rule, so tests can take a free port (0).
  Result<AgentServerStatus> start_listener_on_any_port(std::uint16_t port, AgentServices services,
                                                       queue::JobEvents sinks,
                                                       ListenerLimits limits = {});

  // shutdown_agent_server: the listening socket is closed when this
  // returns; open connections finish on their own. Nothing when stopped.
  void shutdown();

  // build_agent_server_status: `fallback_port` when stopped.
  AgentServerStatus status(std::uint16_t fallback_port) const;

  // The token in force, in full. Waits while the token is still being
  // read from the credential store (see new_agent_server).
  std::string token() const;
  // Where the token is kept; never waits.
  TokenStorage token_storage() const;
  // A new token, stored first; "Keyring init failed: {}" or "Failed storing
  // local MCP token: {}" leave the old one in force. Waits for the store.
  Result<std::string> regenerate_token();

  const std::shared_ptr<RequestLog>& log() const { return log_; }

 private:
  Result<AgentServerStatus> bind_and_serve(std::uint16_t port, AgentServices services,
                                           queue::JobEvents sinks, ListenerLimits limits);

  friend std::shared_ptr<AgentServer> new_agent_server(std::shared_ptr<platform::CredentialStore>,
                                                       const platform::Clock&,
                                                       platform::UuidSource&);
  // Where the token is kept, settled once the store has answered.
  struct TokenState {
    mutable std::mutex mutex;
    mutable std::condition_variable settled;
    TokenStorage storage = TokenStorage::stored;
  };
  void wait_for_token() const;

  std::shared_ptr<platform::CredentialStore> store_;
  platform::UuidSource& uuids_;
  std::shared_ptr<TokenCell> token_;
  std::shared_ptr<TokenState> token_state_ = std::make_shared<TokenState>();
  std::shared_ptr<RequestLog> log_;
  // Asks the store for the token (new_agent_server); joined on destruction
  // once the store has answered, so it never outlives what the store uses.
  std::thread token_loader_;

  mutable std::mutex running_mutex_;
  std::unique_ptr<AgentListener> running_;
  // Stopped listeners whose threads may still finish open connections.
  std::vector<std::unique_ptr<AgentListener>> stopped_;
};

// new_agent_server: the token from the credential store (or a new one).
// The store is asked on a thread of its own, since a locked keyring keeps
// it waiting until the user answers: meanwhile the status says "pending",
// and what needs the token (its full text, a listener, a regeneration)
// waits for it; nothing else does.
std::shared_ptr<AgentServer> new_agent_server(
    std::shared_ptr<platform::CredentialStore> store,
    const platform::Clock& clock = platform::system_clock_source(),
    platform::UuidSource& uuids = platform::system_uuid_source());

inline constexpr std::string_view kPrivilegedPortRefusal =
    "Please choose an unprivileged local port (1024\u2013"
    "65535)";

}  // namespace zorvane::agent
