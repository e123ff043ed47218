/*
 * Sorts a host written as an IP literal or a localhost name into an address scope, and matches
 * hosts against a no_proxy list. host_scope strips brackets and zone, parses the text and hands
 * the result to ipv4_scope or ipv6_scope; the latter passes embedded IPv4 addresses on to the
 * former, so both spellings get one answer. No name is resolved. no_proxy_exempts stands apart and
 * compares text only.
 */
#include "net/address_scope.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "base/trim.h"

namespace zorvane::net {

namespace {

AddressScope ipv4_scope(std::uint32_t a) {
  // `net` must have its host bits clear, or it matches nothing. For {0xac100000, 12} the mask is
  // 0xfff00000: 0xac140101 masks to 0xac100000 and matches, 0xac200001 does not. Zero bits need
  // their own case because shifting a 32-bit value by 32 is undefined.
  auto in = [a](std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  if (in(0x7f000000, 8)) return AddressScope::loopback;
  if (in(0xa9fe0000, 16)) return AddressScope::link_local;
  constexpr std::array<std::pair<std::uint32_t, int>, 13> kNotPublic = {{
      {0x00000000, 8},   // "this network"
      {0x0a000000, 8},   // private
      {0x64400000, 10},  // shared address space (carrier NAT)
      {0xac100000, 12},  // private
      {0xc0000000, 24},  // protocol assignments
      {0xc0000200, 24},  // documentation
      {0xc0a80000, 16},  // private
      {0xc6120000, 15},  // benchmarking
      {0xc6336400, 24},  // documentation
      {0xcb007100, 24},  // documentation
      {0xe0000000, 4},   // multicast
      {0xf0000000, 4},   // reserved, broadcast
      {0xc0586300, 24},  // 6to4 relay anycast
  }};
  for (auto [net, bits] : kNotPublic)
    if (in(net, bits)) return AddressScope::private_network;
  return AddressScope::public_internet;
}

AddressScope ipv6_scope(const std::array<std::uint8_t, 16>& b) {
  static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<std::uint8_t, 16> kUnspecified = {};
  if (b == kLoopback) return AddressScope::loopback;
  if (b == kUnspecified) return AddressScope::private_network;
  const bool mapped = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 &&
                      b[6] == 0 && b[7] == 0 && b[8] == 0 && b[9] == 0 && b[10] == 0xff &&
                      b[11] == 0xff;
  // NAT64 (64:ff9b::/96) also carries an IPv4 address in its last four bytes.
  const bool nat64 = b[0] == 0 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0 &&
                     b[5] == 0 && b[6] == 0 && b[7] == 0 && b[8] == 0 && b[9] == 0 && b[10] == 0 &&
                     b[11] == 0;
  // An embedded address is judged by its IPv4 range; the IPv6 rules below would call it public.
  // Last bytes 0a 00 00 01 become 0x0a000001, which is private.
  if (mapped || nat64)
    return ipv4_scope(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 |
                      std::uint32_t{b[14]} << 8 | b[15]);
  // The mask 0xc0 keeps the top two bits of the second byte, so this ten-bit prefix covers fe80 to
  // febf.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressScope::link_local;
  if ((b[0] & 0xfe) == 0xfc) return AddressScope::private_network;                  // unique local
  if (b[0] == 0xff) return AddressScope::private_network;                           // multicast
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return AddressScope::private_network;  // site local
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)
    return AddressScope::private_network;  // documentation
  return AddressScope::public_internet;
}

}  // namespace

// An empty result means the host is neither a localhost name nor a literal that parses; it says
// nothing about where the name leads.
std::optional<AddressScope> host_scope(std::string_view host) {
  constexpr std::string_view kDomain = ".localhost";
  // The suffix includes its dot, so "app.localhost" matches and "mylocalhost" does not; the length
  // test leaves out a bare ".localhost".
  if (base::ascii_iequals(host, "localhost") ||
      (host.size() > kDomain.size() &&
       base::ascii_iequals(host.substr(host.size() - kDomain.size()), kDomain)))
    return AddressScope::loopback;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // A zone ("fe80::1%eth0") names a link.
  if (host.find('%') != std::string_view::npos) host = host.substr(0, host.find('%'));
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string text(host);
  in_addr v4{};
  // The parsed address is in network order, while ipv4_scope compares with host-order constants.
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return ipv4_scope(ntohl(v4.s_addr));
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return ipv6_scope(v6);
  return std::nullopt;
}

bool no_proxy_exempts(std::string_view no_proxy, std::string_view host) {
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = base::trim_whitespace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (entry == "*") return true;
    // A leading dot makes no difference: ".b.c" also exempts "b.c" itself.
    if (entry.starts_with('.')) entry.remove_prefix(1);
    // The size check keeps the subtraction below from wrapping around.
    if (entry.empty() || entry.size() > host.size()) continue;
    const std::string_view tail = host.substr(host.size() - entry.size());
    // A suffix counts only at a label boundary: "b.c" exempts "b.c" and "a.b.c", but not "ab.c",
    // where an "a" stands before the tail.
    if (base::ascii_iequals(tail, entry) &&
        (tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.'))
      return true;
  }
  return false;
}

}  // namespace zorvane::net
