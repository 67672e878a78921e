/*
 * Shared helpers for the safebrowsing and parental filters. They check and normalise the lookup
 * server's host and hand a filter its setup. They test a request's Cookie field for a valid
 * whitelist cookie on the host or a parent domain, and they render a warning page that combines
 * the signed calls from ov_warning_page_pairs with page-specific members.
 */
#include "core/proxy/browsing/browsing_common.h"

#include <algorithm>
#include <chrono>

#include "core/commons/strview.h"
#include "core/proxy/browserapi/browser_api.h"
#include "core/proxy/browserapi/warning_page_calls.h"
#include "core/proxy/browserapi/whitelist_cookie_manager.h"
#include "core/proxy/content/page_templates.h"

namespace {

// Wall-clock seconds, the same clock makeCookie uses for expiries.
int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `host` and each parent domain that still has a dot in it.
bool any_domain_of(std::string_view host, const std::function<bool(std::string_view)> &test) {
    // "a.b.example.test" tests itself, then "b.example.test" and "example.test", and stops before
    // "test". A dotless host such as "localhost" is tested once.
    while (!host.empty()) {
        if (test(host)) {
            return true;
        }
        size_t dot = host.find('.');
        if (dot == std::string_view::npos || host.find('.', dot + 1) == std::string_view::npos) {
            return false;
        }
        host.remove_prefix(dot + 1);
    }
    return false;
}

}  // namespace

bool ov_browsing_server_valid(std::string_view serverHost) {
    // c <= ' ' covers the space and every control byte below it; 0x7f is DEL.
    return !serverHost.empty() && std::none_of(serverHost.begin(), serverHost.end(), [](char c) {
        return c == '/' || c == '@' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
    });
}

bool ov_browsing_take_setup(const OvBrowsingSetup *browsing, OvBrowsingSetup *out,
                            const LogHandle &log) {
    // With no setup given, the call succeeds and leaves `out` untouched.
    if (browsing == nullptr) {
        return true;
    }
    *out = *browsing;
    if (ov_browsing_server_valid(browsing->server.host)) {
        return true;
    }
    log.log(LOG_LEVEL_ERROR, "the lookup server must be host[:port], not '%s'",
            browsing->server.host.c_str());
    out->client.reset();
    return false;
}

std::string ov_browsing_server_name(std::string_view serverHost) {
    // "DNS.Example.com.:443" becomes "dns.example.com". Without a ':', rfind gives npos and substr
    // keeps the whole text. A bracketed IPv6 host keeps any port.
    if (!serverHost.empty() && serverHost.front() != '[') {
        serverHost = serverHost.substr(0, serverHost.rfind(':'));
    }
    if (strview::ends_with(serverHost, ".")) {
        serverHost.remove_suffix(1);
    }
    return strview::to_lower(serverHost);
}

bool ov_browsing_excepted(int kind, std::string_view host, std::string_view cookieHeader) {
    const std::string &name = whitelist_cookie_name(kind);
    if (name.empty() || host.empty()) {
        return false;
    }
    int64_t now = now_seconds();
    // A cookie made for "example.test" also arrives on "sub.example.test", and its MAC names
    // "example.test", so each matching cookie is tried against the host and its parent domains.
    // `now` is read once for all of them.
    for (std::string_view cookie : strview::split(cookieHeader, ';', true)) {
        auto [key, text] = strview::split_once(cookie, '=', true);
        std::string_view value = text;  // a lambda may not capture a binding
        if (key == name && any_domain_of(host, [&](std::string_view domain) {
                return OvWhitelistCookieManager::validCookie(kind, domain, value, now);
            })) {
            return true;
        }
    }
    return false;
}

std::string ov_browsing_host_of(std::string_view url) {
    return ov_cookie_host(url);
}

OvFilterResult ov_browsing_warning_page(OvWarning kind, std::string_view url,
                                        const OvBrowserApiConfig &api, bool passwordSet) {
    // MALWARE and PHISHING both get the safebrowsing template.
    int page = kind == OvWarning::PARENTAL ? PAGE_TEMPLATE_PARENTAL : PAGE_TEMPLATE_SAFEBROWSING;
    std::string host = ov_browsing_host_of(url);
    std::vector<substitution_pair> pairs = ov_warning_page_pairs(page, url, api);
    if (kind == OvWarning::PARENTAL) {
        pairs.push_back({"domain", host, true});
        pairs.push_back({"isPasswordSet", passwordSet ? "true" : "false", false});
    } else {
        pairs.push_back({"url", std::string(url), true});
        pairs.push_back({"host", host, true});
        pairs.push_back({kind == OvWarning::PHISHING ? "isPhishing" : "isMalware", "true", false});
    }
    OvFilterResult result;
    result.verdict = OV_VERDICT_RESPOND;
    result.body = renderTemplate(page, &pairs);
    OvBrowserApi::setResponseHeaders(result.response, 200, "OK", "keep-alive",
                                     "text/html; charset=utf-8", result.body.size());
    // no-store keeps the browser from reusing this warning in place of the page later.
    result.response.putField("Cache-Control", "no-store");
    return result;
}
