// The traffic filter on a real facade: request types, decisions with their
// answers, request and response head edits, and the bodies a plan rewrites.
#include "core/proxy/traffic/traffic_filter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/filtering/urlfilter/rule_options.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/content/page_templates.h"
#include "core/proxy/host_interface.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/proxy_filter_factory.h"
#include "tests/support/log_capture.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds a GET request head; fields are added in the given order, so a name given twice yields two
// fields.
OvHttpHeaders RequestHead(const Fields &fields) {
    OvHttpHeaders head;
    head.setMethod("GET");
    for (const auto &[name, value] : fields) {
        head.addField(name, value);
    }
    return head;
}

// Builds a 200 OK response head from the fields, in order, so repeated Set-Cookie or
// Content-Security-Policy fields stay separate.
OvHttpHeaders ResponseHead(const Fields &fields) {
    OvHttpHeaders head;
    head.setStatusCode(200);
    head.setStatusString("OK");
    for (const auto &[name, value] : fields) {
        head.addField(name, value);
    }
    return head;
}

// Returns every value of the named field in head order, which is how repeated Set-Cookie and
// policy fields are compared.
std::vector<std::string> Values(const OvHttpHeaders &head, std::string_view name) {
    return head.getFieldValues(name);
}

// A window-bits value of 31 (15 plus 16) makes zlib write a gzip wrapper rather than a zlib one,
// matching Content-Encoding gzip.
std::string Gzip(std::string_view text) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The buffer is the deflate bound plus slack so that a single Z_FINISH call can write the
    // whole stream; the result is then trimmed to total_out.
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Each test gets a fresh facade built from empty options, so rules added in one test never reach
// another.
class TrafficFilterTest : public ::testing::Test {
  protected:
    TrafficFilterTest() : facade(ov_make_proxy_filter({})) {}
    // The nonce is host-wide state that some tests set, so it is cleared after every test to keep
    // later tests from seeing it in tags or policies.
    ~TrafficFilterTest() override { ov_host_string_set(OvHostString::Nonce, ""); }

    void AddRules(const std::vector<std::string> &rules) {
        for (const std::string &rule : rules) {
            // Every rule must be accepted, and the rule text is printed with the failure so a
            // rejected rule is easy to find.
            ASSERT_EQ(facade->addRule(rule.data(), rule.size(), 0), OV_PROXY_RULE_OK) << rule;
        }
    }

    // Default options switch on nothing; tests pass stealth bits, cookie lifetimes or userscript
    // injection explicitly.
    OvTrafficFilter Filter(OvTrafficOptions options = {}) {
        return OvTrafficFilter(facade, options);
    }

    // The body a plan makes of `body`, fed in pieces of `piece` bytes.
    static std::string Rewrite(const OvResponsePlan &plan, std::string_view body,
                               size_t piece = 7) {
        OvBodyRewriter rewriter(plan);
        std::string out;
        // substr clamps the last piece, so a 10-byte body with pieces of 7 is fed as 7 bytes and
        // then 3. Small pieces make patterns and tags straddle feed boundaries.
        for (size_t at = 0; at < body.size(); at += piece) {
            rewriter.feed(body.substr(at, piece), out);
        }
        // finish flushes whatever the rewriter still holds, which for whole-body rewrites is all
        // of the output.
        rewriter.finish(out);
        return out;
    }

    std::shared_ptr<OvProxyFilter> facade;
};

// Sec-Fetch-Dest decides first, then Accept, then the extension of the last path segment. For
// example, the first row has destination document, so it is a document even though Accept asks for
// an image and the URL ends in .js. An Upgrade to websocket outranks an empty destination.
TEST_F(TrafficFilterTest, RequestTypeFromDestinationThenAcceptThenExtension) {
    struct Row {
        const char *name;
        Fields fields;
        const char *url;
        uint32_t type;
    } rows[] = {
        {"dest document",
         {{"Sec-Fetch-Dest", "document"}, {"Accept", "image/png"}},
         "http://a.test/x.js",
         CONTENT_DOCUMENT},
        {"dest iframe", {{"Sec-Fetch-Dest", "iframe"}}, "http://a.test/", CONTENT_SUBDOCUMENT},
        {"dest script",
         {{"Sec-Fetch-Dest", "script"}, {"Accept", "*/*"}},
         "http://a.test/x",
         CONTENT_SCRIPT},
        {"dest worker", {{"Sec-Fetch-Dest", "worker"}}, "http://a.test/w", CONTENT_SCRIPT},
        {"dest style", {{"Sec-Fetch-Dest", "style"}}, "http://a.test/s", CONTENT_STYLESHEET},
        {"dest image", {{"Sec-Fetch-Dest", "image"}}, "http://a.test/i", CONTENT_IMAGE},
        {"dest font", {{"Sec-Fetch-Dest", "font"}}, "http://a.test/f", CONTENT_FONT},
        {"dest video", {{"Sec-Fetch-Dest", "video"}}, "http://a.test/v", CONTENT_MEDIA},
        {"dest embed", {{"Sec-Fetch-Dest", "embed"}}, "http://a.test/v", CONTENT_OBJECT},
        {"dest report", {{"Sec-Fetch-Dest", "report"}}, "http://a.test/r", CONTENT_PING},
        {"dest empty is fetch",
         {{"Sec-Fetch-Dest", "empty"}},
         "http://a.test/x.png",
         CONTENT_XMLHTTPREQUEST},
        {"dest empty with upgrade",
         {{"Sec-Fetch-Dest", "empty"}, {"Upgrade", "websocket"}},
         "http://a.test/ws",
         CONTENT_WEBSOCKET},
        {"dest websocket",
         {{"Sec-Fetch-Dest", "websocket"}},
         "http://a.test/ws",
         CONTENT_WEBSOCKET},
        {"upgrade without dest", {{"Upgrade", "WebSocket"}}, "http://a.test/ws", CONTENT_WEBSOCKET},
        {"unknown dest falls to accept",
         {{"Sec-Fetch-Dest", "manifest2"}, {"Accept", "text/css,*/*;q=0.1"}},
         "http://a.test/m",
         CONTENT_STYLESHEET},
        {"accept html",
         {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}},
         "http://a.test/",
         CONTENT_DOCUMENT},
        {"accept image",
         {{"Accept", "image/avif,image/webp,*/*"}},
         "http://a.test/p",
         CONTENT_IMAGE},
        {"accept json",
         {{"Accept", "application/json"}},
         "http://a.test/api",
         CONTENT_XMLHTTPREQUEST},
        {"wildcard accept falls to extension",
         {{"Accept", "*/*"}},
         "http://a.test/app.JS?v=1#x",
         CONTENT_SCRIPT},
        {"extension css", {}, "http://a.test/a/b.css", CONTENT_STYLESHEET},
        {"extension woff2", {}, "http://a.test/f.woff2", CONTENT_FONT},
        {"extension m3u8", {}, "http://a.test/live.m3u8", CONTENT_MEDIA},
        {"dot in directory only", {}, "http://a.test/v1.2/data", CONTENT_OTHER},
        {"query dot ignored", {}, "http://a.test/x?f=a.js", CONTENT_OTHER},
        {"no path", {}, "http://a.test", CONTENT_OTHER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // requestType is static and needs no rules, so it can be checked apart from any filter.
        EXPECT_EQ(OvTrafficFilter::requestType(RequestHead(row.fields), row.url), row.type);
    }
}

// Rows cover the answer each request type gets when blocked, redirect resources, exceptions,
// $important overriding an exception, $document exceptions via the referrer page, and $badfilter.
TEST_F(TrafficFilterTest, DecisionsWithTheirAnswers) {
    AddRules({
        "||adjust.com^$script,third-party",  // EasyList
        "||go.onelink.me^$image,script",     // EasyList
        "||static.chartbeat.com/js/chartbeat.js$script,redirect=noop.js",
        "||ads.site.test^",
        "@@||ads.site.test/allowed/",
        "||trk.site.test^$important",
        "@@||trk.site.test^",
        "@@||clean.test^$document",
        "||ads.site.test/bad$badfilter",
        "||ads.site.test/bad",
    });
    struct Row {
        const char *name;
        const char *url;
        Fields fields;
        int action;
        int status;
        const char *type;
        const char *rule;
        const char *bodyStart;  // null: an empty body
    } rows[] = {
        {"third-party script",
         "https://app.adjust.com/sdk.js",
         {{"Sec-Fetch-Dest", "script"}, {"Referer", "https://news.test/"}},
         OV_TRAFFIC_BLOCK,
         200,
         "application/javascript",
         "||adjust.com^$script,third-party",
         nullptr},
        {"first-party script passes",
         "https://app.adjust.com/sdk.js",
         {{"Sec-Fetch-Dest", "script"}, {"Referer", "https://www.adjust.com/"}},
         OV_TRAFFIC_PASS,
         0,
         "",
         "",
         nullptr},
        {"image gets the pixel",
         "https://go.onelink.me/p.gif",
         {{"Sec-Fetch-Dest", "image"}},
         OV_TRAFFIC_BLOCK,
         200,
         "image/png",
         "||go.onelink.me^$image,script",
         "\x89PNG"},
        {"stylesheet gets empty css",
         "https://ads.site.test/a.css",
         {{"Sec-Fetch-Dest", "style"}},
         OV_TRAFFIC_BLOCK,
         200,
         "text/css",
         "||ads.site.test^",
         nullptr},
        {"fetch gets 204",
         "https://ads.site.test/x",
         {{"Sec-Fetch-Dest", "empty"}},
         OV_TRAFFIC_BLOCK,
         204,
         "",
         "||ads.site.test^",
         nullptr},
        {"document gets the blocked page",
         "https://ads.site.test/",
         {{"Sec-Fetch-Dest", "document"}},
         OV_TRAFFIC_BLOCK,
         403,
         "text/html; charset=utf-8",
         "||ads.site.test^",
         "<!DOCTYPE html>"},
        {"redirect serves the resource",
         "https://static.chartbeat.com/js/chartbeat.js",
         {{"Sec-Fetch-Dest", "script"}},
         OV_TRAFFIC_REDIRECT,
         200,
         "application/javascript",
         "||static.chartbeat.com/js/chartbeat.js$script,redirect=noop.js",
         "(function() {})()"},
        {"exception unblocks and is named",
         "https://ads.site.test/allowed/x.js",
         {{"Sec-Fetch-Dest", "script"}},
         OV_TRAFFIC_PASS,
         0,
         "",
         "@@||ads.site.test/allowed/",
         nullptr},
        {"important beats the exception",
         "https://trk.site.test/p",
         {{"Sec-Fetch-Dest", "image"}},
         OV_TRAFFIC_BLOCK,
         200,
         "image/png",
         "||trk.site.test^$important",
         "\x89PNG"},
        {"page exception passes subresources",
         "https://ads.site.test/x.js",
         {{"Sec-Fetch-Dest", "script"}, {"Referer", "https://clean.test/page"}},
         OV_TRAFFIC_PASS,
         0,
         "",
         "@@||clean.test^$document",
         nullptr},
        {"badfilter disables",
         "https://ads.site.test/bad",
         {{"Sec-Fetch-Dest", "image"}},
         OV_TRAFFIC_BLOCK,
         200,
         "image/png",
         "||ads.site.test^",
         "\x89PNG"},
        {"no rule",
         "https://news.test/",
         {{"Sec-Fetch-Dest", "document"}},
         OV_TRAFFIC_PASS,
         0,
         "",
         "",
         nullptr},
    };
    // A single filter serves every row, so each row shows how a decision is made with all the
    // rules loaded.
    OvTrafficFilter filter = Filter();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvRequestDecision decision = filter.onRequest("GET", row.url, RequestHead(row.fields));
        EXPECT_EQ(decision.action, row.action);
        EXPECT_EQ(decision.rule, row.rule);
        // A passing request with no removeparam match keeps its URL exactly.
        if (row.action == OV_TRAFFIC_PASS) {
            EXPECT_EQ(decision.url, row.url);
            continue;
        }
        EXPECT_EQ(decision.response.statusCode(), row.status);
        EXPECT_EQ(decision.response.getFieldOrEmpty("Content-Type"), row.type);
        EXPECT_EQ(decision.response.getFieldOrEmpty("Cache-Control"), "no-store");
        if (row.bodyStart) {
            EXPECT_TRUE(decision.body.starts_with(row.bodyStart)) << decision.body.substr(0, 40);
        } else {
            EXPECT_EQ(decision.body, "");
        }
        // Content-Length must equal the body size, except for 204, which carries no body and no
        // length field.
        EXPECT_EQ(decision.response.getFieldOrEmpty("Content-Length"),
                  row.status == 204 ? "" : std::to_string(decision.body.size()));
    }
}

// A subdocument gets the full blocked page as well. The body must match the blocked template
// rendered with the request URL, host and rule text, so any change to those pairs shows up here.
TEST_F(TrafficFilterTest, BlockedPageCarriesRequestAndRule) {
    AddRules({"||ads.site.test^"});
    OvRequestDecision decision = Filter().onRequest("GET", "https://ads.site.test/x?a=1",
                                                    RequestHead({{"Sec-Fetch-Dest", "iframe"}}));
    std::vector<substitution_pair> pairs{
        {"requestUrl", "https://ads.site.test/x?a=1", true},
        {"url", "https://ads.site.test/x?a=1", true},
        {"host", "ads.site.test", true},
        {"ruleText", "||ads.site.test^", true},
        {"strictMode", "true", false},
    };
    EXPECT_EQ(decision.body, renderTemplate(PAGE_TEMPLATE_BLOCKED, &pairs));
}

// Rows cover removeparam by name, by regex, negated and bare; request header removal; and cookie
// stripping. They also check that urlChanged, headChanged and the applied-rule list agree with
// what was edited.
TEST_F(TrafficFilterTest, RequestEdits) {
    AddRules({
        "$removeparam=utm_source",
        "||shop.test^$removeparam=/^fbclid=/i",
        "||only.test^$removeparam=~keep",
        "||all.test^$removeparam",
        "||hdr.test^$removeheader=request:X-Tracking",
        "||ck.test^$cookie=_ga",
        "||ck.test^$cookie=/^_fb/",
        "@@||exempt.test^$removeparam",
    });
    struct Row {
        const char *name;
        const char *url;
        Fields fields;
        const char *sentUrl;
        Fields sentFields;  // expected values of the named fields ("" absent)
        std::vector<std::string> applied;
    } rows[] = {
        {"removeparam by name keeps the fragment",
         "https://news.test/a?utm_source=x&id=4#top",
         {},
         "https://news.test/a?id=4#top",
         {},
         {"$removeparam=utm_source"}},
        {"query left empty loses its mark",
         "https://news.test/a?utm_source=x",
         {},
         "https://news.test/a",
         {},
         {"$removeparam=utm_source"}},
        {"name is not a prefix",
         "https://news.test/a?utm_source2=x",
         {},
         "https://news.test/a?utm_source2=x",
         {},
         {}},
        {"regex on name=value, caseless",
         "https://shop.test/?FBCLID=1&q=a",
         {},
         "https://shop.test/?q=a",
         {},
         {"||shop.test^$removeparam=/^fbclid=/i"}},
        {"negated keeps only the named",
         "https://only.test/?a=1&keep=2&b=3",
         {},
         "https://only.test/?keep=2",
         {},
         {"||only.test^$removeparam=~keep"}},
        {"bare removeparam strips all",
         "https://all.test/p?a=1&b=2",
         {},
         "https://all.test/p",
         {},
         {"||all.test^$removeparam"}},
        {"subresources keep their parameters",
         "https://news.test/a.js?utm_source=x",
         {{"Sec-Fetch-Dest", "script"}},
         "https://news.test/a.js?utm_source=x",
         {},
         {}},
        {"exception cancels every removeparam",
         "https://exempt.test/?utm_source=x",
         {},
         "https://exempt.test/?utm_source=x",
         {},
         {}},
        {"request header removed",
         "https://hdr.test/",
         {{"X-Tracking", "1"}, {"X-Other", "2"}},
         "https://hdr.test/",
         {{"X-Tracking", ""}, {"X-Other", "2"}},
         {"||hdr.test^$removeheader=request:X-Tracking"}},
        {"cookies taken out by name and regex",
         "https://ck.test/",
         {{"Cookie", "_ga=1; sid=2; _fbp=3"}},
         "https://ck.test/",
         {{"Cookie", "sid=2"}},
         {"||ck.test^$cookie=/^_fb/", "||ck.test^$cookie=_ga"}},
        {"no cookie left removes the field",
         "https://ck.test/",
         {{"Cookie", "_ga=1"}},
         "https://ck.test/",
         {{"Cookie", ""}},
         {"||ck.test^$cookie=_ga"}},
    };
    OvTrafficFilter filter = Filter();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Fields fields = row.fields;
        // Rows without a destination are sent as documents, because removeparam only acts on them,
        // as the subresource row shows.
        if (!RequestHead(fields).hasField("Sec-Fetch-Dest")) {
            fields.emplace_back("Sec-Fetch-Dest", "document");  // what removeparam rules act on
        }
        OvRequestDecision decision = filter.onRequest("GET", row.url, RequestHead(fields));
        ASSERT_EQ(decision.action, OV_TRAFFIC_PASS);
        EXPECT_EQ(decision.url, row.sentUrl);
        // urlChanged must be true exactly when the URL differs, so callers can trust the flag
        // without comparing strings.
        EXPECT_EQ(decision.urlChanged, decision.url != row.url);
        for (const auto &[name, value] : row.sentFields) {
            EXPECT_EQ(decision.requestHead.getFieldOrEmpty(name), value) << name;
        }
        // headChanged must be set exactly in the rows that expect a field value, and in no others.
        EXPECT_EQ(decision.headChanged, !row.sentFields.empty());
        // The comparison is order-exact. In the cookie row, the regex rule is listed before the
        // name rule even though it was added after it.
        EXPECT_EQ(decision.applied, row.applied);
    }
}

TEST_F(TrafficFilterTest, StealthEditsAndExemptions) {
    AddRules({"@@||exempt.test^$stealth=donottrack|referrer"});
    OvTrafficOptions options;
    // The rows show the combined effect of these bits. Third-party requests lose Cookie and
    // Authorization, the Referer is cut to its origin, and X-Client-Data is removed. DNT, Sec-GPC
    // and the user agent are set.
    options.stealth = (1u << 1) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 8) | (1u << 9);
    options.userAgent = "Agent/1";
    struct Row {
        const char *name;
        const char *url;
        Fields fields;
        // Expected values of the named request fields, where "" means the field must be absent.
        Fields sent;
    } rows[] = {
        {"third party loses cookie, auth, referrer path",
         "https://cdn.other.test/x.js",
         {{"Sec-Fetch-Site", "cross-site"},
          {"Cookie", "a=1"},
          {"Authorization", "Basic x"},
          {"Referer", "https://news.test/story?id=1"},
          {"X-Client-Data", "abc"}},
         {{"Cookie", ""},
          {"Authorization", ""},
          {"Referer", "https://news.test/"},
          {"X-Client-Data", ""},
          {"DNT", "1"},
          {"Sec-GPC", "1"},
          {"User-Agent", "Agent/1"}}},
        {"first party keeps cookie and referrer",
         "https://news.test/x.js",
         {{"Sec-Fetch-Site", "same-origin"},
          {"Cookie", "a=1"},
          {"Referer", "https://news.test/story"}},
         {{"Cookie", "a=1"}, {"Referer", "https://news.test/story"}, {"DNT", "1"}}},
        {"navigation from another site keeps its cookie",
         "https://shop.test/",
         {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "cross-site"}, {"Cookie", "a=1"}},
         {{"Cookie", "a=1"}, {"DNT", "1"}}},
        {"party from the referrer without Sec-Fetch-Site",
         "https://img.news.test/p.png",
         {{"Cookie", "a=1"}, {"Referer", "https://www.news.test/"}},
         {{"Cookie", "a=1"}}},
        {"stealth exception keeps the named options",
         "https://exempt.test/x",
         {{"Sec-Fetch-Site", "cross-site"},
          {"Cookie", "a=1"},
          {"Referer", "https://news.test/story"}},
         {{"Cookie", ""}, {"DNT", ""}, {"Referer", "https://news.test/story"}}},
    };
    OvTrafficFilter filter = Filter(options);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvRequestDecision decision = filter.onRequest("GET", row.url, RequestHead(row.fields));
        for (const auto &[name, value] : row.sent) {
            EXPECT_EQ(decision.requestHead.getFieldOrEmpty(name), value) << name;
        }
        // Every row is edited somehow, even first-party requests, since DNT or the user agent is
        // always added.
        EXPECT_TRUE(decision.headChanged);
    }
}

// Response edits happen in place on the head. Rules scoped to request headers leave responses
// alone, $csp adds one new policy field per rule, and $cookie rules either strip matching
// Set-Cookie fields or cap their lifetime and SameSite.
TEST_F(TrafficFilterTest, ResponseHeadEdits) {
    AddRules({
        "||hdr.test^$removeheader=Refresh",
        "||hdr.test^$removeheader=request:X-Ignored",
        "||csp.test^$csp=script-src 'self'",
        "||csp.test^$csp=worker-src 'none'",
        "||ck.test^$cookie=track",
        "||ck.test^$cookie=/^_ga/;maxAge=3600;sameSite=lax",
    });
    struct Row {
        const char *name;
        const char *url;
        Fields response;
        const char *field;
        std::vector<std::string> values;
        std::vector<std::string> applied;
    } rows[] = {
        {"response header removed",
         "https://hdr.test/x.json",
         {{"Refresh", "0; url=/ad"}, {"X-Ignored", "1"}},
         "Refresh",
         {},
         {"||hdr.test^$removeheader=Refresh"}},
        {"request-only rule leaves responses",
         "https://hdr.test/x.json",
         {{"X-Ignored", "1"}},
         "X-Ignored",
         {"1"},
         {}},
        {"csp policies added",
         "https://csp.test/x.json",
         {{"Content-Security-Policy", "img-src *"}},
         "Content-Security-Policy",
         {"img-src *", "script-src 'self'", "worker-src 'none'"},
         {"||csp.test^$csp=script-src 'self'", "||csp.test^$csp=worker-src 'none'"}},
        {"cookie stripped and capped",
         "https://ck.test/x.json",
         {{"Set-Cookie", "track=1; Path=/"},
          {"Set-Cookie", "_ga=2; Max-Age=63072000; SameSite=None; Secure"},
          {"Set-Cookie", "_gat=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT"},
          {"Set-Cookie", "sid=4"}},
         "Set-Cookie",
         {"_ga=2; Secure; Max-Age=3600; SameSite=Lax", "_gat=3; Max-Age=3600; SameSite=Lax",
          "sid=4"},
         {"||ck.test^$cookie=track", "||ck.test^$cookie=/^_ga/;maxAge=3600;sameSite=lax"}},
    };
    OvTrafficFilter filter = Filter();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvRequestDecision decision = filter.onRequest("GET", row.url, RequestHead({}));
        OvHttpHeaders head = ResponseHead(row.response);
        // onResponseHead rewrites head in place and returns the plan; the decision carries what
        // the request side matched.
        OvResponsePlan plan = filter.onResponseHead(decision, head);
        EXPECT_EQ(Values(head, row.field), row.values);
        EXPECT_EQ(plan.applied, row.applied);
        // None of these URLs is an HTML page and none has body rules, so no body edit is planned.
        EXPECT_EQ(plan.edits, 0u);
    }
}

// The second row uses the same response as the first: a=1 with Max-Age=86400 and b=2 without a
// lifetime. Same-origin gets 86400 lowered to the 600-second first-party limit, and b stays a
// session cookie; cross-site loses every Set-Cookie.
TEST_F(TrafficFilterTest, FirstPartyCookieCapAndThirdPartyStrip) {
    OvTrafficOptions options;
    options.stealth = (1u << 0) | (1u << 1);
    options.firstPartyCookieTtl = 600;
    OvTrafficFilter filter = Filter(options);
    struct Row {
        const char *name;
        const char *site;
        std::vector<std::string> cookies;
    } rows[] = {
        {"first party capped", "same-origin", {"a=1; Max-Age=600", "b=2"}},
        {"third party stripped", "cross-site", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvRequestDecision decision = filter.onRequest("GET", "https://a.test/x",
                                                      RequestHead({{"Sec-Fetch-Site", row.site}}));
        OvHttpHeaders head =
            ResponseHead({{"Set-Cookie", "a=1; Max-Age=86400"}, {"Set-Cookie", "b=2"}});
        filter.onResponseHead(decision, head);
        EXPECT_EQ(Values(head, "Set-Cookie"), row.cookies);
    }
}

// The content-script tag encodes the domain, the path without the query, and js and css levels
// that drop under $jsinject, $elemhide and $generichide exceptions. A $content exception, a
// non-HTML type, a HEAD request or an undecodable coding gets no injection.
TEST_F(TrafficFilterTest, PagesGetTheTagsAndAmendedPolicies) {
    AddRules({
        "@@||plain.test^$elemhide",
        "@@||nojs.test^$jsinject",
        "@@||generic.test^$generichide",
        "@@||off.test^$content",
        "||policy.test^$csp=script-src 'none'",
    });
    // The nonce appears both in the tag and in every amended policy; the fixture destructor clears
    // it again.
    ov_host_string_set(OvHostString::Nonce, "bm9uY2U=");
    const std::string tag = "<script nonce=\"bm9uY2U=\" src=\"/.ovcore-api?type=content-script";
    struct Row {
        const char *name;
        const char *url;
        Fields response;
        unsigned edits;
        std::string tags;
        std::vector<std::string> policies;
        // Only the HEAD row overrides the method.
        const char *method = "GET";
    } rows[] = {
        {"document",
         "https://news.test/a/b?x=1",
         {{"Content-Type", "text/html; charset=utf-8"}},
         OV_BODY_INJECT,
         tag + "&dmn=news.test&pth=/a/b&js=1&css=3&stealth=0\"></script>",
         {}},
        {"elemhide exception: no css",
         "https://plain.test/",
         {{"Content-Type", "text/html"}},
         OV_BODY_INJECT,
         tag + "&dmn=plain.test&pth=/&js=1&css=0&stealth=0\"></script>",
         {}},
        {"jsinject exception: no scripts",
         "https://nojs.test/",
         {{"Content-Type", "text/html"}},
         OV_BODY_INJECT,
         tag + "&dmn=nojs.test&pth=/&js=0&css=3&stealth=0\"></script>",
         {}},
        {"generichide: specific only",
         "https://generic.test/",
         {{"Content-Type", "text/html"}},
         OV_BODY_INJECT,
         tag + "&dmn=generic.test&pth=/&js=1&css=2&stealth=0\"></script>",
         {}},
        {"content exception: nothing",
         "https://off.test/",
         {{"Content-Type", "text/html"}},
         0,
         "",
         {}},
        {"not html", "https://news.test/", {{"Content-Type", "application/json"}}, 0, "", {}},
        {"policies amended, rule's too",
         "https://policy.test/",
         {{"Content-Type", "text/html"},
          {"Content-Security-Policy", "default-src 'self'; img-src *"}},
         OV_BODY_INJECT,
         tag + "&dmn=policy.test&pth=/&js=1&css=3&stealth=0\"></script>",
         {"default-src 'self' 'nonce-bm9uY2U='; img-src *", "script-src 'nonce-bm9uY2U='"}},
        {"HEAD has no body",
         "https://news.test/",
         {{"Content-Type", "text/html"}},
         0,
         "",
         {},
         "HEAD"},
        {"undecodable coding: left alone",
         "https://news.test/",
         {{"Content-Type", "text/html"}, {"Content-Encoding", "zstd"}},
         0,
         "",
         {}},
    };
    OvTrafficFilter filter = Filter();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvRequestDecision decision =
            filter.onRequest(row.method, row.url, RequestHead({{"Sec-Fetch-Dest", "document"}}));
        OvHttpHeaders head = ResponseHead(row.response);
        // A Content-Length is always present so the test can see that it is dropped whenever the
        // body will be edited, since injection changes the length.
        head.addField("Content-Length", "10");
        OvResponsePlan plan = filter.onResponseHead(decision, head);
        EXPECT_EQ(plan.edits, row.edits);
        EXPECT_EQ(plan.tags, row.tags);
        // Both the page's own policy and the one added by the $csp rule get the nonce, so the
        // injected tag is allowed to run.
        EXPECT_EQ(Values(head, "Content-Security-Policy"), row.policies);
        EXPECT_EQ(head.hasField("Content-Length"), row.edits == 0);
    }
}

// Replace rules must work across lines and be applied in a fixed order, and must skip binary
// types. HLS rules remove ad segments only from real playlists. Each body is checked again with
// 1-byte pieces to show that splitting does not change the result.
TEST_F(TrafficFilterTest, BodiesRewritten) {
    AddRules({
        "||ads.test/vast.xml$replace=/<VAST[\\s\\S]*<\\/VAST>/<VAST version=\"3.0\"><\\/VAST>/",
        "||txt.test^$replace=/ad(\\d)/AD$1/i",
        "||txt.test^$replace=/AD1/one/",
        "||tv.test^$hls=/#EXT-X-CUE-OUT/t",
        "||tv.test^$hls=/\\/ads\\//",
    });
    // The expected output drops the cue-out line and the segment after it, plus the segment whose
    // URL contains /ads/, each along with its #EXTINF line.
    const std::string playlist =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n"
        "#EXTINF:6.0,\nseg1.ts\n"
        "#EXT-X-CUE-OUT:30\n#EXTINF:6.0,\nbreak1.ts\n"
        "#EXTINF:6.0,\nhttps://cdn.tv.test/ads/a.ts\n"
        "#EXTINF:6.0,\nseg2.ts\n#EXT-X-ENDLIST\n";
    struct Row {
        const char *name;
        const char *url;
        const char *type;
        std::string body;
        std::string expected;
    } rows[] = {
        {"replace across lines", "https://ads.test/vast.xml", "application/xml",
         "<?xml?>\n<VAST version=\"4.0\">\n<Ad id=\"1\"/>\n</VAST>\n",
         "<?xml?>\n<VAST version=\"3.0\"></VAST>\n"},
        {"replace rules in key order, groups", "https://txt.test/a.txt", "text/plain", "Ad1 ad2 x",
         "AD1 AD2 x"},
        {"earlier key first", "https://txt.test/a.txt", "text/plain", "AD1 x", "one x"},
        {"replace skips binary types", "https://txt.test/a.bin", "application/octet-stream", "ad1",
         "ad1"},
        {"hls drops ad segments", "https://tv.test/live.m3u8", "application/vnd.apple.mpegurl",
         playlist,
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.0,\nseg1.ts\n"
         "#EXTINF:6.0,\nseg2.ts\n#EXT-X-ENDLIST\n"},
        {"hls needs a playlist", "https://tv.test/live.m3u8", "application/vnd.apple.mpegurl",
         "not a playlist\n/ads/x.ts\n", "not a playlist\n/ads/x.ts\n"},
    };
    OvTrafficFilter filter = Filter();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvRequestDecision decision = filter.onRequest("GET", row.url, RequestHead({}));
        OvHttpHeaders head = ResponseHead({{"Content-Type", row.type}});
        OvResponsePlan plan = filter.onResponseHead(decision, head);
        EXPECT_EQ(Rewrite(plan, row.body), row.expected);
        EXPECT_EQ(Rewrite(plan, row.body, 1), row.expected);
    }
}

// Tags go right after the opening head tag, whatever its case and attributes. Without a head they
// go after the first other tag, or at the very start, but always after a byte order mark. Only
// enforcing meta policies are amended; report-only ones are left unchanged.
TEST_F(TrafficFilterTest, HtmlInjectionStreamsAfterTheHead) {
    ov_host_string_set(OvHostString::Nonce, "abc");
    OvTrafficFilter filter = Filter();
    OvRequestDecision decision = filter.onRequest("GET", "https://news.test/",
                                                  RequestHead({{"Sec-Fetch-Dest", "document"}}));
    OvHttpHeaders head = ResponseHead({{"Content-Type", "text/html"}});
    OvResponsePlan plan = filter.onResponseHead(decision, head);
    struct Row {
        const char *name;
        std::string body;
        std::string expected;  // "{T}" stands for the tags
    } rows[] = {
        {"after head", "<html><HEAD lang=x><title>t</title></head><body>b</body>",
         "<html><HEAD lang=x>{T}<title>t</title></head><body>b</body>"},
        {"header is not head", "<html><header>h</header><body>",
         "<html>{T}<header>h</header><body>"},
        {"no tags at all", "plain text", "{T}plain text"},
        {"byte order mark first", "\xEF\xBB\xBFhi", "\xEF\xBB\xBF{T}hi"},
        {"meta policy amended",
         "<head><meta http-equiv=\"Content-Security-Policy\" content=\"script-src "
         "'sha256-x'\"></head>",
         "<head>{T}<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'sha256-x' "
         "'nonce-abc'\"></head>"},
        {"meta report-only left",
         "<head><meta http-equiv='Content-Security-Policy-Report-Only' content='script-src a'>",
         "<head>{T}<meta http-equiv='Content-Security-Policy-Report-Only' content='script-src a'>"},
        {"unclosed tag", "<head", "{T}<head"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string expected = row.expected;
        // Puts the plan's real tags where each row marks them with {T}.
        expected.replace(expected.find("{T}"), 3, plan.tags);
        // Three-byte pieces split "<head" and the meta attributes across feeds, so recognition
        // must hold state between calls.
        EXPECT_EQ(Rewrite(plan, row.body, 3), expected);
    }
    // Past the head the rest streams: what follows comes out as it is fed.
    OvBodyRewriter rewriter(plan);
    std::string out;
    // Once the head has been found, output is no longer held back: the tags and the close tag come
    // out at once.
    rewriter.feed("<head></head>", out);
    EXPECT_EQ(out, "<head>" + plan.tags + "</head>");
    rewriter.feed("<p>rest", out);
    EXPECT_TRUE(out.ends_with("<p>rest"));
}

// A gzip body is decoded before rewriting and sent out plain, so Content-Encoding is removed from
// the head while the plan keeps the original coding. A body that fails to decode stops all output,
// sets failed() and logs the zlib code.
TEST_F(TrafficFilterTest, EncodedBodiesAreDecodedOrStopped) {
    AddRules({"||txt.test^$replace=/a/b/"});
    OvTrafficFilter filter = Filter();
    OvRequestDecision decision = filter.onRequest("GET", "https://txt.test/x.txt", RequestHead({}));
    OvHttpHeaders head =
        ResponseHead({{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}});
    OvResponsePlan plan = filter.onResponseHead(decision, head);
    EXPECT_FALSE(head.hasField("Content-Encoding"));
    EXPECT_EQ(plan.contentEncoding, "gzip");
    // The "banana" input is rewritten as "bbnbnb" because /a/b/ replaces every a once decoding has
    // worked.
    EXPECT_EQ(Rewrite(plan, Gzip("banana")), "bbnbnb");

    LogCapture capture(2);
    OvBodyRewriter broken(plan);
    std::string out;
    broken.feed("not gzip at all", out);
    broken.finish(out);
    EXPECT_TRUE(broken.failed());
    EXPECT_EQ(out, "");
    EXPECT_EQ(capture.messages(1),
              std::vector<std::string>{"body does not decode (-1): output stopped"});
}

// Whole-body rewrites hold input back, as the first 4096 bytes show by producing no output. Once
// the held total exceeds OV_TRAFFIC_WHOLE_BODY_MAX, everything held and everything after it passes
// through unedited, with a log line naming the limit.
TEST_F(TrafficFilterTest, WholeBodyOverTheCapPassesUnchanged) {
    AddRules({"||txt.test^$replace=/a/b/"});
    OvTrafficFilter filter = Filter();
    OvRequestDecision decision = filter.onRequest("GET", "https://txt.test/x.txt", RequestHead({}));
    OvHttpHeaders head = ResponseHead({{"Content-Type", "text/plain"}});
    OvResponsePlan plan = filter.onResponseHead(decision, head);
    LogCapture capture(2);
    OvBodyRewriter rewriter(plan);
    std::string body(OV_TRAFFIC_WHOLE_BODY_MAX + 1, 'a');
    std::string out;
    rewriter.feed(std::string_view(body).substr(0, 4096), out);
    EXPECT_EQ(out, "");
    rewriter.feed(std::string_view(body).substr(4096), out);
    // Bytes fed after the limit is crossed, including this "aa", pass through as they are rather
    // than being rewritten.
    rewriter.feed("aa", out);
    rewriter.finish(out);
    EXPECT_EQ(out, body + "aa");
    EXPECT_TRUE(rewriter.passedUnchanged());
    EXPECT_EQ(capture.messages(1),
              std::vector<std::string>{"body over 8388608 bytes: passed unchanged"});
}

}  // namespace

namespace {

// A userscript tag is added after the content-script tag only when the page URL matches the script
// and the options allow injection. Its name is the namespace and the name joined by an encoded
// line feed.
TEST_F(TrafficFilterTest, UserscriptTagForMatchingOrigins) {
    userscript script;
    script.name = "Keeper";
    script.namespace_ = "ns";
    script.matches = {"https://a.site.test/*"};
    script.source = "keep();";
    // The facade's registry is swapped for one holding only this script, so later filters built on
    // the facade see it.
    facade->userscripts().replace(OvUserscripts::create({script}, nullptr));
    struct Row {
        const char *name;
        const char *url;
        bool userscript;
        bool options;  // injectUserscripts
    } rows[] = {
        {"matching origin", "https://a.site.test/page", true, true},
        {"other origin", "https://b.site.test/page", false, true},
        {"host turned them off", "https://a.site.test/page", false, false},
    };
    const std::string tag =
        "<script src=\"/.ovcore-api?type=user-script&name=ns%0AKeeper\"></script>";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvTrafficOptions options;
        options.injectUserscripts = row.options;
        OvTrafficFilter filter = Filter(options);
        OvRequestDecision decision =
            filter.onRequest("GET", row.url, RequestHead({{"Sec-Fetch-Dest", "document"}}));
        OvHttpHeaders head = ResponseHead({{"Content-Type", "text/html"}});
        OvResponsePlan plan = filter.onResponseHead(decision, head);
        // The content-script tag must come first in every row, whether or not a userscript tag
        // follows it.
        EXPECT_EQ(plan.tags.ends_with(tag), row.userscript) << plan.tags;
        EXPECT_TRUE(plan.tags.starts_with("<script src=\"/.ovcore-api?type=content-script"));
    }
}

}  // namespace
