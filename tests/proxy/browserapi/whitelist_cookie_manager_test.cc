#include "core/proxy/browserapi/whitelist_cookie_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace {

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The value part of a Set-Cookie text.
std::string ValueOf(const std::string &cookie) {
    size_t eq = cookie.find('=');
    return cookie.substr(eq + 1, cookie.find(';') - eq - 1);
}

TEST(WhitelistCookie, Texts) {
    const std::string &sb = whitelist_cookie_name(WHITELIST_COOKIE_SAFEBROWSING);
    const std::string &pc = whitelist_cookie_name(WHITELIST_COOKIE_PARENTAL);
    const std::string value = "=[0-9]+\\.[0-9a-f]{64}; ";
    struct Row {
        int kind;
        std::string host;
        std::string cookie;  // a pattern
    } rows[] = {
        {0, "example.org", sb + value + "Domain=\\.example\\.org; Path=/; Max-Age=3600"},
        {1, "example.org", pc + value + "Domain=\\.example\\.org; Path=/; Max-Age=3600"},
        {1, "localhost", pc + value + "Domain=; Path=/; Max-Age=3600"},
        // An address gets a host-only cookie: a Domain would make browsers drop it.
        {0, "192.0.2.1", sb + value + "Path=/; Max-Age=3600"},
        {0, "::1", sb + value + "Path=/; Max-Age=3600"},
        {2, "example.org", ""},
        {-1, "example.org", ""},
    };
    OvWhitelistCookieManager manager(10);
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + " " + row.host);
        std::string cookie = manager.makeCookie(row.kind, row.host);
        EXPECT_TRUE(std::regex_match(cookie, std::regex(row.cookie))) << cookie;
    }
    EXPECT_EQ(manager.issuedCount(), 5u);
    EXPECT_TRUE(manager.recentlyIssued(1, "localhost"));
    EXPECT_FALSE(manager.recentlyIssued(2, "example.org"));
}

// The host comes from the URL, lower-cased and checked: a URL as the cookie
// domain, or a ';' that would add attributes, never reaches the cookie.
TEST(WhitelistCookie, HostOfUrl) {
    struct Row {
        const char *url;
        const char *host;
    } rows[] = {
        {"http://a.site.test/x", "a.site.test"},
        {"https://A.Site.TEST:8443/x?y#z", "a.site.test"},
        {"http://192.0.2.1/", "192.0.2.1"},
        {"http://[::1]:80/", "::1"},
        {"http://localhost/", "localhost"},
        {"a.site.test", ""},
        {"http://a.site.test;Domain=evil.test/", ""},
        {"http://a_b.test/", ""},
        {"http://.test/", ""},
        {"", ""},
        {"http:///x", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(ov_cookie_host(row.url), row.host);
    }
}

// Only a value this process issued for that kind and host, before its
// expiry, is honoured: "true", a value moved to another host or kind, or
// an edited expiry is not.
TEST(WhitelistCookie, ValuesProveTheirOrigin) {
    OvWhitelistCookieManager manager(60);
    std::string value = ValueOf(manager.makeCookie(0, "a.site.test"));
    std::string expiry = value.substr(0, value.find('.'));
    std::string later = std::to_string(std::stoll(expiry) + 1) + value.substr(value.find('.'));
    struct Row {
        int kind;
        const char *host;
        std::string value;
        int64_t now;
        bool valid;
    } rows[] = {
        {0, "a.site.test", value, Now(), true},
        // Valid for an hour, long after the manager's own record of it.
        {0, "a.site.test", value, Now() + 61, true},
        {0, "a.site.test", value, Now() + OV_WHITELIST_EXCEPTION_SECONDS + 1, false},
        {1, "a.site.test", value, Now(), false},
        {0, "evil.site.test", value, Now(), false},
        {0, "a.site.test", later, Now(), false},
        {0, "a.site.test", "true", Now(), false},
        {0, "a.site.test", "", Now(), false},
        {0, "a.site.test", expiry + ".", Now(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + " " + row.host + " " + row.value);
        EXPECT_EQ(OvWhitelistCookieManager::validCookie(row.kind, row.host, row.value, row.now),
                  row.valid);
    }
}

TEST(WhitelistCookie, NamesAreRandomPerProcess) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string &sb = whitelist_cookie_name(WHITELIST_COOKIE_SAFEBROWSING);
    const std::string &pc = whitelist_cookie_name(WHITELIST_COOKIE_PARENTAL);
    EXPECT_TRUE(std::regex_match(sb, uuid)) << sb;
    EXPECT_TRUE(std::regex_match(pc, uuid)) << pc;
    EXPECT_NE(sb, pc);
    EXPECT_EQ(&sb, &whitelist_cookie_name(WHITELIST_COOKIE_SAFEBROWSING));
}

}  // namespace
