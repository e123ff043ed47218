// The agent server's HTTP layer: one listener on 127.0.0.1 serving the
// route table over the event-driven server (agent/event_http_server.h), so
// idle and half-sent connections hold no thread. Paths are matched as sent,
// never percent-decoded first; the job id is the whole last segment,
// decoded. Besides the routes it refuses, before any handler runs and
// without a log entry: a Host header other than "127.0.0.1:{port}" or
// "localhost:{port}" and an Origin header from any other place (403,
// against DNS rebinding and cross-site pages), a path holding a NUL, as a
// byte or as "%00" (400), a path no route serves (404, empty), a method a
// path does not serve (405, empty, with "Allow"), a POST without a JSON
// content type (415) and a body beyond the limit (413, at once when its
// length says so). Then the token is checked as soon as the head is in: a
// request without it gets the logged 401 before any of its body is read
// (its body is never stored). No cross-origin headers are ever sent, so
// OPTIONS stays 405. Health, the token check and every MCP method but
// "tools/call" are answered on the event threads; the views, the job
// routes, submissions and tool calls run on the workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "agent/agent_request.h"
#include "agent/event_http_server.h"
#include "base/try.h"

namespace zorvane::agent {

inline constexpr std::size_t kBodyLimit = 2'097'152;

// How much one listener may hold: workers for the handlers that may block
// and a bounded queue in front of them, a cap on open connections (see
// agent/event_http_server.h for how room is made; a request beyond what
// can be held is answered 503 at once), and the time-outs: the wait for
// the next request of a kept-alive connection, the whole head of a request
// from its first byte, and its whole body once its head is in.
struct ListenerLimits {
  std::size_t workers = 16;
  std::size_t waiting_work = 256;
  std::size_t max_connections = 512;
  std::chrono::seconds keep_alive_timeout{60};
  std::chrono::seconds head_timeout{5};
  std::chrono::seconds body_timeout{10};
  std::size_t event_threads = 4;
};

// The event server's settings for `limits` (the same as a listener's).
EventServerOptions listener_server_options(const ListenerLimits& limits);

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

  // Stops: the port can be bound again when this returns, idle
  // connections are closed, and nothing that arrives afterwards is
  // served; a request whose handler runs finishes and gets its answer.
  // Does not wait. Idempotent.
  void stop();
  // True once every connection has ended.
  bool finished() const;

 private:
  struct Impl;
  explicit AgentListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::agent
