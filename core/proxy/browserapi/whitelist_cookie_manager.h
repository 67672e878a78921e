// Whitelist cookies: when the user proceeds past a safebrowsing warning or
// enters the right parental-control password, the browser API answers with a
// cookie that lets the site through for a while. Each kind of exception has a
// cookie name drawn at random once per process; the name is no secret (pages
// receive it), the value is: "<expiry>.<mac>", an HMAC of the kind, the host
// and the expiry under the browser API's per-process secret, so that a page
// can neither forge a cookie nor move one to another host or kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/commons/logger.h"
#include "core/commons/lru_cache.h"

enum {
    WHITELIST_COOKIE_SAFEBROWSING = 0,
    WHITELIST_COOKIE_PARENTAL = 1,
};

// The host a whitelist cookie is made for, from the URL the page names: its
// host lower-cased, when it is a DNS name of letters, digits, '-' and '.' or
// an IP address; empty otherwise (the caller answers 400).
std::string ov_cookie_host(std::string_view url);

// The process-wide cookie name of a kind (a random version-4 UUID text, drawn
// on first use and never changed); empty for an unknown kind.
const std::string &whitelist_cookie_name(int kind);

// How long a whitelist cookie lets its host through. The user who proceeds
// past a warning, or unlocks a site with the password, means to use the
// site, not to be stopped again at the next page a few seconds later.
constexpr int OV_WHITELIST_EXCEPTION_SECONDS = 60 * 60;

class OvWhitelistCookieManager {
  public:
    // Cookies the manager hands out are remembered for `lifetimeSeconds`
    // (recentlyIssued); each one is valid for OV_WHITELIST_EXCEPTION_SECONDS.
    explicit OvWhitelistCookieManager(int lifetimeSeconds);
    OvWhitelistCookieManager(const OvWhitelistCookieManager &) = delete;
    OvWhitelistCookieManager &operator=(const OvWhitelistCookieManager &) = delete;

    // The Set-Cookie text the browser API sends in its "X-Set-Cookie" header:
    // "<name>=<expiry>.<mac>; Domain=.<host>; Path=/; Max-Age=3600"
    // ("Domain=" for "localhost", which browsers refuse as a cookie domain,
    // and no Domain at all for an IP address: a host-only cookie); empty for
    // an unknown kind. `host` is a validated, lower-case host name or
    // address (ov_cookie_host()). The cookie is remembered for the lifetime
    // given at construction.
    std::string makeCookie(int kind, std::string_view host);

    // Whether `value` is a cookie value this process issued for the kind and
    // host and whose expiry has not passed at `now` (seconds since 1970).
    static bool validCookie(int kind, std::string_view host, std::string_view value, int64_t now);

    // Whether a cookie of this kind was made for the domain within the
    // lifetime: the page that receives it is about to come back with it.
    bool recentlyIssued(int kind, std::string_view domain);

    // How many cookies the manager has made.
    uint32_t issuedCount() const { return issued.load(std::memory_order_relaxed); }

  private:
    static std::string cacheKey(int kind, std::string_view domain);

    LogHandle log;
    OvLRUTimeoutCache<std::string, std::string> cookies;
    std::atomic<uint32_t> issued{0};
    std::mutex lock;  // guards `cookies`
};
