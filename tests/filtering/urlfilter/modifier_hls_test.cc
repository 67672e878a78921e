/*
 * Runs extract_hls through the NetworkModifiers fixture's Check, one row per case. Each row gives
 * the rule text, the handler, the value after the option name, the expected status, the expected
 * record, the expected WARN and ERROR lines, samples the compiled expression must and must not
 * match, and extra rule flags. A value starting with "/" is an expression followed by the options
 * "i" and "t", each allowed once. Other values are stored as written and, as the samples show,
 * match case-insensitively unless the rule carries RULE_CASE_SENSITIVE.
 */
#include "core/filtering/urlfilter/modifier_hls.h"

#include <gtest/gtest.h>

#include <string>

#include "core/filtering/urlfilter/rule_option_handlers.h"
#include "tests/support/modifier_fixture.h"

// Rows name only the record fields they expect to be set; the others keep
// their defaults, which GCC would otherwise report.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Without "i" a slash expression is case-sensitive: "#EXT-X-AD:1" matches but "#ext-x-ad" does
// not. With "i", "/ad/it" matches "AD". A blocking rule needs a value, while an exception may have
// none and then stores no record.
TEST_F(NetworkModifiers, Hls) {
    ModifierHandler h = extract_hls;
    // The rule texts are named so the expected messages can embed them whole.
    const char kDup[] = "||example.com^$hls=/x/tt";
    const char kOdd[] = "||example.com^$hls=/x/g";
    // Each failure logs one line naming the rule. A compile error also prints the expression with
    // a caret under the reported offset: here column 4, just past "ab(c".
    Check({
        {"||example.com^$hls=/#EXT-X-AD/t",
         h,
         "=/#EXT-X-AD/t",
         0,
         {.kind = "hls", .t = true, .text = "/#EXT-X-AD/t"},
         {},
         {"#EXT-X-AD:1"},
         {"#ext-x-ad"}},
        {"||example.com^$hls=/ad/it",
         h,
         "=/ad/it",
         0,
         {.kind = "hls", .t = true, .text = "/ad/it"},
         {},
         {"AD"},
         {"a"}},
        {"||example.com^$hls=/a\\/b\\,c/",
         h,
         "=/a\\/b\\,c/",
         0,
         {.kind = "hls", .text = "/a\\/b\\,c/"},
         {},
         {"a/b,c"},
         {"a/b\\,c"}},
        // A value starting with "/" is an expression closed by its last "/".
        {"||example.com^$hls=/ads/*.ts",
         h,
         "=/ads/*.ts",
         1,
         {},
         {"hls_extract(): Unrecognized regex option: '*', options='*.ts', "
          "rule='||example.com^$hls=/ads/*.ts')"}},
        {"||example.com^$hls=ad-segment\\,1",
         h,
         "=ad-segment\\,1",
         0,
         {.kind = "hls", .text = "ad-segment\\,1"},
         {},
         {"https://cdn.example/AD-SEGMENT,1.ts"},
         {"https://cdn.example/segment.ts"}},
        {"||example.com^$hls=ad-segment,match-case",
         h,
         "=ad-segment",
         0,
         {.kind = "hls", .text = "ad-segment"},
         {},
         {"https://cdn.example/ad-segment.ts"},
         {"https://cdn.example/AD-SEGMENT.ts"},
         RULE_CASE_SENSITIVE},
        {"@@||example.com^$hls", h, "", 0, {}},
        {"||example.com^$hls",
         h,
         "",
         1,
         {},
         {"extract_hls(): Non-exception HLS rule must have a modifier value, "
          "rule='||example.com^$hls'"}},
        {kDup,
         h,
         "=/x/tt",
         1,
         {},
         {std::string("hls_extract(): Duplicate regex option: 't', options='tt', rule='") + kDup +
          "'"}},
        {kOdd,
         h,
         "=/x/g",
         1,
         {},
         {std::string("hls_extract(): Unrecognized regex option: 'g', options='g', rule='") + kOdd +
          "')"}},
        {"||example.com^$hls=/x",
         h,
         "=/x",
         1,
         {},
         {"hls_extract(): Invalid regex syntax: no terminating '/', "
          "rule='||example.com^$hls=/x'"}},
        {"||example.com^$hls=",
         h,
         "=",
         1,
         {},
         {"hls_extract(): Modifier value is empty, rule='||example.com^$hls='"}},
        {"||example.com^$hlsx",
         h,
         "x",
         1,
         {},
         {"hls_extract(): Expected '=' after the modifier name, rule='||example.com^$hlsx'"}},
        // The caret sits under the offset PCRE2 reports.
        {"||example.com^$hls=/ab(c/",
         h,
         "=/ab(c/",
         1,
         {},
         {"hls_extract(): Failed to compile regex: rule='||example.com^$hls=/ab(c/'\n"
          "ab(c\n"
          "    ^\n"
          "missing closing parenthesis"}},
    });
}

}  // namespace
