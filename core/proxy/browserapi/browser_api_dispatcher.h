// The browser API dispatcher: recognises the requests meant for the core,
// decodes their query once, checks what state-changing commands must carry,
// runs the handler and writes the status line, caching and CORS headers.
// Every web page can reach it: README.md gives its rules and threat model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proxy/browserapi/browser_api.h"

struct OvBrowserApiConfig {
    // The reserved host name (any port); a request for it is the API's.
    std::string apiHost = "api.ovcore.test";
    // The API on a page's own host: this path, with the command's query.
    std::string apiPath = "/.ovcore-api";
};

// The header a signed call must carry: a cross-site <img> or <form> cannot
// send it, and a cross-site fetch() that does is preflighted.
constexpr const char *OV_API_CALL_HEADER = "X-Ovcore-Api";
// A signature's longest validity ("exp" at most this far ahead), seconds.
constexpr int64_t OV_API_SIGNATURE_MAX_SECONDS = 24 * 60 * 60;

// Whether a request with this Host field and target is for the browser API.
bool ov_browser_api_recognises(const OvBrowserApiConfig &config, std::string_view host,
                               std::string_view target);

struct OvBrowserApiAnswer {
    // True when an ASYNC command will answer through the context's `respond`
    // (the context must then live until it has).
    bool pending = false;
    OvHttpHeaders head;
    std::string body;
};

// Completes an answer's head as the dispatcher does: the status line of
// `result` unless one is set, "Content-Type" (text/plain unless set),
// "Content-Length", "Cache-Control" (max-age with `cacheSeconds`, otherwise
// no-store) and "X-Content-Type-Options: nosniff". For ASYNC answers.
void ov_browser_api_finish(OvBrowserApiAnswer &answer, CommandProcResult result,
                           uint32_t cacheSeconds);

// Answers one request. `context.request_headers` must be set; its "Host"
// and "Origin" fields are checked. Never throws.
OvBrowserApiAnswer ov_browser_api_dispatch(const OvBrowserApiConfig &config,
                                           OvBrowserApi::Context &context, std::string_view method,
                                           std::string_view target);

// A signed query for a state-changing command, as the core's own pages
// embed it: `params` plus "origin" (the origin the call is allowed from),
// "exp" (now + `lifetime` seconds) and "sn", percent-encoded. The command's
// unsigned parameter (OvBrowserApi::unsignedParameter), if given, is sent but
// not signed.
std::string ov_browser_api_signed_query(std::vector<std::pair<std::string, std::string>> params,
                                        std::string_view origin, int64_t lifetime);
