/*
 * Gives a warning page the values it substitutes into its template. Every page gets apiPath. A
 * safe-browsing page also gets a signed query for a temporary exception, and a parental page a
 * signed query for a password check. Both are bound to the page's origin and valid for
 * OV_WARNING_PAGE_CALL_SECONDS. Origins come from parsing the URL into components.
 */
#include "core/proxy/browserapi/warning_page_calls.h"

#include "core/commons/strview.h"
#include "core/filtering/urlfilter/url_components.h"

namespace {

struct PageOrigin {
    std::string origin;  // empty when the URL does not parse
    std::string host;
};

// The URL as the browser sent it: host lower-cased, no trailing dot.
PageOrigin page_origin(std::string_view url) {
    url_components_t parts;
    std::string normal;
    // When parsing fails, the origin and host come back empty, and callers treat that as no
    // origin.
    if (url_components_parse_normal(url.data(), url.size(), &parts, &normal) != 0) {
        return {};
    }
    std::string scheme = strview::to_lower({parts.scheme.text, parts.scheme.length});
    std::string host(parts.host.text, parts.host.length);
    std::string_view port(parts.port.text, parts.port.length);
    bool default_port =
        port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    std::string origin = scheme + "://" + host + (default_port ? "" : ":" + std::string(port));
    return {std::move(origin), std::move(host)};
}

}  // namespace

std::string ov_url_origin(std::string_view url) {
    return page_origin(url).origin;
}

std::vector<substitution_pair> ov_warning_page_pairs(int pageTemplate, std::string_view pageUrl,
                                                     const OvBrowserApiConfig &config) {
    // apiPath is always present, even when the URL does not parse.
    std::vector<substitution_pair> pairs{{"apiPath", config.apiPath, true}};
    PageOrigin page = page_origin(pageUrl);
    if (page.origin.empty()) {
        return pairs;
    }
    if (pageTemplate == PAGE_TEMPLATE_SAFEBROWSING) {
        // The proceed call carries the full page URL, and only the parental call is limited to the
        // host.
        pairs.push_back({"proceedQuery",
                         ov_browser_api_signed_query(
                             {{"type", "sfbr-tmp-exception"}, {"url", std::string(pageUrl)}},
                             page.origin, OV_WARNING_PAGE_CALL_SECONDS),
                         true});
    } else if (pageTemplate == PAGE_TEMPLATE_PARENTAL) {
        pairs.push_back(
            {"passwordQuery",
             ov_browser_api_signed_query({{"type", "check-password"}, {"domain", page.host}},
                                         page.origin, OV_WARNING_PAGE_CALL_SECONDS),
             true});
    }
    return pairs;
}
