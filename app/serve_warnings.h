// The fixed warnings of `ovcore serve`: "--warn KIND:HOST" shows the page a
// proxy's safebrowsing (KIND malware or phishing) or parental-control filter
// shows in place of HOST's pages, without a lookup server, until the browser
// comes back with the exception cookie the page obtained.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/browsing/browsing_common.h"
#include "core/proxy/filter_result.h"
#include "core/proxy/http/ov_http_headers.h"

struct ServeWarning {
    OvWarning kind = OvWarning::MALWARE;
    std::string host;  // lower case, no port
};

// Parses "KIND:HOST"; false for an unknown kind or an empty host.
bool serve_warning_parse(std::string_view text, ServeWarning *out);

// The warning page for a request to `url`, or nothing when the request goes
// on: its host is not warned of, or it carries a valid exception cookie.
std::optional<OvFilterResult> serve_warning_page(const std::vector<ServeWarning> &warnings,
                                                 const OvBrowserApiConfig &api, bool passwordSet,
                                                 const OvHttpHeaders &request,
                                                 const std::string &url);
