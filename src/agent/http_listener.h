// The agent server's HTTP layer: one listener on 127.0.0.1 serving the
// route table over cpp-httplib. Besides the routes it refuses, before any
// handler runs and without a log entry: a Host header other than
// "127.0.0.1:{port}" or "localhost:{port}" and an Origin header from any
// other place (403, against DNS rebinding and cross-site pages), a path no
// route serves (404, empty), a method a path does not serve (405, empty),
// and bodies that the JSON body reader refuses (415, 413, 400). No
// cross-origin headers are ever sent, so OPTIONS stays 405.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "agent/agent_request.h"
#include "base/try.h"

namespace zorvane::agent {

inline constexpr std::size_t kBodyLimit = 2'097'152;

// How much one listener may hold: a fixed number of workers (one per open
// connection), a bounded queue of accepted connections waiting for one
// (the accept loop waits while it is full), and time limits on every read
// and write, so a client that goes silent releases its worker.
struct ListenerLimits {
  std::size_t workers = 64;
  std::size_t waiting_connections = 256;
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  std::chrono::seconds keep_alive{2};
  std::size_t requests_per_connection = 10'000;
};

class AgentListener {
 public:
  // Binds 127.0.0.1:`port` (0 picks a free port) and serves on a thread of
  // its own; the OS's reason when the port cannot be bound.
  static Result<std::unique_ptr<AgentListener>> start(std::uint16_t port, AgentRequestState state,
                                                      ListenerLimits limits = {});
  ~AgentListener();
  AgentListener(const AgentListener&) = delete;
  AgentListener& operator=(const AgentListener&) = delete;

  // The port the socket is bound to.
  std::uint16_t port() const;

  // Stops accepting: the listening socket is closed when this returns, so
  // the port can be bound again at once. Open connections finish their
  // request; the serving thread ends on its own. Idempotent.
  void stop();
  // True once the serving thread has ended.
  bool finished() const;

 private:
  struct Impl;
  explicit AgentListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::agent
