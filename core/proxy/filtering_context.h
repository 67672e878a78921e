// OvFilteringContext: the state of one request on its way through the
// filters, handed to each filter's request processing by reference.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/proxy/filter_result.h"
#include "core/proxy/http/ov_http_headers.h"

class OvEventLoop;

class OvFilteringContext {
  public:
    OvHttpHeaders request;  // the request head as the client sent it
    std::string url;        // the absolute URL of the request
    std::string appName;    // the application that sent it, when known
    // Where a filter that answers later (OV_VERDICT_DEFERRED) runs its check,
    // and what receives that answer, once, on this loop. Without them a
    // filter answers at once.
    OvEventLoop *loop = nullptr;
    std::function<void(OvFilterResult &)> complete;
    // The check behind a deferred answer: dropping it abandons the check, and
    // `complete` is not called afterwards.
    std::shared_ptr<void> pending;
};
