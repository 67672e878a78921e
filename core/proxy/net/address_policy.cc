/*
 * Judges socket addresses by byte prefixes. ov_address_is_public reads the raw IPv4 or IPv6 bytes
 * out of the sockaddr storage and refuses the address when any entry in that family's closed-range
 * table covers it. The same raw-byte helpers serve the equality check, and parsing writes a
 * numeric host straight into the storage with inet_pton. Ports play no part in the judgement.
 */
#include "core/proxy/net/address_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// A prefix of an address: the first `bits` bits of `bytes`.
template <size_t N>
struct Prefix {
    // Stored in network order, like the address bytes they are compared with; bytes past the
    // prefix length are never read.
    std::array<uint8_t, N> bytes;
    // Prefix length in bits, at most 8 times N.
    unsigned bits;
};

template <size_t N>
bool in_prefix(const uint8_t *address, const Prefix<N> &prefix) {
    // whole counts the full bytes compared by memcmp; for 100.64/10 it is 1 byte (100), and rest
    // is 2.
    unsigned whole = prefix.bits / 8;
    if (memcmp(address, prefix.bytes.data(), whole) != 0) {
        return false;
    }
    unsigned rest = prefix.bits % 8;
    if (rest == 0) {
        return true;
    }
    auto mask = static_cast<uint8_t>(0xff << (8 - rest));
    return (address[whole] & mask) == (prefix.bytes[whole] & mask);
}

// IANA's IPv4 special-purpose ranges that are not globally reachable, and
// multicast: nothing a page's request has any business reaching.
constexpr Prefix<4> kClosedV4[] = {
    {{0, 0, 0, 0}, 8},        // "this network"
    {{10, 0, 0, 0}, 8},       // private
    {{100, 64, 0, 0}, 10},    // shared address space (CGNAT)
    {{127, 0, 0, 0}, 8},      // loopback
    {{169, 254, 0, 0}, 16},   // link-local (cloud metadata lives here)
    {{172, 16, 0, 0}, 12},    // private
    {{192, 0, 0, 0}, 24},     // IETF protocol assignments
    {{192, 0, 2, 0}, 24},     // documentation
    {{192, 88, 99, 0}, 24},   // deprecated 6to4 relay anycast
    {{192, 168, 0, 0}, 16},   // private
    {{198, 18, 0, 0}, 15},    // benchmarking
    {{198, 51, 100, 0}, 24},  // documentation
    {{203, 0, 113, 0}, 24},   // documentation
    {{224, 0, 0, 0}, 4},      // multicast
    {{240, 0, 0, 0}, 4},      // reserved, and the limited broadcast address
};

// Unlisted trailing bytes are zero, and a prefix matches on its bit length alone, so 2002::/16
// needs only its first two bytes.
constexpr Prefix<16> kClosedV6[] = {
    {{}, 96},  // ::/96: unspecified, loopback, IPv4-compatible
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96},  // IPv4-mapped
    {{0, 0x64, 0xff, 0x9b}, 96},                       // NAT64 well-known prefix
    {{0, 0x64, 0xff, 0x9b, 0, 1}, 48},                 // local-use NAT64
    {{0x01, 0x00}, 64},                                // discard-only
    {{0x20, 0x01, 0x00, 0x00}, 32},                    // Teredo
    {{0x20, 0x01, 0x00, 0x02, 0, 0}, 48},              // benchmarking
    {{0x20, 0x01, 0x0d, 0xb8}, 32},                    // documentation
    {{0x20, 0x02}, 16},                                // 6to4
    {{0xfc}, 7},                                       // unique local
    {{0xfe, 0x80}, 10},                                // link-local
    {{0xfe, 0xc0}, 10},                                // deprecated site-local
    {{0xff}, 8},                                       // multicast
};

// This reinterprets the storage as sockaddr_in, so callers check ss_family for AF_INET first.
const uint8_t *ipv4_bytes(const OvSocketAddress &address) {
    return reinterpret_cast<const uint8_t *>(
        &reinterpret_cast<const sockaddr_in *>(&address.address)->sin_addr);
}

const uint8_t *ipv6_bytes(const OvSocketAddress &address) {
    return reinterpret_cast<const sockaddr_in6 *>(&address.address)->sin6_addr.s6_addr;
}

}  // namespace

bool ov_address_is_public(const OvSocketAddress &address) {
    if (address.address.ss_family == AF_INET) {
        const uint8_t *bytes = ipv4_bytes(address);
        // Any single match refuses the address, so the order of the table does not change the
        // result.
        for (const Prefix<4> &prefix : kClosedV4) {
            if (in_prefix(bytes, prefix)) {
                return false;
            }
        }
        return true;
    }
    if (address.address.ss_family == AF_INET6) {
        const uint8_t *bytes = ipv6_bytes(address);
        for (const Prefix<16> &prefix : kClosedV6) {
            if (in_prefix(bytes, prefix)) {
                return false;
            }
        }
        return true;
    }
    // Families other than AF_INET and AF_INET6 are never public.
    return false;
}

bool ov_address_same_ip(const OvSocketAddress &a, const OvSocketAddress &b) {
    if (a.address.ss_family != b.address.ss_family) {
        return false;
    }
    if (a.address.ss_family == AF_INET) {
        return memcmp(ipv4_bytes(a), ipv4_bytes(b), 4) == 0;
    }
    // Equal families that are neither IPv4 nor IPv6 compare unequal.
    return a.address.ss_family == AF_INET6 && memcmp(ipv6_bytes(a), ipv6_bytes(b), 16) == 0;
}

std::optional<OvSocketAddress> ov_address_parse(std::string_view host, uint16_t port) {
    OvSocketAddress address;
    std::string bare(host);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address.address);
    // IPv4 is tried on the host exactly as given, so a bracketed dotted quad is never read as
    // IPv4.
    if (inet_pton(AF_INET, bare.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        // The port is stored in network byte order, as sockaddr requires.
        v4->sin_port = htons(port);
        return address;
    }
    // Brackets are stripped only when something lies between them, so "[::1]" becomes "::1", while
    // "[]" stays as it is and fails.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address.address);
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return address;
    }
    return std::nullopt;
}

uint16_t ov_address_port(const OvSocketAddress &address) {
    if (address.address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address.address)->sin_port);
    }
    if (address.address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address.address)->sin6_port);
    }
    // Zero is also returned for other families, so a 0 result cannot distinguish an unknown family
    // from port 0.
    return 0;
}
