// The program's HTTP client, over libcurl.
//
//   net::Client client({.user_agent = "Zorvane-AI-Studio/0.1",
//                       .connect_timeout = 20s, .read_timeout = 60s});
//   net::Request req{.url = url};
//   req.headers.push_back({"Authorization", "Bearer " + token, /*same_host_only=*/true});
//   req.range = net::ByteRange{0, 0};
//   auto reply = client.send(req);            // body collected in reply->body
//   if (!reply) ... reply.error().kind == net::Failure::cancelled ...
//
// Streaming: set `on_head` to look at the status and headers before any
// body byte arrives (return false to stop), and `on_body` to receive the
// body piece by piece (return false to stop; the reply then fails with
// `sink_stopped` and the sink keeps its own reason). Without `on_body` the
// body is collected into `Response::body`, up to `max_body_bytes`.
//
// Redirects are followed by the client itself, one hop at a time, so a
// header marked `same_host_only` (a token) is sent only while the request
// stays on the host of the original address, and `on_redirect` sees every
// next address before it is requested.
//
// Only http and https are spoken, on the first request and on every hop:
// libcurl knows file, ftp, smb and more, and a server that redirects to
// one of those must not make us read a local file or reach another
// service. Such an address fails with `Failure::bad_request`.
//
// With `redirects_stay_public`, a redirect never leads to a link-local
// address (where cloud metadata services answer), nor from a public address
// to one of a private network or of this machine; the address literal of the
// next hop is judged before it is requested, and the address a connection
// reached (a host name's) before anything is sent on it. Behind a proxy only
// the literal can be judged. A refused hop fails with `Failure::refused`.
//
// With `identity_encoding_only`, every request asks for the body as stored
// ("Accept-Encoding: identity"), and a 2xx answer that names another content
// encoding fails with `Failure::refused` before `on_head` sees it.
//
// Cancellation: `should_stop` is polled at least every 100 ms while a
// request runs, also when the server sends nothing; when it answers true the
// request fails with `Failure::cancelled`, which callers can tell apart from
// every network failure.
//
// Proxies come from the environment (http_proxy, https_proxy, no_proxy, as
// libcurl reads them) except for loopback addresses, which are always
// reached directly; `ProxyMode::none` never uses one. Verbose output is
// never enabled, so headers such as tokens never reach a log.
//
// Thread safety: a Client may be used from several threads at once; each
// request runs on its own easy handle taken from the client's idle pool,
// which keeps connections open for reuse. Callbacks run on the thread that
// called send().
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::net {

struct Header {
  std::string name{};
  std::string value{};
  // Dropped as soon as a redirect leads to another host (or scheme or port).
  bool same_host_only = false;
};

// "bytes=first-last"; without `last`, to the end of the file.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last{};
};

enum class ProxyMode { environment, none };

struct Request {
  std::string method = "GET";  // GET, HEAD, POST, or any other verb
  std::string url{};
  std::vector<Header> headers{};
  std::optional<ByteRange> range{};
  // Sent as the request body (POST); `content_type` names it.
  std::optional<std::string> body{};
  std::string content_type = "application/json";

  bool follow_redirects = true;
  int max_redirects = 10;
  // Stops the collected or streamed body beyond this many bytes.
  std::optional<std::uint64_t> max_body_bytes{};

  // Called with the next address before a redirect is followed; return false
  // to stop there (the 3xx answer is then the reply).
  std::function<bool(const std::string& next_url)> on_redirect{};
  std::function<bool(const struct Response& head)> on_head{};
  std::function<bool(std::span<const char> piece)> on_body{};
  std::function<bool()> should_stop{};
};

struct Response {
  long status = 0;
  std::vector<Header> headers{};  // names as the server sent them
  std::string final_url{};        // the address that answered, after redirects
  std::optional<std::uint64_t> content_length{};
  std::string body{};  // only when no `on_body` was given
  int redirects = 0;
  // The headers of each redirect answer that was followed, first first.
  std::vector<std::vector<Header>> redirect_headers{};

  // The last header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

enum class Failure {
  network,       // could not connect, TLS, reset, short body ...
  timed_out,     // connect, read or total time-out
  cancelled,     // `should_stop` answered true
  sink_stopped,  // `on_head` or `on_body` answered false
  too_large,     // the body passed `max_body_bytes`
  too_many_redirects,
  bad_request,  // the address or request could not be used
  refused,      // a redirect or an answer the client's rules do not allow
};

struct Error {
  Failure kind = Failure::network;
  std::string message{};  // libcurl's text, or ours for the kinds above
};

struct ClientOptions {
  std::string user_agent{};
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  // Longest wait for the next data of an answer; 0: none.
  std::chrono::milliseconds read_timeout{0};
  // Whole request, redirects included; 0: none.
  std::chrono::milliseconds total_timeout{0};
  bool http1_only = false;
  ProxyMode proxy = ProxyMode::environment;
  std::size_t max_idle_handles = 10;
  bool redirects_stay_public = false;
  bool identity_encoding_only = false;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::expected<Response, Error> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  struct Pool;
  ClientOptions options_{};
  std::unique_ptr<Pool> pool_{};
};

// The standard reason phrase of a status ("Not Found"), or
// "<unknown status code>".
std::string_view reason_phrase(long status);
// "404 Not Found".
std::string status_text(long status);

// The host of an absolute address, lower-cased; empty when it has none.
std::string url_host(std::string_view url);
// The address without its query and fragment, for texts shown to the user
// (a signed address carries its signature in the query).
std::string without_query(std::string_view url);
// The text with the query and fragment of every http(s) address in it
// removed, for error texts that may quote an address.
std::string without_url_queries(std::string_view text);

// libcurl's global set-up; send() calls it, so callers need not.
void ensure_global_init();

}  // namespace zorvane::net
