// What the safebrowsing and parental-control filters share: where the
// DNS-over-HTTPS lookup server is, how the facade hands them their client,
// the user's exceptions (whitelist cookies) and the answers they give.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/commons/logger.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/browsing/dns_api_client.h"
#include "core/proxy/filter_result.h"

// The lookup service: a host (with an optional ":port"), never a URL.
struct OvBrowsingServer {
    std::string host = "dns.orvane.com";
    std::string path = "/dns-query";
};

// Returns a shared reference to the filters' owner (the facade); every
// pending lookup holds one until its callback has run. May return null once
// the owner is going away.
using OvBrowsingOwnerHook = std::function<std::shared_ptr<void>()>;

// What the facade gives both filters through OvProxyFilterConfig.
struct OvBrowsingSetup {
    std::shared_ptr<OvDnsApiClient> client;
    OvBrowsingServer server;
    OvBrowsingOwnerHook owner;
    std::string parentalPassword;  // empty: none set
    // The full-hash requests of the local Safe Browsing database: their
    // time-out in seconds and PEM trust anchors (empty: the system's).
    uint32_t hashTimeout = 10;
    std::string hashTrustStore;
    // Where the warning pages send their calls (the API path on the page's
    // own host).
    OvBrowserApiConfig api;
};

// Whether `serverHost` is a host with an optional ":port" (not a URL): not
// empty, no "/", "@", space or control byte.
bool ov_browsing_server_valid(std::string_view serverHost);

// Takes `browsing` into `out` for a filter's init: false, with `out` left
// without a client (the filter then passes everything) and an ERROR line on
// `log`, when its server is not a host.
bool ov_browsing_take_setup(const OvBrowsingSetup *browsing, OvBrowsingSetup *out,
                            const LogHandle &log);

// The host as the filters compare it with the lookup server's host: ASCII
// lower-cased, without a trailing dot or a ":port".
std::string ov_browsing_server_name(std::string_view serverHost);

// Whether `cookieHeader` (a request's Cookie field) carries a whitelist cookie
// of `kind` (WHITELIST_COOKIE_*) that this process issued for `host` or one of
// its parent domains (the cookie's Domain covers them) and that has not
// expired.
bool ov_browsing_excepted(int kind, std::string_view host, std::string_view cookieHeader);

// The page's host from its absolute URL, lower-cased and checked
// (ov_cookie_host); empty when there is none.
std::string ov_browsing_host_of(std::string_view url);

// The answers a warning page gives in place of a page.
enum class OvWarning { MALWARE, PHISHING, PARENTAL };

// The warning page for the page at `url`: the safebrowsing page (template 2,
// with "url", "host" and "isMalware" or "isPhishing") or the parental page
// (template 3, with "domain" and "isPasswordSet"), each with the calls the
// core signs for the page's origin (ov_warning_page_pairs); verdict 2,
// status 200, no-store.
OvFilterResult ov_browsing_warning_page(OvWarning kind, std::string_view url,
                                        const OvBrowserApiConfig &api, bool passwordSet = false);
