/*
 * Tests host_for_url, which puts square brackets around a host only when it reads as a bare IPv6
 * address. It also tests parse_ipv4, which fills four bytes from dotted-decimal text, or returns
 * -1 and leaves them alone.
 */
#include "core/commons/host_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(HostForUrl, Rows) {
    struct Row {
        const char *host;
        const char *url_host;
    };
    // Only rows with two or more colons and no brackets or '%' suffix gain brackets, and hex
    // digits keep the case they were written in.
    const Row rows[] = {
        {"::1", "[::1]"},
        {"fe80::1:2", "[fe80::1:2]"},
        {"2001:DB8::ff", "[2001:DB8::ff]"},
        {"::ffff:192.168.0.1", "[::ffff:192.168.0.1]"},
        {"192.168.0.1", "192.168.0.1"},
        {"example.com", "example.com"},
        {"cafe:1", "cafe:1"},  // one colon: may be a host and a port
        {"[::1]", "[::1]"},    // already bracketed
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(host_for_url(row.host), row.url_host);
    }
}

TEST(ParseIpv4, Rows) {
    struct Row {
        const char *text;
        int result;
        std::vector<uint8_t> bytes;
    };
    // Leading zeros read as decimal, so "010" gives 10. Empty fields, spaces, signs, letters, a
    // trailing or missing field and values over 255 all fail.
    const Row rows[] = {
        {"1.2.3.4", 0, {1, 2, 3, 4}},
        {"0.0.0.0", 0, {0, 0, 0, 0}},
        {"255.255.255.255", 0, {255, 255, 255, 255}},
        {"192.168.001.010", 0, {192, 168, 1, 10}},
        {"256.1.1.1", -1, {}},
        {"1.2.3", -1, {}},
        {"1.2.3.4.5", -1, {}},
        {"01234.1.1.1", -1, {}},
        {"1.2.3.", -1, {}},
        {".1.2.3", -1, {}},
        {"1..2.3", -1, {}},
        {"1.2.3.4 ", -1, {}},
        {"-1.2.3.4", -1, {}},
        {"1.2.3.a", -1, {}},
        {"", -1, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // The bytes are filled with 9 so the expectation can show that a failed parse writes none
        // of the four bytes.
        uint8_t out[4] = {9, 9, 9, 9};
        ASSERT_EQ(parse_ipv4(row.text, out), row.result);
        std::vector<uint8_t> expected = row.result == 0 ? row.bytes : std::vector<uint8_t>(4, 9);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), expected);
    }
}

}  // namespace
