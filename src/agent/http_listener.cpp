#include "agent/http_listener.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include "base/logging.h"

#include "agent/mcp_endpoint.h"
#include "agent/rest_routes.h"
#include "base/utf8.h"

namespace zorvane::agent {
namespace {

// A fixed set of workers and a bounded queue; enqueue() waits for room,
// so connections beyond it wait in the kernel's backlog instead of piling
// up here.
class BoundedPool final : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t workers, std::size_t capacity) : capacity_(capacity) {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < capacity_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      fn();
    }
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool shutdown_ = false;
};

std::optional<std::string> first_header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name, 0);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void send(httplib::Response& res, const HttpAnswer& answer) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (!answer.content_type.empty()) {
    res.set_content(answer.body, answer.content_type.c_str());
  } else {
    res.body.clear();
  }
}

// For answers given before the body was read: the rest of the body would
// be taken for the next request, so the connection ends here.
void send_and_close(httplib::Response& res, const HttpAnswer& answer) {
  send(res, answer);
  res.set_header("Connection", "close");
}

AgentRequest request_of(const httplib::Request& req) {
  AgentRequest request;
  request.authorization = first_header(req, "Authorization");
  return request;
}

using Handler = HttpAnswer (*)(const AgentRequestState&, const AgentRequest&);

}  // namespace

struct AgentListener::Impl {
  AgentRequestState state;
  ListenerLimits limits;
  httplib::Server server;
  std::uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> done{false};

  bool host_allowed(const httplib::Request& req) const {
    const auto host = first_header(req, "Host");
    if (!host) return false;
    const std::string value = ascii_lower(*host);
    return value == fmt::format("127.0.0.1:{}", port) || value == fmt::format("localhost:{}", port);
  }

  bool origin_allowed(const httplib::Request& req) const {
    const auto origin = first_header(req, "Origin");
    if (!origin) return true;
    const std::string value = ascii_lower(*origin);
    return value == fmt::format("http://127.0.0.1:{}", port) ||
           value == fmt::format("http://localhost:{}", port);
  }

  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) {
      send_and_close(res, error_reply(403, "Forbidden: unknown Host"));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!origin_allowed(req)) {
      send_and_close(res, error_reply(403, "Forbidden: cross-origin requests are not allowed"));
      return httplib::Server::HandlerResponse::Handled;
    }
    // Paths and methods are settled here, before any body is read.
    const auto methods = served_methods(req.path);
    if (methods.empty()) {
      res.status = 404;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (std::ranges::find(methods, req.method) == methods.end()) {
      res.status = 405;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request with neither length nor chunked coding has no body (the
    // server would otherwise read until the client closes).
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void get(const std::string& path, Handler handler) {
    server.Get(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
      send(res, handler(state, request_of(req)));
    });
  }

  void with_job_id(const std::string& pattern, bool is_delete, Handler handler) {
    auto serve = [this, handler](const httplib::Request& req, httplib::Response& res) {
      AgentRequest request = request_of(req);
      request.job_id = req.matches[1].str();
      if (!base::is_valid_utf8(request.job_id)) {
        return send(res, text_reply(400, "Invalid URL: the job id is not valid UTF-8"));
      }
      send(res, handler(state, request));
    };
    if (is_delete) {
      server.Delete(pattern, serve);
    } else {
      server.Get(pattern, serve);
    }
  }

  void post(const std::string& path, Handler handler) {
    server.Post(path, [this, handler](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
      AgentRequest request = request_of(req);
      if (auto refusal = refuse_content_type(first_header(req, "Content-Type"))) {
        return send_and_close(res, *refusal);
      }
      bool over_limit = false;
      const bool complete = reader([&](const char* data, std::size_t length) {
        if (request.body.size() + length > kBodyLimit) {
          over_limit = true;
          return false;
        }
        request.body.append(data, length);
        return true;
      });
      // The length header alone can exceed the limit: the server then
      // refuses to read and says so in the status.
      if (over_limit || res.status == 413) {
        return send_and_close(
            res, text_reply(413, "Failed to buffer the request body: length limit exceeded"));
      }
      if (!complete) {
        return send_and_close(
            res, text_reply(400, "Failed to buffer the request body: the connection ended early"));
      }
      send(res, handler(state, request));
    });
  }

  // The methods a served path answers; empty for a path no route serves.
  static std::vector<std::string_view> served_methods(const std::string& path) {
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kTable = {
        {"/api/v1/health", {"GET", "HEAD"}},          {"/mcp", {"POST"}},
        {"/api/v1/system", {"GET", "HEAD"}},          {"/api/v1/models", {"GET", "HEAD"}},
        {"/api/v1/prompting-guide", {"GET", "HEAD"}}, {"/api/v1/jobs", {"GET", "HEAD"}},
        {"/api/v1/generate/image", {"POST"}},         {"/api/v1/generate/ref2va", {"POST"}},
        {"/api/v1/generate/fl2va", {"POST"}},
    };
    for (const auto& [served, methods] : kTable) {
      if (path == served) return methods;
    }
    constexpr std::string_view kJob = "/api/v1/jobs/";
    if (path.starts_with(kJob) && path.size() > kJob.size() &&
        path.find('/', kJob.size()) == std::string::npos) {
      return {"GET", "HEAD", "DELETE"};
    }
    return {};
  }

  void build_routes() {
    server.Get("/api/v1/health",
               [](const httplib::Request&, httplib::Response& res) { send(res, handle_health()); });
    post("/mcp", handle_mcp_post);
    get("/api/v1/system", handle_system_status);
    get("/api/v1/models", handle_list_models);
    get("/api/v1/prompting-guide", handle_prompting_guide);
    get("/api/v1/jobs", handle_list_jobs);
    with_job_id("/api/v1/jobs/([^/]+)", false, handle_get_job);
    with_job_id("/api/v1/jobs/([^/]+)", true, handle_delete_job);
    post("/api/v1/generate/image", handle_generate_image);
    post("/api/v1/generate/ref2va", handle_generate_ref2va);
    post("/api/v1/generate/fl2va", handle_generate_fl2va);
  }

  void configure() {
    const std::size_t workers = limits.workers;
    const std::size_t waiting = limits.waiting_connections;
    server.new_task_queue = [workers, waiting] { return new BoundedPool(workers, waiting); };
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with
    // which a second program could bind the same port and take a share of
    // the agents' connections (token included).
    server.set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Small answers go out at once instead of waiting on the peer's ACK.
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(kBodyLimit);
    server.set_read_timeout(limits.read_timeout);
    server.set_write_timeout(limits.write_timeout);
    server.set_keep_alive_timeout(limits.keep_alive.count());
    server.set_keep_alive_max_count(limits.requests_per_connection);
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
          std::string text = "Internal error";
          try {
            if (error) std::rethrow_exception(error);
          } catch (const std::exception& e) {
            text = e.what();
          } catch (...) {
          }
          send(res, error_reply(500, text));
        });
    build_routes();
  }
};

AgentListener::AgentListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<AgentListener>> AgentListener::start(std::uint16_t port,
                                                            AgentRequestState state,
                                                            ListenerLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::move(state);
  impl->limits = limits;
  impl->configure();
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = impl->server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) bound = -1;
  } else if (!impl->server.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound < 0) {
    const int error = errno;
    return fail(error != 0 ? std::string(std::strerror(error)) : "the address cannot be used");
  }
  impl->port = static_cast<std::uint16_t>(bound);
  Impl* raw = impl.get();
  raw->thread = std::thread([raw] {
    if (!raw->server.listen_after_bind() && raw->server.is_valid()) {
      base::logging::get("agent")->warn("Local Agent MCP server exited with error: {}",
                                        "the listener stopped");
    }
    raw->done = true;
  });
  // stop() only closes the socket once the loop runs; wait for it so that a
  // stop right after a start cannot be lost.
  for (int i = 0; i < 2000 && !raw->server.is_running() && !raw->done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<AgentListener>(new AgentListener(std::move(impl)));
}

AgentListener::~AgentListener() {
  stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t AgentListener::port() const { return impl_->port; }

void AgentListener::stop() { impl_->server.stop(); }

bool AgentListener::finished() const { return impl_->done.load(); }

}  // namespace zorvane::agent
