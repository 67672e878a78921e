/*
 * Sends full-hash POSTs from a task on the event loop. post() copies its settings into request
 * parameters and hands them to the loop. There the request is created and parked in a shared
 * holder that its own handler also keeps. The handler reports the status and body, then schedules
 * the holder's release. A failure to create the request is reported at once as status 0 with an
 * empty body.
 */
#include "core/proxy/safebrowsing/safebrowsing_url_transport.h"

#include <memory>

#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_url_request.h"

namespace {

// Holds a request from its creation until its result has been handed on;
// the handler schedules the release, since the request is still running
// its own handler then.
struct PendingPost {
    std::unique_ptr<OvUrlRequest> request;
};

}  // namespace

OvSafeBrowsingUrlTransport::OvSafeBrowsingUrlTransport(OvEventLoop *loop, uint32_t timeout,
                                                       std::string trustStore)
    : loop_(loop), timeout_(timeout), trustStore_(std::move(trustStore)) {}

void OvSafeBrowsingUrlTransport::post(const std::string &url, const std::string &body, Done done) {
    OvUrlRequest::Parameters params;
    params.loop = loop_;
    params.timeout = timeout_;
    params.httpVersion = 2;
    params.url = url;
    params.method = "POST";
    params.body = body;
    params.trustStore = trustStore_;
    // The parameters and `done` move into the task, so nothing of the transport is used once
    // post() returns; the request is created and answered on the loop thread.
    loop_->submit([params = std::move(params), done = std::move(done)]() mutable {
        auto pending = std::make_shared<PendingPost>();
        OvEventLoop *loop = params.loop;
        // The handler keeps `pending` alive, and `pending` owns the request that holds the
        // handler: this cycle keeps the request alive until the reset scheduled below breaks it.
        params.handler = [pending, loop, done](const char *error, OvHttpHeaders &&head,
                                               std::string &&answer) {
            // On a transport error the status is reported as 0 and the body dropped, whatever head
            // and answer hold.
            done(error ? 0u : static_cast<unsigned>(head.statusCode()),
                 error ? std::string() : std::move(answer));
            loop->submit([pending] { pending->request.reset(); });
        };
        pending->request = OvUrlRequest::create(std::move(params));
        if (!pending->request) {
            // Creation failed, so no handler will ever run: `done` is called here instead, keeping
            // the once-only promise.
            done(0, std::string());
        }
    });
}
