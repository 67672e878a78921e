/*
 * Checks the address helpers: ov_address_is_public against the edges of the IPv4 and IPv6
 * special-purpose ranges, and ov_address_parse, text, port and same-IP comparison on literal host
 * strings. Parsing yields an optional OvSocketAddress, which the other calls then take.
 */
#include "core/proxy/net/address_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Which addresses count as the public Internet: the special-purpose ranges
// on both sides of each border, and every IPv6 form of an IPv4 address.
TEST(AddressPolicyTest, PublicAddresses) {
    struct Row {
        const char *address;
        bool open;
    };
    const std::vector<Row> rows = {
        {"93.184.216.34", true},
        {"1.1.1.1", true},
        {"0.0.0.0", false},
        {"0.255.255.255", false},
        {"9.255.255.255", true},
        {"10.0.0.1", false},
        {"11.0.0.0", true},
        {"100.63.255.255", true},
        {"100.64.0.0", false},
        {"100.127.255.255", false},
        {"100.128.0.0", true},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"169.254.169.254", false},
        {"172.15.255.255", true},
        {"172.16.0.0", false},
        {"172.31.255.255", false},
        {"172.32.0.0", true},
        {"192.0.0.1", false},
        {"192.0.2.1", false},
        {"192.88.99.1", false},
        {"192.167.255.255", true},
        {"192.168.0.1", false},
        {"198.18.0.1", false},
        {"198.51.100.1", false},
        {"203.0.113.1", false},
        {"223.255.255.255", true},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"2606:4700:4700::1111", true},
        {"2001:4860:4860::8888", true},
        {"::", false},
        {"::1", false},
        {"::127.0.0.1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:93.184.216.34", false},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b:1::1", false},
        {"100::1", false},
        {"2001::1", false},
        {"2001:2::1", false},
        {"2001:db8::1", false},
        {"2002:7f00:1::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", false},
        {"ff02::1", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.address);
        std::optional<OvSocketAddress> address = ov_address_parse(row.address, 80);
        ASSERT_TRUE(address);
        EXPECT_EQ(ov_address_is_public(*address), row.open);
    }
    // A default-constructed address is never public.
    EXPECT_FALSE(ov_address_is_public(OvSocketAddress{}));
}

TEST(AddressPolicyTest, ParsesAndCompares) {
    struct Row {
        const char *host;
        const char *text;  // "" when not an address
    };
    // Only dotted-quad IPv4 and IPv6 literals, bare or in brackets, parse. Host names, integer and
    // shortened IPv4 forms, a bracketed IPv4 literal and the empty string give no address. The
    // text form puts IPv6 in brackets before the port.
    const std::vector<Row> rows = {
        {"127.0.0.1", "127.0.0.1:8080"},
        {"[::1]", "[::1]:8080"},
        {"::1", "[::1]:8080"},
        {"localhost", ""},
        {"2130706433", ""},
        {"127.1", ""},
        {"[127.0.0.1]", ""},
        {"", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        std::optional<OvSocketAddress> address = ov_address_parse(row.host, 8080);
        EXPECT_EQ(address ? address->text() : "", row.text);
        if (address) {
            EXPECT_EQ(ov_address_port(*address), 8080);
        }
    }
    OvSocketAddress a = *ov_address_parse("127.0.0.1", 1);
    // same_ip ignores the port but not the address family, so an IPv4 address and its ::ffff: form
    // count as different.
    EXPECT_TRUE(ov_address_same_ip(a, *ov_address_parse("127.0.0.1", 2)));
    EXPECT_FALSE(ov_address_same_ip(a, *ov_address_parse("127.0.0.2", 1)));
    EXPECT_FALSE(ov_address_same_ip(a, *ov_address_parse("::ffff:127.0.0.1", 1)));
    EXPECT_TRUE(ov_address_same_ip(*ov_address_parse("::1", 1), *ov_address_parse("[::1]", 9)));
}

}  // namespace
