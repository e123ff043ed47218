/*
 * Takes addresses apart with libcurl's URL parser, so that checks made on them agree with what
 * libcurl requests, and cuts queries out of texts by plain search.
 */
#include "net/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "net/http_client.h"

namespace zorvane::net {

namespace {

// Gives an empty string for a missing part. libcurl allocates the text, so it is copied and
// released with curl_free.
std::string url_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Gives nothing for an address libcurl cannot parse, one without a scheme included. The default
// port is filled in, so https with and without ":443" compare equal.
std::optional<UrlOrigin> url_origin(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<UrlOrigin> origin;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    origin = UrlOrigin{lower(url_part(handle, CURLUPART_SCHEME)),
                       lower(url_part(handle, CURLUPART_HOST)),
                       url_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  }
  curl_url_cleanup(handle);
  return origin;
}

// Compares text without any lookup and expects lower case. libcurl's parser keeps the brackets of
// an IPv6 host, hence both forms.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

std::string url_host(std::string_view url) {
  auto origin = url_origin(url);
  return origin ? origin->host : std::string();
}

std::string without_query(std::string_view url) {
  return std::string(url.substr(0, std::min(url.find_first_of("?#"), url.size())));
}

std::string without_url_queries(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t scheme = text.find("://", at);
    if (scheme == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n\"'<>", scheme);
    if (end == std::string_view::npos) end = text.size();
    std::string_view address = text.substr(scheme, end - scheme);
    std::size_t cut = address.find_first_of("?#");
    out.append(text.substr(at, scheme - at));
    out.append(address.substr(0, cut == std::string_view::npos ? address.size() : cut));
    at = end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace zorvane::net
