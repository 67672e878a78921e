// The full-hash requests of Safe Browsing lookups over the network runtime's
// URL request client: each post() becomes one HTTPS POST made on the loop.
#pragma once

#include <cstdint>
#include <string>

#include "core/proxy/safebrowsing/safebrowsing_v2.h"

class OvEventLoop;

class OvSafeBrowsingUrlTransport : public OvSafeBrowsingHashTransport {
  public:
    // `timeout` in seconds (the request's inactivity time-out); `trustStore`
    // names PEM trust anchors, empty for the system's. The transport itself
    // may go away once post() returns: the request lives on the loop, which
    // must outlive it.
    OvSafeBrowsingUrlTransport(OvEventLoop *loop, uint32_t timeout, std::string trustStore);

    // `done` runs once, on the loop: the HTTP status and body, or 0 and an
    // empty body when the request failed or could not be made.
    void post(const std::string &url, const std::string &body, Done done) override;

  private:
    OvEventLoop *loop_;
    uint32_t timeout_;
    std::string trustStore_;
};
