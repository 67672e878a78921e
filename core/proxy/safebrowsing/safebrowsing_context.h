// The context of one update round, handed to the host's POST callback as an
// opaque pointer and given back with each response. Contexts register while
// their round runs, so a response for a finished round (a late call) or a
// second response to one request is refused with a log line instead of
// touching freed memory or the engine's next round.
#pragma once

#include "core/proxy/safebrowsing/safebrowsing_engine.h"

class OvSafeBrowsingContext {
  public:
    explicit OvSafeBrowsingContext(ov_safebrowsing_t *engine);
    ~OvSafeBrowsingContext();
    OvSafeBrowsingContext(const OvSafeBrowsingContext &) = delete;
    OvSafeBrowsingContext &operator=(const OvSafeBrowsingContext &) = delete;

    // Before each POST: one response is awaited, the result is 0 until then.
    void expectResponse();
    int result() const;
    // The caller owns what these hand out (null when there is none).
    ov_safebrowsing_request_t *takeNextRequest();
    ov_safebrowsing_error_t *takeError();

    // ov_safebrowsing_process_http_response(): the engine's result, or
    // OV_SAFEBROWSING_FAILED for an unknown context or a second response.
    static int respond(void *context, unsigned status, const char *data, unsigned length);

  private:
    ov_safebrowsing_t *engine_;
    ov_safebrowsing_request_t *next_ = nullptr;
    ov_safebrowsing_error_t *error_ = nullptr;
    int result_ = 0;
    bool answered_ = true;
};
