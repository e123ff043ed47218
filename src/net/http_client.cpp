/*
 * Sends an HTTP request over libcurl and follows redirects itself, one hop at a time on one leased
 * handle. send() points libcurl at a Hop on its stack; the header, body and connection callbacks
 * fill the Response through it and, to end a transfer early, store an Error in `stop` and return a
 * value that makes libcurl abort. Afterwards send() looks at cancellation, then `stop`, then
 * libcurl's own result, and either returns or judges the next address and loops. Between requests,
 * handles rest in a mutex-guarded pool so that connections can be reused.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "net/address_scope.h"
#include "net/url_parts.h"

namespace zorvane::net {

namespace {

using Clock = std::chrono::steady_clock;

// How often a running request looks at `should_stop` when nothing arrives.
constexpr int kStopPollMs = 100;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The end also loses CR and LF, since libcurl hands over header lines with their line break;
  // on_header_line relies on this to recognise the blank line after the head.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The whole text must be digits: "", "-1", "12a" and a number beyond 64 bits all give nothing. A
// Content-Length that fails here counts as absent, which leaves the size limit to on_body_data.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The schemes a request or a redirect may use.
constexpr const char* kProtocols = "http,https";

bool web_scheme(const UrlOrigin& origin) {
  return origin.scheme == "http" || origin.scheme == "https";
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One easy handle with the multi handle that drives it; the multi handle
// owns the connection cache, so both are kept together for reuse.
struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// What one hop's callbacks share.
struct Hop {
  const Request* request = nullptr;
  const ClientOptions* options = nullptr;
  Response* response = nullptr;
  CURL* easy = nullptr;
  // For redirects that must stay public: whether this hop follows a
  // redirect, the scope of the first hop's address (filled in by the first
  // connection when its host is a name), and whether a proxy hides the
  // address a connection reaches.
  bool is_redirect = false;
  std::optional<AddressScope>* origin_scope = nullptr;
  bool proxied = false;
  bool head_done = false;
  bool discard_body = false;  // a redirect answer being followed
  std::uint64_t received = 0;
  std::optional<Error> stop;  // why a callback stopped the transfer
};

// The first "Content-Encoding" value that names a coding other than
// identity. Every such header counts, and every coding in it: the codings
// of a body are the list of all of them, so one "identity" does not hide a
// "gzip" in another line.
std::optional<std::string> content_coding(const Response& response) {
  for (const Header& header : response.headers) {
    if (!iequals(header.name, "Content-Encoding")) continue;
    std::string_view rest = header.value;
    while (!rest.empty()) {
      // Without a comma the whole rest is the last coding. For "identity, gzip" the first pass
      // reads 8 characters and drops 9, the second trims " gzip" to "gzip", and the full header
      // value is returned. Empty entries are passed over.
      const std::size_t comma = std::min(rest.find(','), rest.size());
      const std::string_view coding = trim(rest.substr(0, comma));
      if (!coding.empty() && !iequals(coding, "identity")) return std::string(trim(header.value));
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  return std::nullopt;
}

// libcurl calls this once for each complete header line. Returning the line's length continues; 0
// ends the transfer as a write error, so `stop` is set first to carry the real reason to send().
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new answer (after 100 Continue, or a hop)
    hop.response->headers.clear();
    hop.head_done = false;
    return line.size();
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return line.size();
    hop.response->status = status;
    hop.head_done = true;
    const Request& req = *hop.request;
    // Decided ahead of the checks below, so neither the encoding rule, the size limit nor
    // `on_head` applies to a redirect that may be followed. If `on_redirect` then declines it, the
    // reply has an empty body and no `content_length`.
    if (req.follow_redirects && is_redirect_status(status) && hop.response->header("Location")) {
      hop.discard_body = true;
      return line.size();
    }
    if (hop.options->identity_encoding_only && status >= 200 && status <= 299) {
      if (auto encoding = content_coding(*hop.response)) {
        hop.stop = Error{Failure::refused,
                         fmt::format("the server sent the body encoded (Content-Encoding: {}) "
                                     "though it was asked for as stored",
                                     *encoding)};
        return 0;
      }
    }
    if (auto length = hop.response->header("Content-Length"))
      hop.response->content_length = parse_u64(*length);
    // Refuses before `on_head` and before any body byte. HEAD is exempt because its Content-Length
    // describes a body that is not sent.
    if (req.max_body_bytes && hop.response->content_length &&
        *hop.response->content_length > *req.max_body_bytes && req.method != "HEAD") {
      hop.stop = Error{Failure::too_large,
                       fmt::format("the answer is larger than {} bytes", *req.max_body_bytes)};
      return 0;
    }
    if (req.on_head && !req.on_head(*hop.response)) {
      hop.stop = Error{Failure::sink_stopped, "stopped by the receiver"};
      return 0;
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    hop.response->headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return line.size();
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  if (hop.discard_body) return length;
  const Request& req = *hop.request;
  // Counts the bytes that really arrive, for answers whose head gave no usable length. A piece
  // that would cross the limit is dropped whole: with a limit of 10 and 8 received, 2 more pass,
  // but 3 stop the transfer and none of them is delivered.
  if (req.max_body_bytes && hop.received + length > *req.max_body_bytes) {
    hop.stop = Error{Failure::too_large,
                     fmt::format("the answer is larger than {} bytes", *req.max_body_bytes)};
    return 0;
  }
  hop.received += length;
  if (req.on_body) {
    if (!req.on_body(std::span<const char>(data, length))) {
      hop.stop = Error{Failure::sink_stopped, "stopped by the receiver"};
      return 0;
    }
  } else {
    hop.response->body.append(data, length);
  }
  return length;
}

// Used only when the caller did not cancel and no callback set `stop`. Codes without a case of
// their own, TLS and connection errors among them, count as network.
Failure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::timed_out;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Failure::bad_request;
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure::too_many_redirects;
    default:
      return Failure::network;
  }
}

// An unknown scope counts as public, so redirect_refusal takes the stricter path when the origin's
// address was never seen, as behind a proxy.
bool is_public(std::optional<AddressScope> scope) {
  return !scope || *scope == AddressScope::public_internet;
}

// Why a redirect to an address of `scope` is refused, or nothing.
std::optional<std::string> redirect_refusal(AddressScope scope,
                                            std::optional<AddressScope> origin_scope) {
  // Link-local is refused whatever the origin. Loopback and private addresses are refused only
  // from a public or unknown origin, so one private host may still redirect to another.
  if (scope == AddressScope::link_local) return "a link-local address";
  if (scope != AddressScope::public_internet && is_public(origin_scope))
    return scope == AddressScope::loopback ? "this computer" : "a private network";
  return std::nullopt;
}

// Whether libcurl sends this hop through a proxy of the environment, which
// then resolves the host itself: the address we connect to is the proxy's.
bool proxy_in_use(const ClientOptions& options, const UrlOrigin& hop) {
  // Must agree with the CURLOPT_PROXY choice in send(), which forces a direct connection in these
  // same two cases.
  if (options.proxy == ProxyMode::none || is_loopback_host(hop.host)) return false;
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  // A host the proxy is bypassed for is reached directly, and its address
  // is checked like any other.
  const char* no_proxy = std::getenv("no_proxy");
  if (no_proxy == nullptr || *no_proxy == '\0') no_proxy = std::getenv("NO_PROXY");
  if (no_proxy != nullptr && no_proxy_exempts(no_proxy, hop.host)) return false;
  if (set("all_proxy") || set("ALL_PROXY")) return true;
  // libcurl reads http_proxy in lower case only, because CGI servers fill HTTP_PROXY from a
  // request's Proxy header; the capital form is therefore not looked at.
  return hop.scheme == "https" ? set("https_proxy") || set("HTTPS_PROXY") : set("http_proxy");
}

// Called once a connection is there (new or reused), before the request is
// sent on it.
int on_connected(void* user, char* primary_ip, char*, int, int) {
  auto& hop = *static_cast<Hop*>(user);
  // Behind a proxy `primary_ip` is the proxy's address and says nothing about the target.
  if (hop.proxied || primary_ip == nullptr) return CURL_PREREQFUNC_OK;
  const auto scope = host_scope(primary_ip);
  if (!scope) return CURL_PREREQFUNC_OK;
  if (!hop.is_redirect) {
    // The first hop is not refused here, only recorded for the redirects after it. A scope already
    // known from a literal in the address is kept.
    if (!*hop.origin_scope) *hop.origin_scope = scope;
    return CURL_PREREQFUNC_OK;
  }
  // Catches a host name that resolves to a private address, which the check in send() cannot
  // judge. Aborting at this point keeps the request and its headers from being sent.
  if (auto why = redirect_refusal(*scope, *hop.origin_scope)) {
    hop.stop = Error{Failure::refused,
                     fmt::format("redirect to {} refused: its address {} is on {}",
                                 without_query(hop.response->final_url), primary_ip, *why)};
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Owns the list given to CURLOPT_HTTPHEADER. libcurl keeps only the pointer, so an instance must
// live until the transfer is over; each line is copied, so temporaries may be passed.
class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace

// call_once makes concurrent first callers wait until the set-up is done.
void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> Response::header(std::string_view name) const {
  // Walks backwards so that the last of several equal names wins, which also decides the
  // Content-Length that counts.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->name, name)) return it->value;
  return std::nullopt;
}

// Holds only handles that no request is using. The mutex guards the list and is not held during a
// transfer, so threads do not wait for each other's requests.
struct Client::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Handle>> idle;
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  ensure_global_init();
}

Client::~Client() = default;

std::expected<Response, Error> Client::send(const Request& request) const {
  // The handle goes back to the idle pool however the request ends.
  struct Leased {
    Pool* pool;
    std::size_t max_idle;
    std::unique_ptr<Handle> handle;
    ~Leased() {
      if (!handle) return;
      std::lock_guard lock(pool->mutex);
      // When the pool is full the handle stays in the lease, whose members are destroyed after
      // this body, so its connections are closed outside the lock.
      if (pool->idle.size() < max_idle) pool->idle.push_back(std::move(handle));
    }
  } lease{pool_.get(), options_.max_idle_handles, nullptr};
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      lease.handle = std::move(pool_->idle.back());
      pool_->idle.pop_back();
    }
  }
  if (!lease.handle) {
    lease.handle = std::make_unique<Handle>();
    lease.handle->multi = curl_multi_init();
    lease.handle->easy = curl_easy_init();
    if (!lease.handle->multi || !lease.handle->easy)
      return std::unexpected(Error{Failure::bad_request, "could not create an HTTP handle"});
  }
  CURL* easy = lease.handle->easy;
  CURLM* multi = lease.handle->multi;

  const auto origin = url_origin(request.url);
  if (!origin)
    return std::unexpected(
        Error{Failure::bad_request, fmt::format("bad address: {}", without_query(request.url))});
  if (!web_scheme(*origin))
    return std::unexpected(
        Error{Failure::bad_request,
              fmt::format("not an http or https address: {}", without_query(request.url))});
  const bool has_deadline = options_.total_timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + options_.total_timeout;

  std::string url = request.url;
  std::string method = request.method;
  bool send_body = request.body.has_value();
  bool same_host = true;
  // Nothing for a host name; with `redirects_stay_public`, on_connected fills it in on the first
  // hop.
  std::optional<AddressScope> origin_scope = host_scope(origin->host);
  Response response;
  std::vector<std::vector<Header>> redirect_headers;

  for (int hop_index = 0;; ++hop_index) {
    // Clears the options of the previous hop or request, among them pointers to locals that are
    // gone, but keeps open connections. Every option therefore has to be set again below.
    curl_easy_reset(easy);
    char error_text[CURL_ERROR_SIZE] = {};
    response = Response{};
    response.redirect_headers = redirect_headers;
    Hop hop;
    hop.request = &request;
    hop.options = &options_;
    hop.response = &response;
    hop.easy = easy;
    hop.is_redirect = hop_index > 0;
    hop.origin_scope = &origin_scope;
    response.redirects = hop_index;
    response.final_url = url;

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps a proxy's reply to CONNECT out of on_header_line, which would take it for the server's
    // answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    if (!options_.user_agent.empty())
      curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
    if (options_.connect_timeout.count() > 0)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(options_.connect_timeout.count()));
    if (options_.read_timeout.count() > 0) {
      // Less than 1 byte per second for this long counts as a read time-out. libcurl wants whole
      // seconds, so the value is rounded up: 1500 ms gives 2, and 200 ms gives 1 instead of 0,
      // which would switch the check off.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(
          easy, CURLOPT_LOW_SPEED_TIME,
          std::max(1L, static_cast<long>((options_.read_timeout.count() + 999) / 1000)));
    }
    if (has_deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Each hop gets only what is left of the total. A deadline already passed gives 1 ms,
      // because 0 would mean no limit.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left)));
    }
    if (options_.http1_only) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    const auto hop_origin = url_origin(url);
    // An empty string turns the proxy off even when the environment names one; with the option
    // unset, libcurl reads the environment.
    if (options_.proxy == ProxyMode::none || (hop_origin && is_loopback_host(hop_origin->host)))
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (options_.redirects_stay_public) {
      hop.proxied = hop_origin && proxy_in_use(options_, *hop_origin);
      curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
      curl_easy_setopt(easy, CURLOPT_PREREQDATA, &hop);
    }

    HeaderList headers;
    bool has_content_type = false, has_encoding = false;
    for (const auto& header : request.headers) {
      if (header.same_host_only && !same_host) continue;
      if (iequals(header.name, "Content-Type")) has_content_type = true;
      if (iequals(header.name, "Accept-Encoding")) has_encoding = true;
      // libcurl takes "Name:" as an order to leave that header out; "Name;" sends it with an empty
      // value.
      headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (options_.identity_encoding_only && !has_encoding) headers.add("Accept-Encoding: identity");
    if (request.range) {
      headers.add(request.range->last ? fmt::format("Range: bytes={}-{}", request.range->first,
                                                    *request.range->last)
                                      : fmt::format("Range: bytes={}-", request.range->first));
    }
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (send_body) {
      if (!has_content_type) headers.add("Content-Type: " + request.content_type);
      // An empty Expect stops libcurl from adding "Expect: 100-continue" and holding the body back
      // for a reply.
      headers.add("Expect:");
      // libcurl does not copy the body, so `request` must stay unchanged until send() returns.
      // This option implies POST; the custom request below changes only the verb, as for PUT.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    // The multi interface lets us look at the stop flag on a fixed beat,
    // also while the server sends nothing.
    curl_multi_add_handle(multi, easy);
    bool cancelled = false;
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        break;
      }
      // Asked after the check for completion, so a transfer that has just finished is not reported
      // as cancelled.
      if (request.should_stop && request.should_stop()) {
        cancelled = true;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, kStopPollMs, nullptr);
    }
    // Must come before every return below: it ends an unfinished transfer while `hop` and
    // `headers` still exist, and lets the handle be added again for the next hop or request.
    curl_multi_remove_handle(multi, easy);

    if (cancelled) return std::unexpected(Error{Failure::cancelled, "cancelled"});
    if (hop.stop) return std::unexpected(std::move(*hop.stop));
    if (result != CURLE_OK) {
      std::string message =
          error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(result));
      return std::unexpected(Error{failure_of(result), std::move(message)});
    }
    if (!hop.head_done) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      response.status = status;
    }
    response.final_url = url;

    if (!hop.discard_body) return response;
    char* next = nullptr;
    // libcurl has resolved a relative Location against the current address. The text belongs to
    // the handle, so it is copied before the next hop resets it.
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) return response;
    std::string next_url(next);
    // With `max_redirects` 10, hops 0 to 9 may lead on and a redirect from hop 10 fails. With 0
    // the first redirect already fails; to get the 3xx itself, set `follow_redirects` to false.
    if (hop_index + 1 > request.max_redirects)
      return std::unexpected(Error{Failure::too_many_redirects,
                                   fmt::format("more than {} redirects", request.max_redirects)});
    if (request.on_redirect && !request.on_redirect(next_url)) return response;
    const auto next_origin = url_origin(next_url);
    if (!next_origin)
      return std::unexpected(Error{
          Failure::bad_request, fmt::format("bad redirect address: {}", without_query(next_url))});
    if (!web_scheme(*next_origin))
      return std::unexpected(Error{Failure::bad_request,
                                   fmt::format("redirect to an address that is not http or https "
                                               "refused: {}",
                                               without_query(next_url))});
    if (options_.redirects_stay_public) {
      // Judges a literal before any connection is made; for a name host_scope gives nothing and
      // on_connected decides.
      if (auto scope = host_scope(next_origin->host)) {
        if (auto why = redirect_refusal(*scope, origin_scope))
          return std::unexpected(
              Error{Failure::refused, fmt::format("redirect to {} refused: it leads to {}",
                                                  without_query(next_url), *why)});
      }
    }
    redirect_headers.push_back(response.headers);
    // Compares with the first address, not the previous hop, and is never set back: a chain that
    // leaves the host and returns goes on without the `same_host_only` headers.
    if (!(*next_origin == *origin)) same_host = false;
    // As browsers do: See Other, and Moved or Found after a POST, continue
    // as GET without the body.
    if (method != "HEAD" &&
        (response.status == 303 ||
         ((response.status == 301 || response.status == 302) && method == "POST"))) {
      // Lasts for all later hops. 307 and 308 keep verb and body, and so do 301 and 302 for verbs
      // other than POST, such as PUT.
      method = "GET";
      send_body = false;
    }
    url = std::move(next_url);
  }
}

}  // namespace zorvane::net
