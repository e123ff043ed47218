/*
 * Builds the address and headers of a chat service request and decides whether a key may travel
 * there. A caller forms the URL, passes that same URL to the transport check if it holds a key,
 * and only then asks for the headers, which are built without looking at the URL. The base address
 * is read from the environment again for each URL.
 */
#include "copilot/chat_service.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "base/trim.h"
#include "base/utf8.h"
#include "net/url_parts.h"

namespace zorvane::copilot {

std::string chat_service_base() {
  const char* raw = std::getenv("ZORVANE_CHAT_BASE_URL");
  if (raw != nullptr && base::is_valid_utf8(raw)) {
    // Blanks go before slashes, so " base// " becomes "base", while "/" leaves nothing and falls
    // back to the built-in address.
    std::string_view value = base::trim_whitespace(raw);
    while (value.ends_with('/')) value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return std::string(kBuiltInChatServiceBase);
}

std::string chat_service_url(std::string_view path) {
  return chat_service_base() + std::string(path);
}

namespace {

// Only an address of this machine, never a name that merely begins like
// one ("127.example.com").
bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

Status check_key_transport(std::string_view url) {
  const auto origin = net::url_origin(url);
  if (origin &&
      (origin->scheme == "https" || (origin->scheme == "http" && loopback_host(origin->host))))
    return {};
  return fail("the chat service address must use https");
}

std::vector<net::Header> chat_headers(const std::optional<std::string>& key) {
  std::vector<net::Header> headers = {{"HTTP-Referer", std::string(kMakerSite)},
                                      {"X-Title", std::string(kChatTitle)}};
  if (key) headers.push_back({"Authorization", "Bearer " + *key, /*same_host_only=*/true});
  return headers;
}

std::string describe_failure(const net::Error& error) {
  if (error.kind == net::Failure::too_large)
    return "the answer of the chat service is larger than 8 MiB";
  return error.message;
}

}  // namespace zorvane::copilot
