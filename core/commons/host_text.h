// Host and IPv4 address text, as URLs and requests write them. Every
// function is reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Returns the host as it is written in a URL: a host made only of hexadecimal
// digits, '.' and ':' with at least two colons is an IPv6 address and comes
// back as "[host]"; any other host comes back unchanged.
std::string host_for_url(std::string_view host);

// Parses a dotted quad: four groups of one to three decimal digits, each at
// most 255, separated by '.', and nothing else. Returns 0 and fills `out` in
// network order on success; returns -1 and leaves `out` alone otherwise.
int parse_ipv4(std::string_view text, uint8_t out[4]);
