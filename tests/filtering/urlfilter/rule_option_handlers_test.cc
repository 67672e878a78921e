/*
 * Exercises the option value handlers for removeparam, removeheader, cookie, hls, stealth, replace
 * and csp through the NetworkModifiers fixture, which supplies MakeRule, Run and the engine. Each
 * test builds a rule from text, hands a handler the value that follows the option name, checks the
 * status it returns, and frees the rule with rule_release before the next row. One test checks the
 * trace lines each call logs. One feeds several values in turn to the same rule and compares the
 * stored record after each. One feeds short values from exact-size buffers.
 */
#include "core/filtering/urlfilter/rule_option_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filtering/urlfilter/modifier_cookie.h"
#include "core/filtering/urlfilter/modifier_stealth.h"
#include "tests/support/log_capture.h"
#include "tests/support/modifier_fixture.h"

// Rows name only the record fields they expect to be set; the others keep
// their defaults, which GCC would otherwise report.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

TEST_F(NetworkModifiers, TracesEachCall) {
    // One handler call: the rule text, the handler, the value it receives (starting with '=', or
    // empty for a bare option) and every trace line expected, in order.
    struct TraceRow {
        std::string rule;
        ModifierHandler handler;
        std::string value;
        Messages traces;
    } rows[] = {
        {"$removeparam=x",
         extract_removeparam,
         "=x",
         {"extract_removeparam(): Called with rule: $removeparam=x -- option removeparam==x"}},
        {"@@$removeheader",
         extract_removeheader,
         "",
         {"extract_removeheader(): Called with rule: @@$removeheader -- option removeheader"}},
        {"$cookie",
         extract_cookie,
         "",
         {"extract_cookie(): Called with rule: $cookie -- option cookie",
          "extract_cookie(): option has no value"}},
        {"$hls=a", extract_hls, "=a", {"extract_hls(): Called with rule: $hls=a -- option hls=a"}},
        {"@@$stealth=ip",
         extract_stealth,
         "=ip",
         {"extract_stealth(): Called with rule: @@$stealth=ip -- option stealth=ip"}},
        {"$replace=/a/b/",
         extract_replace,
         "=/a/b/",
         {"extract_replace(): Called with rule: $replace=/a/b/ -- option replace==/a/b/"}},
        {"@@$csp",
         extract_csp,
         "",
         {"extract_csp(): Called with rule: @@$csp -- option $csp",
          "extract_csp(): $csp without any options"}},
    };
    for (const TraceRow &row : rows) {
        SCOPED_TRACE(row.rule);
        // Capturing from TRACE up collects the line each call logs, plus any note about the value,
        // such as in the cookie and csp rows that have none.
        LogCapture capture(LOG_LEVEL_TRACE);
        cached_rule_t rule = MakeRule(row.rule);
        EXPECT_EQ(Run(row.handler, &rule, row.value), 0);
        EXPECT_EQ(capture.messages(LOG_LEVEL_TRACE), row.traces);
        // The count of all captured lines must match too, so any message beyond the expected
        // traces fails the row.
        EXPECT_EQ(capture.lines().size(), row.traces.size());
        rule_release(&rule);
    }
}

// A later option of the same kind replaces the earlier record (the sanitizer
// build reports the earlier one if it leaked); a failing one keeps it.
TEST_F(NetworkModifiers, LaterOptionReplacesEarlierOne) {
    // One call in a sequence on the same rule: the value passed, the status expected, and the
    // record modifier_breakdown should show afterwards; fields left out keep their defaults.
    struct Step {
        std::string value;
        int status;
        ModifierRecord record;
    };
    struct ReplaceRow {
        std::string rule;
        ModifierHandler handler;
        std::vector<Step> steps;
    } rows[] = {
        {"@@$removeparam",
         extract_removeparam,
         {{"=a", 0, {.kind = "removeparam", .text = "a"}},
          {"=/b/", 0, {.kind = "removeparam", .is_regex = true}},
          {"=a=b", 1, {.kind = "removeparam", .is_regex = true}},
          {"", 0, {}}}},
        {"@@$removeheader",
         extract_removeheader,
         {{"=a", 0, {.kind = "removeheader", .is_response = true, .text = "a"}},
          {"=request:b", 0, {.kind = "removeheader", .text = "b"}},
          {"", 0, {}}}},
        {"$cookie",
         extract_cookie,
         {{"=/a/", 0, {.kind = "cookie", .is_regex = true, .flags = COOKIE_RULE_REGEX}},
          {"=b", 0, {.kind = "cookie", .text = "b"}},
          {"=b c", 1, {.kind = "cookie", .text = "b"}},
          {"", 0, {.kind = "cookie"}}}},
        {"@@$hls",
         extract_hls,
         {{"=a", 0, {.kind = "hls", .text = "a"}},
          {"=/b/t", 0, {.kind = "hls", .t = true, .text = "/b/t"}},
          {"", 0, {}}}},
        {"@@$stealth",
         extract_stealth,
         {{"=ip", 0, {.kind = "stealth", .stealth = STEALTH_IP}},
          {"=dpi", 0, {.kind = "stealth", .stealth = STEALTH_DPI}}}},
        {"@@$replace",
         extract_replace,
         {{"=/a/b/", 0, {.kind = "replace", .text = "/a/b/"}},
          {"=/c/d/", 0, {.kind = "replace", .text = "/c/d/"}},
          {"", 0, {}}}},
        {"@@$csp",
         extract_csp,
         {{"=a", 0, {.kind = "csp", .text = "a"}},
          {"=b", 0, {.kind = "csp", .text = "b"}},
          {"=report-to x", 1, {.kind = "csp", .text = "b"}},
          {"", 0, {}}}},
    };
    for (const ReplaceRow &row : rows) {
        SCOPED_TRACE(row.rule);
        LogCapture capture(LOG_LEVEL_ERROR);  // keeps expected warnings off stderr
        cached_rule_t rule = MakeRule(row.rule);
        // Steps share one rule, so each record reflects every call so far: for cookie, '=b' then
        // '=b c' returns 1 and the record still holds text 'b', and the empty value then leaves
        // only the cookie kind, while the other handlers go back to an empty record.
        for (const Step &step : row.steps) {
            SCOPED_TRACE(step.value);
            EXPECT_EQ(Run(row.handler, &rule, step.value), step.status);
            EXPECT_EQ(modifier_breakdown(rule.options), step.record);
        }
        rule_release(&rule);
    }
}

// Values are (pointer, length): nothing past the end is read.
TEST_F(NetworkModifiers, ReadsOnlyTheValue) {
    ModifierHandler handlers[] = {extract_removeparam, extract_removeheader, extract_cookie,
                                  extract_hls,         extract_stealth,      extract_replace,
                                  extract_csp};
    // Each value ends right after a character that opens or continues something, such as '=', a
    // slash, a backslash or 'request:', so a handler that read one more byte would cross the
    // buffer end.
    const std::string values[] = {"=",     "=/",        "=~", "=/a", "=a\\",
                                  "=/a\\", "=request:", ";",  "=a;x"};
    LogCapture capture(LOG_LEVEL_ERROR);
    const std::string text = "@@$x";
    for (ModifierHandler handler : handlers) {
        for (const std::string &value : values) {
            SCOPED_TRACE(value);
            // An exact-size heap copy lets the address sanitizer catch overreads.
            std::vector<char> exact(value.begin(), value.end());
            cached_rule_t rule = MakeRule(text);
            // The handler is called directly with the vector's size and data, so the bytes it may
            // read are exactly the value's, with no terminating NUL after them.
            int status = handler(&engine_, &rule, exact.size(), exact.data());
            // Only the range is checked: accepting or rejecting a truncated value are both
            // allowed, any other status is not.
            EXPECT_TRUE(status == 0 || status == 1) << status;
            rule_release(&rule);
        }
    }
}

}  // namespace
