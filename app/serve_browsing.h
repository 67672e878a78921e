// The safebrowsing and parental-control checks of `ovcore serve`: a page
// request goes through the facade's two browsing filters, as a proxy sends
// it, before the site answers it. Either filter may answer later (its lookup
// runs on the loop); the caller then waits for `done`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/proxy/filter_result.h"
#include "core/proxy/http/ov_http_headers.h"
#include "core/proxy/proxy_filter.h"

class OvEventLoop;

// Whether a request asks for a page: a document or frame by Sec-Fetch-Dest,
// or, from a client that does not send it, anything accepting text/html.
bool serve_is_page_request(const OvHttpHeaders &request);

// Checks the page at `url`. `done` receives the verdict exactly once on the
// loop: OV_VERDICT_PASS (the site answers) or OV_VERDICT_RESPOND with the
// warning page. Returns what keeps a later answer alive: dropping it abandons
// the check and `done` is never called. Facades without the browsing filters
// pass at once.
std::shared_ptr<void> serve_browsing_check(OvProxyFilter &facade, OvEventLoop *loop,
                                           const OvHttpHeaders &request, const std::string &url,
                                           std::function<void(OvFilterResult &)> done);
