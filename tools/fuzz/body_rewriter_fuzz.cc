// Feeds hostile response bodies and policies to the traffic filter's
// rewriting: a control byte (piece size, whether the page carries a CSP
// header), then a policy up to the first line feed, then the body. The body
// goes through a page plan (content-script tag, policy amended), a plan with
// replace rules and one with HLS rules, fed in pieces. Checks: the page's
// output holds the tags; amending a policy twice gives what amending it once
// gave; whole-body edits come out the same in one piece and in small pieces;
// HLS output is never longer than its input. Any mismatch aborts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/proxy/host_interface.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/proxy_filter_factory.h"
#include "core/proxy/traffic/traffic_edits.h"
#include "core/proxy/traffic/traffic_filter.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "body_rewriter_fuzz: %s\n", what);
        abort();
    }
}

OvTrafficFilter &filter() {
    static std::shared_ptr<OvProxyFilter> facade = [] {
        std::shared_ptr<OvProxyFilter> made = ov_make_proxy_filter({});
        for (std::string rule : {
                 "||txt.test^$replace=/<script[^>]*>[\\s\\S]*?<\\/script>//i",
                 "||txt.test^$replace=/(a+)+b/x$1/",
                 "||txt.test^$replace=/ad/AD/",
                 "||tv.test^$hls=/#EXT-X-CUE/t",
                 "||tv.test^$hls=/ads/",
             }) {
            made->addRule(rule.data(), rule.size(), 0);
        }
        ov_host_string_set(OvHostString::Nonce, "Zm9v");
        return made;
    }();
    static OvTrafficFilter traffic(facade, {});
    return traffic;
}

std::string rewrite(const OvResponsePlan &plan, std::string_view body, size_t piece) {
    OvBodyRewriter rewriter(plan);
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece) {
        rewriter.feed(body.substr(at, piece), out);
    }
    rewriter.finish(out);
    return out;
}

OvResponsePlan plan_for(const OvRequestDecision &decision, const char *type,
                        std::string_view policy) {
    OvHttpHeaders head;
    head.setStatusCode(200);
    head.addField("Content-Type", type);
    if (!policy.empty()) {
        head.addField("Content-Security-Policy", policy);
    }
    return filter().onResponseHead(decision, head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t piece = 1 + (data[0] & 0x3F);
    bool with_policy = data[0] & 0x40;
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t line = rest.find('\n');
    std::string_view policy = line == std::string_view::npos ? "" : rest.substr(0, line);
    std::string_view body = line == std::string_view::npos ? rest : rest.substr(line + 1);

    std::string once = traffic_amend_csp(policy, "Zm9v");
    check(traffic_amend_csp(once, "Zm9v") == once, "amending a policy twice changed it");

    OvHttpHeaders request;
    request.addField("Sec-Fetch-Dest", "document");
    OvRequestDecision page = filter().onRequest("GET", "https://news.test/", request);
    OvResponsePlan html = plan_for(page, "text/html", with_policy ? policy : "");
    check(rewrite(html, body, piece).find(html.tags) != std::string::npos,
          "the page lost its tags");

    OvRequestDecision text = filter().onRequest("GET", "https://txt.test/a.txt", OvHttpHeaders());
    OvResponsePlan replace = plan_for(text, "text/plain", "");
    check(rewrite(replace, body, piece) == rewrite(replace, body, body.size() + 1),
          "replace output depends on the pieces");

    OvRequestDecision tv = filter().onRequest("GET", "https://tv.test/live.m3u8", OvHttpHeaders());
    OvResponsePlan hls = plan_for(tv, "application/vnd.apple.mpegurl", "");
    std::string cut = rewrite(hls, body, piece);
    check(cut == rewrite(hls, body, body.size() + 1), "HLS output depends on the pieces");
    check(cut.size() <= body.size(), "HLS output grew");
    return 0;
}
