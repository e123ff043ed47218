// An HTTP/1.1 server on 127.0.0.1 made for many idle connections: a few
// event threads (libmicrohttpd over epoll) read and write every connection,
// so an idle or half-sent connection holds no thread. A request reaches
// the router once its head is in; the router refuses it at once, or asks
// for its body and then answers on the event thread (constant and cheap
// answers) or hands the work to a worker (anything that may block), whose
// answer then goes out on the event thread.
//
// Limits, each a deadline that trickled bytes do not move: a request's
// whole head must be in within the head time-out of its first byte (of the
// accept, on a new connection), its whole body within the body time-out of
// the head; a kept-alive connection waits the keep-alive time-out for its
// next request, which every answer that keeps the connection open
// announces ("Keep-Alive: timeout=N"). A head that announces a body beyond
// the limit is answered `too_large` before any of it is read. An answer
// sent before its request's body was read (a refusal, `too_large`) is
// followed by reading what the client still sends, for a while, before the
// socket closes, so that the client reads the answer instead of a reset.
//
// At the connection cap a new connection makes room: the connection idle
// the longest is closed, else the oldest one that is not trusted (whose
// head, if in, did not carry what the router trusts) and has no answer on
// its way. Beyond that, a trusted request is still served and any other
// is answered `busy`. Work beyond what the workers and their queue hold is
// answered `busy` at once.
//
// Thread safety: stop() and the accessors may be called from any thread;
// the router and the work it returns run on the server's threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/agent_request.h"
#include "base/try.h"

namespace zorvane::agent {

// The head of one request as it arrived.
class RequestHead {
 public:
  RequestHead(void* connection, std::string_view method, std::string_view path)
      : connection_(connection), method_(method), path_(path) {}
  std::string_view method() const { return method_; }
  // As sent (never percent-decoded), without the query.
  std::string_view path() const { return path_; }
  // The first value of the header `name` (any letter case), if any; the
  // text lasts as long as the request.
  std::optional<std::string_view> header(const char* name) const;

 private:
  // The headers a router asks for on nearly every request, found in one
  // pass over the head the first time one of them is asked for.
  static constexpr std::size_t kCommonCount = 4;  // Host, Origin, Authorization, Content-Type
  struct Found {
    bool seen = false;
    const char* value = nullptr;
  };
  void find_common() const;

  void* connection_;
  std::string_view method_;
  std::string_view path_;
  mutable bool searched_ = false;
  mutable std::array<Found, kCommonCount> common_{};
};

// An empty text with room left by earlier answers sent from this thread:
// an answer whose body is built in it costs no allocation of its size.
std::string reusable_body();

// Work that may block, run on a worker.
using BlockingWork = std::function<HttpAnswer()>;
// What a request leads to once its body is in.
using BodyOutcome = std::variant<HttpAnswer, BlockingWork>;

struct Admission {
  // An answer at once: the body is not read and the connection closes.
  std::optional<HttpAnswer> refusal{};
  // Otherwise called on the event thread with the whole body.
  std::function<BodyOutcome(std::string body)> serve{};
  // The head carried what the router trusts (a valid token): served even
  // at the connection cap, and never closed to make room for others.
  bool trusted = false;
  // Whether `serve` reads the body; a body sent to a route that does not is
  // passed over unstored.
  bool reads_body = true;
};

using HttpRouter = std::function<Admission(const RequestHead&)>;

struct EventServerOptions {
  std::size_t event_threads = 2;
  std::size_t workers = 8;
  // Work waiting for a worker beyond which a request is answered `busy`.
  std::size_t waiting_work = 256;
  // Open connections beyond which room is made (see above).
  std::size_t max_connections = 512;
  std::chrono::seconds keep_alive_timeout{60};
  std::chrono::seconds head_timeout{5};
  std::chrono::seconds body_timeout{10};
  // How long a client may go on sending a body after its answer went out.
  std::chrono::milliseconds linger_timeout{3000};
  std::size_t body_limit = 2'097'152;
  HttpAnswer too_large{413, "text/plain; charset=utf-8", "Request body too large"};
  HttpAnswer busy{503, "text/plain; charset=utf-8", "Server busy"};
  // A request line whose path holds a NUL byte.
  HttpAnswer nul_in_path{400, "text/plain; charset=utf-8", "Invalid URL: the path holds a NUL"};
};

class EventHttpServer {
 public:
  // Binds 127.0.0.1:`port` (0 picks a free port; SO_REUSEADDR, never
  // SO_REUSEPORT, so no other program can share the port) and serves; the
  // OS's reason when the port cannot be bound.
  static Result<std::unique_ptr<EventHttpServer>> start(std::uint16_t port, HttpRouter router,
                                                        EventServerOptions options = {});
  // Stops, waits for running work, and closes every connection.
  ~EventHttpServer();
  EventHttpServer(const EventHttpServer&) = delete;
  EventHttpServer& operator=(const EventHttpServer&) = delete;

  std::uint16_t port() const;

  // The listening socket stops at once (the port can be bound again when
  // this returns), every connection that is not waiting for its answer is
  // closed, and a request that arrives afterwards is closed unanswered.
  // Work already running finishes and its answer goes out, with the
  // connection closed after it. Does not wait. Idempotent.
  void stop();
  // True once every connection is closed and the server's threads ended.
  bool finished() const;

 private:
  struct Impl;
  explicit EventHttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::agent
