// OvTrafficFilter: applies the facade's network rules to one proxied
// exchange, for hosts that relay HTTP themselves. The host asks three
// questions in the order traffic meets them: onRequest() (pass, block or
// redirect; the URL and request head to send on), onResponseHead() (the
// response head edits and whether the body must be rewritten) and, when it
// must, an OvBodyRewriter fed the body. Every answer is a plain record the
// host owns; nothing here does I/O, throws across the C boundary of the
// library or keeps state between exchanges. Safe from any thread (the URL
// filter serialises matching); one exchange's records stay on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/filtering/urlfilter/urlfilter_results.h"
#include "core/proxy/http/ov_http_headers.h"

class OvProxyFilter;

// A body is rewritten whole only where the rewrite needs all of it (replace
// rules, HLS playlists); a longer body passes unchanged (logged at WARN).
constexpr size_t OV_TRAFFIC_WHOLE_BODY_MAX = 8u << 20;
// HTML injection looks for the head and its CSP meta elements within the
// first bytes only (up to the end of the head), then streams the rest.
constexpr size_t OV_TRAFFIC_HTML_WINDOW = 64u << 10;

// The rules matched for one request; moves, never copies.
class OvTrafficMatch {
  public:
    OvTrafficMatch();
    explicit OvTrafficMatch(urlfilter_multirules_t result);
    OvTrafficMatch(OvTrafficMatch &&other) noexcept;
    OvTrafficMatch &operator=(OvTrafficMatch &&other) noexcept;
    OvTrafficMatch(const OvTrafficMatch &) = delete;
    OvTrafficMatch &operator=(const OvTrafficMatch &) = delete;
    ~OvTrafficMatch();

    const urlfilter_rule_list_t &list(int index) const { return result_.lists[index]; }

  private:
    urlfilter_multirules_t result_{};
};

enum OvTrafficAction : int {
    OV_TRAFFIC_PASS = 0,      // send `url` with `requestHead` upstream
    OV_TRAFFIC_BLOCK = 1,     // answer with `response` and `body`
    OV_TRAFFIC_REDIRECT = 2,  // answer with the resource in `response` and `body`
};

// The answer to onRequest().
struct OvRequestDecision {
    int action = OV_TRAFFIC_PASS;  // OvTrafficAction
    uint32_t requestType = 0;      // CONTENT_* bit the request was matched as
    std::string url;               // PASS: the URL to fetch (removeparam applied)
    OvHttpHeaders requestHead;     // PASS: the head to send (request edits applied)
    bool urlChanged = false;
    bool headChanged = false;
    OvHttpHeaders response;  // BLOCK, REDIRECT: the whole answer's head...
    std::string body;        // ...and body
    // The rule that decided ("" when none did): the blocking or redirect rule,
    // or the exception that let a blocked request pass. For the log line.
    std::string rule;
    // Every rule that changed the request (removeparam, removeheader, stealth).
    std::vector<std::string> applied;
    OvTrafficMatch match;  // handed to onResponseHead()
};

// How a response body must be rewritten (bits).
enum OvBodyEdit : unsigned {
    OV_BODY_INJECT = 1,   // HTML: content-script (and userscript) tags, CSP meta amended
    OV_BODY_REPLACE = 2,  // "$replace" rules, in order
    OV_BODY_HLS = 4,      // "$hls" rules on an HLS playlist
};

// The answer to onResponseHead(); the head itself is edited in place.
struct OvResponsePlan {
    unsigned edits = 0;  // OvBodyEdit bits; 0: stream the body unchanged
    // Every rule that changed the response head or will change the body.
    std::vector<std::string> applied;
    // For the rewriter: the tags to put into the head, the nonce the page's
    // policies are amended with, the replace values ("/re/with/opts") and the
    // HLS rules (clones kept alive by the match).
    std::string tags;
    std::string nonce;
    std::vector<std::string> replaces;
    std::vector<const cached_rule_t *> hls;
    std::string contentEncoding;  // the body's coding, decoded by the rewriter
};

// Host settings; the nonce comes from the host strings when left empty.
struct OvTrafficOptions {
    // Path of the browser API on page hosts; the content-script tag loads it.
    std::string apiPath = "/.ovcore-api";
    // Stealth options the host switched on (bits of the "stealth" table:
    // 1 "1p-cookie" ... 8 "referrer", 9 "useragent"); "$stealth" exceptions
    // switch them off per request. Applied: 3p-cookie (no Cookie on
    // third-party requests), 3p-auth, xclientdata, donottrack ("DNT: 1" and
    // "Sec-GPC: 1"), referrer (third-party Referer cut to the origin),
    // useragent (`userAgent` below), 1p-cookie (first-party Set-Cookie capped
    // to `firstPartyCookieTtl` seconds).
    uint16_t stealth = 0;
    std::string userAgent;
    int32_t firstPartyCookieTtl = 0;
    bool injectUserscripts = true;
};

class OvTrafficFilter {
  public:
    // `facade` is shared: its URL filter matches, its userscript slot names
    // the scripts to inject.
    OvTrafficFilter(std::shared_ptr<OvProxyFilter> facade, OvTrafficOptions options);

    // The CONTENT_* bit for a request (README "Request types"): Sec-Fetch-Dest
    // when present and known; else "Upgrade: websocket"; else Accept; else the
    // URL path's extension; else CONTENT_OTHER.
    static uint32_t requestType(const OvHttpHeaders &head, std::string_view url);

    // Matches a request (absolute `url`, its head with Referer) and decides.
    // Never throws but std::bad_alloc.
    OvRequestDecision onRequest(std::string_view method, std::string_view url,
                                const OvHttpHeaders &head);

    // Applies the response-head rules of `decision` (removeheader, csp,
    // cookie, stealth cookie cap) to `head` and plans the body rewrite. When
    // the body is to be rewritten, Content-Length goes (the host frames the
    // new body) and so does Content-Encoding (the rewriter decodes it).
    // The plan points into `decision`, which must outlive it and its rewriter.
    OvResponsePlan onResponseHead(const OvRequestDecision &decision, OvHttpHeaders &head);

  private:
    std::shared_ptr<OvProxyFilter> facade_;
    OvTrafficOptions options_;
};

// Rewrites one body by a plan; feed the body in pieces, then finish(). Output
// comes back as it is ready: streamed for HTML injection after the window,
// all at finish() for whole-body edits. A body over the cap comes out
// decoded but otherwise as it went in, with passedUnchanged() true. A body
// that does not decode stops the output with failed() true: the head went
// out without its Content-Encoding, so the host must abort the response.
class OvBodyRewriter {
  public:
    explicit OvBodyRewriter(const OvResponsePlan &plan);
    ~OvBodyRewriter();
    OvBodyRewriter(const OvBodyRewriter &) = delete;
    OvBodyRewriter &operator=(const OvBodyRewriter &) = delete;

    // Appends what is ready to `out`.
    void feed(std::string_view piece, std::string &out);
    void finish(std::string &out);
    bool passedUnchanged() const;
    bool failed() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};
