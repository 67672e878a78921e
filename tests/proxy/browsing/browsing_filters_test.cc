// The safebrowsing and parental-control filters on a facade, against the
// loopback DoH server: their verdicts, the page-side check through the
// browser API (sfbr-script, content-script), exceptions the user granted,
// and a page that must not reload forever.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/commons/encoding.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/browserapi/warning_page_calls.h"
#include "core/proxy/browserapi/whitelist_cookie_manager.h"
#include "core/proxy/browsing/filter_parental.h"
#include "core/proxy/browsing/filter_safebrowsing.h"
#include "core/proxy/content/page_templates.h"
#include "core/proxy/filtering_context.h"
#include "core/proxy/host_interface.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/proxy_filter_factory.h"
#include "core/proxy/safebrowsing/safebrowsing_hash.h"
#include "ovcore/ovcore.h"
#include "tests/support/doh_server.h"
#include "tests/support/event_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/safebrowsing_files.h"
#include "tests/support/url_request_fixture.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// This fixture is shared by every test below. It holds one loopback DoH server process for the
// whole suite, and per test a running event loop and a facade whose two filters are found by type.
// Work on loop-owned handles goes through OnLoop. requests counts each URL request the DNS client
// creates, so rows can assert whether a lookup went out or was answered from cache.
class BrowsingFiltersTest : public testing::Test {
  protected:
    // A static raw pointer keeps the server across tests; TearDownTestSuite deletes it.
    static void SetUpTestSuite() { server_ = ov_doh_server("server").release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // A port above zero means the server came up; a fatal failure in SetUp skips the test
        // body.
        ASSERT_GT(server_->port(), 0);
        loop.start();
        // Tests that need other server behaviour (/servfail, /slow) rebuild the facade with
        // another path.
        MakeFacade("/dns-query");
    }
    void TearDown() override {
        // The facade, built against this loop, is released while the loop still runs; the loop is
        // stopped after.
        facade.reset();
        loop.stop();
    }

    // Lookups go to the loopback server as host:port plus a path. The parental password holds a
    // space, which the unlock call has to percent-encode.
    OvBrowsingSetup Browsing(const std::string &path) {
        OvBrowsingSetup browsing;
        browsing.server.host = "127.0.0.1:" + std::to_string(server_->port());
        browsing.server.path = path;
        browsing.parentalPassword = "open sesame";
        browsing.hashTrustStore = test_pki_dir() + "/ca.pem";
        return browsing;
    }
    // Counting happens in the request factory, so a verdict answered from cache leaves requests
    // unchanged.
    OvDnsApiClient::Config ClientConfig() {
        OvDnsApiClient::Config config;
        config.zones[0] = "sb.test.";
        config.zones[1] = "pc.test.";
        config.timeout = 5;
        config.trustStore = test_pki_dir() + "/ca.pem";
        config.requestFactory = [this](OvUrlRequest::Parameters params) {
            ++requests;
            return OvUrlRequest::create(std::move(params));
        };
        return config;
    }

    void MakeFacade(const std::string &path) {
        OvProxyFilterSetup setup;
        setup.browsing = Browsing(path);
        setup.browsingClient = ClientConfig();
        facade = ov_make_proxy_filter(setup);
        // getFilter looks a filter up by its type, and the static_cast relies on it returning a
        // filter of exactly that type.
        safebrowsing =
            static_cast<OvFilterSafebrowsing *>(facade->getFilter(typeid(OvFilterSafebrowsing)));
        parental = static_cast<OvFilterParentalControl *>(
            facade->getFilter(typeid(OvFilterParentalControl)));
        ASSERT_NE(safebrowsing, nullptr);
        ASSERT_NE(parental, nullptr);
    }

    // Runs task on the loop and blocks until it has run. Capturing by reference holds up because
    // this frame does not return before done is set.
    void OnLoop(const std::function<void()> &task) {
        std::promise<void> done;
        loop.submit([&] {
            task();
            done.set_value();
        });
        await_event(done.get_future(), "loop task");
    }

    // checkLists, waiting for a deferred answer: the verdict, and the
    // response body of the completion ("-" when none came).
    std::pair<int, std::string> CheckLists(const std::string &domain, LookupMode mode) {
        // The promise is shared with the callback, so the completion has a live promise to fill
        // whenever it fires.
        auto answer = std::make_shared<std::promise<std::string>>();
        CheckScriptResult result = safebrowsing->checkLists(
            domain, mode, &loop, [answer](OvFilterResult &r) { answer->set_value(r.body); });
        // "-" marks that no completion was awaited, which stays distinct from an empty completion
        // body.
        std::string body = "-";
        if (result.verdict == OV_VERDICT_DEFERRED) {
            body = await_event(answer->get_future(), "checkLists completion");
        }
        // The lookup handle is released as a loop task, just as Page releases context.pending.
        OnLoop([&] { result.handle.reset(); });
        return {result.verdict, body};
    }

    // Provide hands back a copy of the fixture's facade pointer passed as arg. Respond fulfils the
    // promise that Api passed as respond_arg with the head text and the body.
    static std::shared_ptr<OvProxyFilter> Provide(void *arg) {
        return *static_cast<std::shared_ptr<OvProxyFilter> *>(arg);
    }
    static void Respond(void *arg, const OvHttpHeaders &head, std::string_view body) {
        static_cast<std::promise<std::pair<std::string, std::string>> *>(arg)->set_value(
            {head.toString(true), std::string(body)});
    }

    // One browser API call on the page's own host (so that it carries the
    // page's cookies), waiting for an ASYNC answer: head text and body.
    std::pair<std::string, std::string> Api(const std::string &query,
                                            const std::string &cookies = "") {
        // When the dispatch answers at once, its head and body return directly; otherwise Respond
        // delivers them later through the promise.
        OvHttpHeaders request;
        request.putField("Host", "api.ovcore.test");
        if (!cookies.empty()) {
            request.putField("Cookie", cookies);
        }
        OvBrowserApi::Context context;
        std::promise<std::pair<std::string, std::string>> later;
        // Only the provider callback and its argument are set; the two other members stay null.
        context.host = {{Provide, &facade}, nullptr, nullptr};
        context.request_headers = &request;
        context.event_loop = &loop;
        context.api_host = "api.ovcore.test";
        context.respond = Respond;
        context.respond_arg = &later;
        OvBrowserApiAnswer answer =
            ov_browser_api_dispatch(OvBrowserApiConfig{}, context, "GET", "/?" + query);
        if (!answer.pending) {
            return {answer.head.toString(true), answer.body};
        }
        return await_event(later.get_future(), "sfbr-script answer");
    }

    // A page request through both filters as a proxy would send it.
    OvFilterResult Page(OvFilter *filter, const std::string &url, const std::string &cookies = "") {
        OvFilteringContext context;
        context.url = url;
        context.loop = &loop;
        if (!cookies.empty()) {
            context.request.putField("Cookie", cookies);
        }
        auto answer = std::make_shared<std::promise<OvFilterResult>>();
        context.complete = [answer](OvFilterResult &r) { answer->set_value(std::move(r)); };
        OvFilterResult result = filter->processHttpRequest(context);
        if (result.verdict == OV_VERDICT_DEFERRED) {
            result = await_event(answer->get_future(), "page completion");
        }
        OnLoop([&] { context.pending.reset(); });
        return result;
    }

    // logs collects log lines for contains(), and requests is the factory's count described above.
    static PeerProcess *server_;
    LogCapture logs;
    OvEventLoop loop;
    std::atomic<int> requests{0};
    std::shared_ptr<OvProxyFilter> facade;
    OvFilterSafebrowsing *safebrowsing = nullptr;
    OvFilterParentalControl *parental = nullptr;
};

PeerProcess *BrowsingFiltersTest::server_ = nullptr;

// The exact body a listed domain's check answers with.
const std::string kReload = "window.location.reload(true);";

std::string Member(const std::vector<substitution_pair> &pairs, const std::string &name) {
    for (const substitution_pair &pair : pairs) {
        if (pair.name == name) {
            return pair.value;
        }
    }
    return "<none>";
}

// Rows run in order against one facade and share its cache. The third row's network lookup caches
// evil.example.org, so the fourth row, asked cache-only with mixed case and a trailing dot, finds
// it with no request. The lookup server's own address is never looked up, and a cache miss in
// cache-only mode gives up without a request.
TEST_F(BrowsingFiltersTest, CheckListsVerdicts) {
    struct Row {
        const char *name;
        std::string domain;
        LookupMode mode;
        int verdict;
        std::string body;  // of the completion, "-" for none
        int requests;
        std::string line;
    } rows[] = {
        {"the lookup server itself", "127.0.0.1", LOOKUP_NETWORK, 1, "-", 0,
         "ignoring browsing security domain 127.0.0.1"},
        {"uncached in cache-only mode", "evil.example.org", LOOKUP_CACHE_ONLY, 1, "-", 0,
         "status for domain evil.example.org was not found in cache in cache-only mode"},
        {"listed", "evil.example.org", LOOKUP_NETWORK, 4, kReload, 1,
         "responding with reloading page script"},
        {"listed, now cached", "Evil.Example.ORG.", LOOKUP_CACHE_ONLY, 2, "-", 0, ""},
        {"not listed", "clean.org", LOOKUP_NETWORK, 4, "", 1, "responding with empty OK response"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Resetting the count and the logs per row keeps each row's numbers its own.
        requests = 0;
        logs.clear();
        EXPECT_EQ(CheckLists(row.domain, row.mode), std::make_pair(row.verdict, row.body));
        EXPECT_EQ(requests, row.requests);
        if (!row.line.empty()) {
            EXPECT_TRUE(logs.contains(row.line)) << testing::PrintToString(logs.messages());
        }
    }
}

// A network lookup without a completion callback is refused before anything is sent: it passes and
// hands back no handle.
TEST_F(BrowsingFiltersTest, NetworkChecksNeedACallback) {
    CheckScriptResult result =
        safebrowsing->checkLists("evil.example.org", LOOKUP_NETWORK, &loop, nullptr);
    EXPECT_EQ(result.verdict, OV_VERDICT_PASS);
    EXPECT_FALSE(result.handle);
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(logs.contains("checkLists(): a network check needs a callback"));
}

// /servfail makes the lookup fail. The completion comes with an empty body, as for an unlisted
// domain, and the log records that PASS was returned.
TEST_F(BrowsingFiltersTest, FailedLookupsPass) {
    MakeFacade("/servfail");
    EXPECT_EQ(CheckLists("evil.example.org", LOOKUP_NETWORK), std::make_pair(4, std::string()));
    EXPECT_TRUE(logs.contains("apiResponseHandler: request failed, returning PASS"));
}

// sfbr-script needs exactly one u parameter. A missing or repeated one, or a cut percent escape,
// gets a 400 with the reason as the body. A u that is no URL gets 200 with an empty script. A
// listed page gets the reload script, the second time from the cache the first filled, despite the
// different host case.
TEST_F(BrowsingFiltersTest, ScriptCommandAnswersThroughTheFilter) {
    struct Row {
        const char *name;
        std::string query;
        std::string status;  // the head's first line
        std::string body;
    } rows[] = {
        {"no page url", "type=sfbr-script&ltt=x", "HTTP/1.1 400 Bad request",
         "'u' parameter is empty"},
        {"two page urls", "type=sfbr-script&u=http%3A%2F%2Fa.org%2F&u=http%3A%2F%2Fb.org%2F",
         "HTTP/1.1 400 Bad request", "'u' parameter is duplicated"},
        {"a page url cut in an escape", "type=sfbr-script&u=http%3A%2F%2Fa.org%4",
         "HTTP/1.1 400 Bad request", "bad escape in query"},
        {"a page url that is no url", "type=sfbr-script&u=nothing", "HTTP/1.1 200 OK", ""},
        {"listed, over the network",
         "type=sfbr-script&ltt=x&u=" + percent_encode("https://evil.example.org/a?b"),
         "HTTP/1.1 200 OK", kReload},
        {"listed, from the cache",
         "type=sfbr-script&u=" + percent_encode("http://EVIL.example.org/"), "HTTP/1.1 200 OK",
         kReload},
        {"clean", "type=sfbr-script&u=" + percent_encode("http://clean.org/"), "HTTP/1.1 200 OK",
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto [head, body] = Api(row.query);
        // Only the status line is compared; the rest of the head varies.
        EXPECT_EQ(head.substr(0, row.status.size()), row.status) << head;
        EXPECT_EQ(body, row.body);
        if (row.status == "HTTP/1.1 200 OK") {
            EXPECT_NE(head.find("Content-Type: text/javascript; charset=utf-8"), std::string::npos);
            EXPECT_NE(head.find("Content-Length: " + std::to_string(row.body.size())),
                      std::string::npos);
        }
    }
}

// The page's loader links the check only while the domain is not known to
// be safe, and never for a domain the user proceeded to.
TEST_F(BrowsingFiltersTest, ContentScriptLinksTheCheck) {
    ov_host_string_set(OvHostString::LinkToken, "tok");
    auto link = [this](const std::string &domain, const std::string &extra,
                       const std::string &cookies) {
        std::string script =
            Api("type=content-script&js=1&css=0&dmn=" + domain + extra, cookies).second;
        return script.find("//api.ovcore.test?type=sfbr-script&ltt=tok") != std::string::npos ||
               script.find(R"(\/\/api.ovcore.test?type=sfbr-script\u0026ltt=tok)") !=
                   std::string::npos;
    };
    EXPECT_TRUE(link("clean.org", "", ""));
    EXPECT_FALSE(link("clean.org", "&sbe=1", ""));
    // Caching clean.org as unlisted is what makes the next call leave the check out.
    EXPECT_EQ(CheckLists("clean.org", LOOKUP_NETWORK).first, 4);
    EXPECT_FALSE(link("clean.org", "", ""));
    EXPECT_TRUE(link("evil.example.org", "", ""));
    std::string cookie =
        facade->getCookieManager().makeCookie(WHITELIST_COOKIE_SAFEBROWSING, "evil.example.org");
    // Only the name=value part of the Set-Cookie text is sent, as a browser would put it in a
    // Cookie header.
    EXPECT_FALSE(link("evil.example.org", "", cookie.substr(0, cookie.find(';'))));
    ov_host_string_set(OvHostString::LinkToken, "");
}

// What a browser does with a listed page: load it, run the check, reload,
// see the warning, proceed, load it again. The reloads must stop.
TEST_F(BrowsingFiltersTest, ProceedingDoesNotLoop) {
    // At most six loads, so endless reloading shows up as wrong counts instead of a hang. The
    // counts allow one path only. First a pass whose check asks for a reload, then the warning
    // page the user proceeds through. Last, a pass with the cookie whose check asks for nothing
    // and breaks the loop.
    std::string url = "http://www.evil.example.org/page";
    std::string cookies;
    int reloads = 0, warnings = 0;
    for (int load = 0; load < 6; ++load) {
        OvFilterResult page = Page(safebrowsing, url, cookies);
        if (page.verdict == OV_VERDICT_RESPOND) {
            ++warnings;
            EXPECT_NE(page.body.find("www.evil.example.org"), std::string::npos);
            // The user proceeds: the page sends the call the core signed into it.
            EXPECT_NE(page.body.find("proceedQuery"), std::string::npos);
            std::string query =
                Member(ov_warning_page_pairs(PAGE_TEMPLATE_SAFEBROWSING, url, OvBrowserApiConfig{}),
                       "proceedQuery");
            OvHttpHeaders request;
            request.putField("Host", "www.evil.example.org");
            // The call goes to the page's own host, marked with the API-call header and sent to
            // the /.ovcore-api path.
            request.putField(OV_API_CALL_HEADER, "1");
            OvBrowserApi::Context context;
            context.host = {{Provide, &facade}, nullptr, nullptr};
            context.request_headers = &request;
            OvBrowserApiAnswer answer = ov_browser_api_dispatch(OvBrowserApiConfig{}, context,
                                                                "GET", "/.ovcore-api?" + query);
            ASSERT_EQ(answer.head.statusCode(), 200) << answer.body;
            // The cookie comes back in X-Set-Cookie, and only its name=value part is replayed on
            // later loads.
            std::string set = std::string(answer.head.getFieldOrEmpty("X-Set-Cookie"));
            cookies = set.substr(0, set.find(';'));
            // A warning load skips the page-side check.
            continue;
        }
        std::string script = Api("type=sfbr-script&u=" + percent_encode(url), cookies).second;
        if (script != kReload) {
            break;
        }
        ++reloads;
    }
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(warnings, 1);
}

// The parental filter does not block evil.example.org, which only the safebrowsing zone lists, but
// it blocks adult.example.net whatever the host case. Its second block comes from the cache with
// no request. Only the first 15 characters are compared against the template rendered with no
// substitutions.
TEST_F(BrowsingFiltersTest, ParentalControlAsksItsOwnZone) {
    EXPECT_EQ(Page(parental, "http://evil.example.org/").verdict, OV_VERDICT_PASS);
    OvFilterResult blocked = Page(parental, "https://Adult.Example.NET/x");
    EXPECT_EQ(blocked.verdict, OV_VERDICT_RESPOND);
    EXPECT_EQ(blocked.body.substr(0, 15),
              renderTemplate(PAGE_TEMPLATE_PARENTAL, nullptr).substr(0, 15));
    requests = 0;
    EXPECT_EQ(Page(parental, "https://adult.example.net/y").verdict, OV_VERDICT_RESPOND);
    EXPECT_EQ(requests, 0);
    // The password (with a space) unlocks the domain through its cookie, sent
    // with the call the core signed into the page.
    EXPECT_NE(blocked.body.find("passwordQuery"), std::string::npos);
    // The password is percent-encoded, so its space survives the query.
    std::string query =
        Member(ov_warning_page_pairs(PAGE_TEMPLATE_PARENTAL, "https://adult.example.net/y",
                                     OvBrowserApiConfig{}),
               "passwordQuery") +
        "&password=" + percent_encode("open sesame");
    OvHttpHeaders request;
    request.putField("Host", "adult.example.net");
    request.putField(OV_API_CALL_HEADER, "1");
    OvBrowserApi::Context context;
    context.host = {{Provide, &facade}, nullptr, nullptr};
    context.request_headers = &request;
    OvBrowserApiAnswer answer =
        ov_browser_api_dispatch(OvBrowserApiConfig{}, context, "GET", "/.ovcore-api?" + query);
    // A body of True means the password was accepted and the unlock cookie was set.
    ASSERT_EQ(answer.body, "True");
    std::string set = std::string(answer.head.getFieldOrEmpty("X-Set-Cookie"));
    std::string cookie = set.substr(0, set.find(';'));
    EXPECT_EQ(Page(parental, "https://adult.example.net/y", cookie).verdict, OV_VERDICT_PASS);
    // The safebrowsing cookie of the same host does not unlock it.
    std::string other =
        facade->getCookieManager().makeCookie(WHITELIST_COOKIE_SAFEBROWSING, "adult.example.net");
    // The same host's safebrowsing cookie does not unlock, because a cookie value is tied to its
    // kind.
    EXPECT_EQ(
        Page(parental, "https://adult.example.net/y", other.substr(0, other.find(';'))).verdict,
        OV_VERDICT_RESPOND);
}

// The host's update callback: answers the data request with one redirect and
// the redirect with an add chunk holding evil.example.org's prefix.
void UpdateHost(void *arg, const char *url, const char *, size_t, void *context) {
    // arg is the host:port text the test passed. A URL holding sfbrdata gets the data response,
    // which redirects to update + "/c". Any other URL gets an add chunk, holding the first four
    // bytes of the full hash for evil.example.org/ under its first host key. Either body goes back
    // with status 200 and the opaque context.
    const std::string &update = *static_cast<std::string *>(arg);
    std::string host = std::string(url).find("sfbrdata") != std::string::npos
                           ? "n:900\ni:orvane-malware-shavar\nu:" + update + "/c\n"
                           : add_chunk(1, {{sb_host_keys("evil.example.org")[0],
                                            {sb_full_hash("evil.example.org/").substr(0, 4)}}});
    ov_safebrowsing_process_http_response(context, 200, host.data(),
                                          static_cast<unsigned>(host.size()));
}

// Pages the lookup zone does not know meet the local database, whose
// full-hash request goes out over the URL request client.
TEST_F(BrowsingFiltersTest, LocalDatabaseWarnsThroughFullHashRequests) {
    TempDirectory dir;
    std::string update = "127.0.0.1:" + std::to_string(server_->port());
    // init must succeed before the update runs; updated is set once the callback's responses have
    // been processed.
    ASSERT_EQ(ov_safebrowsing_init(dir.file("sb").c_str(), update.c_str()), 0);
    bool updated = false;
    ov_safebrowsing_update(UpdateHost, &update, &updated);
    EXPECT_TRUE(updated);
    EXPECT_EQ(Page(safebrowsing, "http://good.example.org/").verdict, OV_VERDICT_PASS);
    OvFilterResult page = Page(safebrowsing, "http://evil.example.org/x");
    EXPECT_EQ(page.verdict, OV_VERDICT_RESPOND);
    EXPECT_EQ(page.body.substr(0, 15),
              renderTemplate(PAGE_TEMPLATE_SAFEBROWSING, nullptr).substr(0, 15));
    EXPECT_EQ(requests, 0);  // no DoH lookup: the DoH cache alone was asked
    // Shutting down releases the process-wide database, so later tests start without it.
    ov_safebrowsing_shutdown();
}

TEST_F(BrowsingFiltersTest, ParentalControlTellsTheHost) {
    std::vector<std::string> seen;
    OvBrowsingSetup browsing = Browsing("/dns-query");
    browsing.client = std::make_shared<OvDnsApiClient>(ClientConfig());
    OvProxyFilterConfig config;
    config.browsing = &browsing;
    config.onParentalBlocked = [&seen](std::string_view host) {
        seen.push_back("blocked " + std::string(host));
    };
    config.onParentalUnlocked = [&seen](std::string_view host) {
        seen.push_back("unlocked " + std::string(host));
    };
    OvFilterParentalControl filter;
    ASSERT_EQ(filter.init(config), 0);
    EXPECT_EQ(Page(&filter, "http://clean.org/").verdict, OV_VERDICT_PASS);
    EXPECT_EQ(Page(&filter, "http://adult.example.net/").verdict, OV_VERDICT_RESPOND);
    EXPECT_EQ(Page(&filter, "http://www.adult.example.net/").verdict, OV_VERDICT_RESPOND);
    filter.unlocked("adult.example.net");
    EXPECT_EQ(seen, (std::vector<std::string>{"blocked adult.example.net",
                                              "blocked www.adult.example.net",
                                              "unlocked adult.example.net"}));
    EXPECT_EQ(filter.checkPassword("open sesame", 1),
              OvFilterParentalControl::PasswordCheck::CORRECT);
}

// A URL where a host belongs leaves the filters without lookups (they pass
// everything) and says why.
TEST_F(BrowsingFiltersTest, TheLookupServerIsAHost) {
    // The server host carries, in turn, a scheme, a path, user info, a space, or nothing.
    const char *rows[] = {"https://dns.test", "dns.test/dns-query", "user@dns.test", "dns .test",
                          ""};
    for (const char *host : rows) {
        SCOPED_TRACE(host);
        logs.clear();
        OvBrowsingSetup browsing = Browsing("/dns-query");
        browsing.server.host = host;
        browsing.client = std::make_shared<OvDnsApiClient>(ClientConfig());
        OvProxyFilterConfig config;
        config.browsing = &browsing;
        OvFilterSafebrowsing sb;
        OvFilterParentalControl pc;
        // Both filters reject the server in init with -1 and log the reason; from then on they
        // pass everything.
        EXPECT_EQ(sb.init(config), -1);
        EXPECT_EQ(pc.init(config), -1);
        EXPECT_TRUE(logs.contains("the lookup server must be host[:port], not '" +
                                  std::string(host) + "'"));
        // Even with a callback, a filter that failed init passes at once.
        EXPECT_EQ(sb.checkLists("evil.example.org", LOOKUP_NETWORK, &loop, [](OvFilterResult &) {})
                      .verdict,
                  OV_VERDICT_PASS);
        EXPECT_EQ(Page(&pc, "http://adult.example.net/").verdict, OV_VERDICT_PASS);
    }
    // No row sent any request, so the failed filters never looked anything up.
    EXPECT_EQ(requests, 0);
}

TEST_F(BrowsingFiltersTest, ShutDownFiltersDropLateResults) {
    // /slow keeps the lookup pending, so shutdown happens while it is in flight.
    MakeFacade("/slow");
    int called = 0;
    CheckScriptResult result = safebrowsing->checkLists("evil.example.org", LOOKUP_NETWORK, &loop,
                                                        [&called](OvFilterResult &) { ++called; });
    ASSERT_EQ(result.verdict, OV_VERDICT_DEFERRED);
    safebrowsing->shutdown();
    safebrowsing->apiResponseHandler([&called](OvFilterResult &) { ++called; },
                                     DOMAIN_CHECK_BLOCKED);
    OnLoop([&] { result.handle.reset(); });
    // Neither the pending lookup's completion nor the late apiResponseHandler call reached a
    // callback after shutdown.
    EXPECT_EQ(called, 0);
}

}  // namespace
