// The DNS hash-prefix client against a real DNS-over-HTTPS server on
// loopback (tests/proxy/browsing/data/doh_server.py: python3-h2 over TLS with
// the tests' own CA), including the server's hostile answers.
#include "core/proxy/browsing/dns_api_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/commons/encoding.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/safebrowsing/safebrowsing_hash.h"
#include "tests/support/doh_server.h"
#include "tests/support/event_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/peer_process.h"
#include "tests/support/url_request_fixture.h"

namespace {

// One second in the units of the injected clock: `now` starts at 1000 * kSecond, and the back-off
// steps below add whole seconds by multiplying by this constant.
constexpr int64_t kSecond = 1000000000;

std::string Pki(const std::string &file) {
    return test_pki_dir() + "/" + file;
}

std::string Hex(const std::string &name) {
    return ov_doh_hex_hash(name);
}

class DnsApiClientTest : public testing::Test {
  protected:
    // One DoH server process serves every test in the suite. It is held by a raw pointer so that
    // it lives until TearDownTestSuite deletes it.
    static void SetUpTestSuite() { server_ = ov_doh_server("server").release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // A port of 0 or less means the server never came up, so the test stops before any lookup
        // is tried.
        ASSERT_GT(server_->port(), 0);
        loop.start();
        MakeClient();
    }
    void TearDown() override {
        // The order is fixed: held handles are released on the loop thread first, then the client
        // goes, and the loop stops last.
        OnLoop([this] { handles.clear(); });
        client.reset();
        loop.stop();
    }

    // Each call replaces the client, which also empties its cache and back-off state. Tests that
    // need a fresh start call it again, and so do tests that must set fakeClock first, because the
    // clock is only injected here. The timeout is in seconds; the budget counts cached hashes.
    void MakeClient(uint32_t timeout = 5, size_t hashBudget = 262144) {
        OvDnsApiClient::Config config;
        // Zone 0 is the safebrowsing zone and zone 1 the parental one. The tests pass these
        // indexes as `zone`.
        config.zones[0] = "sb.test.";
        config.zones[1] = "pc.test.";
        config.timeout = timeout;
        config.trustStore = Pki("ca.pem");
        config.cacheHashBudget = hashBudget;
        // Without fakeClock the client keeps its own clock. With it, the client reads `now`, which
        // the test moves by hand.
        if (fakeClock) {
            config.clock = [this] { return now.load(); };
        }
        // Every request the client builds passes through here, so `requests` counts network
        // lookups. Cache hits and lookups skipped by a back-off leave it unchanged.
        config.requestFactory = [this](OvUrlRequest::Parameters params) {
            ++requests;
            return OvUrlRequest::create(std::move(params));
        };
        client = std::make_unique<OvDnsApiClient>(std::move(config));
    }

    // Runs the task on the loop thread and blocks until it has finished. The capture by reference
    // is sound only because this call waits for done.
    void OnLoop(const std::function<void()> &task) {
        std::promise<void> done;
        loop.submit([&] {
            task();
            done.set_value();
        });
        await_event(done.get_future(), "loop task");
    }

    std::string Host(int port = 0) {
        // A port of 0 selects the shared server.
        return "127.0.0.1:" + std::to_string(port ? port : server_->port());
    }

    // The status of a check: at once, or from its callback.
    int Check(const std::string &domain, int zone = 0, const std::string &path = "/dns-query",
              const std::string &host = "") {
        // The callback holds shared ownership of the promise, so the promise stays valid even if
        // the callback runs after this frame has moved on.
        auto answer = std::make_shared<std::promise<DomainCheckStatus>>();
        std::string server = host.empty() ? Host() : host;
        CheckDomainParam param;
        param.zone = zone;
        param.domain = domain;
        param.serverHost = server;
        param.serverPath = path;
        param.loop = &loop;
        param.callback = [answer](DomainCheckStatus status) { answer->set_value(status); };
        std::unique_ptr<CheckHandle> handle = client->checkDomain(std::move(param));
        // A status other than pending is final at once, for example a cache hit or a refused
        // lookup. In that case no callback is awaited.
        if (handle->status != DOMAIN_CHECK_PENDING) {
            return handle->status;
        }
        int status = await_event(answer->get_future(), "lookup callback");
        // The handle is released on the loop thread, after the callback has already delivered its
        // status.
        OnLoop([&] { handle.reset(); });
        return status;
    }

    // No loop and no callback are set, so only the cache or an active back-off can answer. With
    // cacheOnly, a cache miss comes back as 0 instead of starting a lookup.
    int CheckAtOnce(const std::string &domain, int zone = 0, bool cacheOnly = false) {
        CheckDomainParam param;
        param.zone = zone;
        param.domain = domain;
        param.cacheOnly = cacheOnly;
        return client->checkDomain(std::move(param))->status;
    }

    static PeerProcess *server_;
    LogCapture logs;
    OvEventLoop loop;
    bool fakeClock = false;
    // Starts well above zero, so that subtracting back-off windows can never take the clock below
    // zero.
    std::atomic<int64_t> now{1000 * kSecond};
    std::atomic<int> requests{0};
    std::unique_ptr<OvDnsApiClient> client;
    // Lookups that must stay alive past the statement that started them. TearDown clears them on
    // the loop thread.
    std::vector<std::unique_ptr<CheckHandle>> handles;
};

PeerProcess *DnsApiClientTest::server_ = nullptr;

// One reply case. `status` is the expected numeric result: 2 goes with a blocked hash, 1 with a
// clean or empty answer, and 3 with every rejection or failure line.
struct Row {
    const char *name;
    std::string path;
    std::string domain;
    int zone;
    int status;
    std::string line;  // a line the lookup must log ("" for none)
};

TEST_F(DnsApiClientTest, EvaluatesEveryKindOfReply) {
    std::string evil = Hex("evil.example.org");
    const Row rows[] = {
        {"listed", "/dns-query", "evil.example.org", 0, 2,
         "Found blocked domain hash in DNS reply: " + evil},
        {"listed parent, upper case and a trailing dot", "/dns-query", "WWW.Evil.Example.ORG.", 0,
         2, "Found blocked domain hash in DNS reply: " + evil},
        {"a bucket without our hash", "/dns-query", "clean.org", 0, 1,
         "Checking against hash from DNS reply: " + Hex(ov_doh_colliding_name())},
        {"no answers, NOERROR", "/dns-query", "nothing.example.net", 0, 1, ""},
        {"no answers, NXDOMAIN", "/nxdomain", "evil.example.org", 0, 1, ""},
        {"a hash split over two strings", "/split", "evil.example.org", 0, 2,
         "Found blocked domain hash in DNS reply: " + evil},
        {"parental zone", "/dns-query", "adult.example.net", 1, 2, ""},
        {"parental name in the safebrowsing zone", "/dns-query", "adult.example.net", 0, 1, ""},
        {"unasked prefixes", "/unasked", "evil.example.org", 0, 2,
         "Discarding unasked hash from DNS reply: " + Hex("victim.example.net")},
        {"bad hashes", "/bad-hashes", "evil.example.org", 0, 2,
         "Discarding bad hash from DNS reply: " + std::string(63, 'a')},
        {"truncated", "/truncated", "evil.example.org", 0, 3, "Rejecting DNS reply: truncated"},
        {"SERVFAIL", "/servfail", "evil.example.org", 0, 3, "Rejecting DNS reply: server failure"},
        {"not a response", "/query", "evil.example.org", 0, 3,
         "Rejecting DNS reply: not a response to our query"},
        {"another question", "/other-name", "evil.example.org", 0, 3,
         "Rejecting DNS reply: not our question"},
        {"answers of another owner", "/other-owner", "evil.example.org", 0, 3,
         "Rejecting DNS reply: answer for another name, type or class"},
        {"answers of another class", "/other-class", "evil.example.org", 0, 3,
         "Rejecting DNS reply: answer for another name, type or class"},
        {"cut in its answers", "/cut", "evil.example.org", 0, 3,
         "Rejecting DNS reply: short answer"},
        {"wrong content type", "/text", "evil.example.org", 0, 3,
         "Response has unexpected content type: text/plain"},
        {"content type with a parameter", "/param", "evil.example.org", 0, 3,
         "Response has unexpected content type: application/dns-message; charset=x"},
        {"HTTP 500", "/500", "evil.example.org", 0, 3, "Response has bad status: 500 ()"},
    };
    // A fresh client per row keeps earlier rows' cached buckets out, so each row must make exactly
    // one request.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MakeClient();
        requests = 0;
        logs.clear();
        EXPECT_EQ(Check(row.domain, row.zone, row.path), row.status);
        EXPECT_EQ(requests, 1);
        if (!row.line.empty()) {
            EXPECT_TRUE(logs.contains(row.line)) << testing::PrintToString(logs.messages());
        }
    }
}

TEST_F(DnsApiClientTest, CachesWholeBucketsPerZone) {
    // The first lookup fetches the bucket and caches it whole.
    EXPECT_EQ(Check("evil.example.org"), 2);
    EXPECT_EQ(requests, 1);
    // Same bucket: the cache answers, for the name and for its parent.
    EXPECT_EQ(CheckAtOnce("evil.example.org"), 2);
    // The parent's hash is answered from the same cached reply, without a second request, and it
    // is not listed.
    EXPECT_EQ(CheckAtOnce("example.org"), 1);
    EXPECT_EQ(CheckAtOnce("EXAMPLE.ORG."), 1);
    // The other zone never reads the safebrowsing buckets.
    EXPECT_EQ(CheckAtOnce("evil.example.org", 1, true), 0);
    // Zone 1 therefore needs its own request, which brings the count to 2. The zone 0 entry stays
    // untouched.
    EXPECT_EQ(Check("evil.example.org", 1), 1);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(CheckAtOnce("evil.example.org", 1), 1);
    EXPECT_EQ(CheckAtOnce("evil.example.org", 0), 2);
}

TEST_F(DnsApiClientTest, EmptyAnswersAreCachedAndUnaskedOnesNot) {
    // An empty NOERROR answer is cached as a clean result, so the cache-only check that follows
    // still says 1.
    EXPECT_EQ(Check("nothing.example.net"), 1);
    EXPECT_EQ(CheckAtOnce("nothing.example.net", 0, true), 1);
    EXPECT_EQ(Check("evil.example.org", 0, "/unasked"), 2);
    // The victim's prefix was never asked: nothing about it is cached.
    EXPECT_EQ(CheckAtOnce("victim.example.net", 0, true), 0);
    // A rejected reply caches nothing either.
    EXPECT_EQ(Check("adult.example.net", 1, "/truncated"), 3);
    EXPECT_EQ(CheckAtOnce("adult.example.net", 1, true), 0);
}

// Past the budget of cached hashes the least recently used buckets go.
TEST_F(DnsApiClientTest, CachedHashesStayWithinTheirBudget) {
    // A budget of one hash forces eviction as soon as a second hashed bucket arrives.
    MakeClient(5, 1);
    EXPECT_EQ(Check("evil.example.org"), 2);
    EXPECT_EQ(CheckAtOnce("evil.example.org", 0, true), 2);
    EXPECT_EQ(Check("clean.org"), 1);  // one more hash: over the budget of 1
    // After clean.org's bucket is added, neither bucket with hashes remains cached.
    EXPECT_EQ(CheckAtOnce("evil.example.org", 0, true), 0);
    EXPECT_EQ(CheckAtOnce("clean.org", 0, true), 0);
    EXPECT_EQ(CheckAtOnce("nothing.example.net", 0, true), 0);
    // An empty bucket adds no hashes, so it stays cached even with the budget of 1 exceeded.
    EXPECT_EQ(Check("nothing.example.net"), 1);  // empty buckets cost nothing
    EXPECT_EQ(CheckAtOnce("nothing.example.net", 0, true), 1);
}

TEST_F(DnsApiClientTest, ServersThatNeverAnswerFailWithinTheDeadline) {
    auto silent = ov_doh_silent_server();
    auto untrusted = ov_doh_server("unknownca");
    ASSERT_GT(silent->port(), 0);
    ASSERT_GT(untrusted->port(), 0);
    struct Case {
        const char *name;
        std::string host;
        std::string path;
        std::string line;
    } cases[] = {
        {"a stream never answered", Host(), "/slow",
         "Request failed: no answer within the lookup deadline (from https://" + Host() + "/slow)"},
        {"never speaking TLS", Host(silent->port()), "/dns-query", ""},
        {"an untrusted certificate", Host(untrusted->port()), "/dns-query", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The new client per case also drops the failure history of the previous case, so no
        // back-off skips the request.
        MakeClient(1);  // two failures within a minute would start a back-off
        logs.clear();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Check("evil.example.org", 0, c.path, c.host), 3);
        auto took = std::chrono::steady_clock::now() - start;
        // Five times the one-second deadline. It only guards against a hang.
        EXPECT_LT(took, std::chrono::seconds(5));  // a hang guard, not a speed check
        printf("%s: failed after %.0f ms (deadline 1 s)\n", c.name,
               std::chrono::duration<double, std::milli>(took).count());
        if (!c.line.empty()) {
            EXPECT_TRUE(logs.contains(c.line)) << testing::PrintToString(logs.messages());
        }
    }
    // The untrusted certificate is the last case, so its log line survives the per-case clear and
    // can be checked after the loop.
    EXPECT_TRUE(
        logs.contains("Request failed: certificate verification failed: unable to get "
                      "local issuer certificate (from https://" +
                      Host(untrusted->port()) + "/dns-query)"))
        << testing::PrintToString(logs.messages());
}

// A refused port fails at once; the injected clock walks the schedule.
TEST_F(DnsApiClientTest, BacksOffOncePerFailureEpisode) {
    fakeClock = true;
    MakeClient();
    // Port 1 on loopback is expected to refuse at once, so failures need no waiting.
    std::string refused = "127.0.0.1:1";
    int n = 0;
    // Each call yields a new name, for example d1.example.com and then d2.example.com, so no
    // cached bucket can answer.
    auto fresh = [&n] { return "d" + std::to_string(++n) + ".example.com"; };
    EXPECT_EQ(Check(fresh(), 0, "/dns-query", refused), 3);
    // The first failure opens an episode, but the back-off length is still 0.
    EXPECT_TRUE(client->backoffActive());
    EXPECT_EQ(client->backoffSeconds(), 0);
    now += 30 * kSecond;
    // A second failure 30 s later, inside the same minute, starts a back-off of 120 s.
    EXPECT_EQ(Check(fresh(), 0, "/dns-query", refused), 3);
    EXPECT_EQ(client->backoffSeconds(), 120);
    // Within the back-off: no request, not blocked.
    requests = 0;
    now += 100 * kSecond;
    // 100 s is still inside the 120 s window. The check answers 1 without building a request, even
    // though it has no loop.
    EXPECT_EQ(CheckAtOnce(fresh()), 1);
    EXPECT_EQ(requests, 0);
    // Each expected value doubles the previous one until the cap: 3840 doubled would be 7680, but
    // it stays at 7200.
    const int64_t schedule[] = {240, 480, 960, 1920, 3840, 7200, 7200};
    for (int64_t expected : schedule) {
        SCOPED_TRACE(expected);
        // Stepping one second past the current window lets the next lookup go out, and its failure
        // extends the back-off.
        now += (client->backoffSeconds() + 1) * kSecond;
        EXPECT_EQ(Check(fresh(), 0, "/dns-query", refused), 3);
        EXPECT_EQ(client->backoffSeconds(), expected);
    }
    // A success ends it.
    now += 7201 * kSecond;
    EXPECT_EQ(Check("evil.example.org"), 2);
    EXPECT_FALSE(client->backoffActive());
    EXPECT_EQ(client->backoffSeconds(), 0);
}

TEST_F(DnsApiClientTest, TwentyFailuresAtOnceCountAsOne) {
    fakeClock = true;
    MakeClient();
    std::vector<std::future<DomainCheckStatus>> answers;
    std::vector<std::shared_ptr<std::promise<DomainCheckStatus>>> promises;
    std::string refused = "127.0.0.1:1";
    // All twenty lookups are started before any of them completes. Their handles are kept in
    // `handles`, so each stays in flight until its callback fires.
    for (int i = 0; i < 20; ++i) {
        auto answer = std::make_shared<std::promise<DomainCheckStatus>>();
        answers.push_back(answer->get_future());
        CheckDomainParam param;
        std::string domain = "burst" + std::to_string(i) + ".example.com";
        param.domain = domain;
        param.serverHost = refused;
        param.serverPath = "/dns-query";
        param.loop = &loop;
        param.callback = [answer](DomainCheckStatus status) { answer->set_value(status); };
        handles.push_back(client->checkDomain(std::move(param)));
        ASSERT_EQ(handles.back()->status, DOMAIN_CHECK_PENDING);
    }
    for (auto &answer : answers) {
        EXPECT_EQ(await_event(std::move(answer), "burst lookup"), DOMAIN_CHECK_FAILED);
    }
    // Every lookup did reach the factory. None was cut short by the failures of the others.
    EXPECT_EQ(requests, 20);
    EXPECT_TRUE(client->backoffActive());
    // Twenty concurrent failures leave the back-off at 0, just as one failure does.
    EXPECT_EQ(client->backoffSeconds(), 0);
    now += kSecond;
    // One second later, a further failure is the second one of the episode and sets 120 s.
    EXPECT_EQ(Check("after.example.com", 0, "/dns-query", refused), 3);
    EXPECT_EQ(client->backoffSeconds(), 120);
}

TEST_F(DnsApiClientTest, AbandonedLookupsNeverCallBack) {
    std::atomic<int> called{0};
    // Released on this thread, and from inside a loop task, while in flight.
    for (bool onLoop : {false, true}) {
        SCOPED_TRACE(onLoop);
        CheckDomainParam param;
        std::string server = Host();
        param.domain = "evil.example.org";
        param.serverHost = server;
        // /slow never answers, so the lookup is still pending when its handle is released.
        param.serverPath = "/slow";
        param.loop = &loop;
        param.callback = [&called](DomainCheckStatus) { ++called; };
        std::unique_ptr<CheckHandle> handle = client->checkDomain(std::move(param));
        ASSERT_EQ(handle->status, DOMAIN_CHECK_PENDING);
        // Gives the request time to get under way before it is abandoned.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (onLoop) {
            OnLoop([&] { handle.reset(); });
        } else {
            handle.reset();
        }
        // Drains any task the release queued on the loop before the next round starts.
        OnLoop([] {});
    }
    // A last pause and drain give any late callback a chance to run before `called` is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    OnLoop([] {});
    EXPECT_EQ(called, 0);
}

// Figures only (speed is judged by these numbers, never by a timed
// assertion): a cache hit, and misses each over a fresh TLS + h2 connection.
TEST_F(DnsApiClientTest, PrintsLookupTimes) {
    using Clock = std::chrono::steady_clock;
    EXPECT_EQ(Check("evil.example.org"), 2);
    constexpr int kHits = 100000;
    auto start = Clock::now();
    for (int i = 0; i < kHits; ++i) {
        CheckAtOnce("www.evil.example.org");
    }
    double hit = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kHits;
    std::vector<double> misses;
    // A fresh client per miss means a fresh connection, so each figure includes connection setup.
    for (int i = 0; i < 60; ++i) {
        MakeClient();
        auto begin = Clock::now();
        EXPECT_EQ(Check("miss" + std::to_string(i) + ".example.net"), 1);
        misses.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::sort(misses.begin(), misses.end());
    // With 60 samples, the p50 is misses[30] and the p99 index is 60 * 99 / 100 = 59, so the p99
    // figure equals the longest.
    printf("cache hit %.2f us; loopback miss p50 %.2f ms, p99 %.2f ms, longest %.2f ms\n", hit,
           misses[misses.size() / 2], misses[misses.size() * 99 / 100], misses.back());
}

TEST_F(DnsApiClientTest, RefusesLookupsThatCouldNeverReport) {
    std::string server = Host();
    CheckDomainParam param;
    param.domain = "evil.example.org";
    param.serverHost = server;
    param.serverPath = "/dns-query";
    param.loop = &loop;
    // No callback is set, so a network lookup is refused at once and no request is built.
    EXPECT_EQ(client->checkDomain(param)->status, DOMAIN_CHECK_FAILED);
    EXPECT_TRUE(logs.contains("checkDomain(): a network lookup needs a loop and a callback"));
    EXPECT_EQ(requests, 0);
    // The leading dot leaves an empty label, and hash extraction fails before any request is made.
    param.domain = ".example.org";
    param.callback = [](DomainCheckStatus) {};
    EXPECT_EQ(client->checkDomain(param)->status, DOMAIN_CHECK_FAILED);
    EXPECT_TRUE(logs.contains("Failed to extract hashes from .example.org"));
    // A factory that makes no request: the lookup ends at once, as failed.
    OvDnsApiClient::Config config;
    // This factory returns no request. The lookup then ends as failed and logs the domain it was
    // for.
    config.requestFactory = [](OvUrlRequest::Parameters) { return nullptr; };
    client = std::make_unique<OvDnsApiClient>(std::move(config));
    EXPECT_EQ(Check("evil.example.org"), 3);
    EXPECT_TRUE(logs.contains("Failed to start url request for evil.example.org"));
}

}  // namespace
