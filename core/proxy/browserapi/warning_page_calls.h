// The calls the core's own warning pages make to the browser API. A page
// cannot sign a call (anything it could sign with, every page could read),
// so the core signs each call when it renders the page, for the page's origin
// and for a limited time, and the page only sends it back on its own host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/content/page_templates.h"

// How long a rendered warning page can still act, in seconds.
constexpr int64_t OV_WARNING_PAGE_CALL_SECONDS = 60 * 60;

// The origin a browser gives `url` ("http://a.test:8080"): scheme and host in
// lower case, the port only when it is not the scheme's default; empty when
// `url` has no host.
std::string ov_url_origin(std::string_view url);

// The configuration members of a warning page shown in place of `pageUrl`:
// "apiPath" and, when the URL has an origin,
// - PAGE_TEMPLATE_SAFEBROWSING: "proceedQuery", the signed
//   "sfbr-tmp-exception" call for the URL;
// - PAGE_TEMPLATE_PARENTAL: "passwordQuery", the signed "check-password"
//   call for the URL's host, to which the page appends "&password=".
// Other templates get "apiPath" only.
std::vector<substitution_pair> ov_warning_page_pairs(int pageTemplate, std::string_view pageUrl,
                                                     const OvBrowserApiConfig &config);
