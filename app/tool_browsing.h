// The safebrowsing and parental-control checks of the tools that answer
// pages (`ovcore serve`, `ovcore proxy`): their options, and a page request
// sent through the facade's two browsing filters before the site answers it.
// Either filter may answer later (its lookup runs on the loop); the caller
// then waits for `done`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/proxy/filter_result.h"
#include "core/proxy/http/ov_http_headers.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/proxy_filter_factory.h"

class OvEventLoop;

// Takes "--browsing HOST:PORT" (the lookup server; switches the filters on),
// "--browsing-ca FILE" (the PEM CA it is trusted through) and
// "--browsing-zones SB,PC" (two fully qualified zones) into `setup`; false
// for any other option or a bad value.
bool tool_browsing_argument(const char *name, std::string_view text, OvProxyFilterSetup *setup);

// Completes `setup` once every option is read: where the warning pages send
// their calls, and the parental-control password.
void tool_browsing_finish(OvProxyFilterSetup *setup, const OvBrowserApiConfig &api,
                          const std::string &parentalPassword);

// Whether a request asks for a page: a document or frame by Sec-Fetch-Dest,
// or, from a client that does not send it, anything accepting text/html.
bool tool_browsing_page_request(const OvHttpHeaders &request);

// Checks the page at `url`. `done` receives the verdict exactly once on the
// loop: OV_VERDICT_PASS (the site answers) or OV_VERDICT_RESPOND with the
// warning page. Returns what keeps a later answer alive: dropping it abandons
// the check and `done` is never called. Facades without the browsing filters
// pass at once.
std::shared_ptr<void> tool_browsing_check(OvProxyFilter &facade, OvEventLoop *loop,
                                          const OvHttpHeaders &request, const std::string &url,
                                          std::function<void(OvFilterResult &)> done);
