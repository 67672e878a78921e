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
        // Pieces are not trimmed: " report-uri" does not start with the directive.
        {"$csp=script-src 'self'; report-uri /x",
         h,
         "=script-src 'self'; report-uri /x",
         0,
         {.kind = "csp", .text = "script-src 'self'; report-uri /x"}},
        {"$csp=script-src 'self';report-uri /x", h, "=script-src 'self';report-uri /x", 1, {}},
        {"$csp=Report-To x", h, "=Report-To x", 1, {}},
        {"$csp=a;;REPORT-URI", h, "=a;;REPORT-URI", 1, {}},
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
