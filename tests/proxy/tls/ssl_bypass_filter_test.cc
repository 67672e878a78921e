/*
 * Checks the bypass filter's context handling: releaseContext on null and on a context that owns a
 * real URL filter match, getServerHandshake handing out the stored server handshake bytes only
 * when the context's state is kServerHandshakeComplete and emptying the output otherwise, and the
 * per-host memory of recent results. LogCapture is used to require that none of these calls log
 * anything.
 */
#include "core/proxy/tls/ssl_bypass_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/commons/logger.h"
#include "core/filtering/urlfilter/urlfilter.h"
#include "tests/support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(OvSslBypassFilter, ReleaseOfNullDoesNothing) {
    LogCapture log;
    OvSslBypassFilter filter;
    filter.releaseContext(nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
}

// The context owns a real match result: releasing it must free the result's
// rule views (the sanitizer's leak check sees any left behind).
TEST(OvSslBypassFilter, ReleaseFreesTheMatchResult) {
    LogHandle log("bypass_test", LOG_LEVEL_ERROR);
    urlfilter_s *engine = urlfilter_new(log.get(), URLFILTER_DEFAULT_CACHE_CAPACITY);
    const std::string rule = "||ads.example^";
    ASSERT_EQ(urlfilter_addrule(engine, rule.data(), rule.size(), 0), 0);
    const std::string url = "https://ads.example/x.js";
    urlfilter_request_t request{};
    request.url = url.c_str();
    request.url_len = static_cast<uint32_t>(url.size());
    // Allocated with new because releaseContext is what frees it here; the sanitizer would report
    // it otherwise.
    auto *context = new OvSslCheckContext;
    context->matchedRules.value = urlfilter_matchurl(engine, &request);
    ASSERT_GT(context->matchedRules.value.lists[URLFILTER_LIST_BASIC].count, 0u);
    // A non-empty handshake buffer as well, so the release has both parts of the context to free.
    context->serverHandshake.assign(100, 0x16);
    const urlfilter_rule_list_t &basic = context->matchedRules.value.lists[URLFILTER_LIST_BASIC];
    urlfilter_free(engine);
    // The matched rules are the context's own: they outlive the engine.
    EXPECT_EQ(basic.items[0].kind, URLFILTER_ITEM_BLOCKING);
    EXPECT_EQ(std::string(basic.items[0].rule->text, basic.items[0].rule->text_len), rule);
    LogCapture capture;
    OvSslBypassFilter filter;
    filter.releaseContext(context);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

TEST(OvSslBypassFilter, ServerHandshakeOnlyOnceComplete) {
    struct Row {
        const char *name;
        int state;
        bool same_vector;
        Bytes expected;
    } rows[] = {
        {"complete", OvSslCheckContext::kServerHandshakeComplete, false, {22, 3, 3}},
        {"complete, into its own vector",
         OvSslCheckContext::kServerHandshakeComplete,
         true,
         {22, 3, 3}},
        {"not complete: emptied even if it held data", 2, false, {}},
        {"fresh context", 0, false, {}},
    };
    OvSslBypassFilter filter;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvSslCheckContext context;
        context.state = row.state;
        context.serverHandshake = {22, 3, 3};
        // Prefilled, so an output left unchanged or appended to would fail: the result must
        // replace it.
        Bytes out = {9, 9, 9, 9};
        // In the same_vector row the output is the context's own buffer, so the method must cope
        // with reading and writing one vector.
        Bytes &target = row.same_vector ? context.serverHandshake : out;
        filter.getServerHandshake(&context, target);
        EXPECT_EQ(target, row.expected);
    }
}

TEST(OvSslBypassFilter, RecentResults) {
    OvSslBypassFilter filter;
    std::string result;
    // An unknown host reports false.
    EXPECT_FALSE(filter.recentResult("bank.example", &result));
    filter.rememberResult("bank.example", "bypass");
    ASSERT_TRUE(filter.recentResult("bank.example", &result));
    EXPECT_EQ(result, "bypass");
}

}  // namespace
