/*
 * Asks for a file's first byte and turns the answer's headers into the facts a download run plans
 * with: length, range support, final address, validators and digest. The header parsers treat a
 * value they cannot read as absent, not as an error, so a malformed header costs just the fact it
 * carried. The probe itself fails when no head arrives or the status is outside 200 to 299. The
 * same parsers serve the transfer, which checks with them that a resumed answer starts at the
 * offset it asked for.
 */
#include "downloads/remote_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/ascii.h"
#include "models/hub.h"

namespace zorvane::downloads {

namespace {

// Visible ASCII, space and tab; a byte above 126 makes the callers ignore the whole header value.
bool printable(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 32 && u <= 126) || c == '\t';
  });
}

}  // namespace

net::ClientOptions hub_client_options() {
  return {.user_agent = std::string(models::kHubUserAgent),
          .connect_timeout = models::kHubConnectTimeout,
          .read_timeout = models::kHubReadTimeout,
          .total_timeout = std::chrono::milliseconds(0),
          .http1_only = true,
          .proxy = net::ProxyMode::environment,
          .max_idle_handles = static_cast<std::size_t>(models::kHubMaxIdleConnectionsPerHost),
          .redirects_stay_public = true,
          .identity_encoding_only = true};
}

std::optional<net::Header> hub_auth_header(const std::string& url,
                                           const std::optional<std::string>& token) {
  if (!token || token->empty()) return std::nullopt;
  const std::string hub_host = net::url_host(models::hub_base_url());
  // The empty check matters: two addresses without a readable host would otherwise compare equal
  // and the token would be attached.
  if (hub_host.empty() || net::url_host(url) != hub_host) return std::nullopt;
  return net::Header{"Authorization", "Bearer " + *token, true};
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped here; "++5" still fails the digit test
  // below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits, such as 18446744073709551616, ends here as nothing instead of
  // wrapping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> content_range_total(const std::string& value) {
  if (!printable(value)) return std::nullopt;
  auto slash = value.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view rest(value);
  rest.remove_prefix(slash + 1);
  return parse_unsigned(rest);
}

std::optional<std::uint64_t> content_range_start(const std::string& value) {
  std::string_view text(value);
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_unsigned(text.substr(0, dash));
}

Validators validators_of(const net::Response& head) {
  Validators v;
  auto etag = head.header("ETag");
  // A weak ETag promises only equivalent content, not equal bytes, so it cannot vouch for joining
  // two pieces of a file.
  if (etag && !etag->empty() && !etag->starts_with("W/") && printable(*etag)) v.etag = *etag;
  auto modified = head.header("Last-Modified");
  if (modified && printable(*modified)) v.last_modified = *modified;
  return v;
}

std::string validator_of(const net::Response& head) { return validators_of(head).preferred(); }

std::optional<std::string> linked_sha256_of(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  // The length is tested after the quotes are off: a quoted digest of 66 characters passes as 64,
  // while a shorter hash is turned away.
  if (value.size() != 64 || !std::ranges::all_of(value, [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  std::string digest(value);
  std::ranges::transform(digest, digest.begin(), [](unsigned char c) { return std::tolower(c); });
  return digest;
}

std::string refused_download_text(const net::Error& error) {
  return fmt::format("The download was refused: {}.", error.message);
}

Result<RemoteFileProbe> probe_remote_file(const net::Client& client, const std::string& url,
                                          const std::optional<std::string>& token,
                                          const std::function<bool()>& should_stop) {
  net::Request req{.url = url, .range = net::ByteRange{0, 0}, .should_stop = should_stop};
  if (auto auth = hub_auth_header(url, token)) req.headers.push_back(*auth);
  // Only the answer's head matters; a server that ignores the range would
  // otherwise send the whole file.
  std::optional<net::Response> head;
  // Returning false stops the transfer once the head is copied, so send may report an error
  // although the probe has its answer. That is why the code below tests head before it looks at
  // sent.
  req.on_head = [&](const net::Response& r) {
    head = r;
    return false;
  };
  auto sent = client.send(req);
  if (!head) {
    if (sent)
      head = *sent;  // an answer without a body ends before on_head
    else if (sent.error().kind == net::Failure::refused)
      return fail(refused_download_text(sent.error()));
    else
      return fail(fmt::format("Network error connecting to Hugging Face: {}",
                              net::without_url_queries(sent.error().message)));
  }
  if (head->status < 200 || head->status > 299)
    return fail(fmt::format("Hugging Face returned HTTP {} (if gated, add your HF Token).",
                            net::status_text(head->status)));

  RemoteFileProbe probe;
  // When the stopped transfer counts as an error, the address comes from the saved head; the
  // requested url is the last resort.
  probe.final_url = sent ? sent->final_url : head->final_url;
  if (probe.final_url.empty()) probe.final_url = url;
  // A 206 proves range support by itself. Any other success must announce "bytes" in
  // Accept-Ranges, in whatever case; "none" leaves the flag false.
  if (head->status == 206) {
    probe.accepts_ranges = true;
  } else if (auto ranges = head->header("Accept-Ranges"); ranges && printable(*ranges)) {
    std::string lower = *ranges;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    probe.accepts_ranges = lower.find("bytes") != std::string::npos;
  }
  if (auto range = head->header("Content-Range")) probe.total = content_range_total(*range);
  probe.file_length = probe.total;
  if (!probe.total) probe.total = head->content_length;
  if (!probe.file_length && head->status != 206) probe.file_length = head->content_length;
  probe.validators = validators_of(*head);
  // The resolve answer is the first that names the digest; a hub that
  // serves the file itself names it on the file's own answer.
  auto linked = [](const std::vector<net::Header>& headers) -> std::optional<std::string> {
    for (const auto& h : headers)
      if (base::ascii_iequals(h.name, "X-Linked-Etag")) return linked_sha256_of(h.value);
    return std::nullopt;
  };
  // The assignment in the condition is intended: the first hop with a readable digest wins, and a
  // hop whose value is unreadable does not end the search.
  for (const auto& hop : head->redirect_headers)
    if ((probe.linked_sha256 = linked(hop))) break;
  if (!probe.linked_sha256) probe.linked_sha256 = linked(head->headers);
  return probe;
}

}  // namespace zorvane::downloads
