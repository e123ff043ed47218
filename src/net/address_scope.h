// Where an address of the network leads: the public internet, or a network
// that only this machine or its neighbours reach. Redirects that must stay
// public use it, so that a server cannot send a request of ours on to a
// service behind the user's router or the cloud's metadata address.
#pragma once

#include <optional>
#include <string_view>

namespace zorvane::net {

enum class AddressScope {
  public_internet,
  // Private, shared (carrier NAT), unique-local, unspecified, multicast,
  // reserved and documentation ranges: nothing a public server may send us to.
  private_network,
  loopback,    // 127.0.0.0/8, ::1, "localhost" and its subdomains
  link_local,  // 169.254.0.0/16, fe80::/10 (the metadata services live here)
};

// The scope of an address literal (IPv4, IPv6 with or without brackets, an
// IPv4 address mapped into IPv6) or of the name "localhost"; nothing for any
// other host name, whose scope only its resolved address tells.
std::optional<AddressScope> host_scope(std::string_view host);

// Whether a `no_proxy` list exempts `host` from the proxy, as libcurl reads
// it: "*", or a comma-separated entry (a leading dot aside) that is the host
// or a domain it lies in. Such a host is reached directly, so its address
// can be checked.
bool no_proxy_exempts(std::string_view no_proxy, std::string_view host);

}  // namespace zorvane::net
