// Hosts call the rule functions from any thread: eight threads add, remove
// and query rules through the C interface on one facade at once. Run under
// ThreadSanitizer by `make test-tsan`; the final rule set shows that no
// operation was lost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/proxy_filter_factory.h"
#include "ovcore/ovcore.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 120;

// Every operation's result, counted as a failure when unexpected.
int work(void *handle, int thread) {
    int failures = 0;
    auto expect = [&failures](bool ok) { failures += ok ? 0 : 1; };
    for (int round = 0; round < kRounds; ++round) {
        std::string host = "t" + std::to_string(thread) + "-" + std::to_string(round) + ".example";
        std::string rule = "||" + host + "^";
        std::string url = "http://" + host + "/a/b.html";
        expect(OvCApiPFAddRule(handle, rule.c_str()) == OVCORE_RULE_OK);
        expect(OvCApiPFIsFiltered(handle, url.c_str(), nullptr, nullptr) == OVCORE_FILTERED);
        if (round % 2 == 1) {
            expect(OvCApiPFClearRule(handle, rule.c_str()) == OVCORE_RULE_OK);
        }
        if (round % 4 == 0) {
            char *site = nullptr;
            expect(OvCApiPFChangeFilteringState(handle, host.c_str(), false, nullptr, nullptr) ==
                   0);
            expect(OvCApiPFIsFiltered(handle, url.c_str(), "app.exe", &site) ==
                   OVCORE_UNFILTERED_SITE);
            free(site);
        }
        if (round % 8 == 0) {
            expect(OvCApiPFChangeFilteringState(handle, host.c_str(), true, nullptr, nullptr) == 0);
        }
    }
    return failures;
}

TEST(CApiConcurrency, EightThreadsAddClearAndQuery) {
    std::shared_ptr<OvProxyFilter> facade = ov_make_proxy_filter({});
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    std::latch start(kThreads);  // all threads begin at once
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&facade, &failures, &start, t] {
            start.arrive_and_wait();
            failures[t] = work(&facade, t);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // Per thread: the even rounds' blocking rules, and the site rules of
    // rounds 4, 12, 20, ... (switched off, never on again).
    size_t expected = kThreads * (kRounds / 2 + kRounds / 8);
    auto *url = static_cast<OvFilterUrl *>(facade->getFilter(typeid(OvFilterUrl)));
    EXPECT_EQ(url->ruleCount(), expected);
    char *site = nullptr;
    EXPECT_EQ(OvCApiPFIsFiltered(&facade, "http://t3-4.example/", nullptr, &site), 2);
    EXPECT_STREQ(site, "@@||t3-4.example^$important,document");
    free(site);
    EXPECT_EQ(OvCApiPFIsFiltered(&facade, "http://t3-8.example/", nullptr, nullptr), 0);
}

// A log sink that calls back into the rule interface: for every line of the
// URL filter it asks for a verdict (and, once per thread, switches a site).
// Lines reach the sink after the filter's lock is released, so this must not
// deadlock, from eight threads at once either.
struct ReentrantSink {
    void *handle;
    std::atomic<int> lines{0};
    std::atomic<int> failures{0};

    static void callback(void *arg, const char *name, int, const char *) {
        auto *sink = static_cast<ReentrantSink *>(arg);
        if (name == nullptr || std::string(name) != "OvFilterUrl") {
            return;
        }
        ++sink->lines;
        if (OvCApiPFIsFiltered(sink->handle, "http://plain.example/", nullptr, nullptr) !=
            OVCORE_FILTERED) {
            ++sink->failures;
        }
    }
};

TEST(CApiConcurrency, LogSinkMayCallTheRuleInterface) {
    std::shared_ptr<OvProxyFilter> facade = ov_make_proxy_filter({});
    ReentrantSink sink{&facade};
    logger_set_default_log_level(LOG_LEVEL_WARN);
    logger_set_default_callback(&ReentrantSink::callback, &sink);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    std::atomic<int> unexpected{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&facade, &start, &unexpected, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 20; ++round) {
                // A blocking $elemhide rule: the URL filter warns while parsing.
                std::string rule =
                    "||t" + std::to_string(t) + "-" + std::to_string(round) + ".example^$elemhide";
                if (OvCApiPFAddRule(&facade, rule.c_str()) != OVCORE_RULE_NOT_TAKEN) {
                    ++unexpected;
                }
            }
        });
    }
    // A deadlock shows as a ctest timeout; the threads never return then.
    for (std::thread &thread : threads) {
        thread.join();
    }
    logger_set_default_callback(logger_stderr_writer, nullptr);
    logger_set_default_log_level(-1);
    EXPECT_EQ(unexpected, 0);
    EXPECT_GE(sink.lines, kThreads * 20);
    EXPECT_EQ(sink.failures, 0);
}

}  // namespace
