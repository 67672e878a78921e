#include "app/serve_warnings.h"

#include "core/commons/strview.h"
#include "core/proxy/browserapi/whitelist_cookie_manager.h"

bool serve_warning_parse(std::string_view text, ServeWarning *out) {
    auto [kind, host] = strview::split_once(text, ':', false);
    if (host.empty()) {
        return false;
    }
    out->host = strview::to_lower(host);
    if (kind == "malware") {
        out->kind = OvWarning::MALWARE;
    } else if (kind == "phishing") {
        out->kind = OvWarning::PHISHING;
    } else if (kind == "parental") {
        out->kind = OvWarning::PARENTAL;
    } else {
        return false;
    }
    return true;
}

std::optional<OvFilterResult> serve_warning_page(const std::vector<ServeWarning> &warnings,
                                                 const OvBrowserApiConfig &api, bool passwordSet,
                                                 const OvHttpHeaders &request,
                                                 const std::string &url) {
    std::string host = ov_browsing_host_of(url);
    for (const ServeWarning &warning : warnings) {
        int cookie = warning.kind == OvWarning::PARENTAL ? WHITELIST_COOKIE_PARENTAL
                                                         : WHITELIST_COOKIE_SAFEBROWSING;
        if (warning.host == host &&
            !ov_browsing_excepted(cookie, host, request.getFieldOrEmpty("Cookie"))) {
            return ov_browsing_warning_page(warning.kind, url, api, passwordSet);
        }
    }
    return std::nullopt;
}
