/*
 * Runs the local agent server: it obtains the token, starts and stops listeners, and reports their
 * status. A loader thread fetches the token and then settles the shared token state, and starting
 * a listener or handing out the token waits for that. At most one listener sits in the running
 * slot; a stopped one moves to a list until its connections have ended. The token cell and the log
 * are shared with the listeners, so they carry over from one start to the next.
 */
#include "agent/agent_server.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "agent/agent_token.h"
#include "base/logging.h"

namespace zorvane::agent {

AgentServer::AgentServer(std::string token, std::shared_ptr<platform::CredentialStore> store,
                         const platform::Clock& clock, platform::UuidSource& uuids)
    : store_(std::move(store)),
      uuids_(uuids),
      token_(std::make_shared<TokenCell>(std::move(token))),
      log_(std::make_shared<RequestLog>(clock, uuids)) {}

AgentServer::~AgentServer() {
  // Called before the lock below is taken, since shutdown locks running_mutex_ itself and a
  // std::mutex cannot be locked twice by one thread.
  shutdown();
  {
    std::lock_guard lock(running_mutex_);
    stopped_.clear();  // joins their threads
  }
  // A server built directly has no loader. Destroying a std::thread that is still joinable ends
  // the program, so the code below either joins or detaches it.
  if (!token_loader_.joinable()) return;
  // A store that answers (every test's, an unlocked keyring) is waited for;
  // a keyring prompt nobody answers must not keep the program from ending,
  // so after a while the loader is left to end with the process.
  std::unique_lock lock(token_state_->mutex);
  const bool answered = token_state_->settled.wait_for(lock, std::chrono::seconds(2), [this] {
    return token_state_->storage != TokenStorage::pending;
  });
  lock.unlock();
  if (answered) {
    token_loader_.join();
  } else {
    // The loader holds shared pointers to the cell, the state and the store but no pointer to the
    // server, so it can go on after the server is gone.
    token_loader_.detach();
  }
}

std::shared_ptr<AgentServer> new_agent_server(std::shared_ptr<platform::CredentialStore> store,
                                              const platform::Clock& clock,
                                              platform::UuidSource& uuids) {
  // Until the store answers, the cell holds a token nobody is ever shown,
  // so nothing can be let in with it.
  auto server = std::make_shared<AgentServer>(create_agent_token(uuids), store, clock, uuids);
  server->token_state_->storage = TokenStorage::pending;
  server->token_loader_ =
      std::thread([store = std::move(store), fresh = create_agent_token(uuids),
                   cell = server->token_, state = server->token_state_]() mutable {
        LoadedToken loaded = load_or_create_agent_token(store.get(), std::move(fresh));
        // The token goes in before the storage state changes, so whoever wakes in wait_for_token
        // finds the real token and not the placeholder.
        cell->set(std::move(loaded.token));
        {
          std::lock_guard lock(state->mutex);
          state->storage = loaded.storage;
        }
        state->settled.notify_all();
        if (loaded.storage == TokenStorage::unsaved) {
          base::logging::get("agent")->warn(
              "the local MCP token could not be kept in the keyring; it changes at the next start");
        }
      });
  return server;
}

// Returns at once for a server built directly, whose state starts as stored; otherwise it blocks
// for as long as the store takes to answer.
void AgentServer::wait_for_token() const {
  std::unique_lock lock(token_state_->mutex);
  token_state_->settled.wait(lock,
                             [this] { return token_state_->storage != TokenStorage::pending; });
}

std::string AgentServer::token() const {
  wait_for_token();
  return token_->get();
}

TokenStorage AgentServer::token_storage() const {
  std::lock_guard lock(token_state_->mutex);
  return token_state_->storage;
}

Result<AgentServerStatus> AgentServer::start_listener(std::uint16_t port, AgentServices services,
                                                      queue::JobEvents sinks,
                                                      ListenerLimits limits) {
  // Comes before the port check, so a call with port 80 stops the running listener and then
  // returns the refusal.
  shutdown();
  if (port < 1024) return fail(std::string(kPrivilegedPortRefusal));
  wait_for_token();
  return bind_and_serve(port, std::move(services), std::move(sinks), limits);
}

Result<AgentServerStatus> AgentServer::start_listener_on_any_port(std::uint16_t port,
                                                                  AgentServices services,
                                                                  queue::JobEvents sinks,
                                                                  ListenerLimits limits) {
  shutdown();
  wait_for_token();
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
  // Asked of the listener because the requested port may be 0, and read here because the listener
  // is moved away below.
  const std::uint16_t effective = (*listener)->port();
  {
    // The bind above runs without this lock, so another start may have filled the slot since
    // shutdown emptied it. That listener is stopped and kept, as its connections may still be
    // open.
    std::lock_guard lock(running_mutex_);
    if (running_) {
      running_->stop();
      stopped_.push_back(std::move(running_));
    }
    running_ = std::move(*listener);
  }
  base::logging::get("agent")->info(
      "Zorvane Local MCP/REST Server listening on http://127.0.0.1:{}", effective);
  // Must stay outside the block above, because status takes running_mutex_ itself.
  return status(effective);
}

void AgentServer::shutdown() {
  std::lock_guard lock(running_mutex_);
  // Listeners whose connections have all ended can go now.
  std::erase_if(stopped_, [](const auto& l) { return l->finished(); });
  if (!running_) return;
  running_->stop();
  // The move leaves running_ null, which is what marks the server as stopped. The listener is
  // destroyed by a later shutdown that finds it finished, or by the destructor.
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
  // Read once, so that the storage name and the preview agree. While it is pending the preview is
  // made from an empty string, since the cell may still hold the placeholder.
  const TokenStorage storage = token_storage();
  status.token_storage = std::string(token_storage_name(storage));
  status.token_preview =
      preview_agent_token(storage == TokenStorage::pending ? std::string() : token_->get());
  status.recent_logs = log_->entries();
  status.request_count = log_->count();
  status.mcp_url = fmt::format("http://127.0.0.1:{}/mcp", status.port);
  status.rest_base_url = fmt::format("http://127.0.0.1:{}/api/v1", status.port);
  return status;
}

Result<std::string> AgentServer::regenerate_token() {
  // After the start-up's own read and store, which would otherwise undo it.
  wait_for_token();
  std::string token = create_agent_token(uuids_);
  if (!store_) return fail("Keyring init failed: no credential store");
  auto entry = store_->open(platform::kCredentialService, kAgentTokenUser);
  if (!entry) return fail(fmt::format("Keyring init failed: {}", entry.error()));
  if (auto stored = (*entry)->write(token); !stored) {
    return fail(fmt::format("Failed storing local MCP token: {}", stored.error()));
  }
  // Listeners share this cell, so their later token checks compare with the new token without a
  // restart.
  token_->set(token);
  {
    std::lock_guard lock(token_state_->mutex);
    token_state_->storage = TokenStorage::stored;
  }
  return token;
}

}  // namespace zorvane::agent
