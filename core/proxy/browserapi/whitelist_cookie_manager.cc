/*
 * Makes and checks whitelist cookies. ov_cookie_host turns a page URL into a checked, lower-case
 * host. makeCookie signs the kind, that host and an expiry with ov_api_mac, builds the Set-Cookie
 * text, and stores it in an LRU cache guarded by a mutex; recentlyIssued looks up that cache.
 * validCookie is static: it rebuilds the same MAC message from the kind, the host and the expiry
 * read back from a value, so it needs no stored state.
 */
#include "core/proxy/browserapi/whitelist_cookie_manager.h"

#include <chrono>
#include <stdexcept>

#include "core/commons/encoding.h"
#include "core/commons/host_text.h"
#include "core/commons/integer_text.h"
#include "core/commons/string_format.h"
#include "core/commons/strview.h"
#include "core/commons/uuid.h"
#include "core/proxy/browserapi/api_secret.h"
#include "core/proxy/directory_url.h"

namespace {

constexpr uint32_t kCookieCapacity = 256;

// True for text that parse_ipv4 accepts, or for any text containing a ':'. makeCookie gives such
// hosts no Domain attribute.
bool is_ip_literal(std::string_view host) {
    uint8_t v4[4];
    return parse_ipv4(host, v4) == 0 || host.find(':') != std::string_view::npos;
}

bool is_dns_name(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') {
        return false;
    }
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Requires a ':'; every other character must be '.' or one that hex_digit_value maps to 15 or
// less.
bool is_ipv6_text(std::string_view host) {
    if (host.find(':') == std::string_view::npos) {
        return false;
    }
    for (char c : host) {
        if (hex_digit_value(c) > 15 && c != ':' && c != '.') {
            return false;
        }
    }
    return true;
}

// Kind, host and expiry go on separate lines. "%.*s" takes the view's length because a string_view
// need not end in a NUL.
std::string mac_message(int kind, std::string_view host, int64_t expiry) {
    return string_format("whitelist-cookie\n%d\n%.*s\n%lld", kind, static_cast<int>(host.size()),
                         host.data(), static_cast<long long>(expiry));
}

// Wall-clock seconds since 1970: the unit of the expiry written into cookies and of the `now` that
// validCookie compares it with.
int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string ov_cookie_host(std::string_view url) {
    std::string host;
    try {
        host = strview::to_lower(ov_url_host(url));
    } catch (const std::out_of_range &) {
        return {};
    }
    // "[::1]" becomes "::1", so the address is checked and signed without brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return is_dns_name(host) || is_ipv6_text(host) ? host : std::string();
}

const std::string &whitelist_cookie_name(int kind) {
    static const std::string safebrowsing = uuid_v4();
    static const std::string parental = uuid_v4();
    static const std::string none;
    switch (kind) {
        case WHITELIST_COOKIE_SAFEBROWSING:
            return safebrowsing;
        case WHITELIST_COOKIE_PARENTAL:
            return parental;
        default:
            return none;
    }
}

// The lifetime is widened to 64 bits before it is scaled by 1000, so it cannot overflow int.
OvWhitelistCookieManager::OvWhitelistCookieManager(int lifetimeSeconds)
    : log("OvWhitelistCookieManager", -1),
      cookies(kCookieCapacity, int64_t{lifetimeSeconds} * 1000, true) {}

// Kind 1 and "a.test" give "1:a.test".
std::string OvWhitelistCookieManager::cacheKey(int kind, std::string_view domain) {
    return std::to_string(kind) + ":" + std::string(domain);
}

std::string OvWhitelistCookieManager::makeCookie(int kind, std::string_view domain) {
    const std::string &name = whitelist_cookie_name(kind);
    if (name.empty()) {
        return {};
    }
    // The expiry is absolute and is also part of the MAC, so editing it breaks the MAC.
    int64_t expiry = now_seconds() + OV_WHITELIST_EXCEPTION_SECONDS;
    std::string value =
        std::to_string(expiry) + "." + ov_api_mac(mac_message(kind, domain, expiry));
    std::string scope =
        domain == "localhost" ? std::string("Domain=; ")
        : is_ip_literal(domain)
            ? std::string()
            : string_format("Domain=.%.*s; ", static_cast<int>(domain.size()), domain.data());
    std::string cookie = string_format("%s=%s; %sPath=/; Max-Age=%d", name.c_str(), value.c_str(),
                                       scope.c_str(), OV_WHITELIST_EXCEPTION_SECONDS);
    {
        std::lock_guard<std::mutex> guard(lock);
        cookies.put(cacheKey(kind, domain), cookie);
    }
    issued.fetch_add(1, std::memory_order_relaxed);
    // The name is the secret that lets a site through: logs get the kind only.
    log.log(LOG_LEVEL_DEBUG, "%s(): cookie of kind %d for '%.*s'", "makeCookie", kind,
            static_cast<int>(domain.size()), domain.data());
    return cookie;
}

bool OvWhitelistCookieManager::recentlyIssued(int kind, std::string_view domain) {
    std::lock_guard<std::mutex> guard(lock);
    return cookies.get(cacheKey(kind, domain)) != nullptr;
}

bool OvWhitelistCookieManager::validCookie(int kind, std::string_view host, std::string_view value,
                                           int64_t now) {
    // The part before the '.' must parse in full as an integer, or the value is rejected. An
    // expiry before `now` fails even when the MAC is good.
    auto [expiry_text, mac] = strview::split_once(value, '.', false);
    int64_t expiry = 0;
    if (expiry_text.empty() ||
        parse_integer(expiry_text, 8 | PARSE_INT_SIGNED, &expiry) != expiry_text.size()) {
        return false;
    }
    return expiry >= now && ov_api_mac_matches(mac_message(kind, host, expiry), mac);
}
