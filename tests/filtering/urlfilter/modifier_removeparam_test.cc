// Defining PCRE2_CODE_UNIT_WIDTH as 8 before pcre2.h selects the 8-bit PCRE2 API that
// PCRE2_CASELESS comes from here. Runs extract_removeparam through the NetworkModifiers fixture's
// Check. "=name" stores a plain parameter name, and "=/expr/options" stores a compiled expression
// with "i" allowed once. A leading "~" negates either form, and no value at all removes every
// parameter without storing a record.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/modifier_removeparam.h"

#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdint>

#include "core/filtering/urlfilter/rule_option_handlers.h"
#include "tests/support/modifier_fixture.h"

// Rows name only the record fields they expect to be set; the others keep
// their defaults, which GCC would otherwise report.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// "i" sets this bit in the stored regex options. The rows compare the whole options word, so any
// other bit would fail them.
constexpr uint32_t kCaseless = PCRE2_CASELESS;

TEST_F(NetworkModifiers, Removeparam) {
    // The rule with no value, used by the row that stores no record.
    const char kRule[] = "||example.com^$removeparam";
    ModifierHandler h = extract_removeparam;
    // "=/x\\$/" compiles to "x$", matching "ax" but not "xa". Plain names may not contain "=". An
    // expression shorter than three bytes, like "/x", is refused as too short, and a longer one
    // must end with "/" and hold no unescaped inner "/". An empty value, even after "~", is
    // refused, and compile errors report PCRE2's message and offset.
    Check({
        {"||example.com^$removeparam=~utm_source",
         h,
         "=~utm_source",
         0,
         {.kind = "removeparam", .negate = true, .text = "utm_source"}},
        {"||example.com^$removeparam=utm_source",
         h,
         "=utm_source",
         0,
         {.kind = "removeparam", .text = "utm_source"}},
        {"$removeparam=/^utm_/i",
         h,
         "=/^utm_/i",
         0,
         {.kind = "removeparam", .is_regex = true, .regex_options = kCaseless},
         {},
         {"UTM_source", "utm_medium"},
         {"xutm_"}},
        {"$removeparam=~/^utm_/",
         h,
         "=~/^utm_/",
         0,
         {.kind = "removeparam", .negate = true, .is_regex = true},
         {},
         {"utm_a"},
         {"UTM_a"}},
        // Escaped "/", "$" and "," lose their backslash; other escapes stay.
        {"$removeparam=/a\\/b\\,c\\d/",
         h,
         "=/a\\/b\\,c\\d/",
         0,
         {.kind = "removeparam", .is_regex = true},
         {},
         {"a/b,c1"},
         {"a/b,cd"}},
        {"$removeparam=/x$/",
         h,
         "=/x\\$/",
         0,
         {.kind = "removeparam", .is_regex = true},
         {},
         {"ax"},
         {"xa"}},
        {kRule, h, "", 0, {}},  // every parameter
        {"$removeparam=/xy",
         h,
         "=/xy",
         1,
         {},
         {"add_regex_param(): Regex parameter should end with '/': /xy"}},
        {"$removeparam=/x",
         h,
         "=/x",
         1,
         {},
         {"add_regex_param(): Too short or empty regex parameter: /x"}},
        {"$removeparam=~/x",
         h,
         "=~/x",
         1,
         {},
         {"add_regex_param(): Too short or empty regex parameter: /x"}},
        {"$removeparam=a=b",
         h,
         "=a=b",
         1,
         {},
         {"add_text_param(): Parameter must not contain '=' characters: a=b"}},
        {"$removeparam=/x/ii",
         h,
         "=/x/ii",
         1,
         {},
         {"add_regex_param(): Duplicate regex option: i"}},
        {"$removeparam=/x/g", h, "=/x/g", 1, {}, {"add_regex_param(): Unknown regex option: g"}},
        {"$removeparam=/a/b/",
         h,
         "=/a/b/",
         1,
         {},
         {"add_regex_param(): Regex is malformed: /a/b/"}},
        {"$removeparam=/(/",
         h,
         "=/(/",
         1,
         {},
         {"add_regex_param(): Couldn't compile regexp '(': missing closing parenthesis "
          "(offset=1)"}},
        {"$removeparam=",
         h,
         "=",
         1,
         {},
         {"removeparam_extract(): Rule has malformed syntax: there must be some expression "
          "specified after equal sign"}},
        {"$removeparam=~",
         h,
         "=~",
         1,
         {},
         {"removeparam_extract(): Rule has malformed syntax: there must be some expression "
          "specified after equal sign"}},
        {"$removeparamx",
         h,
         "x",
         1,
         {},
         {"removeparam_extract(): Unexpected character: x, expected '=' (rule: "
          "$removeparamx)"}},
    });
}

}  // namespace
