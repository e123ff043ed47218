/*
 * Decides for each request head whether to refuse it, answer it on the event thread or hand it to
 * a worker, and wires that decision into an EventHttpServer. Control runs from start() to the
 * router lambda to Impl::route(), which checks the head step by step and returns an Admission
 * whose `serve` later turns the body into an answer or a BlockingWork. Event threads and workers
 * share one AgentRequestState by reference; it is filled before the server starts and has to
 * outlive it.
 */
#include "agent/http_listener.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agent/mcp_endpoint.h"
#include "agent/rest_routes.h"
#include "base/ascii.h"
#include "base/exception_text.h"
#include "base/utf8.h"

namespace zorvane::agent {
namespace {

constexpr std::string_view kJobPrefix = "/api/v1/jobs/";
// Shared by route() and the server's own `nul_in_path` answer, so a client reads the same text
// whichever of the two finds the NUL.
constexpr std::string_view kNulInPath = "Invalid URL: the path holds a NUL";

using Handler = HttpAnswer (*)(const AgentRequestState&, const AgentRequest&);

// The methods a served path answers and the log action of a refused
// token (empty for health, which needs none); no methods for a path no
// route serves. Matched on the path as sent.
struct Served {
  // Points into static arrays inside served(), so a Served may be copied and kept freely.
  std::span<const std::string_view> methods;
  std::string_view action;
};

// Tries exact paths first, then the job prefix with one non-empty segment: "/api/v1/jobs/" and
// "/api/v1/jobs/a/b" match nothing, while "/api/v1/jobs/a%2Fb" matches because the escaped slash
// is not yet decoded. `method` only picks the log action; checking it against `methods` is left to
// the caller.
Served served(std::string_view path, std::string_view method) {
  static constexpr std::string_view kRead[] = {"GET", "HEAD"};
  static constexpr std::string_view kPost[] = {"POST"};
  static constexpr std::string_view kJob[] = {"GET", "HEAD", "DELETE"};
  static constexpr struct {
    std::string_view path;
    std::span<const std::string_view> methods;
    std::string_view action;
  } kTable[] = {
      {"/api/v1/health", kRead, ""},
      {"/mcp", kPost, kMcpRefusedAction},
      {"/api/v1/system", kRead, "GET /api/v1/system"},
      {"/api/v1/models", kRead, "GET /api/v1/models"},
      {"/api/v1/prompting-guide", kRead, "GET /api/v1/prompting-guide"},
      {"/api/v1/jobs", kRead, "GET /api/v1/jobs"},
      {"/api/v1/generate/image", kPost, "POST /api/v1/generate/image"},
      {"/api/v1/generate/ref2va", kPost, "POST /api/v1/generate/ref2va"},
      {"/api/v1/generate/fl2va", kPost, "POST /api/v1/generate/fl2va"},
  };
  for (const auto& route : kTable) {
    if (path == route.path) return {route.methods, route.action};
  }
  if (path.starts_with(kJobPrefix) && path.size() > kJobPrefix.size() &&
      path.find('/', kJobPrefix.size()) == std::string_view::npos) {
    return {kJob, method == "DELETE" ? "DELETE /api/v1/jobs/:id" : "GET /api/v1/jobs/:id"};
  }
  return {};
}

// The percent-decoded text; a "%" not followed by two hexadecimal digits
// stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal. In "a%2Fb%4" the first escape gives 2 * 16 + 15 =
    // 47, a "/", while the last "%" has one character after it and is copied as it is. The output
    // is not decoded again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = base::hex_value(text[i + 1]);
      const int low = base::hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Whether the path as sent holds a NUL, as a byte or escaped.
bool holds_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return true;
  // Restarts one character after each "%", so the escape in "%%00" is still found. "%2500" passes:
  // decoding it once gives the text "%00", not a NUL byte.
  for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
    if (path.substr(at + 1, 2) == "00") return true;
  }
  return false;
}

// The last return is a fallback, not a check: it relies on route() having dealt with health,
// "/mcp", POST and single-job paths. A new view in the table needs its own branch here, or it
// would be served as the job list.
Handler view_handler(std::string_view path) {
  if (path == "/api/v1/system") return handle_system_status;
  if (path == "/api/v1/models") return handle_list_models;
  if (path == "/api/v1/prompting-guide") return handle_prompting_guide;
  return handle_list_jobs;
}

// Falls back in the same way: a new generate path without a branch here would run the fl2va
// handler.
Handler generate_handler(std::string_view path) {
  if (path == "/api/v1/generate/image") return handle_generate_image;
  if (path == "/api/v1/generate/ref2va") return handle_generate_ref2va;
  return handle_generate_fl2va;
}

// A handler's exception is its request's 500, never the listener's end.
HttpAnswer guarded(Handler handler, const AgentRequestState& state, const AgentRequest& request) {
  try {
    return handler(state, request);
  } catch (...) {
    return error_reply(500, base::current_exception_text("Internal error"));
  }
}

// The work owns its `request` but only refers to `state`, which must therefore live until the
// worker is done. BlockingWork is a std::function, so what the lambda captures must be copyable.
BodyOutcome on_worker(Handler handler, const AgentRequestState& state, AgentRequest request) {
  return BlockingWork(
      [handler, &state, request = std::move(request)] { return guarded(handler, state, request); });
}

HttpAnswer empty_reply(int status) { return {status, {}, {}}; }

// "127.0.0.1:{port}" or "localhost:{port}" (names in any letter case),
// after `scheme`. Read in place: every request passes through here.
bool names_this_listener(std::string_view value, std::string_view scheme, std::uint16_t port) {
  if (value.size() < scheme.size() || !base::ascii_iequals(value.substr(0, scheme.size()), scheme))
    return false;
  value.remove_prefix(scheme.size());
  // Splits at the first colon, so a value without a port is refused, and so is "[::1]:8080", whose
  // host part would be "[".
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = value.substr(0, colon);
  if (host != "127.0.0.1" && !base::ascii_iequals(host, "localhost")) return false;
  const std::string_view digits = value.substr(colon + 1);
  // Five digits at most keep the number far from overflow, and a leading zero is refused, so
  // "08080" does not pass for 8080. The comparison is made unnarrowed: 73616, which is 65536 +
  // 8080, does not match port 8080.
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
  unsigned value_port = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value_port);
  return error == std::errc() && end == digits.data() + digits.size() && value_port == port;
}

}  // namespace

// `server` is declared after `state`, so it is destroyed first. `port` is atomic because event
// threads read it while start() may still be storing the bound port.
struct AgentListener::Impl {
  AgentRequestState state;
  std::atomic<std::uint16_t> port{0};
  std::unique_ptr<EventHttpServer> server;

  bool host_allowed(const RequestHead& head) const {
    const auto host = head.header("Host");
    return host && names_this_listener(*host, "", port.load());
  }

  bool origin_allowed(const RequestHead& head) const {
    const auto origin = head.header("Origin");
    return !origin || names_this_listener(*origin, "http://", port.load());
  }

  Admission route(const RequestHead& head) const {
    if (!host_allowed(head)) return {.refusal = error_reply(403, "Forbidden: unknown Host")};
    if (!origin_allowed(head))
      return {.refusal = error_reply(403, "Forbidden: cross-origin requests are not allowed")};
    const std::string_view path = head.path();
    if (holds_nul(path)) return {.refusal = text_reply(400, std::string(kNulInPath))};
    const Served route = served(path, head.method());
    if (route.methods.empty()) return {.refusal = empty_reply(404)};
    // For a job path the refusal carries "Allow: GET, HEAD, DELETE".
    if (std::ranges::find(route.methods, head.method()) == route.methods.end()) {
      HttpAnswer refusal = empty_reply(405);
      refusal.headers.emplace_back("Allow", fmt::format("{}", fmt::join(route.methods, ", ")));
      return {.refusal = std::move(refusal)};
    }

    const AgentRequestState& s = state;
    // An empty action marks the route that needs no token. `trusted` stays false, so at the
    // connection cap health gets no preference.
    if (route.action.empty()) {
      return {.serve = [](std::string) -> BodyOutcome { return handle_health(); },
              .reads_body = false};
    }
    const bool post = head.method() == "POST";
    if (post) {
      if (auto refusal = refuse_content_type(head.header("Content-Type")))
        return {.refusal = std::move(*refusal)};
    }
    // The token as soon as the head is in: the body of a request without
    // it is never read.
    const auto authorization = head.header("Authorization");
    const bool mcp = path == "/mcp";
    // Needs `route.action`, hence its place after the path and method checks; everything below may
    // assume a valid token.
    if (auto refusal =
            authorize_agent_request(s, mcp ? "MCP" : "REST", route.action, authorization))
      return {.refusal = std::move(*refusal)};
    if (mcp) {
      return {.serve = [&s](std::string body) -> BodyOutcome {
                McpPost post = begin_authorized_mcp_post(s, body);
                if (post.answer) return std::move(*post.answer);
                // Reached only without an answer, when `call` must be set. `body` is gone once
                // this lambda returns, so `call` has to own whatever the worker reads.
                return BlockingWork([&s, call = std::move(*post.call)] {
                  // Does the job of guarded(), which takes only a Handler and its AgentRequest.
                  try {
                    return handle_mcp_request(s, call);
                  } catch (...) {
                    return error_reply(500, base::current_exception_text("Internal error"));
                  }
                });
              },
              .trusted = true};
    }
    AgentRequest request;
    request.authorized = true;
    // Copied because the header's text lasts only as long as the request.
    if (authorization) request.authorization = std::string(*authorization);
    if (post) {
      const Handler handler = generate_handler(path);
      return {.serve =
                  [&s, handler, request = std::move(request)](std::string body) mutable {
                    // Moves the captured request out, so this `serve` is good for a single call.
                    request.body = std::move(body);
                    return on_worker(handler, s, std::move(request));
                  },
              .trusted = true};
    }
    if (path.starts_with(kJobPrefix)) {
      // The whole segment, decoded, is the id.
      request.job_id = percent_decoded(path.substr(kJobPrefix.size()));
      // Escapes can produce any byte: "%FF" decodes to 0xFF, which is never valid UTF-8.
      if (!base::is_valid_utf8(request.job_id))
        return {.refusal = text_reply(400, "Invalid URL: the job id is not valid UTF-8")};
      const Handler handler = head.method() == "DELETE" ? handle_delete_job : handle_get_job;
      return {.serve = [&s, handler, request = std::move(request)](
                           std::string) { return on_worker(handler, s, request); },
              .trusted = true,
              .reads_body = false};
    }
    const Handler handler = view_handler(path);
    return {.serve = [&s, handler, request = std::move(request)](
                         std::string) { return on_worker(handler, s, request); },
            .trusted = true,
            .reads_body = false};
  }
};

// The body limit is the fixed kBodyLimit rather than part of `limits`, and `linger_timeout` is not
// set, so it keeps its default. Designated initializers must follow the order in which the fields
// are declared.
EventServerOptions listener_server_options(const ListenerLimits& limits) {
  return {
      .event_threads = limits.event_threads,
      .workers = limits.workers,
      .waiting_work = limits.waiting_work,
      .max_connections = limits.max_connections,
      .keep_alive_timeout = limits.keep_alive_timeout,
      .head_timeout = limits.head_timeout,
      .body_timeout = limits.body_timeout,
      .body_limit = kBodyLimit,
      .too_large = text_reply(413, "Failed to buffer the request body: length limit exceeded"),
      .busy = error_reply(503,
                          "The local agent server is busy: too many connections or requests at "
                          "once. Try again shortly."),
      .nul_in_path = text_reply(400, std::string(kNulInPath)),
  };
}

AgentListener::AgentListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<AgentListener>> AgentListener::start(std::uint16_t port,
                                                            AgentRequestState state,
                                                            ListenerLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::move(state);
  impl->port = port;  // the Host check's port from the first request on
  // The router keeps this plain pointer. It stays valid when `impl` is moved into the listener,
  // since only the unique_ptr moves and not the Impl it owns.
  Impl* raw = impl.get();
  auto server = EventHttpServer::start(
      port, [raw](const RequestHead& head) { return raw->route(head); },
      listener_server_options(limits));
  if (!server) return fail(server.error());
  impl->server = std::move(*server);
  // With port 0 the real number is known only after binding, and the Host and Origin checks
  // compare against it.
  impl->port = impl->server->port();
  return std::unique_ptr<AgentListener>(new AgentListener(std::move(impl)));
}

// Ends the server while `state` still exists: its destructor waits for running work, and that work
// refers to `state`.
AgentListener::~AgentListener() { impl_->server.reset(); }

std::uint16_t AgentListener::port() const { return impl_->port; }

void AgentListener::stop() { impl_->server->stop(); }

bool AgentListener::finished() const { return impl_->server->finished(); }

}  // namespace zorvane::agent
