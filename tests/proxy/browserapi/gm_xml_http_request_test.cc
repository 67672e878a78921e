// GM_xmlhttpRequest through the core against a real Node server on
// 127.0.0.1: every call goes through the dispatcher as the wrapper sends it
// (signed, with the call header, from the page's origin), and the answers
// come back through the context's respond callback. Names resolve through a
// table first and through getaddrinfo() otherwise, so that a name can stand
// for 127.0.0.1 the way a rebinding DNS server makes it.
#include "core/proxy/browserapi/gm_xml_http_request.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commons/encoding.h"
#include "core/proxy/browserapi/api_secret.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/host_interface.h"
#include "core/proxy/net/address_policy.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_tcp_connector.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/proxy_filter_factory.h"
#include "tests/support/browser_api_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"
#include "tests/support/url_request_fixture.h"

namespace {

using Params = ApiParams;
using Event = ApiHostEvent;

// The page origin every call claims; scripts match it, and allowed answers echo it in
// Access-Control-Allow-Origin.
constexpr const char *kOrigin = "https://page.site.test";

// A script on the page's origin, in namespace "t".
userscript Script(const char *name, std::vector<std::string> grants,
                  std::vector<std::string> connects,
                  std::vector<std::string> matches = {"https://page.site.test/*"}) {
    userscript script;
    script.name = name;
    script.namespace_ = "t";
    script.matches = std::move(matches);
    script.grants = std::move(grants);
    script.connects = std::move(connects);
    // The wrapper test doesn't run this source; the field only has to be non-empty for a
    // well-formed script.
    script.source = "run();\n;";
    return script;
}

// Names of the table resolve to its address; others go to getaddrinfo().
class TableLookup : public OvTcpNameLookup {
  public:
    // real_ handles every name outside the table through the core's resolver on the same loop.
    TableLookup(OvEventLoop &loop, std::map<std::string, std::string> names)
        : loop_(loop), names_(std::move(names)), real_(ov_tcp_resolver_lookup(loop)) {}
    uint64_t lookup(const std::string &host, uint16_t port, Done done) override {
        auto found = names_.find(host);
        if (found == names_.end()) {
            return real_->lookup(host, port, std::move(done));
        }
        // Table entries are literal addresses, so parsing with the requested port always yields a
        // value here.
        std::optional<OvSocketAddress> address = ov_address_parse(found->second, port);
        // The answer goes through the loop like a real lookup, never inside lookup() itself; the
        // returned id 0 is never tracked.
        loop_.submit([done = std::move(done), address] { done(0, {*address}); });
        return 0;
    }
    void cancel(uint64_t id) override { real_->cancel(id); }

  private:
    OvEventLoop &loop_;
    std::map<std::string, std::string> names_;
    std::unique_ptr<OvTcpNameLookup> real_;
};

std::shared_ptr<OvVSocketConnector> table_connector(OvEventLoop *loop, bool, void *) {
    // One connector per event loop, created on first use and kept for the life of the process so
    // later calls reuse it; the bool and pointer arguments aren't used.
    static std::map<OvEventLoop *, std::shared_ptr<OvTcpConnector>> connectors;
    auto &connector = connectors[loop];
    if (!connector) {
        connector = OvTcpConnector::create(
            *loop, {},
            std::make_unique<TableLookup>(*loop, std::map<std::string, std::string>{
                                                     {"target.test", "127.0.0.1"},
                                                     {"rebind.test", "127.0.0.1"},
                                                 }));
    }
    return connector;
}

struct Answer {
    int status = 0;
    OvHttpHeaders head;
    std::string body;
    // later is true only when the answer came through the respond callback, not inline from the
    // dispatch.
    bool later = false;  // came through respond
};

struct Call {
    OvHttpHeaders request;
    // The context is heap-allocated so a test can destroy it early, on the loop thread, to cancel
    // the request.
    std::unique_ptr<OvBrowserApi::Context> context = std::make_unique<OvBrowserApi::Context>();
    std::promise<Answer> done;
};

void respond(void *arg, const OvHttpHeaders &head, std::string_view body) {
    // The outer HTTP status comes from the head; the promise is fulfilled only once, so respond
    // must be called at most once per call.
    Answer answer{head.statusCode(), head, std::string(body), true};
    static_cast<Call *>(arg)->done.set_value(std::move(answer));
}

// A text member of the envelope ("finalUrl", "body").
std::string Member(const std::string &json, const std::string &name) {
    // Finds the member by its text form: for "body" the pattern is "body":" and the value runs to
    // the next quote; "<absent>" stands in when the member is missing.
    size_t at = json.find("\"" + name + "\":\"");
    if (at == std::string::npos) {
        return "<absent>";
    }
    // Skips the name plus four characters, the two quotes around it, the colon and the opening
    // quote; for name "body" that is 8.
    at += name.size() + 4;
    return json.substr(at, json.find('"', at) - at);
}

// A text as the JSON writer writes it ("/" escaped).
std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Every "/" becomes "\/", so a URL compares equal to the finalUrl member as the JSON
        // writer emits it.
        out += c == '/' ? std::string("\\/") : std::string(1, c);
    }
    return out;
}

int EnvelopeStatus(const std::string &json) {
    size_t at = json.find("{\"status\":");
    // The envelope must start with {"status": and atoi reads the number after those 10 characters;
    // for {"status":200,...} that gives 200, and anything else gives 0.
    return at == 0 ? atoi(json.c_str() + 10) : 0;
}

std::string Body(const std::string &json) {
    // The body member is Base64; undecodable text becomes "<bad base64>" so a comparison fails
    // visibly.
    return base64_decode_string(Member(json, "body")).value_or("<bad base64>");
}

class GmXhrTest : public testing::Test {
  protected:
    GmXhrTest()
        : facade(ov_make_proxy_filter({})),
          target("/usr/bin/node", {OVCORE_TEST_DATA "/proxy/browserapi/data/gmxhr_target.mjs"}) {
        registry = OvUserscripts::create(
            {
                Script("any", {"GM_xmlhttpRequest"}, {"*"}),
                Script("dotted", {"GM.xmlHttpRequest"}, {"target.test"}),
                Script("values", {"GM_setValue"}, {"*"}),
                Script("exact", {"GM_xmlhttpRequest"}, {"127.0.0.1"}),
                Script("elsewhere", {"GM_xmlhttpRequest"}, {"*"}, {"https://other.site.test/*"}),
            },
            nullptr);
        facade->userscripts().replace(registry);
        ov_host_string_set(OvHostString::LeftToken, "L");
        ov_host_string_set(OvHostString::RightToken, "R");
        // Every socket the relay opens now goes through table_connector, so the table's names
        // resolve before the real resolver is asked.
        ov_vsocket_set_default_factory(OvVSocketFactory{table_connector, nullptr});
        loop.start();
        port = std::to_string(target.port());
        ov_gmxhr_allow_connect("127.0.0.1:" + port);
        // A listener nobody should reach: ClosedReached() reports whether any refused request
        // connected to it anyway.
        closed = loopback_listen(8, &closedPort);
    }
    ~GmXhrTest() override {
        close(closed);
        // Teardown undoes the constructor's global settings (allowances, loop, socket factory,
        // host tokens) so later tests start from the defaults.
        ov_gmxhr_clear_allowances();
        loop.stop();
        ov_vsocket_set_default_factory(ov_tcp_socket_factory());
        ov_host_string_set(OvHostString::LeftToken, "");
        ov_host_string_set(OvHostString::RightToken, "");
    }

    // Starts a call as the wrapper sends it (members, "sn" over the signed
    // ones, the page capability, the call header, the page's Origin); a
    // short script name is taken in namespace "t". Finish() waits for the
    // answer.
    std::unique_ptr<Call> Begin(const Params &params, const Params &fields = {},
                                const std::string &origin = kOrigin) {
        auto call = std::make_unique<Call>();
        // The headers of the page's request: the API host, the claimed Origin and the call header,
        // then any extra fields of the row, which may overwrite them.
        call->request.putField("Host", "api.ovcore.test");
        call->request.putField("Origin", origin);
        call->request.putField(OV_API_CALL_HEADER, "1");
        for (const auto &[name, value] : fields) {
            call->request.putField(name, value);
        }
        Params members = {{"type", "gm-xml-http-request"}};
        for (const auto &[name, value] : params) {
            // Short script names are stored in namespace "t", so "any" becomes the unique name "t"
            // plus a line feed plus "any".
            members.emplace_back(name, name == "unique_name" ? "t\n" + value : value);
        }
        OvBrowserApi::Context &context = *call->context;
        // The host provider answers from the facade holding the registry, and every event the host
        // records lands in events.
        context.host = {{api_host_provide, &facade}, api_host_record_event, &events};
        context.request_headers = &call->request;
        context.event_loop = &loop;
        context.log_prefix = "[gm 1] ";
        context.api_host = "api.ovcore.test";
        context.respond = respond;
        context.respond_arg = call.get();
        OvBrowserApiAnswer answer = ov_browser_api_dispatch(
            config, context, "GET", api_wrapper_target(members, Capability(kOrigin)));
        if (!answer.pending) {
            // A refusal or an immediate failure answers inline; later stays false so tests can
            // tell it from an answer through respond.
            call->done.set_value({answer.head.statusCode(), answer.head, answer.body, false});
        }
        return call;
    }
    std::string Capability(const std::string &origin) {
        return registry->capability(origin, time(nullptr) + 600);
    }
    Answer Finish(std::unique_ptr<Call> call) {
        std::future<Answer> future = call->done.get_future();
        // Thirty seconds bounds a hung relay; a timeout fails the EXPECT and get() then blocks.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        Answer answer = future.get();
        // Gone on the loop thread, as a host drops a context.
        std::unique_ptr<OvBrowserApi::Context> context = std::move(call->context);
        // The context is destroyed on the loop thread, as a host does, after the answer has been
        // taken.
        OnLoop([&] { context.reset(); });
        return answer;
    }
    Answer Request(const Params &params, const Params &fields = {}) {
        return Finish(Begin(params, fields));
    }
    void OnLoop(const std::function<void()> &task) {
        std::promise<void> done;
        // Capturing by reference is sound because this function blocks until the task has set
        // done.
        loop.submit([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }
    // What the target saw, as its JSON text.
    std::string Seen() {
        std::string out = run_command("curl -s http://127.0.0.1:" + port + "/seen");
        // Cuts the trailing "\nexit ..." marker that run_command appends, leaving the target's
        // JSON.
        return out.substr(0, out.rfind("\nexit "));
    }
    std::string Url(const std::string &path) { return "http://target.test:" + port + path; }
    // Whether anyone connected to the closed listener.
    bool ClosedReached() {
        pollfd p{closed, POLLIN, 0};
        // A zero timeout makes this a snapshot: the listening socket is readable only if a
        // connection is waiting to be accepted.
        return poll(&p, 1, 0) == 1;
    }

    std::shared_ptr<OvProxyFilter> facade;
    std::shared_ptr<const OvUserscripts> registry;
    PeerProcess target;
    std::string port;
    OvEventLoop loop;
    OvBrowserApiConfig config;
    std::vector<Event> events;
    int closed = -1;
    int closedPort = 0;
};

// Refused before anything is sent, whatever the call carries (credentials
// included): the answer is the command's own, a JSON status object.
TEST_F(GmXhrTest, RefusalsComeFirst) {
    struct Row {
        const char *name;
        Params params;
        int status;
        std::string error;
    };
    const std::string echo = Url("/echo");
    const std::vector<Row> rows = {
        {"no grant",
         {{"unique_name", "values"}, {"url", echo}},
         500,
         "userscript isn't allowed to execute 'GM_xmlhttpRequest'"},
        {"host not in @connect",
         {{"unique_name", "dotted"}, {"url", "http://other.test/"}},
         403,
         "userscript isn't allowed to access the specified host"},
        {"host not in @connect, with credentials",
         {{"unique_name", "dotted"},
          {"url", "http://other.test/"},
          {"user", "u"},
          {"password", "p"}},
         403,
         "userscript isn't allowed to access the specified host"},
        {"gopher",
         {{"unique_name", "any"}, {"url", "gopher://target.test/"}},
         403,
         "only http and https URLs can be requested"},
        {"file",
         {{"unique_name", "any"}, {"url", "file:///etc/passwd"}},
         403,
         "only http and https URLs can be requested"},
        {"no host",
         {{"unique_name", "any"}, {"url", "http:///x"}},
         400,
         "'url' parameter is invalid"},
        {"TRACE",
         {{"unique_name", "any"}, {"url", echo}, {"method", "TRACE"}},
         500,
         "unsupported method"},
        {"CONNECT",
         {{"unique_name", "any"}, {"url", echo}, {"method", "CONNECT"}},
         500,
         "unsupported method"},
        {"headers not JSON",
         {{"unique_name", "any"}, {"url", echo}, {"headers", "X-A: 1"}},
         400,
         "'headers' parameter is not a JSON object of strings"},
        {"header value not a string",
         {{"unique_name", "any"}, {"url", echo}, {"headers", "{\"X-A\":1}"}},
         400,
         "'headers' parameter is not a JSON object of strings"},
        {"header name not a token",
         {{"unique_name", "any"}, {"url", echo}, {"headers", "{\"X A\":\"1\"}"}},
         400,
         "header name is not a token"},
        {"CRLF in a value",
         {{"unique_name", "any"},
          {"url", echo},
          {"headers", "{\"X-A\":\"1\\r\\nHost: evil.test\\r\\nContent-Length: 0\"}"}},
         400,
         "header 'X-A' holds CR, LF or NUL"},
        {"NUL in a value",
         {{"unique_name", "any"}, {"url", echo}, {"headers", "{\"X-A\":\"1\\u0000\"}"}},
         400,
         "header 'X-A' holds CR, LF or NUL"},
        {"user with a colon",
         {{"unique_name", "any"}, {"url", echo}, {"user", "a:b"}},
         400,
         "user name must not contain ':'"},
        {"timeout not a number",
         {{"unique_name", "any"}, {"url", echo}, {"timeout", "soon"}},
         400,
         "'timeout' parameter is invalid"},
        {"binary data that is not Base64",
         {{"unique_name", "any"},
          {"url", echo},
          {"method", "POST"},
          {"data", "a*b"},
          {"binary", "1"}},
         400,
         "'data' parameter is invalid"},
        {"redirect mode unknown",
         {{"unique_name", "any"}, {"url", echo}, {"redirect", "maybe"}},
         400,
         "'redirect' parameter is invalid"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Answer answer = Request(row.params);
        EXPECT_FALSE(answer.later);
        EXPECT_EQ(answer.status, row.status);
        // Refusals use the command's own failure envelope and arrive inline, before anything is
        // sent.
        EXPECT_EQ(answer.body, ov_api_failure(row.error));
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Type"), "application/json");
        EXPECT_EQ(answer.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kOrigin);
        EXPECT_FALSE(answer.head.hasField("Access-Control-Allow-Credentials"));
    }
    // The target saw no request and no abort across all rows.
    EXPECT_EQ(Seen(), "{\"seen\":[],\"aborted\":[]}");
}

// A page that does not run the script, whatever it scraped, gets nothing
// sent: the dispatcher refuses before the relay sees the call.
TEST_F(GmXhrTest, OtherPagesCannotCall) {
    const std::string echo = Url("/echo");
    const Params call = {{"type", "gm-xml-http-request"}, {"unique_name", "t\nany"}, {"url", echo}};
    const std::string page = Capability(kOrigin);
    struct Row {
        const char *name;
        std::string target;
        Params fields;
        std::string why;
    };
    const std::vector<Row> rows = {
        {"another origin with the page's capability",
         api_wrapper_target(call, page),
         {{"Origin", "https://evil.site.test"}, {OV_API_CALL_HEADER, "1"}},
         "bad capability"},
        {"another origin with its own capability",
         api_wrapper_target(call, Capability("https://evil.site.test")),
         {{"Origin", "https://evil.site.test"}, {OV_API_CALL_HEADER, "1"}},
         "script doesn't run on this origin"},
        {"a script of another origin",
         api_wrapper_target(
             {{"type", "gm-xml-http-request"}, {"unique_name", "t\nelsewhere"}, {"url", echo}},
             page),
         {{"Origin", kOrigin}, {OV_API_CALL_HEADER, "1"}},
         "script doesn't run on this origin"},
        {"an unknown script",
         api_wrapper_target(
             {{"type", "gm-xml-http-request"}, {"unique_name", "t\nnobody"}, {"url", echo}}, page),
         {{"Origin", kOrigin}, {OV_API_CALL_HEADER, "1"}},
         "script doesn't run on this origin"},
        {"without the call header (a navigation, an <img>)",
         api_wrapper_target(call, page),
         {{"Origin", kOrigin}},
         "missing call header"},
        {"without an Origin",
         api_wrapper_target(call, page),
         {{OV_API_CALL_HEADER, "1"}},
         "missing origin"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvHttpHeaders request;
        request.putField("Host", "api.ovcore.test");
        for (const auto &[name, value] : row.fields) {
            request.putField(name, value);
        }
        // Dispatched directly with no respond callback: each of these is refused by the dispatcher
        // itself, at once.
        OvBrowserApi::Context context;
        context.host = {{api_host_provide, &facade}, api_host_record_event, &events};
        context.request_headers = &request;
        context.event_loop = &loop;
        OvBrowserApiAnswer answer = ov_browser_api_dispatch(config, context, "GET", row.target);
        EXPECT_FALSE(answer.pending);
        EXPECT_EQ(answer.head.statusCode(), 403);
        // Unlike the command's refusals, these are plain text with no Access-Control-Allow-Origin,
        // so the calling page can't read them.
        EXPECT_EQ(answer.body, "Forbidden: " + row.why);
        EXPECT_FALSE(answer.head.hasField("Access-Control-Allow-Origin"));
    }
    EXPECT_EQ(Seen(), "{\"seen\":[],\"aborted\":[]}");
}

// The address actually connected to decides: every road to this machine
// or a private network is refused before a packet leaves, and the answer is
// the same whether or not something listens there.
TEST_F(GmXhrTest, InternalAddressesAreRefused) {
    const std::string closed_port = std::to_string(closedPort);
    const std::vector<std::string> urls = {
        "http://127.0.0.1:" + closed_port + "/",
        "http://2130706433:" + closed_port + "/",
        "http://0x7f.1:" + closed_port + "/",
        "http://127.1:" + closed_port + "/",
        "http://[::1]:" + closed_port + "/",
        "http://[::ffff:127.0.0.1]:" + closed_port + "/",
        "http://rebind.test:" + closed_port + "/",
        "http://localhost:" + closed_port + "/",
        "http://169.254.169.254/latest/meta-data/",
        "http://10.0.0.1/",
        "http://100.64.0.1/",
        "http://192.168.1.1:" + closed_port + "/",
        "http://224.0.0.1/",
        "http://0.0.0.0:" + closed_port + "/",
        // Nothing listens on 127.0.0.1 port 1: the answer must not differ.
        "http://127.0.0.1:1/",
    };
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        Answer answer = Request({{"unique_name", "any"}, {"url", url}});
        // These refusals come through respond, because the decision waits on the resolved address.
        EXPECT_TRUE(answer.later);
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.body,
                  ov_api_failure("userscript isn't allowed to access the specified host"));
        EXPECT_EQ(answer.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kOrigin);
    }
    EXPECT_FALSE(ClosedReached());
}

// @connect naming an exact address opens that address (and only it); the
// test allowance opens one address and port.
TEST_F(GmXhrTest, ExactAddressesMayBeNamed) {
    ov_gmxhr_clear_allowances();
    Answer exact =
        Request({{"unique_name", "exact"}, {"url", "http://127.0.0.1:" + port + "/echo"}});
    EXPECT_EQ(EnvelopeStatus(exact.body), 200) << exact.body;
    Answer byName = Request({{"unique_name", "any"}, {"url", Url("/echo")}});
    // The same server by name, for a script whose @connect is "*", is refused until the allowance
    // is added again.
    EXPECT_EQ(byName.status, 403);
    ov_gmxhr_allow_connect("127.0.0.1:" + port);
    Answer allowed = Request({{"unique_name", "any"}, {"url", Url("/echo")}});
    EXPECT_EQ(EnvelopeStatus(allowed.body), 200) << allowed.body;
}

struct RelayRow {
    const char *name;
    Params params;
    Params fields;             // of the page's request
    int status;                // of the envelope
    std::string bodyContains;  // in the decoded body
    // bodyLacks checks that a dropped header, body or value never reached the target.
    std::string bodyLacks;     // never in it ("" skips); /echo's is what the target saw
};

// What reaches the target and what comes back, case by case.
TEST_F(GmXhrTest, RelaysRequestsAndAnswers) {
    const std::vector<RelayRow> rows = {
        {"GET",
         {{"url", Url("/echo?q=1")}},
         {},
         200,
         "\"method\":\"GET\",\"url\":\"/echo?q=1\"",
         ""},
        {"GM.xmlHttpRequest grant",
         {{"url", Url("/echo")}, {"unique_name", "dotted"}},
         {},
         200,
         "\"GET\"",
         ""},
        {"POST with a body",
         {{"url", Url("/echo")}, {"method", "POST"}, {"data", "a=1&b=2 é"}},
         {},
         200,
         "\"body\":\"a=1&b=2 é\"",
         ""},
        {"binary data",
         {{"url", Url("/echo")}, {"method", "PUT"}, {"data", "aGVsbG8gYnl0ZXM="}, {"binary", "1"}},
         {},
         200,
         "\"body\":\"hello bytes\"",
         ""},
        {"GET drops the body",
         {{"url", Url("/echo")}, {"data", "ignored"}},
         {},
         200,
         "\"body\":\"\"",
         "ignored"},
        {"a comma in a value",
         {{"url", Url("/echo")}, {"headers", "{\"Accept\":\"a, b\",\"X-A\":\" 1 \"}"}},
         {},
         200,
         "\"Accept\",\"a, b\",\"X-A\",\"1\"",
         ""},
        {"forbidden headers dropped",
         {{"url", Url("/echo")},
          {"headers",
           "{\"Cookie\":\"a=b\",\"sec-fetch-mode\":\"cors\",\"Host\":\"evil.test\","
           "\"Proxy-Authorization\":\"x\",\"Content-Length\":\"5\",\"X-Kept\":\"yes\"}"}},
         {},
         200,
         "\"X-Kept\",\"yes\"",
         "evil.test"},
        {"lower-case method",
         {{"url", Url("/echo")}, {"method", "post"}},
         {},
         200,
         "\"method\":\"POST\"",
         ""},
        {"PATCH",
         {{"url", Url("/echo")}, {"method", "PATCH"}, {"data", "p"}},
         {},
         200,
         "\"method\":\"PATCH\"",
         ""},
        {"Basic credentials",
         {{"url", Url("/auth")}, {"user", "u"}, {"password", "p:w"}},
         {},
         200,
         "\"Authorization\",\"Basic dTpwOnc=\"",
         ""},
        {"the script's own Authorization wins",
         {{"url", Url("/auth")},
          {"user", "u"},
          {"password", "p"},
          {"headers", "{\"Authorization\":\"Bearer t\"}"}},
         {},
         200,
         "\"Authorization\",\"Bearer t\"",
         "Basic"},
        {"the page's User-Agent",
         {{"url", Url("/echo")}},
         {{"User-Agent", "PageAgent/1"}},
         200,
         "\"User-Agent\",\"PageAgent/1\"",
         ""},
        {"the script's User-Agent wins",
         {{"url", Url("/echo")}, {"headers", "{\"User-Agent\":\"ScriptAgent/2\"}"}},
         {{"User-Agent", "PageAgent/1"}},
         200,
         "\"User-Agent\",\"ScriptAgent/2\"",
         "PageAgent"},
        {"401 with a challenge", {{"url", Url("/auth?challenge=1")}}, {}, 401, "who are you", ""},
        {"401 without a challenge",
         {{"url", Url("/auth?challenge=0")}},
         {},
         401,
         "who are you",
         ""},
        {"gzip is decoded", {{"url", Url("/gzip")}}, {}, 200, "unpacked text unpacked text", ""},
        {"103 is skipped", {{"url", Url("/early")}}, {}, 200, "after hints", ""},
        {"302 followed",
         {{"url", Url("/redirect?to=/echo%3Fafter=1")}},
         {},
         200,
         "\"url\":\"/echo?after=1\"",
         ""},
        {"303 turns POST into GET",
         {{"url", Url("/redirect?code=303&to=/echo")}, {"method", "POST"}, {"data", "d"}},
         {},
         200,
         "\"method\":\"GET\"",
         ""},
        {"307 keeps POST",
         {{"url", Url("/redirect?code=307&to=/echo")}, {"method", "POST"}, {"data", "kept"}},
         {},
         200,
         "\"body\":\"kept\"",
         ""},
        {"manual redirect",
         {{"url", Url("/redirect?to=/echo")}, {"redirect", "manual"}},
         {},
         302,
         "",
         ""},
        {"HTML stays data", {{"url", Url("/html")}}, {}, 200, "<script>", ""},
    };
    for (const RelayRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Rows without a script name default to "any".
        Params params = row.params;
        bool named = false;
        for (const auto &param : params) {
            named = named || param.first == "unique_name";
        }
        if (!named) {
            params.emplace_back("unique_name", "any");
        }
        Answer answer = Request(params, row.fields);
        ASSERT_TRUE(answer.later) << answer.body;
        // The outer status is 200 for every relayed answer; the target's own status is in the
        // envelope.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(EnvelopeStatus(answer.body), row.status) << answer.body;
        EXPECT_NE(Body(answer.body).find(row.bodyContains), std::string::npos) << Body(answer.body);
        if (!row.bodyLacks.empty()) {
            EXPECT_EQ(Body(answer.body).find(row.bodyLacks), std::string::npos);
        }
        // Never a document: JSON, sandboxed, not sniffed, not cached, for
        // the page's origin only and without credentials.
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Type"), "application/json");
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Security-Policy"), "sandbox");
        EXPECT_EQ(answer.head.getFieldOrEmpty("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer.head.getFieldOrEmpty("Cache-Control"), "no-store");
        EXPECT_EQ(answer.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kOrigin);
        EXPECT_FALSE(answer.head.hasField("Access-Control-Allow-Credentials"));
        // Content-Length must match the envelope, which is always delivered whole.
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Length"),
                  std::to_string(answer.body.size()));
    }
}

// Failures of the request itself, each with its own status and text.
TEST_F(GmXhrTest, FailuresAnswerOnce) {
    struct Row {
        const char *name;
        Params params;
        int status;
        std::string error;
    };
    const std::string closed_port = std::to_string(closedPort);
    const std::vector<Row> rows = {
        {"over the cap",
         {{"url", Url("/size?n=5242880")}},
         502,
         "GM_xmlhttpRequest response exceeds 4194304 bytes"},
        {"silent target",
         {{"url", Url("/silent")}, {"timeout", "300"}},
         504,
         "GM_xmlhttpRequest request timed out"},
        {"redirect to an internal port",
         {{"url", Url("/redirect?to=http://127.0.0.1:" + closed_port + "/")}},
         403,
         "userscript isn't allowed to access the specified host"},
        {"redirect to gopher",
         {{"url", Url("/redirect?to=gopher://target.test/")}},
         403,
         "only http and https URLs can be requested"},
        {"redirect refused",
         {{"url", Url("/redirect?to=/echo")}, {"redirect", "error"}},
         502,
         "GM_xmlhttpRequest redirect refused"},
        {"redirect loop", {{"url", Url("/loop")}}, 502, "GM_xmlhttpRequest too many redirects"},
        {"a name that does not resolve",
         {{"url", "http://nowhere.invalid/"}},
         502,
         "GM_xmlhttpRequest request failed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Params params = row.params;
        params.emplace_back("unique_name", "any");
        Answer answer = Request(params);
        EXPECT_TRUE(answer.later);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.body, ov_api_failure(row.error));
        EXPECT_EQ(answer.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kOrigin);
        EXPECT_EQ(answer.head.getFieldOrEmpty("Content-Type"), "application/json");
    }
    // No row, redirects included, connected to the closed listener.
    EXPECT_FALSE(ClosedReached());
}

// TLS checks the server against the system's trust anchors and fails
// closed: a server whose chain the system does not trust is never read.
TEST_F(GmXhrTest, UntrustedServersAreNotRead) {
    // A python helper runs openssl s_server on a chosen port with a test certificate; the
    // allowance lets the address through, so only the failed trust check refuses it.
    PeerProcess tls("/usr/bin/python3",
                    {OVCORE_TEST_DATA "/proxy/net/data/run_listening.py", "openssl", "s_server",
                     "-accept", "127.0.0.1:{port}", "-cert", test_pki_dir() + "/server.pem", "-key",
                     test_pki_dir() + "/server.key", "-www", "-quiet"});
    ASSERT_GT(tls.port(), 0);
    std::string tls_port = std::to_string(tls.port());
    ov_gmxhr_allow_connect("127.0.0.1:" + tls_port);
    Answer answer =
        Request({{"unique_name", "any"}, {"url", "https://target.test:" + tls_port + "/"}});
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, ov_api_failure("GM_xmlhttpRequest request failed"));
}

// The cap itself passes, byte for byte, and binary bodies survive.
TEST_F(GmXhrTest, BodiesArriveWhole) {
    Answer full = Request({{"unique_name", "any"}, {"url", Url("/size?n=4194304")}});
    // Exactly 4194304 bytes, the cap, arrives whole.
    EXPECT_EQ(Body(full.body), std::string(4194304, 'a'));
    Answer bytes = Request({{"unique_name", "any"}, {"url", Url("/bytes")}});
    EXPECT_EQ(Body(bytes.body), std::string("\x00\x01\x02\xfe\xff\x80", 6));
    // Header names arrive lower-case in the envelope, with "/" escaped by the JSON writer.
    EXPECT_NE(bytes.body.find("[\"content-type\",\"application\\/octet-stream\"]"),
              std::string::npos);
    EXPECT_EQ(Member(bytes.body, "finalUrl"), Escaped(Url("/bytes")));
    Answer hop = Request({{"unique_name", "any"}, {"url", Url("/redirect?to=/bytes")}});
    // After a redirect, finalUrl is the last URL and not the one requested.
    EXPECT_EQ(Member(hop.body, "finalUrl"), Escaped(Url("/bytes")));
}

// A request that cannot be created (no socket factory) still answers, at
// once when the call is handled on the loop thread, later otherwise.
TEST_F(GmXhrTest, CreationFailureAnswers) {
    // With no default socket factory, creating the request fails.
    ov_vsocket_set_default_factory(std::nullopt);
    Answer later = Request({{"unique_name", "any"}, {"url", Url("/echo")}});
    EXPECT_TRUE(later.later);
    EXPECT_EQ(later.status, 500);
    EXPECT_EQ(later.body, ov_api_failure("GM_xmlhttpRequest request failed"));
    EXPECT_EQ(later.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kOrigin);
    std::unique_ptr<Call> call;
    // Begun on the loop thread, the dispatch can answer at once, so later is false below.
    OnLoop([&] { call = Begin({{"unique_name", "any"}, {"url", Url("/echo")}}); });
    Answer now = Finish(std::move(call));
    EXPECT_FALSE(now.later);
    EXPECT_EQ(now.status, 500);
    EXPECT_EQ(now.body, ov_api_failure("GM_xmlhttpRequest request failed"));
    EXPECT_EQ(now.head.getFieldOrEmpty("Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(Seen(), "{\"seen\":[],\"aborted\":[]}");
}

// A page that goes away takes its request with it.
TEST_F(GmXhrTest, DroppingTheContextCancels) {
    std::unique_ptr<Call> call = Begin({{"unique_name", "any"}, {"url", Url("/silent?drop=1")}});
    // Polls for up to about 4 seconds until the target reports receiving the request, so the
    // cancel can't come before it.
    for (int i = 0; i < 200 && Seen().find("/silent?drop=1") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Destroying the context on the loop thread cancels the relay; the target then records the
    // dropped connection under "aborted".
    OnLoop([&] { call->context.reset(); });
    std::string seen;
    for (int i = 0; i < 200; ++i) {
        seen = Seen();
        if (seen.find("\"aborted\":[\"/silent?drop=1\"]") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(seen.find("\"aborted\":[\"/silent?drop=1\"]"), std::string::npos) << seen;
}

// The host hears of the request without its secrets; no log line carries
// the password, the Authorization value or a body.
TEST_F(GmXhrTest, SecretsStayOut) {
    // Captures log lines for the whole call so every message can be searched for secrets.
    LogCapture capture(4);
    Answer answer = Request({{"unique_name", "any"},
                             {"url", Url("/echo")},
                             {"method", "POST"},
                             {"data", "body-secret"},
                             {"user", "u"},
                             {"password", "pass-secret"},
                             {"headers", "{\"Authorization\":\"Bearer header-secret\"}"}});
    EXPECT_EQ(EnvelopeStatus(answer.body), 200);
    for (const CapturedLine &line : capture.lines()) {
        for (const std::string &secret :
             {std::string("pass-secret"), std::string("header-secret"), std::string("body-secret"),
              std::string("dTpw"), Capability(kOrigin).substr(11)}) {
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
        }
    }
    // A processing line with the call's "[gm 1] " prefix is still logged; only secrets are kept
    // out.
    EXPECT_TRUE(capture.contains("[gm 1] GM_xmlhttpRequest processing state 0"));
    // Exactly one event reaches the host, and its parameters carry no password, "sn" or "ust"
    // member.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "gm-xml-http-request");
    for (const auto &[name, value] : events[0].params) {
        EXPECT_NE(name, "password");
        EXPECT_NE(name, "sn");
        EXPECT_NE(name, "ust");
    }
}

// "headers" as the wrapper writes it: a JSON object, names checked, the
// forbidden ones dropped and reported.
TEST(GmXhrHeaders, ParsesTheList) {
    struct Row {
        std::string text;
        bool ok;
        std::string fields;  // "name=value|..."
        std::string dropped;
    };
    const std::vector<Row> rows = {
        {"", true, "", ""},
        {"{}", true, "", ""},
        {"{\"X-A\":\" 1\",\"Cookie\":\"a=b\",\"sec-fetch-mode\":\"cors\"}", true, "X-A=1",
         "Cookie|sec-fetch-mode"},
        {"{\"A\":\"1\",\"A\":\"2\"}", true, "A=1|A=2", ""},
        {"{\"A\":null}", true, "", ""},
        {"{\"Accept\":\"a, b\"}", true, "Accept=a, b", ""},
        {"{\"PROXY-x\":\"1\",\"te\":\"t\",\"Keep-Alive\":\"1\"}", true, "",
         "PROXY-x|te|Keep-Alive"},
        {"[]", false, "", ""},
        {"{\"A\":{}}", false, "", ""},
        {"{\"\":\"1\"}", false, "", ""},
        {"{\"A:\":\"1\"}", false, "", ""},
        {"{\"A\":\"1\\n\"}", false, "", ""},
        {"{\"A\":\"1\"", false, "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<std::string> dropped;
        std::string message;
        EXPECT_EQ(ov_gmxhr_parse_headers(row.text, &fields, &dropped, &message), row.ok);
        std::string got;
        for (const auto &[name, value] : fields) {
            got += (got.empty() ? "" : "|") + name + "=" + value;
        }
        std::string gone;
        for (const std::string &name : dropped) {
            gone += (gone.empty() ? "" : "|") + name;
        }
        EXPECT_EQ(got, row.fields);
        EXPECT_EQ(gone, row.dropped);
        // Every failure must explain itself: message is empty exactly when the parse succeeds.
        EXPECT_EQ(message.empty(), row.ok);
    }
    std::string many = "{";
    // The loop runs to GMXHR_MAX_HEADERS inclusive, one header more than allowed.
    for (size_t i = 0; i <= GMXHR_MAX_HEADERS; ++i) {
        many += (i == 0 ? "\"H" : ",\"H") + std::to_string(i) + "\":\"v\"";
    }
    many += "}";
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> dropped;
    std::string message;
    EXPECT_FALSE(ov_gmxhr_parse_headers(many, &fields, &dropped, &message));
    EXPECT_EQ(message, "too many headers");
}

TEST(GmXhrAllowances, ReadsAddressAndPort) {
    for (const char *good : {"127.0.0.1:8080", "[::1]:1"}) {
        EXPECT_TRUE(ov_gmxhr_allow_connect(good)) << good;
    }
    // An allowance needs a literal address and an explicit port from 1 to 65535; names, missing
    // parts and trailing junk are rejected.
    for (const char *bad :
         {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "name:80", ":80", "127.0.0.1:8x"}) {
        EXPECT_FALSE(ov_gmxhr_allow_connect(bad)) << bad;
    }
    // Clears the two good allowances added above so they don't leak into other tests.
    ov_gmxhr_clear_allowances();
}

}  // namespace
