// Pieces of an absolute address, read by libcurl's URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::net {

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::string port;    // the scheme's default when the address names none
  bool operator==(const UrlOrigin&) const = default;
};

std::optional<UrlOrigin> url_origin(std::string_view url);

bool is_loopback_host(std::string_view host);

}  // namespace zorvane::net
