/*
 * Runs extract_stealth through the NetworkModifiers fixture's Check and tests stealth_option_name.
 * Only exception rules may carry the option. With no value every one of the 16 bits is set, giving
 * 0xffff. Otherwise the value is "=" followed by names joined by "|"; each name is trimmed of
 * spaces and tabs, matched case-sensitively and allowed once.
 */
#include "core/filtering/urlfilter/modifier_stealth.h"

#include <gtest/gtest.h>

#include "core/filtering/urlfilter/rule_option_handlers.h"
#include "tests/support/modifier_fixture.h"

// Rows name only the record fields they expect to be set; the others keep
// their defaults, which GCC would otherwise report.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

TEST_F(NetworkModifiers, Stealth) {
    ModifierHandler h = extract_stealth;
    // An empty name, as after a trailing "|", is reported as unexpected with nothing after the
    // colon. "=" alone or a missing "=" is a syntax error. A blocking rule fails with or without a
    // value.
    Check({
        {"@@||example.com^$stealth=push|webrtc",
         h,
         "=push|webrtc",
         0,
         {.kind = "stealth", .stealth = STEALTH_PUSH | STEALTH_WEBRTC}},
        {"@@||example.com^$stealth", h, "", 0, {.kind = "stealth", .stealth = 0xffff}},
        {"@@||example.com^$stealth= ip |\tdpi ",
         h,
         "= ip |\tdpi ",
         0,
         {.kind = "stealth", .stealth = STEALTH_IP | STEALTH_DPI}},
        {"@@$stealth=all 16",
         h,
         "=1p-cookie|3p-cookie|3p-cache|xclientdata|donottrack|ip|3p-auth|searchqueries|referrer|"
         "useragent|webrtc|push|location|flash|java|dpi",
         0,
         {.kind = "stealth", .stealth = 0xffff}},
        {"@@||example.com^$stealth=push|push",
         h,
         "=push|push",
         1,
         {},
         {"stealth_extract(): Duplicated stealth rule option: push"}},
        {"@@||example.com^$stealth=Push",
         h,
         "=Push",
         1,
         {},
         {"stealth_extract(): Unexpected stealth rule option: Push"}},
        {"@@||example.com^$stealth=push|",
         h,
         "=push|",
         1,
         {},
         {"stealth_extract(): Unexpected stealth rule option: "}},
        {"@@||example.com^$stealth=",
         h,
         "=",
         1,
         {},
         {"stealth_extract(): Rule has wrong syntax: expected set of disabled options"}},
        {"@@||example.com^$stealthpush",
         h,
         "push",
         1,
         {},
         {"stealth_extract(): Rule has wrong syntax: expected set of disabled options"}},
        {"||example.com^$stealth=push",
         h,
         "=push",
         1,
         {},
         {"extract_stealth(): Rule with 'stealth' modifier can't be blocking "
          "(||example.com^$stealth=push)"}},
        {"||example.com^$stealth",
         h,
         "",
         1,
         {},
         {"extract_stealth(): Rule with 'stealth' modifier can't be blocking "
          "(||example.com^$stealth)"}},
    });
}

TEST_F(NetworkModifiers, StealthOptionNames) {
    // The option names in the order stealth_option_name gives them for indexes 0 to 15.
    const char *names[] = {"1p-cookie",  "3p-cookie", "3p-cache", "xclientdata",
                           "donottrack", "ip",        "3p-auth",  "searchqueries",
                           "referrer",   "useragent", "webrtc",   "push",
                           "location",   "flash",     "java",     "dpi"};
    for (unsigned bit = 0; bit < 16; ++bit) {
        SCOPED_TRACE(bit);
        EXPECT_STREQ(stealth_option_name(bit), names[bit]);
    }
    // Index 16 is past the last option and gives nullptr.
    EXPECT_EQ(stealth_option_name(16), nullptr);
}

}  // namespace
