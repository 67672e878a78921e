// Which addresses a connection made on someone else's behalf may reach. A
// request that a web page asks for (GM_xmlhttpRequest) must never become a
// way into the user's own machine or network, so the address actually
// connected to is judged, after the name lookup: a name that resolves (or
// rebinds) to 127.0.0.1 is refused like 127.0.0.1 itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/proxy/net/ov_vsocket.h"

// Whether `address` (IPv4 or IPv6) is reachable on the public Internet:
// false for loopback, unspecified, private (10/8, 172.16/12, 192.168/16,
// fc00::/7), link-local (169.254/16, fe80::/10), shared CGNAT space
// (100.64/10), multicast and broadcast, the reserved and documentation
// ranges, and every IPv6 form that carries an IPv4 address or tunnels to one
// (IPv4-mapped, IPv4-compatible, NAT64, 6to4, Teredo). Any other family is
// not public either.
bool ov_address_is_public(const OvSocketAddress &address);

// Whether two addresses are the same IP address (ports ignored).
bool ov_address_same_ip(const OvSocketAddress &a, const OvSocketAddress &b);

// A numeric IPv4 or IPv6 host as an address with `port`; an IPv6 address
// may be written in brackets, as URLs write it. Nothing for a name.
std::optional<OvSocketAddress> ov_address_parse(std::string_view host, uint16_t port);

// The port of an IPv4 or IPv6 address; 0 for any other.
uint16_t ov_address_port(const OvSocketAddress &address);
