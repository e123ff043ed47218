#include "agent/event_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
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
#include <vector>

#include "base/exception_text.h"
#include "runtime/worker_pool.h"

namespace zorvane::agent {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ns() { return Clock::now().time_since_epoch().count(); }

std::int64_t ns(std::chrono::nanoseconds d) { return d.count(); }

// Where a connection's current request is.
enum class Phase : std::uint8_t {
  head,  // its head is arriving (or, on a new connection, awaited)
  body,  // its head is in: its body is arriving, or its answer is made
  idle,  // kept alive, waiting for the next request
};

// One open connection, known from its start to its close. A cache line
// of its own: its event thread writes it on every request, and a request
// on another thread should not pay for that.
struct alignas(64) Connection {
  // The phase with the number of requests completed before it, in one
  // word: the sweeper moves an idle spell on to a head only if it is still
  // the spell it looked at.
  static std::uint64_t state_of(std::uint32_t completed, Phase phase) {
    return (std::uint64_t{completed} << 8) | static_cast<std::uint8_t>(phase);
  }
  static Phase phase_of(std::uint64_t state) { return static_cast<Phase>(state & 0xff); }
  static std::uint32_t completed_of(std::uint64_t state) {
    return static_cast<std::uint32_t>(state >> 8);
  }
  Phase phase() const { return phase_of(state.load()); }

  int fd = -1;
  std::atomic<std::uint64_t> state{state_of(0, Phase::head)};
  // The end of the head and of the body: the first is written by the
  // sweeper (and at the start), the second by the event thread, each
  // before the phase it belongs to is stored.
  std::atomic<std::int64_t> head_deadline{0};
  std::atomic<std::int64_t> body_deadline{0};
  // When the current phase began: who is closed first to make room.
  std::atomic<std::int64_t> since{0};
  std::atomic<bool> trusted{false};
  // Its request has been handed to the router's code (answered at once or
  // on a worker) and is not complete yet: a stop lets it finish, and no
  // deadline closes it. Written by the connection's event thread.
  std::atomic<bool> dispatched{false};
  // Guarded by the server's mutex.
  bool over_cap = false;
  bool closing = false;  // shut down by the server, not yet gone
  // The sweeper's own: the bytes received when it last looked at an idle
  // spell, and which spell that was.
  std::uint64_t bytes_mark = 0;
  std::uint32_t marked_spell = UINT32_MAX;
  // The event thread's own: requests completed; an answer went out before
  // the body was read, and it was sent whole.
  std::uint32_t completed = 0;
  bool linger = false;
  bool answer_sent = false;
};

// Bytes the kernel has received on `fd` so far (the head of a kept-alive
// connection's next request shows as a change; the library reads the
// socket as soon as anything arrives, so nothing waits in it to be seen).
std::optional<std::uint64_t> bytes_received(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return std::nullopt;
  return info.tcpi_bytes_received;
}

// One request, from its request line to its answer.
struct Exchange {
  // The request line's target as the library first shows it (in its
  // buffer, cut at the first NUL) and its length there.
  const char* target = nullptr;
  std::size_t target_seen = 0;
  bool head_in = false;
  Admission admission;
  std::string body;
  std::size_t received = 0;  // bytes of the body so far
  bool too_large = false;
  std::size_t passed_over = 0;       // bytes of a too large body
  bool answered = false;             // a response is queued
  std::optional<HttpAnswer> answer;  // made by a worker
};

// Bodies of answers sent from this thread, kept for the next answers: a
// few, of ordinary sizes.
class SpareBodies {
 public:
  std::string take() {
    if (spare_.empty()) return {};
    std::string body = std::move(spare_.back());
    spare_.pop_back();
    body.clear();
    return body;
  }
  void give(std::string body) {
    if (spare_.size() < kKept && body.capacity() >= 1024 && body.capacity() <= 256 * 1024)
      spare_.push_back(std::move(body));
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::vector<std::string> spare_;
};

thread_local SpareBodies spare_bodies;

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
  static constexpr CaselessName kHost("Host"), kOrigin("Origin"), kAuthorization("Authorization"),
      kContentType("Content-Type");
  switch (name.size()) {
    case 4:
      return kHost.matches(name) ? std::optional<std::size_t>(0) : std::nullopt;
    case 6:
      return kOrigin.matches(name) ? std::optional<std::size_t>(1) : std::nullopt;
    case 13:
      return kAuthorization.matches(name) ? std::optional<std::size_t>(2) : std::nullopt;
    case 12:
      return kContentType.matches(name) ? std::optional<std::size_t>(3) : std::nullopt;
    default:
      return std::nullopt;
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
    value = MHD_lookup_connection_value(static_cast<MHD_Connection*>(connection_), MHD_HEADER_KIND,
                                        name);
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
  std::string keep_alive_header;  // "timeout=N"

  // Read by every request and written once, so it has a cache line of
  // its own. A request is dispatched, or refused, by the order of two
  // writes and two reads: the request marks its connection dispatched and
  // then reads `stopping`; a stop sets `stopping` and then reads the
  // marks. One of the two sees the other's write, so no request is both
  // refused and waited for, and none is served unnoticed by the stop.
  alignas(64) std::atomic<bool> stopping{false};

  // Guards the connection registry, the counts and the sockets handed
  // over to linger; nothing a request to a connection already open takes
  // (but work handed to a worker).
  alignas(64) std::mutex mutex;
  std::condition_variable completed_one;
  std::unordered_set<Connection*> connections;
  std::size_t open = 0;
  std::size_t closing = 0;  // of `open`, shut down by the server
  std::size_t work = 0;     // work queued or running on the workers
  std::vector<int> to_linger;
  std::thread closer;
  std::atomic<bool> done{false};

  // The sweeper: closes connections past their deadline and reads what
  // clients still send after an early answer, until they stop or their
  // time is up.
  std::thread sweeper;
  std::condition_variable sweeper_wake;
  bool sweeper_quit = false;  // guarded by `mutex`

  bool is_stopping() const { return stopping.load(); }

  // Called with `mutex` held.
  bool any_dispatched() const {
    return std::ranges::any_of(connections,
                               [](const Connection* conn) { return conn->dispatched.load(); });
  }

  // Wakes the closer, which waits for the dispatched requests to complete.
  void wake_closer() {
    std::lock_guard lock(mutex);
    completed_one.notify_all();
  }

  // Called with `mutex` held.
  void close_connection(Connection& conn) {
    if (conn.closing || conn.fd < 0) return;
    conn.closing = true;
    ++closing;
    ::shutdown(conn.fd, SHUT_RDWR);
  }

  // Called with `mutex` held, for the connection `arrived` that took the
  // open count beyond the cap: closes the connection idle the longest, or
  // else the oldest one not trusted and with no answer on its way.
  bool make_room(const Connection* arrived) {
    Connection* idle = nullptr;
    Connection* untrusted = nullptr;
    for (Connection* conn : connections) {
      if (conn == arrived || conn->closing || conn->dispatched.load()) continue;
      const std::int64_t since = conn->since.load(std::memory_order_relaxed);
      if (conn->phase() == Phase::idle) {
        if (idle == nullptr || since < idle->since.load(std::memory_order_relaxed)) idle = conn;
      } else if (!conn->trusted.load() &&
                 (untrusted == nullptr ||
                  since < untrusted->since.load(std::memory_order_relaxed))) {
        untrusted = conn;
      }
    }
    Connection* victim = idle != nullptr ? idle : untrusted;
    if (victim == nullptr) return false;
    close_connection(*victim);
    return true;
  }

  // One pass of the sweeper over the connections, with `mutex` held.
  void sweep(std::int64_t now) {
    for (Connection* conn : connections) {
      if (conn->closing || conn->fd < 0 || conn->dispatched.load()) continue;
      const std::uint64_t state = conn->state.load();
      switch (Connection::phase_of(state)) {
        case Phase::head:
          if (now > conn->head_deadline.load()) close_connection(*conn);
          break;
        case Phase::body:
          if (now > conn->body_deadline.load()) close_connection(*conn);
          break;
        case Phase::idle: {
          const std::uint32_t spell = Connection::completed_of(state);
          const auto bytes = bytes_received(conn->fd);
          if (!bytes) break;
          if (conn->marked_spell != spell) {
            conn->marked_spell = spell;
            conn->bytes_mark = *bytes;
          } else if (*bytes != conn->bytes_mark) {
            // The next head has begun: it has the head's time from now.
            conn->head_deadline.store(now + ns(options.head_timeout));
            std::uint64_t expected = state;
            if (conn->state.compare_exchange_strong(expected,
                                                    Connection::state_of(spell, Phase::head)))
              conn->since.store(now, std::memory_order_relaxed);
          }
          break;
        }
      }
    }
  }

  // Reads and drops what a lingering socket has; false once it is done:
  // the client has closed its side (or gone), or sent more than is worth
  // reading. (A read of nothing is no sign: the library may have shut the
  // reading side, and the client's bytes still arrive.)
  static bool drain(int fd, std::size_t& drained, std::size_t budget) {
    char scratch[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
      if (drained > budget) return false;
    }
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    // The kernel's states in which the client may still send: established,
    // and our side closed but not yet its own.
    constexpr std::uint8_t kEstablished = 1, kFinWait1 = 4, kFinWait2 = 5;
    return info.tcpi_state == kEstablished || info.tcpi_state == kFinWait1 ||
           info.tcpi_state == kFinWait2;
  }

  void run_sweeper() {
    struct Lingering {
      int fd;
      std::int64_t deadline;
      std::size_t drained = 0;
    };
    std::vector<Lingering> lingering;
    const std::size_t budget = 2 * options.body_limit + 65536;
    constexpr auto kPass = std::chrono::milliseconds(100);
    constexpr auto kLingerPass = std::chrono::milliseconds(20);
    std::int64_t next_sweep = 0;
    std::unique_lock lock(mutex);
    while (!sweeper_quit) {
      const std::int64_t now = now_ns();
      if (now >= next_sweep) {
        sweep(now);
        next_sweep = now + ns(kPass);
      }
      for (int fd : to_linger) {
        if (lingering.size() >= kMaxLingering) {
          ::close(fd);
          continue;
        }
        lingering.push_back({.fd = fd, .deadline = now + ns(options.linger_timeout)});
      }
      to_linger.clear();
      lock.unlock();
      std::erase_if(lingering, [&](Lingering& l) {
        if (now <= l.deadline && drain(l.fd, l.drained, budget)) return false;
        ::close(l.fd);
        return true;
      });
      lock.lock();
      sweeper_wake.wait_for(lock, lingering.empty() ? kPass : kLingerPass);
    }
    for (const Lingering& l : lingering) ::close(l.fd);
    for (int fd : to_linger) ::close(fd);
    to_linger.clear();
  }

  static constexpr std::size_t kMaxLingering = 1024;

  MHD_Result send(MHD_Connection* c, HttpAnswer answer, bool close) {
    // One buffer, head and body: the library then sends the response's
    // head and body in one call, which keeps a small answer to one segment.
    auto* text = new std::string(std::move(answer.body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        text->size(), text->data(),
        [](void* held) {
          auto* body = static_cast<std::string*>(held);
          spare_bodies.give(std::move(*body));
          delete body;
        },
        text);
    if (response == nullptr) {
      delete text;
      return MHD_NO;
    }
    if (!answer.content_type.empty())
      MHD_add_response_header(response, "Content-Type", answer.content_type.c_str());
    for (const auto& [name, value] : answer.headers)
      MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close || is_stopping())
      MHD_add_response_header(response, "Connection", "close");
    else
      MHD_add_response_header(response, "Keep-Alive", keep_alive_header.c_str());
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

  // An answer before the body: the socket lingers after it when a body
  // was announced, so the client can read the answer.
  MHD_Result reply_at_head(MHD_Connection* c, Connection* conn, Exchange& ex, HttpAnswer answer,
                           std::optional<std::uint64_t> length) {
    if (conn != nullptr &&
        ((length && *length > 0) ||
         MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr))
      conn->linger = true;
    return reply(c, ex, std::move(answer), true);
  }

  // Whether the path of the request line held a NUL byte, which the
  // library's text of it ends at: the target ran up to the blank before
  // the version, and the library's text of the version lies in the same
  // buffer.
  static bool target_cut_short(const Exchange& ex, const char* version) {
    if (ex.target == nullptr || version == nullptr || version <= ex.target) return false;
    const auto whole = static_cast<std::size_t>(version - ex.target) - 1;
    if (whole > 65536 || ex.target_seen >= whole) return false;
    // A NUL after a "?" is in the query, not the path.
    return std::memchr(ex.target, '?', ex.target_seen) == nullptr;
  }

  MHD_Result on_head(MHD_Connection* c, const char* url, const char* method, const char* version,
                     void** context) {
    if (is_stopping()) return MHD_NO;  // closed unanswered
    auto* ex = static_cast<Exchange*>(*context);
    if (ex == nullptr) {
      ex = new Exchange;
      *context = ex;
    }
    ex->head_in = true;
    Connection* conn = connection_of(c);
    if (conn != nullptr) {
      conn->body_deadline.store(now_ns() + ns(options.body_timeout), std::memory_order_relaxed);
      conn->state.store(Connection::state_of(conn->completed, Phase::body));
    }
    const auto length =
        parse_length(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length"));
    if (length && *length > options.body_limit)
      return reply_at_head(c, conn, *ex, options.too_large, length);
    if (target_cut_short(*ex, version))
      return reply_at_head(c, conn, *ex, options.nul_in_path, length);
    try {
      ex->admission = router(RequestHead(c, method, url));
    } catch (...) {
      return reply_at_head(c, conn, *ex, internal_error(), length);
    }
    if (ex->admission.refusal)
      return reply_at_head(c, conn, *ex, std::move(*ex->admission.refusal), length);
    if (conn != nullptr) {
      if (ex->admission.trusted) conn->trusted.store(true, std::memory_order_relaxed);
      if (conn->over_cap && !ex->admission.trusted)
        return reply_at_head(c, conn, *ex, options.busy, length);
    }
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
                           const char* version, const char* upload, std::size_t* upload_size,
                           void** context) {
    Impl& self = *static_cast<Impl*>(cls);
    auto* ex = static_cast<Exchange*>(*context);
    if (ex == nullptr || !ex->head_in) return self.on_head(c, url, method, version, context);
    if (*upload_size > 0) {
      const std::size_t piece = *upload_size;
      *upload_size = 0;
      if (ex->answered) return MHD_YES;
      if (!ex->too_large && ex->received + piece > self.options.body_limit) {
        ex->too_large = true;
        std::string().swap(ex->body);
      }
      if (!ex->too_large) {
        ex->received += piece;
        if (ex->admission.reads_body) ex->body.append(upload, piece);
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
                        MHD_RequestTerminationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
    Connection* conn = connection_of(c);
    if (conn == nullptr) return;
    if (conn->linger) conn->answer_sent = code == MHD_REQUEST_TERMINATED_COMPLETED_OK;
    conn->since.store(now_ns(), std::memory_order_relaxed);
    conn->state.store(Connection::state_of(++conn->completed, Phase::idle));
    if (conn->dispatched.load(std::memory_order_relaxed)) {
      conn->dispatched.store(false);
      if (self.is_stopping()) self.wake_closer();
    }
  }

  static void notify(void* cls, MHD_Connection* c, void** socket_context,
                     MHD_ConnectionNotificationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* conn = new Connection;
      if (const MHD_ConnectionInfo* info =
              MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
        conn->fd = info->connect_fd;
      const std::int64_t now = now_ns();
      conn->since.store(now, std::memory_order_relaxed);
      conn->head_deadline.store(now + ns(self.options.head_timeout), std::memory_order_relaxed);
      *socket_context = conn;
      std::lock_guard lock(self.mutex);
      ++self.open;
      self.connections.insert(conn);
      if (self.open - self.closing > self.options.max_connections)
        conn->over_cap = !self.make_room(conn);
      if (self.stopping && conn->fd >= 0) ::shutdown(conn->fd, SHUT_RDWR);
      return;
    }
    auto* conn = static_cast<Connection*>(*socket_context);
    if (conn == nullptr) return;
    // The library closes the socket after this returns: a copy keeps it
    // open for the client to read an answer sent before its body.
    const int kept = conn->linger && conn->answer_sent && conn->fd >= 0
                         ? ::fcntl(conn->fd, F_DUPFD_CLOEXEC, 0)
                         : -1;
    if (kept >= 0) {
      const linger off{.l_onoff = 0, .l_linger = 0};
      ::setsockopt(kept, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      ::shutdown(kept, SHUT_WR);
    }
    {
      std::lock_guard lock(self.mutex);
      self.connections.erase(conn);
      --self.open;
      if (conn->closing) --self.closing;
      if (kept >= 0) self.to_linger.push_back(kept);
      if (self.is_stopping()) self.completed_one.notify_all();
    }
    delete conn;
    *socket_context = nullptr;
  }

  // Called once the request line is in, before the library cuts it up:
  // the target is still whole but for a NUL byte in it.
  static void* request_line(void*, const char* target, MHD_Connection*) {
    auto* ex = new Exchange;
    ex->target = target;
    ex->target_seen = target != nullptr ? std::strlen(target) : 0;
    return ex;
  }

  // The path as sent: percent escapes are left to the router.
  static std::size_t keep_escaped(void*, MHD_Connection*, char* text) { return std::strlen(text); }
};

std::string reusable_body() { return spare_bodies.take(); }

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
  impl->keep_alive_header = "timeout=" + std::to_string(impl->options.keep_alive_timeout.count());
  impl->pool = std::make_unique<runtime::WorkerPool>(runtime::WorkerPool::Options{
      .name = "agent-http", .max_threads = std::max<std::size_t>(impl->options.workers, 1)});
  const EventServerOptions& o = impl->options;
  // More connections than the cap are taken, so that room can be made
  // for them or they can be told they are over it instead of being
  // dropped. The library shares its limit out among the event threads,
  // and one thread may take them all.
  const std::size_t threads = std::max<std::size_t>(o.event_threads, 1);
  const auto accepted =
      static_cast<unsigned int>((o.max_connections + o.max_connections / 8 + 8) * threads);
  // The library's own time-out (of silence) is the keep-alive one; the
  // sweeper holds heads and bodies to their deadlines.
  impl->daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Impl::access,
      impl.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE,
      static_cast<unsigned int>(threads), MHD_OPTION_CONNECTION_LIMIT, accepted,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(o.keep_alive_timeout.count()),
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, impl.get(), MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::notify, impl.get(), MHD_OPTION_UNESCAPE_CALLBACK, &Impl::keep_escaped, nullptr,
      MHD_OPTION_URI_LOG_CALLBACK, &Impl::request_line, nullptr, MHD_OPTION_END);
  if (impl->daemon == nullptr) {
    ::close(fd);
    return fail("the HTTP server could not start");
  }
  Impl* raw = impl.get();
  impl->sweeper = std::thread([raw] { raw->run_sweeper(); });
  return std::unique_ptr<EventHttpServer>(new EventHttpServer(std::move(impl)));
}

EventHttpServer::~EventHttpServer() {
  stop();
  if (impl_->closer.joinable()) impl_->closer.join();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->sweeper_quit = true;
    impl_->sweeper_wake.notify_all();
  }
  if (impl_->sweeper.joinable()) impl_->sweeper.join();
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
