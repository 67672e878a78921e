/*
 * Decides whether a document request gets a warning page in place of the site. serve_warning_parse
 * turns each "KIND:HOST" into a ServeWarning; serve_warning_page matches the request's Host field,
 * lower-cased and without its port, against that list, skips any warning whose exception cookie
 * the request carries, and renders the first remaining match from its template with the pairs
 * page_pairs builds.
 */
#include "app/serve_warnings.h"

#include <chrono>

#include "core/commons/strview.h"
#include "core/proxy/browserapi/warning_page_calls.h"
#include "core/proxy/browserapi/whitelist_cookie_manager.h"
#include "core/proxy/content/page_templates.h"

namespace {

// Seconds since the epoch on the system clock, the time each exception cookie is judged against.
int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether the Cookie field holds a valid exception cookie of the kind for
// the host; every cookie of that name is tried (a page may hold several).
bool excepted(const ServeWarning &warning, std::string_view cookies) {
    const std::string &name = whitelist_cookie_name(warning.cookieKind);
    while (!cookies.empty()) {
        // Each pass takes one "name=value" pair off the front of the field until nothing is left.
        auto [pair, rest] = strview::split_once(cookies, ';', false);
        cookies = rest;
        // Trimmed first, since a pair after the first usually follows a space.
        auto [key, value] = strview::split_once(strview::trim(pair), '=', false);
        if (key == name && OvWhitelistCookieManager::validCookie(warning.cookieKind, warning.host,
                                                                 value, now_seconds())) {
            return true;
        }
    }
    return false;
}

std::vector<substitution_pair> page_pairs(const ServeWarningPage &setup,
                                          const ServeWarning &warning, const std::string &url) {
    std::vector<substitution_pair> pairs =
        ov_warning_page_pairs(warning.pageTemplate, url, *setup.api);
    if (warning.pageTemplate == PAGE_TEMPLATE_SAFEBROWSING) {
        pairs.push_back({"url", url, true});
        pairs.push_back({"host", warning.host, true});
        pairs.push_back({warning.phishing ? "isPhishing" : "isMalware", "true", false});
    } else {
        pairs.push_back({"domain", warning.host, true});
        pairs.push_back({"isPasswordSet", setup.passwordSet ? "true" : "false", false});
    }
    return pairs;
}

}  // namespace

bool serve_warning_parse(std::string_view text, ServeWarning *out) {
    // "phishing:Example.com" gives the kind "phishing" and, after lower-casing, the host
    // "example.com"; host and phishing are written before the kind is checked, so a rejected kind
    // still changes them.
    auto [kind, host] = strview::split_once(text, ':', false);
    if (host.empty()) {
        return false;
    }
    out->host = strview::to_lower(host);
    out->phishing = kind == "phishing";
    if (kind == "malware" || kind == "phishing") {
        out->pageTemplate = PAGE_TEMPLATE_SAFEBROWSING;
        out->cookieKind = WHITELIST_COOKIE_SAFEBROWSING;
    } else if (kind == "parental") {
        out->pageTemplate = PAGE_TEMPLATE_PARENTAL;
        out->cookieKind = WHITELIST_COOKIE_PARENTAL;
    } else {
        return false;
    }
    return true;
}

bool serve_warning_page(const ServeWarningPage &setup, const OvHttpHeaders &request,
                        std::string_view target, std::string *page) {
    std::string_view authority = request.getFieldOrEmpty("Host");
    // "Example.COM:8080" becomes "example.com"; without a colon rfind gives npos and the whole
    // field is kept.
    std::string host = strview::to_lower(authority.substr(0, authority.rfind(':')));
    for (const ServeWarning &warning : *setup.warnings) {
        // A cookie excepts only its own warning, so a later warning of another kind for the same
        // host can still match.
        if (warning.host != host || excepted(warning, request.getFieldOrEmpty("Cookie"))) {
            continue;
        }
        // The URL shown on the page always starts with http and keeps the port from the Host
        // field.
        std::string url = "http://" + std::string(authority) + std::string(target);
        std::vector<substitution_pair> pairs = page_pairs(setup, warning, url);
        *page = renderTemplate(warning.pageTemplate, &pairs);
        return true;
    }
    return false;
}
