#include "agent/event_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/exception_text.h"
#include "runtime/worker_pool.h"

namespace zorvane::agent {
namespace {

// One open connection, known from its start to its close. A cache line
// of its own: its event thread writes it on every request, and a request
// on another thread should not pay for that.
struct alignas(64) Connection {
  int fd = -1;
  bool over_cap = false;
  // Its request has been handed to the router's code (answered at once or
  // on a worker) and is not complete yet: a stop lets it finish. Written
  // by the connection's event thread, read by a stop.
  std::atomic<bool> dispatched{false};
};

// One request, from its head to its answer.
struct Exchange {
  Admission admission;
  std::string body;
  bool too_large = false;
  std::size_t passed_over = 0;       // bytes of a too large body
  bool answered = false;             // a response is queued
  std::optional<HttpAnswer> answer;  // made by a worker
};

HttpAnswer internal_error() {
  return {500, "text/plain; charset=utf-8",
          "Internal error: " + base::current_exception_text("unknown error")};
}

std::optional<std::uint64_t> parse_length(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

namespace {

// A header name of letters and dashes, matched in any letter case a word
// at a time: a letter of the text, with its 0x20 bit set, must equal the
// lowercase letter (only the two cases of that letter do), and any other
// byte must equal the name's own.
class CaselessName {
 public:
  consteval explicit CaselessName(std::string_view name) : size_(name.size()) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      lower_[i] = letter ? static_cast<char>(c | 0x20) : c;
      mask_[i] = letter ? 0x20 : 0;
    }
  }

  // For names of 4 to 16 bytes: two words that overlap in the middle.
  bool matches(std::string_view text) const {
    if (text.size() != size_) return false;
    const std::size_t word = size_ >= 8 ? 8 : 4;
    return same(text.data(), 0, word) && same(text.data(), size_ - word, word);
  }

 private:
  bool same(const char* text, std::size_t at, std::size_t n) const {
    std::uint64_t t = 0, lower = 0, mask = 0;
    std::memcpy(&t, text + at, n);
    std::memcpy(&lower, lower_.data() + at, n);
    std::memcpy(&mask, mask_.data() + at, n);
    return (t | mask) == lower;
  }

  std::size_t size_;
  std::array<char, 16> lower_{};
  std::array<char, 16> mask_{};
};

// Which of the common headers `name` is (any letter case), if any.
std::optional<std::size_t> common_header(std::string_view name) {
  static constexpr CaselessName kHost("Host"), kOrigin("Origin"),
      kAuthorization("Authorization"), kContentType("Content-Type");
  switch (name.size()) {
    case 4: return kHost.matches(name) ? std::optional<std::size_t>(0) : std::nullopt;
    case 6: return kOrigin.matches(name) ? std::optional<std::size_t>(1) : std::nullopt;
    case 13: return kAuthorization.matches(name) ? std::optional<std::size_t>(2) : std::nullopt;
    case 12: return kContentType.matches(name) ? std::optional<std::size_t>(3) : std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

void RequestHead::find_common() const {
  searched_ = true;
  // The first of each name, as a lookup by name finds it.
  MHD_get_connection_values_n(
      static_cast<MHD_Connection*>(connection_), MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
         std::size_t) -> MHD_Result {
        auto& common = *static_cast<std::array<Found, kCommonCount>*>(cls);
        if (const auto index = common_header(std::string_view(key, key_size));
            index && !common[*index].seen)
          common[*index] = {.seen = true, .value = value};
        return MHD_YES;
      },
      &common_);
}

std::optional<std::string_view> RequestHead::header(const char* name) const {
  const char* value = nullptr;
  if (const auto index = common_header(name)) {
    if (!searched_) find_common();
    value = common_[*index].value;
  } else {
    value = MHD_lookup_connection_value(static_cast<MHD_Connection*>(connection_),
                                        MHD_HEADER_KIND, name);
  }
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

struct EventHttpServer::Impl {
  HttpRouter router;
  EventServerOptions options;
  MHD_Daemon* daemon = nullptr;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::unique_ptr<runtime::WorkerPool> pool;

  // Read by every request and written once, so it has a cache line of
  // its own. A request is dispatched, or refused, by the order of two
  // writes and two reads: the request marks its connection dispatched and
  // then reads `stopping`; a stop sets `stopping` and then reads the
  // marks. One of the two sees the other's write, so no request is both
  // refused and waited for, and none is served unnoticed by the stop.
  alignas(64) std::atomic<bool> stopping{false};

  // Guards the connection registry and the counts; nothing a request to
  // a connection already open takes (but work handed to a worker).
  alignas(64) std::mutex mutex;
  std::condition_variable completed_one;
  std::unordered_set<Connection*> connections;
  std::size_t open = 0;
  std::size_t work = 0;  // work queued or running on the workers
  std::thread closer;
  std::atomic<bool> done{false};

  bool is_stopping() const { return stopping.load(); }

  // Called with `mutex` held.
  bool any_dispatched() const {
    return std::ranges::any_of(connections, [](const Connection* conn) {
      return conn->dispatched.load();
    });
  }

  // Wakes the closer, which waits for the dispatched requests to complete.
  void wake_closer() {
    std::lock_guard lock(mutex);
    completed_one.notify_all();
  }

  MHD_Result send(MHD_Connection* c, HttpAnswer answer, bool close) {
    // One buffer, head and body: the library then sends the response's
    // head and body in one call, which keeps a small answer to one segment.
    auto* text = new std::string(std::move(answer.body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        text->size(), text->data(), [](void* held) { delete static_cast<std::string*>(held); },
        text);
    if (response == nullptr) {
      delete text;
      return MHD_NO;
    }
    if (!answer.content_type.empty())
      MHD_add_response_header(response, "Content-Type", answer.content_type.c_str());
    for (const auto& [name, value] : answer.headers)
      MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close || is_stopping()) MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued =
        MHD_queue_response(c, static_cast<unsigned int>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  static Connection* connection_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  // Queues `answer` once per exchange.
  MHD_Result reply(MHD_Connection* c, Exchange& ex, HttpAnswer answer, bool close) {
    if (ex.answered) return MHD_YES;
    ex.answered = send(c, std::move(answer), close) == MHD_YES;
    return ex.answered ? MHD_YES : MHD_NO;
  }

  MHD_Result on_head(MHD_Connection* c, const char* url, const char* method, void** context) {
    if (is_stopping()) return MHD_NO;  // closed unanswered
    auto* ex = new Exchange;
    *context = ex;
    Connection* conn = connection_of(c);
    if (conn != nullptr && conn->over_cap) return reply(c, *ex, options.busy, true);
    const auto length =
        parse_length(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length"));
    if (length && *length > options.body_limit) return reply(c, *ex, options.too_large, true);
    try {
      ex->admission = router(RequestHead(c, method, url));
    } catch (...) {
      return reply(c, *ex, internal_error(), true);
    }
    if (ex->admission.refusal) return reply(c, *ex, std::move(*ex->admission.refusal), true);
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned int>(options.body_timeout.count()));
    return MHD_YES;
  }

  MHD_Result on_body(MHD_Connection* c, Exchange& ex) {
    if (ex.answered) return MHD_YES;
    if (ex.answer) {
      HttpAnswer answer = std::move(*ex.answer);
      ex.answer.reset();
      return reply(c, ex, std::move(answer), false);
    }
    if (ex.too_large) return reply(c, ex, options.too_large, true);
    // A request not yet dispatched when the server stops is refused.
    if (Connection* conn = connection_of(c)) {
      conn->dispatched.store(true);
      if (is_stopping()) {
        conn->dispatched.store(false);
        wake_closer();
        return MHD_NO;
      }
    } else if (is_stopping()) {
      return MHD_NO;
    }
    BodyOutcome outcome;
    try {
      outcome = ex.admission.serve(std::move(ex.body));
    } catch (...) {
      outcome = internal_error();
    }
    if (HttpAnswer* answer = std::get_if<HttpAnswer>(&outcome))
      return reply(c, ex, std::move(*answer), false);
    return hand_to_worker(c, ex, std::move(std::get<BlockingWork>(outcome)));
  }

  MHD_Result hand_to_worker(MHD_Connection* c, Exchange& ex, BlockingWork task) {
    bool full = false;
    {
      std::lock_guard lock(mutex);
      full = work >= options.workers + options.waiting_work;
      if (!full) ++work;
    }
    if (full) return reply(c, ex, options.busy, false);
    // The worker resumes the connection; the event thread then calls the
    // access handler again, which sends the answer.
    MHD_suspend_connection(c);
    pool->spawn([this, c, &ex, task = std::move(task)] {
      HttpAnswer answer;
      try {
        answer = task();
      } catch (...) {
        answer = internal_error();
      }
      ex.answer = std::move(answer);
      {
        std::lock_guard lock(mutex);
        --work;
      }
      MHD_resume_connection(c);
    });
    return MHD_YES;
  }

  static MHD_Result access(void* cls, MHD_Connection* c, const char* url, const char* method,
                           const char* /*version*/, const char* upload, std::size_t* upload_size,
                           void** context) {
    Impl& self = *static_cast<Impl*>(cls);
    auto* ex = static_cast<Exchange*>(*context);
    if (ex == nullptr) return self.on_head(c, url, method, context);
    if (*upload_size > 0) {
      const std::size_t piece = *upload_size;
      *upload_size = 0;
      if (ex->answered) return MHD_YES;
      if (!ex->too_large && ex->body.size() + piece > self.options.body_limit) {
        ex->too_large = true;
        std::string().swap(ex->body);
      }
      if (!ex->too_large) {
        ex->body.append(upload, piece);
        return MHD_YES;
      }
      // A body without a length that grows beyond the limit: its rest is
      // passed over so that the refusal can be sent at its end (no answer
      // can go out in the middle of a body), but only up to the limit once
      // more; a body that goes on is cut off unanswered.
      ex->passed_over += piece;
      return ex->passed_over <= self.options.body_limit ? MHD_YES : MHD_NO;
    }
    return self.on_body(c, *ex);
  }

  static void completed(void* cls, MHD_Connection* c, void** context,
                        MHD_RequestTerminationCode /*code*/) {
    Impl& self = *static_cast<Impl*>(cls);
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
    if (Connection* conn = connection_of(c);
        conn != nullptr && conn->dispatched.load(std::memory_order_relaxed)) {
      conn->dispatched.store(false);
      if (self.is_stopping()) self.wake_closer();
    }
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned int>(self.options.idle_timeout.count()));
  }

  static void notify(void* cls, MHD_Connection* c, void** socket_context,
                     MHD_ConnectionNotificationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* conn = new Connection;
      if (const MHD_ConnectionInfo* info =
              MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
        conn->fd = info->connect_fd;
      *socket_context = conn;
      std::lock_guard lock(self.mutex);
      conn->over_cap = ++self.open > self.options.max_connections;
      self.connections.insert(conn);
      if (self.stopping && conn->fd >= 0) ::shutdown(conn->fd, SHUT_RDWR);
      return;
    }
    auto* conn = static_cast<Connection*>(*socket_context);
    if (conn == nullptr) return;
    {
      std::lock_guard lock(self.mutex);
      self.connections.erase(conn);
      --self.open;
      if (self.is_stopping()) self.completed_one.notify_all();
    }
    delete conn;
    *socket_context = nullptr;
  }
};

EventHttpServer::EventHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<EventHttpServer>> EventHttpServer::start(std::uint16_t port,
                                                                HttpRouter router,
                                                                EventServerOptions options) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(std::string(std::strerror(error)));
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);

  auto impl = std::make_unique<Impl>();
  impl->router = std::move(router);
  impl->options = std::move(options);
  impl->listen_fd = fd;
  impl->port = ntohs(address.sin_port);
  impl->pool = std::make_unique<runtime::WorkerPool>(runtime::WorkerPool::Options{
      .name = "agent-http", .max_threads = std::max<std::size_t>(impl->options.workers, 1)});
  const EventServerOptions& o = impl->options;
  // A few connections more than the cap are taken, so those are told
  // they are over it instead of being dropped. The library shares its
  // limit out among the event threads, and one thread may take them all.
  const std::size_t threads = std::max<std::size_t>(o.event_threads, 1);
  const auto accepted =
      static_cast<unsigned int>((o.max_connections + o.max_connections / 8 + 8) * threads);
  impl->daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Impl::access,
      impl.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE,
      static_cast<unsigned int>(threads), MHD_OPTION_CONNECTION_LIMIT, accepted,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(o.idle_timeout.count()),
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, impl.get(), MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::notify, impl.get(), MHD_OPTION_END);
  if (impl->daemon == nullptr) {
    ::close(fd);
    return fail("the HTTP server could not start");
  }
  return std::unique_ptr<EventHttpServer>(new EventHttpServer(std::move(impl)));
}

EventHttpServer::~EventHttpServer() {
  stop();
  if (impl_->closer.joinable()) impl_->closer.join();
  impl_->pool.reset();
}

std::uint16_t EventHttpServer::port() const { return impl_->port; }

void EventHttpServer::stop() {
  Impl& s = *impl_;
  if (s.stopping.exchange(true)) return;
  MHD_quiesce_daemon(s.daemon);
  // The socket stays open until the event threads have ended (one of
  // them may still look at it); shut down, it no longer listens, and the
  // port can be bound again at once.
  ::shutdown(s.listen_fd, SHUT_RDWR);
  {
    std::lock_guard lock(s.mutex);
    for (Connection* conn : s.connections) {
      if (!conn->dispatched && conn->fd >= 0) ::shutdown(conn->fd, SHUT_RDWR);
    }
  }
  // The daemon ends once every dispatched request is complete (none then
  // waits for a worker, which the library requires).
  s.closer = std::thread([&s] {
    {
      std::unique_lock lock(s.mutex);
      s.completed_one.wait(lock, [&] { return !s.any_dispatched(); });
    }
    MHD_stop_daemon(s.daemon);
    ::close(s.listen_fd);
    s.done = true;
  });
}

bool EventHttpServer::finished() const { return impl_->done.load(); }

}  // namespace zorvane::agent
