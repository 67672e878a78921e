/*
 * Checks three parts of the virtual socket layer: how a connect error's kind selects its
 * description, how a socket address prints, whether resolved or a bare host and port, and the
 * connect registry. In that registry each attempt's id is either claimed once when the attempt
 * ends or withdrawn when its handle goes out of scope first, which runs the hook registered with
 * it.
 */
#include "core/proxy/net/ov_vsocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Kinds 0 to 5 each have their own text: kind 0 ignores the code and message, and kind 3 names the
// outbound proxy instead of the host. An unknown kind, 6 or -1, gives an empty description.
TEST(OvVSocketConnectErrorTest, DescribesEachKind) {
    struct Row {
        int kind;
        int code;
        const char *host;
        const char *message;
        const char *text;
    } rows[] = {
        {0, 5, "example.org", "ignored", "Error connecting to example.org. Internal error."},
        {1, 111, "127.0.0.1", "Connection refused",
         "Error connecting to 127.0.0.1. Error: 111(Connection refused)"},
        {2, -2, "nowhere.invalid", "nodename nor servname provided, or not known",
         "Error connecting to nowhere.invalid. DNS error: -2(nodename nor servname provided, or "
         "not known)"},
        {3, 7, "example.org", "proxy refused",
         "Error connecting to outbound proxy. Error: 7(proxy refused)"},
        {4, 502, "example.org", "Bad Gateway",
         "Error connecting via outbound proxy to example.org. Error: 502(Bad Gateway)"},
        {5, 0, "example.org", "address not allowed",
         "Error connecting to example.org. The address is not allowed."},
        {6, 1, "example.org", "unknown kind", ""},
        {-1, 1, "example.org", "unknown kind", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        // The brace order is code, host, message, then kind.
        OvVSocketConnectError error{row.code, row.host, row.message, row.kind};
        EXPECT_EQ(error.description(), row.text);
    }
}

// Fills the sockaddr_in inside address.address with the port in network order, leaving the host
// and port fields at their defaults.
OvSocketAddress ipv4(const char *text, uint16_t port) {
    OvSocketAddress address;
    auto *in = reinterpret_cast<sockaddr_in *>(&address.address);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, text, &in->sin_addr);
    return address;
}

OvSocketAddress ipv6(const char *text, uint16_t port) {
    OvSocketAddress address;
    auto *in = reinterpret_cast<sockaddr_in6 *>(&address.address);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(port);
    inet_pton(AF_INET6, text, &in->sin6_addr);
    return address;
}

// Sets only a host name and port, with no socket address filled in.
OvSocketAddress unresolved(const char *host, uint16_t port) {
    OvSocketAddress address;
    address.host = host;
    address.port = port;
    return address;
}

// An IPv6 address is bracketed before the port, a v4-mapped address keeps its IPv6 form, and an
// empty host prints as "<unknown>".
TEST(OvSocketAddressTest, Text) {
    struct Row {
        OvSocketAddress address;
        const char *text;
    } rows[] = {
        {ipv4("127.0.0.1", 443), "127.0.0.1:443"},
        {ipv4("10.1.2.3", 0), "10.1.2.3:0"},
        {ipv6("::1", 8443), "[::1]:8443"},
        {ipv6("2001:db8::5", 80), "[2001:db8::5]:80"},
        {ipv6("::ffff:192.0.2.1", 443), "[::ffff:192.0.2.1]:443"},
        {unresolved("example.org", 443), "example.org:443"},
        {unresolved("", 443), "<unknown>:443"},
        {unresolved("", 0), "<unknown>:0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.address.text(), row.text);
    }
}

// The registry answers a claim once: the attempt that ends claims its id, a
// handle that goes first takes the id away and runs the connector's hook.
TEST(OvVSocketConnectRegistryTest, ClaimOrWithdraw) {
    std::vector<uint64_t> withdrawn;
    // Registering returns a fresh id and stores the hook to run if that id is withdrawn.
    uint64_t claimed =
        ov_vsocket_connect_register([&withdrawn](uint64_t id) { withdrawn.push_back(id); });
    {
        OvVSocketConnectHandle handle(claimed);
        // The first claim wins and any later claim of the same id fails.
        EXPECT_TRUE(ov_vsocket_connect_claim(claimed));
        EXPECT_FALSE(ov_vsocket_connect_claim(claimed));
    }
    EXPECT_EQ(withdrawn, std::vector<uint64_t>{});  // claimed before the handle went: no hook

    uint64_t dropped =
        ov_vsocket_connect_register([&withdrawn](uint64_t id) { withdrawn.push_back(id); });
    EXPECT_NE(dropped, claimed);
    { OvVSocketConnectHandle handle(dropped); }
    EXPECT_EQ(withdrawn, std::vector<uint64_t>{dropped});
    // A withdrawn id can no longer be claimed.
    EXPECT_FALSE(ov_vsocket_connect_claim(dropped));

    // An id registered without a hook is withdrawn the same way, with nothing to run.
    uint64_t plain = ov_vsocket_connect_register();
    { OvVSocketConnectHandle handle(plain); }  // no hook: nothing to run
    EXPECT_FALSE(ov_vsocket_connect_claim(plain));
}

}  // namespace
