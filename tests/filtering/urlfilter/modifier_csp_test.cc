#include "core/filtering/urlfilter/modifier_csp.h"

#include <gtest/gtest.h>

#include "core/filtering/urlfilter/rule_option_handlers.h"
#include "tests/support/modifier_fixture.h"

// Rows name only the record fields they expect to be set; the others keep
// their defaults, which GCC would otherwise report.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

TEST_F(NetworkModifiers, Csp) {
    ModifierHandler h = extract_csp;
    Check({
        {"$csp=script-src 'self'",
         h,
         "=script-src 'self'",
         0,
         {.kind = "csp", .text = "script-src 'self'"}},
        // Report directives are refused however the policy spaces them and
        // whatever their case; directive names are whole words.
        {"$csp=script-src 'self';report-uri /x", h, "=script-src 'self';report-uri /x", 1, {}},
        {"$csp=script-src 'self'; report-uri /x", h, "=script-src 'self'; report-uri /x", 1, {}},
        {"$csp=a;\t Report-To\tx ", h, "=a;\t Report-To\tx ", 1, {}},
        {"$csp=Report-To x", h, "=Report-To x", 1, {}},
        {"$csp=a;;REPORT-URI", h, "=a;;REPORT-URI", 1, {}},
        {"$csp=a; report-uri", h, "=a; report-uri", 1, {}},
        {"$csp=report-uri-x /y; img-src report-uri",
         h,
         "=report-uri-x /y; img-src report-uri",
         0,
         {.kind = "csp", .text = "report-uri-x /y; img-src report-uri"}},
        {"@@||example.com^$csp", h, "", 0, {}},
        {"||example.com^$csp",
         h,
         "",
         1,
         {},
         {"extract_csp(): $csp without any options must be a whitelist rule: ||example.com^$csp"}},
        {"$csp=", h, "=", 1, {}, {"extract_csp(): $csp= option must have value"}},
        {"$cspx", h, "x", 1, {}, {"extract_csp(): $cspx is not a valid $csp option"}},
    });
}

}  // namespace
