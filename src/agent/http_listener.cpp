#include "agent/http_listener.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <span>
#include <string_view>
#include <vector>

#include "agent/mcp_endpoint.h"
#include "agent/rest_routes.h"
#include "base/ascii.h"
#include "base/exception_text.h"
#include "base/utf8.h"

namespace zorvane::agent {
namespace {

using Handler = HttpAnswer (*)(const AgentRequestState&, const AgentRequest&);

// The methods a served path answers; empty for a path no route serves.
std::span<const std::string_view> served_methods(std::string_view path) {
  static constexpr std::string_view kRead[] = {"GET", "HEAD"};
  static constexpr std::string_view kPost[] = {"POST"};
  static constexpr std::string_view kJob[] = {"GET", "HEAD", "DELETE"};
  static constexpr std::pair<std::string_view, std::span<const std::string_view>> kTable[] = {
      {"/api/v1/health", kRead},          {"/mcp", kPost},
      {"/api/v1/system", kRead},          {"/api/v1/models", kRead},
      {"/api/v1/prompting-guide", kRead}, {"/api/v1/jobs", kRead},
      {"/api/v1/generate/image", kPost},  {"/api/v1/generate/ref2va", kPost},
      {"/api/v1/generate/fl2va", kPost},
  };
  for (const auto& [served, methods] : kTable) {
    if (path == served) return methods;
  }
  constexpr std::string_view kJobs = "/api/v1/jobs/";
  if (path.starts_with(kJobs) && path.size() > kJobs.size() &&
      path.find('/', kJobs.size()) == std::string_view::npos) {
    return kJob;
  }
  return {};
}

Handler view_handler(std::string_view path) {
  if (path == "/api/v1/system") return handle_system_status;
  if (path == "/api/v1/models") return handle_list_models;
  if (path == "/api/v1/prompting-guide") return handle_prompting_guide;
  return handle_list_jobs;
}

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
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = value.substr(0, colon);
  if (host != "127.0.0.1" && !base::ascii_iequals(host, "localhost")) return false;
  const std::string_view digits = value.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
  unsigned value_port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value_port);
  return error == std::errc() && end == digits.data() + digits.size() && value_port == port;
}

}  // namespace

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
    const auto methods = served_methods(path);
    if (methods.empty()) return {.refusal = empty_reply(404)};
    if (std::ranges::find(methods, head.method()) == methods.end())
      return {.refusal = empty_reply(405)};

    const AgentRequestState& s = state;
    if (path == "/api/v1/health") {
      return {.serve = [](std::string) -> BodyOutcome { return handle_health(); }};
    }
    const auto authorization = head.header("Authorization");
    if (head.method() == "POST") {
      if (auto refusal = refuse_content_type(head.header("Content-Type")))
        return {.refusal = std::move(*refusal)};
      if (path == "/mcp") {
        // The header's text lasts as long as the request, which the body
        // is read and answered within; the token check reads it there.
        const char* presented = authorization ? authorization->data() : nullptr;
        return {.serve = [&s, presented](std::string body) -> BodyOutcome {
          std::optional<std::string_view> authorization;
          if (presented != nullptr) authorization = std::string_view(presented);
          McpPost post = begin_mcp_post(s, authorization, body);
          if (post.answer) return std::move(*post.answer);
          return BlockingWork([&s, call = std::move(*post.call)] {
            try {
              return handle_mcp_request(s, call);
            } catch (...) {
              return error_reply(500, base::current_exception_text("Internal error"));
            }
          });
        }};
      }
    }
    AgentRequest request;
    if (authorization) request.authorization = std::string(*authorization);
    if (head.method() == "POST") {
      const Handler handler = generate_handler(path);
      return {.serve = [&s, handler, request = std::move(request)](std::string body) mutable {
        request.body = std::move(body);
        return on_worker(handler, s, std::move(request));
      }};
    }
    constexpr std::string_view kJob = "/api/v1/jobs/";
    if (path.starts_with(kJob)) {
      request.job_id = std::string(path.substr(kJob.size()));
      if (!base::is_valid_utf8(request.job_id))
        return {.refusal = text_reply(400, "Invalid URL: the job id is not valid UTF-8")};
      const Handler handler = head.method() == "DELETE" ? handle_delete_job : handle_get_job;
      return {.serve = [&s, handler, request = std::move(request)](std::string) {
        return on_worker(handler, s, request);
      }};
    }
    const Handler handler = view_handler(path);
    return {.serve = [&s, handler, request = std::move(request)](std::string) {
      return on_worker(handler, s, request);
    }};
  }
};

EventServerOptions listener_server_options(const ListenerLimits& limits) {
  return {
      .event_threads = limits.event_threads,
      .workers = limits.workers,
      .waiting_work = limits.waiting_work,
      .max_connections = limits.max_connections,
      .idle_timeout = limits.idle_timeout,
      .body_timeout = limits.body_timeout,
      .body_limit = kBodyLimit,
      .too_large = text_reply(413, "Failed to buffer the request body: length limit exceeded"),
      .busy = error_reply(503,
                          "The local agent server is busy: too many connections or requests at "
                          "once. Try again shortly."),
  };
}

AgentListener::AgentListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<AgentListener>> AgentListener::start(std::uint16_t port,
                                                            AgentRequestState state,
                                                            ListenerLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::move(state);
  impl->port = port;  // the Host check's port from the first request on
  Impl* raw = impl.get();
  auto server = EventHttpServer::start(
      port, [raw](const RequestHead& head) { return raw->route(head); },
      listener_server_options(limits));
  if (!server) return fail(server.error());
  impl->server = std::move(*server);
  impl->port = impl->server->port();
  return std::unique_ptr<AgentListener>(new AgentListener(std::move(impl)));
}

AgentListener::~AgentListener() { impl_->server.reset(); }

std::uint16_t AgentListener::port() const { return impl_->port; }

void AgentListener::stop() { impl_->server->stop(); }

bool AgentListener::finished() const { return impl_->server->finished(); }

}  // namespace zorvane::agent
