// The warning pages of `ovcore serve`: "--warn KIND:HOST" shows the page a
// proxy's safebrowsing (KIND malware or phishing) or parental-control filter
// shows in place of HOST's documents, with the calls the core signs into it,
// until the browser comes back with the exception cookie the page obtained.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/http/ov_http_headers.h"

struct ServeWarning {
    int pageTemplate = 0;  // PAGE_TEMPLATE_SAFEBROWSING or PAGE_TEMPLATE_PARENTAL
    int cookieKind = 0;    // the whitelist cookie that lets the host through
    bool phishing = false;
    std::string host;  // lower case, no port
};

// Parses "KIND:HOST"; false for an unknown kind or an empty host.
bool serve_warning_parse(std::string_view text, ServeWarning *out);

struct ServeWarningPage {
    const std::vector<ServeWarning> *warnings = nullptr;
    const OvBrowserApiConfig *api = nullptr;
    bool passwordSet = false;
};

// The page to answer a document request with, or false when the request
// goes to the site: its host is not warned of, or the request carries a
// valid exception cookie for the host.
bool serve_warning_page(const ServeWarningPage &setup, const OvHttpHeaders &request,
                        std::string_view target, std::string *page);
