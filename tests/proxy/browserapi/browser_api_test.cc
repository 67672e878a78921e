/*
 * Drives ov_browser_api_dispatch with hand-built request heads and checks the status, headers and
 * body it answers, plus the rule text it reports through context.rule_text and the events it
 * records to the host. The fixture owns a proxy filter facade, an event loop running for the whole
 * test, a default config and the recorded events; Signed wraps a query signed by
 * ov_browser_api_signed_query for kOrigin. State-changing commands are refused with 403 unless
 * signature, call header and origin or host all fit. Further tests cover the canonical signed
 * form, parental password throttling, the queries the core signs into warning pages, and
 * userscript GM commands gated by a registry capability and an in-memory GM store.
 */
#include "core/proxy/browserapi/browser_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/commons/encoding.h"
#include "core/proxy/browserapi/api_secret.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/browserapi/gm_store.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/browserapi/warning_page_calls.h"
#include "core/proxy/browserapi/whitelist_cookie_manager.h"
#include "core/proxy/content/filter_content.h"
#include "core/proxy/filter_kinds.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/host_interface.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/proxy_filter_factory.h"
#include "tests/support/browser_api_host.h"
#include "tests/support/log_capture.h"

namespace {

using Params = ApiParams;
using Event = ApiHostEvent;

// The origin every signed call is bound to. Signed sends it as Origin, and successful signed
// answers echo it in Access-Control-Allow-Origin.
constexpr const char *kOrigin = "https://a.site.test";

class BrowserApiTest : public testing::Test {
  protected:
    // The loop is started here and stopped in the destructor, because each Call hands it to
    // dispatch through context.event_loop.
    BrowserApiTest() : facade(ov_make_proxy_filter({})) { loop.start(); }
    ~BrowserApiTest() override { loop.stop(); }

    // One request with the given head fields ("Host" defaults to the API host).
    OvBrowserApiAnswer Call(const std::string &target, const Params &fields = {},
                            const std::string &method = "GET") {
        // "Host" is put before the caller's fields, so the own-host and warning-page rows can pass
        // a Host of their own.
        OvHttpHeaders request;
        request.putField("Host", "api.ovcore.test");
        for (const auto &[name, value] : fields) {
            request.putField(name, value);
        }
        OvBrowserApi::Context context;
        // The provider gets the address of the facade member, not its current value. Reassigning
        // facade, as ContentScript does, changes what every later call sees. Recorded events are
        // appended to events.
        context.host = {{api_host_provide, &facade}, api_host_record_event, &events};
        context.request_headers = &request;
        // These bytes are what the /cert.cer paths must serve back verbatim.
        context.ca_cert = "DER-BYTES";
        context.event_loop = &loop;
        // Every logged message checked below that comes from the API starts with this prefix.
        context.log_prefix = "[api 1] ";
        context.api_host = "api.ovcore.test";
        // ruleText is overwritten on each call and becomes empty when the command reported no
        // rule, so a row's expectation covers only its own call.
        OvBrowserApiAnswer answer = ov_browser_api_dispatch(config, context, method, target);
        ruleText = context.rule_text.value_or("");
        return answer;
    }
    // A call as the core's own pages make it: signed for kOrigin, with the
    // call header, from that origin.
    OvBrowserApiAnswer Signed(const Params &params) {
        // The third argument is the validity. ForgedCallsAreRefused shows that both -1 and 90000
        // are refused as expired, so 600 lies inside the accepted window.
        return Call("/?" + ov_browser_api_signed_query(params, kOrigin, 600),
                    {{"Origin", kOrigin}, {OV_API_CALL_HEADER, "1"}});
    }
    size_t UrlRules() {
        // Relies on the facade built by ov_make_proxy_filter holding an OvFilterUrl; the count is
        // that filter's rule total.
        return static_cast<OvFilterUrl *>(facade->getFilter(typeid(OvFilterUrl)))->ruleCount();
    }

    std::shared_ptr<OvProxyFilter> facade;
    OvEventLoop loop;
    OvBrowserApiConfig config;
    std::vector<Event> events;
    std::string ruleText;
};

// The JSON body of a successful JSON command.
const char *kOk = "{\"result\":true,\"error\":null}";

// The message is inserted without escaping; the messages used here contain no quotes or
// backslashes.
std::string Fail(const std::string &message) {
    return "{\"result\":false,\"error\":\"" + message + "\"}";
}

// ASYNC has no status of its own: code 0 and an empty reason. Each other result maps to its usual
// HTTP code and reason text.
TEST(CommandProcResult, StatusLines) {
    struct Row {
        CommandProcResult result;
        int code;
        const char *reason;
    } rows[] = {
        {CommandProcResult::INTERNAL_ERROR, 500, "Internal Server Error"},
        {CommandProcResult::BAD_REQUEST, 400, "Bad request"},
        {CommandProcResult::OK, 200, "OK"},
        {CommandProcResult::ASYNC, 0, ""},
        {CommandProcResult::FORBIDDEN, 403, "Forbidden"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ov_command_status_code(row.result), row.code);
        EXPECT_STREQ(ov_command_status_reason(row.result), row.reason);
    }
}

TEST(BrowserApiRegistry, CommandsPathsAndSets) {
    // The fourteen names below. commandCount must equal 14 and each name must be found, so the
    // registry holds exactly these commands.
    const char *commands[] = {"sfbr-tmp-exception",
                              "content-script",
                              "sfbr-script",
                              "user-script",
                              "check-password",
                              "add",
                              "notblock",
                              "remove",
                              "is-filtered",
                              "change-filtering-state",
                              "gm-xml-http-request",
                              "gm-set-value",
                              "gm-delete-value",
                              "send-abuse"};
    EXPECT_EQ(OvBrowserApi::commandCount(), 14u);
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        EXPECT_NE(OvBrowserApi::findCommand(command), nullptr);
    }
    // Lookup is case-sensitive, and the empty name is not a command.
    EXPECT_EQ(OvBrowserApi::findCommand("Add"), nullptr);
    EXPECT_EQ(OvBrowserApi::findCommand(""), nullptr);
    // "/cert" and "/cert.cer" are registered paths, but a trailing slash is not accepted.
    EXPECT_NE(OvBrowserApi::findPath("/cert"), nullptr);
    EXPECT_NE(OvBrowserApi::findPath("/cert.cer"), nullptr);
    EXPECT_EQ(OvBrowserApi::findPath("/cert/"), nullptr);
    // Exactly five of the fourteen commands serve page content; check-password is one of them and
    // add is not.
    int content = 0;
    for (const char *command : commands) {
        content += OvBrowserApi::servesPageContent(command) ? 1 : 0;
    }
    EXPECT_EQ(content, 5);
    EXPECT_TRUE(OvBrowserApi::servesPageContent("check-password"));
    EXPECT_FALSE(OvBrowserApi::servesPageContent("add"));
    // The method check is case-sensitive ("get" is refused), and CONNECT is refused.
    EXPECT_TRUE(OvBrowserApi::gmMethodAllowed("POST"));
    EXPECT_FALSE(OvBrowserApi::gmMethodAllowed("CONNECT"));
    EXPECT_FALSE(OvBrowserApi::gmMethodAllowed("get"));
}

TEST(BrowserApiRegistry, ReloadResponse) {
    OvHttpHeaders head;
    std::string body;
    EXPECT_EQ(OvBrowserApi::reloadResponse(head, body), CommandProcResult::OK);
    EXPECT_EQ(body, "window.location.reload(true);");
    EXPECT_EQ(head.statusCode(), 200);
    EXPECT_EQ(head.statusString(), "OK");
    EXPECT_EQ(head.getFieldOrEmpty("Connection"), "keep-alive");
    EXPECT_EQ(head.getFieldOrEmpty("Content-Type"), "text/javascript; charset=utf-8");
    // 29 is the length of the body: "window." 7 + "location." 9 + "reload(" 7 + "true" 4 + ");" 2.
    EXPECT_EQ(head.getFieldOrEmpty("Content-Length"), "29");
}

// Every signed command's answers: status, content type and body.
TEST_F(BrowserApiTest, SignedCommands) {
    // rule is the text dispatch must report through context.rule_text, empty when the command
    // touches no rule.
    struct Row {
        Params params;
        int status;
        const char *type;
        std::string body;
        const char *rule;
    } rows[] = {
        {{{"type", "add"}}, 400, "application/json", Fail("'rule' parameter is empty"), ""},
        // Decoded once: the page's "%7C%7C" is "||" (the signed text is the decoded one).
        {{{"type", "add"}, {"rule", "||ads.example^"}},
         200,
         "application/json",
         kOk,
         "||ads.example^"},
        // Refused also when only what the rule converts to would inject.
        {{{"type", "add"}, {"rule", "example.org##+js(abort-on-property-read, x)"}},
         500,
         "application/json",
         Fail("Invalid rule (extension)"),
         ""},
        {{{"type", "add"}, {"rule", "example.org#%#alert(1)"}},
         500,
         "application/json",
         Fail("Invalid rule (extension)"),
         ""},
        {{{"type", "add"}, {"rule", "a\nb"}},
         500,
         "application/json",
         Fail("Can't add a rule"),
         ""},
        {{{"type", "remove"}}, 400, "application/json", Fail("'rule' parameter is empty"), ""},
        {{{"type", "remove"}, {"rule", "||ads.example^"}},
         200,
         "application/json",
         kOk,
         "||ads.example^"},
        {{{"type", "remove"}, {"rule", "a\nb"}},
         500,
         "application/json",
         Fail("Can't remove the rule"),
         ""},
        {{{"type", "notblock"}, {"rule", "||t.example^"}},
         400,
         "application/json",
         Fail("'rule' or 'timeout' parameter is empty"),
         ""},
        {{{"type", "notblock"}, {"rule", "||t.example^"}, {"timeout", "abc"}},
         400,
         "application/json",
         Fail("'timeout' parameter is invalid"),
         ""},
        {{{"type", "notblock"}, {"rule", "||t.example^"}, {"timeout", "5s"}},
         400,
         "application/json",
         Fail("'timeout' parameter is invalid"),
         ""},
        // Above the cap (one year) is 400, not a timer that fires at once.
        {{{"type", "notblock"}, {"rule", "||t.example^"}, {"timeout", "31536001"}},
         400,
         "application/json",
         Fail("'timeout' parameter is invalid"),
         ""},
        {{{"type", "notblock"}, {"rule", "||t.example^"}, {"timeout", "18446744073709551616"}},
         400,
         "application/json",
         Fail("'timeout' parameter is invalid"),
         ""},
        {{{"type", "notblock"}, {"rule", "||t.example^"}, {"timeout", "0"}},
         500,
         "application/json",
         Fail("Invalid timeout"),
         ""},
        {{{"type", "notblock"}, {"rule", "example.org##.ad"}, {"timeout", "60"}},
         500,
         "application/json",
         Fail("Can't add a rule"),
         ""},
        // The content-injection refusal holds for temporary rules too.
        {{{"type", "notblock"}, {"rule", "||t.example^$replace=/a/b/"}, {"timeout", "60"}},
         500,
         "application/json",
         Fail("Invalid rule (extension)"),
         ""},
        {{{"type", "notblock"}, {"rule", "||t.example^"}, {"timeout", "60"}},
         200,
         "application/json",
         kOk,
         "||t.example^"},
        {{{"type", "change-filtering-state"}, {"domain", "a.site.test"}},
         400,
         "application/json",
         Fail("'domain' or 'state' parameter is empty"),
         ""},
        {{{"type", "change-filtering-state"}, {"domain", "a.site.test"}, {"state", "True"}},
         400,
         "application/json",
         Fail("invalid 'state' parameter"),
         ""},
        {{{"type", "change-filtering-state"}, {"domain", "a b"}, {"state", "false"}},
         500,
         "application/json",
         Fail("Invalid domain"),
         ""},
        {{{"type", "change-filtering-state"}, {"domain", "a.site.test"}, {"state", "false"}},
         200,
         "application/json",
         kOk,
         "@@||a.site.test^$important,document"},
        {{{"type", "is-filtered"}, {"url", "https://a.site.test/x"}},
         200,
         "application/json",
         "{\"result\":false,\"error\":null}",
         "@@||a.site.test^$important,document"},
        {{{"type", "change-filtering-state"}, {"domain", "a.site.test"}, {"state", "true"}},
         200,
         "application/json",
         kOk,
         "@@||a.site.test^$important,document"},
        {{{"type", "is-filtered"}, {"url", "https://a.site.test/x"}},
         200,
         "application/json",
         kOk,
         ""},
        {{{"type", "is-filtered"}, {"url", "not a url"}},
         400,
         "text/plain; charset=utf-8",
         "'url' parameter is invalid",
         ""},
        {{{"type", "is-filtered"}},
         400,
         "text/plain; charset=utf-8",
         "'url' parameter is invalid",
         ""},
        {{{"type", "sfbr-tmp-exception"}},
         400,
         "text/plain; charset=utf-8",
         "'url' parameter is empty",
         ""},
        {{{"type", "sfbr-tmp-exception"}, {"url", "http://a.site.test;Domain=x/"}},
         400,
         "text/plain; charset=utf-8",
         "'url' parameter is invalid",
         ""},
        {{{"type", "check-password"}, {"password", "x"}, {"domain", "a.site.test"}},
         500,
         "text/plain; charset=utf-8",
         "parental control is disabled",
         ""},
    };
    // The rows run in order on one facade, so later rows see earlier effects. The "false" state
    // row adds "@@||a.site.test^$important,document", so the next is-filtered answers false. The
    // "true" row removes that exception again, after which is-filtered answers true with no rule
    // reported.
    for (const Row &row : rows) {
        // The first parameter is always the type, so the trace shows the command and the expected
        // body.
        SCOPED_TRACE(row.params[0].second + " " + row.body);
        OvBrowserApiAnswer answer = Signed(row.params);
        // No signed command here answers later: pending stays false for every row.
        EXPECT_FALSE(answer.pending);
        EXPECT_EQ(answer.head.statusCode(), row.status);
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Type"), row.type);
        EXPECT_EQ(answer.body, row.body);
        // Content-Length must match the body size for every row, including the empty-body and
        // plain-text ones.
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Length"), std::to_string(row.body.size()));
        EXPECT_EQ(answer.head.getFieldOrEmpty("Cache-Control"), "no-store");
        EXPECT_EQ(answer.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kOrigin);
        EXPECT_EQ(ruleText, row.rule);
    }
}

// These calls carry no signature, Origin or call header. The commands and paths here still answer,
// and each of their answers omits the CORS header.
TEST_F(BrowserApiTest, UnsignedCommandsAndPaths) {
    struct Row {
        std::string target;
        int status;
        const char *reason;
        const char *type;
        std::string body;
    } rows[] = {
        {"/?type=send-abuse", 400, "Bad request", "application/json",
         Fail("'url' parameter is empty")},
        {"/?type=send-abuse&url=x", 200, "OK", "application/json", kOk},
        {"/?type=sfbr-script&ltt=x", 500, "Internal Server Error", "text/plain; charset=utf-8",
         "safebrowsing filter is disabled"},
        {"/?type=user-script&name=a", 500, "Internal Server Error", "text/plain; charset=utf-8",
         "userscripts are disabled"},
        {"/cert.cer", 200, "OK", "application/x-x509-ca-cert", "DER-BYTES"},
        {"/?type=unknown", 400, "Bad request", "text/plain; charset=utf-8", "unknown command"},
        {"/", 400, "Bad request", "text/plain; charset=utf-8", "unknown command"},
        {"/?type=send-abuse&url=%", 400, "Bad request", "text/plain; charset=utf-8",
         "bad escape in query"},
        {"/?type=send-abuse&url=%zz", 400, "Bad request", "text/plain; charset=utf-8",
         "bad escape in query"},
        {"/?type=send-abuse&url=a%00b", 400, "Bad request", "text/plain; charset=utf-8",
         "bad escape in query"},
        {"/.ovcore-api/cert.cer", 200, "OK", "application/x-x509-ca-cert", "DER-BYTES"},
        {"/.ovcore-api?type=send-abuse&url=x", 200, "OK", "application/json", kOk},
    };
    // Any path under "/.ovcore-api" behaves as the root does. A lone "%", a bad hex pair such as
    // "%zz" and an encoded NUL such as "%00" all fail with "bad escape in query".
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target);
        OvBrowserApiAnswer answer = Call(row.target);
        EXPECT_EQ(answer.head.statusCode(), row.status);
        EXPECT_EQ(answer.head.statusString(), row.reason);
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Type"), row.type);
        EXPECT_EQ(answer.body, row.body);
        EXPECT_EQ(answer.head.getFieldOrEmpty("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(answer.head.hasField("Access-Control-Allow-Origin"));
    }
    // Without the extension, "/cert" answers with an HTML page rather than the DER bytes.
    OvBrowserApiAnswer cert = Call("/cert");
    EXPECT_EQ(cert.head.statusCode(), 200);
    EXPECT_EQ(cert.head.getFieldOrEmpty("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(cert.body.find("<html"), std::string::npos);
}

// Every way a page could try a state-changing command without the core's
// signature for its origin is 403, and the rule set stays as it was.
TEST_F(BrowserApiTest, ForgedCallsAreRefused) {
    // Each refusal must log exactly one warning "[api 1] forbidden: <why>" and answer the body
    // "Forbidden: <why>"; the log is cleared per row.
    LogCapture log(LOG_LEVEL_WARN);
    // A valid query, reused below after all the refusals to show they did not use it up.
    std::string good =
        ov_browser_api_signed_query({{"type", "add"}, {"rule", "||x.test^"}}, kOrigin, 600);
    std::string expired =
        ov_browser_api_signed_query({{"type", "add"}, {"rule", "||x.test^"}}, kOrigin, -1);
    // A validity far in the future is refused with the same reason as an already-expired one.
    std::string far =
        ov_browser_api_signed_query({{"type", "add"}, {"rule", "||x.test^"}}, kOrigin, 90000);
    // The headers a real page call carries: the signed origin and the call header.
    const Params fromPage{{"Origin", kOrigin}, {OV_API_CALL_HEADER, "1"}};
    struct Row {
        std::string target;
        Params fields;
        int status;
        const char *why;
    } rows[] = {
        {"/?type=add&rule=%7C%7Cx.test%5E", fromPage, 403, "bad signature"},
        // The same signature for another rule, or with a parameter added.
        {"/?" + good + "&x=1", fromPage, 403, "bad signature"},
        {"/?" + good + "&rule=%7C%7Cy.test%5E", fromPage, 403, "duplicated parameter"},
        {"/?" + good, {{"Origin", kOrigin}}, 403, "missing call header"},
        {"/?" + good,
         {{"Origin", "https://evil.site.test"}, {OV_API_CALL_HEADER, "1"}},
         403,
         "wrong origin"},
        {"/?" + good, {{"Origin", "null"}, {OV_API_CALL_HEADER, "1"}}, 403, "wrong origin"},
        {"/?" + good, {{OV_API_CALL_HEADER, "1"}}, 403, "wrong host"},
        {"/?" + expired, fromPage, 403, "signature expired"},
        {"/?" + far, fromPage, 403, "signature expired"},
    };
    // Each row differs from a good call in exactly one respect, and that respect is the reason the
    // row expects.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target + " " + row.why);
        log.clear();
        OvBrowserApiAnswer answer = Call(row.target, row.fields);
        EXPECT_EQ(answer.head.statusCode(), row.status);
        EXPECT_EQ(answer.body, std::string("Forbidden: ") + row.why);
        EXPECT_EQ(log.messages(LOG_LEVEL_WARN),
                  std::vector<std::string>{std::string("[api 1] forbidden: ") + row.why});
    }
    // None of the refused calls may change state: no URL rule was added and nothing was recorded
    // for the host.
    EXPECT_EQ(UrlRules(), 0u);
    EXPECT_TRUE(events.empty());
    // The own-host form without Origin: Host must be the signed origin's.
    OvBrowserApiAnswer own =
        Call("/.ovcore-api?" + good, {{"Host", "a.site.test"}, {OV_API_CALL_HEADER, "1"}});
    // Through "/.ovcore-api" with no Origin, the Host equal to the signed origin's host stands in
    // for it. Sent to the API host instead, the same query failed above with "wrong host". The
    // rule goes in exactly once.
    EXPECT_EQ(own.head.statusCode(), 200);
    EXPECT_EQ(UrlRules(), 1u);
}

// A signature covers a canonical, length-prefixed form of every parameter:
// moving bytes between names and values changes it.
TEST(BrowserApiSignature, CanonicalForm) {
    // a and c hold the same pairs in a different order, plus "sn" in a; b moves one byte from the
    // "type" name into its value.
    OvQueryParameters a, b, c;
    a.add("type", "add");
    a.add("rule", "x");
    a.add("sn", "ignored");
    b.add("typ", "eadd");
    b.add("rule", "x");
    c.add("rule", "x");
    c.add("type", "add");
    // Names are sorted, each name and value carries a length prefix, and "sn" is left out: rule(4)
    // x(1) type(4) add(3). Without the prefixes, b's "typ"+"eadd" would read the same as
    // "type"+"add".
    EXPECT_EQ(ov_api_canonical_query(a), "4:rule1:x4:type3:add");
    EXPECT_EQ(ov_api_sign(a), ov_api_sign(c));
    EXPECT_NE(ov_api_sign(a), ov_api_sign(b));
    // The signature string is always 64 characters here, whatever the parameters.
    EXPECT_EQ(ov_api_sign(a).size(), 64u);
    EXPECT_TRUE(ov_api_mac_matches("m", ov_api_mac("m")));
    EXPECT_FALSE(ov_api_mac_matches("m", ov_api_mac("n")));
    // An empty MAC never matches, and digest comparison is case-sensitive.
    EXPECT_FALSE(ov_api_mac_matches("m", ""));
    EXPECT_TRUE(ov_digests_equal("secret", "secret"));
    EXPECT_FALSE(ov_digests_equal("secret", "secreT"));
}

// The rule commands tell the host what changed, with the rule text.
TEST_F(BrowserApiTest, RuleCommandsNotifyTheHost) {
    // Each successful add and remove records one event named after the command, carrying the
    // parameters in the order they were given.
    ASSERT_EQ(Signed({{"type", "add"}, {"rule", "||n.example^"}}).head.statusCode(), 200);
    ASSERT_EQ(Signed({{"type", "remove"}, {"rule", "||n.example^"}}).head.statusCode(), 200);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "add");
    EXPECT_EQ(events[0].params, (std::vector<std::pair<std::string, std::string>>{
                                    {"type", "add"}, {"rule", "||n.example^"}}));
    EXPECT_EQ(events[1].name, "remove");
}

// The page encodes with encodeURIComponent: one decoding gives the rule.
TEST_F(BrowserApiTest, ValuesAreDecodedOnce) {
    std::string query =
        ov_browser_api_signed_query({{"type", "add"}, {"rule", "||e.org^"}}, kOrigin, 600);
    // The signed query carries "||" and "^" as %7C%7C and %5E; after one decoding the reported
    // rule is the plain text.
    EXPECT_NE(query.find("rule=%7C%7Ce.org%5E"), std::string::npos) << query;
    OvBrowserApiAnswer answer =
        Call("/?" + query, {{"Origin", kOrigin}, {OV_API_CALL_HEADER, "1"}});
    EXPECT_EQ(answer.head.statusCode(), 200);
    EXPECT_EQ(ruleText, "||e.org^");
    // Decoding runs once: "%2541" gives "%41", not "A". A '+' stays a plus sign and does not
    // become a space.
    OvQueryParameters twice("a=%2541");
    EXPECT_EQ(twice.get("a"), "%41");
    EXPECT_EQ(OvQueryParameters("a=b+c").get("a"), "b+c");
}

TEST_F(BrowserApiTest, ExceptionCookieIsForTheUrlsHost) {
    // The URL's host is given in mixed case; the cookie must be made for the lowercased host.
    OvBrowserApiAnswer answer =
        Signed({{"type", "sfbr-tmp-exception"}, {"url", "http://A.Site.test/x"}});
    EXPECT_EQ(answer.head.statusCode(), 200);
    EXPECT_EQ(answer.body, "");
    // The cookie travels in X-Set-Cookie, and Access-Control-Expose-Headers lets the page read it.
    EXPECT_EQ(answer.head.getFieldOrEmpty("Access-Control-Expose-Headers"), "X-Set-Cookie");
    std::string cookie(answer.head.getFieldOrEmpty("X-Set-Cookie"));
    EXPECT_NE(cookie.find("; Domain=.a.site.test; Path=/"), std::string::npos) << cookie;
    // The value is the text between the first '=' and the next ';'. It must validate as a
    // safebrowsing cookie for "a.site.test".
    std::string value = cookie.substr(cookie.find('=') + 1);
    value = value.substr(0, value.find(';'));
    EXPECT_TRUE(OvWhitelistCookieManager::validCookie(WHITELIST_COOKIE_SAFEBROWSING, "a.site.test",
                                                      value, 0));
}

// The script answers embed the rules of the moment: never cached. Without a
// content filter the command answers 500 with a message of its own.
TEST_F(BrowserApiTest, ContentScript) {
    // 16 is strlen("example.org##.ad"): 11 for the domain, 2 for "##" and 3 for ".ad".
    ASSERT_EQ(facade->addRule("example.org##.ad", 16, 0), OV_PROXY_RULE_OK);
    // With a domain the answer embeds that domain's hiding CSS, and "$_commonCss_" must not remain
    // in the body. Without dmn that text is left in the body.
    OvBrowserApiAnswer answer = Call("/?type=content-script&dmn=example.org&css=2");
    EXPECT_EQ(answer.head.statusCode(), 200);
    EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(answer.head.getFieldOrEmpty("Cache-Control"), "no-store");
    EXPECT_NE(answer.body.find(".ad { display: none!important; }"), std::string::npos);
    EXPECT_EQ(answer.body.find("$_commonCss_"), std::string::npos);
    EXPECT_NE(Call("/?type=content-script").body.find("$_commonCss_"), std::string::npos);

    // Because the provider reads the facade member's address, this fresh filter-less facade is
    // what the next call sees.
    facade = std::make_shared<OvProxyFilter>();  // no filters at all
    OvBrowserApiAnswer bare = Call("/?type=content-script&dmn=example.org");
    EXPECT_EQ(bare.head.statusCode(), 500);
    EXPECT_EQ(bare.body, "content filter is disabled");
}

// Guessing the parental password gets slower: after three wrong answers in
// a row each failure closes the door for twice as long (up to 5 minutes).
TEST(ParentalPassword, DigestsAndThrottling) {
    using Check = OvFilterParentalControl::PasswordCheck;
    // The rows run in order against one filter. The password is set only after the first row,
    // which is why that row alone sees NOT_SET. The three wrong answers at 100 do not throttle;
    // the fourth closes the door for 1 s. At 101 "x" is checked again and fails, closing it for 2
    // s, so 102 is throttled and 103 is correct. After that success one more wrong answer does not
    // throttle.
    OvFilterParentalControl filter;
    struct Row {
        const char *given;
        int64_t now;
        Check check;
    } rows[] = {
        {"secret", 100, Check::NOT_SET},  // before setPassword below
        {"secret", 100, Check::CORRECT},   {"secreT", 100, Check::WRONG},
        {"", 100, Check::WRONG},           {"secre", 100, Check::WRONG},
        {"x", 100, Check::WRONG},  // the fourth failure: closed for 1 s
        {"secret", 100, Check::THROTTLED}, {"x", 101, Check::WRONG},  // closed for 2 s
        {"secret", 102, Check::THROTTLED}, {"secret", 103, Check::CORRECT},
        {"x", 103, Check::WRONG},          {"secret", 103, Check::CORRECT},
    };
    bool first = true;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.given) + " at " + std::to_string(row.now));
        EXPECT_EQ(filter.checkPassword(row.given, row.now), row.check);
        if (first) {
            filter.setPassword("secret");
            first = false;
        }
    }
    // Forty failures in the same second, however many of them count, must still leave the door
    // open again at 1000 + kMaxDelaySeconds: the doubling stops at the cap.
    for (int i = 0; i < 40; ++i) {
        filter.checkPassword("x", 1000);
    }
    EXPECT_EQ(filter.checkPassword("secret", 1000 + OvFilterParentalControl::kMaxDelaySeconds),
              Check::CORRECT);
}

TEST_F(BrowserApiTest, CheckPassword) {
    // Capture runs at TRACE so the filter's own unprefixed messages ("password is not set",
    // "makeCookie() ...") appear too.
    LogCapture log(LOG_LEVEL_TRACE);
    auto parental = std::make_unique<OvFilterParentalControl>();
    OvFilterParentalControl *filter = parental.get();
    // The registry takes ownership; the raw pointer is kept to change the configured password
    // between rows.
    ASSERT_TRUE(facade->getRegistry().add(std::move(parental)));
    // "hunter 2" is 8 bytes (6 + space + 1), the count the log line reports.
    Params wrong{{"type", "check-password"}, {"password", "hunter 2"}, {"domain", "a.site.test"}};
    struct Row {
        const char *password;  // configured
        Params params;
        int status;
        std::string body;
        std::vector<std::string> messages;
    } rows[] = {
        {"",
         wrong,
         200,
         "False",
         {"[api 1] checking password of 8 bytes", "password is not set",
          "[api 1] password is incorrect"}},
        {"hunter2",
         wrong,
         200,
         "False",
         {"[api 1] checking password of 8 bytes", "[api 1] password is incorrect"}},
        {"hunter 2",
         wrong,
         200,
         "True",
         {"[api 1] checking password of 8 bytes", "[api 1] password is correct",
          "makeCookie(): cookie of kind 1 for 'a.site.test'"}},
        {"hunter 2",
         {{"type", "check-password"}, {"password", "hunter 2"}, {"domain", "a b"}},
         400,
         "'domain' parameter is invalid",
         {"[api 1] checking password of 8 bytes", "[api 1] password is correct"}},
    };
    // An unset password counts as incorrect and answers "False". The right password answers "True"
    // with a cookie. An invalid domain is rejected with 400 only after the password check has
    // logged "correct", and no cookie is made.
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.password) + " " + row.body);
        filter->setPassword(row.password);
        log.clear();
        OvBrowserApiAnswer answer = Signed(row.params);
        EXPECT_EQ(answer.head.statusCode(), row.status);
        EXPECT_EQ(answer.body, row.body);
        EXPECT_EQ(log.messages(), row.messages);
        // X-Set-Cookie is present exactly when the body is "True".
        EXPECT_EQ(answer.head.hasField("X-Set-Cookie"), row.body == "True");
    }
}

TEST(WarningPageCalls, OriginOfTheShownUrl) {
    // Scheme and host are lowercased, a trailing host dot is dropped, and user info, path and
    // query are removed. The default port of the scheme (443 for https, 80 for http) is dropped,
    // while any other port is kept, including 80 on https. An unparsable or empty URL gives "".
    const std::pair<const char *, const char *> rows[] = {
        {"http://A.Site.Test./x?q", "http://a.site.test"},
        {"https://a.test:443/", "https://a.test"},
        {"http://a.test:80/", "http://a.test"},
        {"http://a.test:8080/p", "http://a.test:8080"},
        {"https://a.test:80/", "https://a.test:80"},
        {"HTTPS://u:p@a.test/", "https://a.test"},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto &[url, origin] : rows) {
        SCOPED_TRACE(url);
        EXPECT_EQ(ov_url_origin(url), origin);
    }
}

// The calls the core signs into its warning pages work from the page's own
// host and nowhere else, and the parental one takes only the password.
TEST_F(BrowserApiTest, WarningPagesCallWithWhatTheCoreSigned) {
    // A parental filter with a known password lets the signed password query answer "True".
    auto parental = std::make_unique<OvFilterParentalControl>();
    parental->setPassword("hunter 2");
    ASSERT_TRUE(facade->getRegistry().add(std::move(parental)));
    auto member = [](const std::vector<substitution_pair> &pairs, const std::string &name) {
        for (const substitution_pair &pair : pairs) {
            if (pair.name == name) {
                return pair.value;
            }
        }
        return std::string("<none>");
    };
    // The shown URL has port 8080 and the parental one mixed case; these shape the Host each page
    // must call from.
    auto sb = ov_warning_page_pairs(PAGE_TEMPLATE_SAFEBROWSING, "http://bad.site.test:8080/x?y=1",
                                    config);
    auto pc = ov_warning_page_pairs(PAGE_TEMPLATE_PARENTAL, "http://Kids.Site.Test/", config);
    // Both pages call under "/.ovcore-api"; only the safebrowsing page has a proceed query.
    EXPECT_EQ(member(sb, "apiPath"), "/.ovcore-api");
    EXPECT_EQ(member(pc, "proceedQuery"), "<none>");
    const std::string proceed = "/.ovcore-api?" + member(sb, "proceedQuery");
    const std::string password = "/.ovcore-api?" + member(pc, "passwordQuery");
    // The safebrowsing page's Host keeps the port, and the parental page's Host is the lowercased
    // host.
    const Params sbPage{{"Host", "bad.site.test:8080"}, {OV_API_CALL_HEADER, "1"}};
    const Params pcPage{{"Host", "kids.site.test"}, {OV_API_CALL_HEADER, "1"}};
    struct Row {
        std::string target;
        Params fields;
        int status;
        std::string body;
    } rows[] = {
        {proceed, sbPage, 200, ""},
        {proceed,
         {{"Host", "bad.site.test"}, {OV_API_CALL_HEADER, "1"}},
         403,
         "Forbidden: wrong host"},
        {proceed,
         {{"Origin", "http://evil.site.test"}, {OV_API_CALL_HEADER, "1"}},
         403,
         "Forbidden: wrong origin"},
        {password + "&password=hunter%202", pcPage, 200, "True"},
        {password + "&password=guess", pcPage, 200, "False"},
        {password, pcPage, 200, "False"},
        {password + "&password=a&password=b", pcPage, 403, "Forbidden: duplicated parameter"},
        // The signature still covers the domain the cookie is made for.
        {password + "&password=hunter%202&domain=evil.site.test", pcPage, 403,
         "Forbidden: duplicated parameter"},
        {"/.ovcore-api?type=check-password&domain=kids.site.test&password=hunter%202", pcPage, 403,
         "Forbidden: bad signature"},
    };
    // Proceed works only from the exact host and port: the bare host gets "wrong host" and a
    // foreign Origin gets "wrong origin". The password is the single unsigned parameter, so a
    // missing one answers "False". Any name sent twice, including a second domain, gets
    // "duplicated parameter". A hand-written query gets "bad signature".
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target);
        OvBrowserApiAnswer answer = Call(row.target, row.fields);
        EXPECT_EQ(answer.head.statusCode(), row.status);
        EXPECT_EQ(answer.body, row.body);
    }
    // Only the password is left out: another unsigned name breaks the call.
    std::string swapped = password;
    // 21 is the length of "domain=kids.site.test" (7 + 14), so the signed domain is swapped in
    // place for one of equal length.
    swapped.replace(swapped.find("domain=kids.site.test"), 21, "domain=evil.site.test");
    EXPECT_EQ(Call(swapped + "&password=hunter%202", pcPage).body, "Forbidden: bad signature");
    // For an unparsable shown URL the parental page gets a single pair.
    EXPECT_EQ(ov_warning_page_pairs(PAGE_TEMPLATE_PARENTAL, "nowhere", config).size(), 1u);
}

TEST_F(BrowserApiTest, PreflightAndMethods) {
    // An OPTIONS preflight with an Origin answers 204, allows the call header and echoes the
    // origin.
    OvBrowserApiAnswer pre = Call("/?type=add", {{"Origin", kOrigin}}, "OPTIONS");
    EXPECT_EQ(pre.head.statusCode(), 204);
    EXPECT_EQ(pre.head.getFieldOrEmpty("Access-Control-Allow-Headers"), OV_API_CALL_HEADER);
    EXPECT_EQ(pre.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kOrigin);
    OvBrowserApiAnswer post = Call("/?type=send-abuse&url=x", {}, "POST");
    // POST is refused with 400 and a body of its own, even for a command that answers a GET.
    EXPECT_EQ(post.head.statusCode(), 400);
    EXPECT_EQ(post.body, "method not allowed");
}

TEST(BrowserApiRecognition, HostAndPath) {
    OvBrowserApiConfig config;
    // The API host is recognised in any case and with a port, on any path. Other hosts are
    // recognised only for "/.ovcore-api" followed by '?' or '/'; "/.ovcore-apix" and a host that
    // merely begins with the API host do not count.
    EXPECT_TRUE(ov_browser_api_recognises(config, "api.ovcore.test", "/?type=x"));
    EXPECT_TRUE(ov_browser_api_recognises(config, "API.ovcore.test:8080", "/cert"));
    EXPECT_TRUE(ov_browser_api_recognises(config, "a.site.test", "/.ovcore-api?type=x"));
    EXPECT_TRUE(ov_browser_api_recognises(config, "a.site.test", "/.ovcore-api/cert"));
    EXPECT_FALSE(ov_browser_api_recognises(config, "a.site.test", "/.ovcore-apix"));
    EXPECT_FALSE(ov_browser_api_recognises(config, "a.site.test", "/?type=add"));
    EXPECT_FALSE(ov_browser_api_recognises(config, "api.ovcore.test.evil", "/"));
}

// Userscripts in the facade's slot and a store in memory: the wrapper and
// the GM commands as pages reach them.
class UserscriptApiTest : public BrowserApiTest {
  protected:
    // Matches keeper.matches, which Reader inherits by copying Keeper.
    static constexpr const char *kPage = "http://a.site.test";
    // A unique name is namespace, newline and name; the query sends it as "ns%0AKeeper".
    static constexpr const char *kKeeper = "ns\nKeeper";
    static constexpr const char *kReader = "ns\nReader";

    UserscriptApiTest() {
        userscript keeper;
        keeper.name = "Keeper";
        keeper.namespace_ = "ns";
        keeper.matches = {"http://a.site.test/*"};
        // Keeper is granted GM_setValue and GM.deleteValue only. Reader starts as a copy of
        // Keeper, then replaces the grants with GM_getValue, GM_setValue and "property:color".
        keeper.grants = {"GM_setValue", "GM.deleteValue"};
        keeper.source = "keep();\n;";
        userscript reader = keeper;
        reader.name = "Reader";
        reader.grants = {"GM_getValue", "GM_setValue", "property:color"};
        std::vector<userscript> scripts{keeper, reader};
        registry = OvUserscripts::create(std::move(scripts), nullptr);
        // The facade's userscript slot now serves this registry; capabilities come from the same
        // object.
        facade->userscripts().replace(registry);
        store = std::shared_ptr<OvGmStore>(OvGmStore::open(":memory:"));
        // The store and the two tokens are process-wide, so the destructor uninstalls the store
        // and resets the tokens for the next test.
        ov_gm_store_install(store);
        ov_host_string_set(OvHostString::LeftToken, "L");
        ov_host_string_set(OvHostString::RightToken, "R");
    }
    ~UserscriptApiTest() override {
        ov_gm_store_install(nullptr);
        ov_host_string_set(OvHostString::LeftToken, "");
        ov_host_string_set(OvHostString::RightToken, "");
    }

    std::string Capability(const std::string &origin) {
        // A capability for an origin that expires 600 seconds from now.
        return registry->capability(origin, time(nullptr) + 600);
    }
    // Keys and values come back flattened in one list: key, value, key, value.
    std::vector<std::string> Stored(const char *name) {
        std::vector<std::string> pairs;
        EXPECT_EQ(store->listValues(name, &pairs, ""), GM_STORE_OK);
        return pairs;
    }

    std::shared_ptr<const OvUserscripts> registry;
    std::shared_ptr<OvGmStore> store;
};

TEST_F(UserscriptApiTest, TheWrapperCarriesOnlyTheScriptsOfTheAskingOrigin) {
    LogCapture log(LOG_LEVEL_WARN);
    // Keeper is asked for twice and "Gone" once. Without an Origin the page's Referer gives the
    // origin, and an Origin wins over the Referer. A matching origin gets one settings object for
    // Keeper. A refusing origin logs the refusal once per occurrence of the name. "Gone" is logged
    // as not found every time.
    const std::string target = "/?type=user-script&name=ns%0AKeeper&name=ns%0AKeeper&name=Gone";
    struct Row {
        const char *label;
        Params fields;
        size_t scripts;
        std::vector<std::string> warnings;
    } rows[] = {
        {"Referer of a matching page", {{"Referer", "http://a.site.test/page?x"}}, 1, {}},
        {"Origin of a matching page", {{"Origin", kPage}}, 1, {}},
        {"another origin",
         {{"Origin", "http://evil.site.test"}, {"Referer", "http://a.site.test/"}},
         0,
         {"[api 1] script ns\nKeeper doesn't run on 'http://evil.site.test'",
          "[api 1] script ns\nKeeper doesn't run on 'http://evil.site.test'"}},
        {"no origin at all",
         {},
         0,
         {"[api 1] script ns\nKeeper doesn't run on ''",
          "[api 1] script ns\nKeeper doesn't run on ''"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        log.clear();
        OvBrowserApiAnswer answer = Call(target, row.fields);
        EXPECT_EQ(answer.head.statusCode(), 200);
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Type"), "text/javascript; charset=utf-8");
        EXPECT_EQ(answer.head.getFieldOrEmpty("Cache-Control"), "no-store");
        size_t objects = 0;
        // Each script in the wrapper starts with a "{\"settings\"" object, so counting them gives
        // the script count.
        for (size_t at = answer.body.find("{\"settings\""); at != std::string::npos;
             at = answer.body.find("{\"settings\"", at + 1)) {
            ++objects;
        }
        EXPECT_EQ(objects, row.scripts);
        std::vector<std::string> expected = row.warnings;
        expected.push_back("[api 1] script Gone isn't found");
        // Names come in the query container's order.
        std::vector<std::string> seen = log.messages();
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(UserscriptApiTest, GmCommandsNeedThePageCapabilityOfAScriptThatRunsThere) {
    LogCapture log(LOG_LEVEL_WARN);
    // A valid set for Keeper; most rows below alter one part of its target or headers.
    const Params set{{"type", "gm-set-value"},
                     {"unique_name", kKeeper},
                     {"variable_key", "k"},
                     {"variable_value", "\"v\""}};
    const std::string ust = Capability(kPage);
    const Params fromPage{{"Origin", kPage}, {OV_API_CALL_HEADER, "1"}};
    // Every refused row must return 403 with no CORS header, log one warning and leave the store
    // empty.
    std::string good = api_wrapper_target(set, ust);
    struct Row {
        const char *label;
        std::string target;
        Params fields;
        std::string why;
    } rows[] = {
        {"no call header", good, {{"Origin", kPage}}, "missing call header"},
        {"a parameter twice", good + "&variable_key=other", fromPage, "duplicated parameter"},
        {"sn over other values", good.substr(0, good.find("&sn=")) + "&sn=00&ust=" + ust, fromPage,
         "bad signature"},
        // "sn" glued to the value, as a wrapper without the '&' would send it.
        {"no '&' before sn", api_wrapper_target(set, ust).replace(good.find("&sn="), 1, ""),
         fromPage, "bad signature"},
        {"same-origin call without Origin", good, {{OV_API_CALL_HEADER, "1"}}, "missing origin"},
        {"opaque origin", good, {{"Origin", "null"}, {OV_API_CALL_HEADER, "1"}}, "missing origin"},
        {"another origin with this page's capability",
         good,
         {{"Origin", "http://evil.site.test"}, {OV_API_CALL_HEADER, "1"}},
         "bad capability"},
        {"another origin with its own capability",
         api_wrapper_target(set, Capability("http://evil.site.test")),
         {{"Origin", "http://evil.site.test"}, {OV_API_CALL_HEADER, "1"}},
         "script doesn't run on this origin"},
        {"an unknown script",
         api_wrapper_target({{"type", "gm-set-value"},
                             {"unique_name", "ns\nOther"},
                             {"variable_key", "k"},
                             {"variable_value", "1"}},
                            ust),
         fromPage, "script doesn't run on this origin"},
        {"no capability", api_wrapper_target(set, ""), fromPage, "bad capability"},
        {"a capability of a replaced registry",
         api_wrapper_target(
             set, OvUserscripts::create({}, nullptr)->capability(kPage, time(nullptr) + 60)),
         fromPage, "bad capability"},
    };
    // A kPage capability used from another origin is a bad capability. The other origin's own
    // capability passes that check but is stopped because Keeper does not run there. A capability
    // from another registry instance, even for kPage, is refused too.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        log.clear();
        OvBrowserApiAnswer answer = Call(row.target, row.fields);
        EXPECT_EQ(answer.head.statusCode(), 403);
        EXPECT_EQ(answer.body, "Forbidden: " + row.why);
        EXPECT_EQ(answer.head.getFieldOrEmpty("Access-Control-Allow-Origin"), "");
        EXPECT_EQ(log.messages(LOG_LEVEL_WARN),
                  std::vector<std::string>{"[api 1] forbidden: " + row.why});
    }
    // Nothing reached the store before the good call; afterwards it holds exactly k = "v".
    EXPECT_EQ(Stored(kKeeper), std::vector<std::string>());
    OvBrowserApiAnswer answer = Call(good, fromPage);
    EXPECT_EQ(answer.head.statusCode(), 200);
    EXPECT_EQ(answer.body, kOk);
    // A successful GM answer echoes the page origin and adds "Vary: Origin".
    EXPECT_EQ(answer.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kPage);
    EXPECT_EQ(answer.head.getFieldOrEmpty("Vary"), "Origin");
    EXPECT_EQ(Stored(kKeeper), (std::vector<std::string>{"k", "\"v\""}));
}

TEST_F(UserscriptApiTest, GmCommandAnswers) {
    const Params fromPage{{"Origin", kPage}, {OV_API_CALL_HEADER, "1"}};
    const std::string ust = Capability(kPage);
    // The rows run in order against one store, and every answer, 403s included, is JSON.
    struct Row {
        const char *label;
        Params members;
        int status;
        std::string body;
    } rows[] = {
        {"set",
         {{"type", "gm-set-value"},
          {"unique_name", kKeeper},
          {"variable_key", "a b+c"},
          {"variable_value", "\"é&%\""}},
         200,
         kOk},
        {"set without a value",
         {{"type", "gm-set-value"}, {"unique_name", kKeeper}, {"variable_key", "k"}},
         400,
         Fail("'unique_name' or 'variable_key' or 'variable_value' parameter is empty")},
        {"delete without a key",
         {{"type", "gm-delete-value"}, {"unique_name", kKeeper}},
         400,
         Fail("'unique_name' or 'variable_key' parameter is empty")},
        {"delete granted by GM.deleteValue",
         {{"type", "gm-delete-value"}, {"unique_name", kKeeper}, {"variable_key", "gone"}},
         200,
         kOk},
        {"delete not granted",
         {{"type", "gm-delete-value"}, {"unique_name", kReader}, {"variable_key", "color"}},
         403,
         Fail("userscript isn't allowed to execute 'GM_deleteValue'")},
        {"a property the script is not limited to",
         {{"type", "gm-set-value"},
          {"unique_name", kReader},
          {"variable_key", "size"},
          {"variable_value", "1"}},
         403,
         Fail("userscript isn't allowed to access this property")},
        {"its property",
         {{"type", "gm-set-value"},
          {"unique_name", kReader},
          {"variable_key", "color"},
          {"variable_value", "1"}},
         200,
         kOk},
        {"a value over the limit",
         {{"type", "gm-set-value"},
          {"unique_name", kKeeper},
          {"variable_key", "big"},
          {"variable_value", std::string(GM_VALUE_MAX_BYTES + 1, 'x')}},
         400,
         Fail("Value is too large")},
    };
    // A key with a space and a plus and a value with non-ASCII, '&' and '%' must round-trip
    // unchanged. Keeper's GM.deleteValue grant covers gm-delete-value even for a key that was
    // never stored; Reader lacks it. Reader's "property:color" grant lets it set only "color". A
    // value one byte over GM_VALUE_MAX_BYTES is refused.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        OvBrowserApiAnswer answer = Call(api_wrapper_target(row.members, ust), fromPage);
        EXPECT_EQ(answer.head.statusCode(), row.status);
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Type"), "application/json");
        EXPECT_EQ(answer.body, row.body);
    }
    // Keeper holds only the first set: "big" was refused and "gone" never existed. Reader holds
    // color = 1.
    EXPECT_EQ(Stored(kKeeper), (std::vector<std::string>{"a b+c", "\"é&%\""}));
    EXPECT_EQ(Stored(kReader), (std::vector<std::string>{"color", "1"}));
    // With no store installed the same set answers 500.
    ov_gm_store_install(nullptr);
    OvBrowserApiAnswer answer = Call(api_wrapper_target(rows[0].members, ust), fromPage);
    EXPECT_EQ(answer.head.statusCode(), 500);
    EXPECT_EQ(answer.body, Fail("GM value storage is disabled"));
}

// Requests take a snapshot of the registry: replacing the scripts while
// wrappers are written never frees what a request still reads.
TEST_F(UserscriptApiTest, ReplacingTheScriptsWhileRequestsRun) {
    std::atomic<bool> done{false};
    // Replaces the registry 200 times with a script that still matches a.site.test but carries a
    // 1000-byte source, while the main thread keeps requesting wrappers.
    std::thread replacer([&] {
        for (int i = 0; i < 200; ++i) {
            userscript script;
            script.name = "Keeper";
            script.namespace_ = "ns";
            script.matches = {"http://a.site.test/*"};
            script.source = std::string(1000, 'x');
            std::vector<userscript> scripts{script};
            facade->userscripts().replace(OvUserscripts::create(std::move(scripts), nullptr));
        }
        done = true;
    });
    size_t served = 0;
    // The do-while makes at least one request even if the replacer is already done; each must
    // answer 200.
    do {
        OvBrowserApiAnswer answer =
            Call("/?type=user-script&name=ns%0AKeeper", {{"Referer", "http://a.site.test/"}});
        ASSERT_EQ(answer.head.statusCode(), 200);
        served += answer.body.find("{\"settings\"") != std::string::npos ? 1 : 0;
    } while (!done);
    replacer.join();
    // At least one wrapper carried a script, so the requests did read a registry that was being
    // swapped.
    EXPECT_GT(served, 0u);
}

}  // namespace
