/*
 * Runs extract_removeheader through the NetworkModifiers fixture's Check. A value of "=name"
 * removes a response header and "=request:name" a request header; the name is stored without the
 * prefix and keeps its inner spaces. Protected names are refused whatever their case or
 * surrounding spaces. Empty names and names behind any other colon prefix are refused as invalid.
 * A blocking rule needs a header, while an exception may have none and then stores no record.
 */
#include "core/filtering/urlfilter/modifier_removeheader.h"

#include <gtest/gtest.h>

#include "core/filtering/urlfilter/rule_option_handlers.h"
#include "tests/support/modifier_fixture.h"

// Rows name only the record fields they expect to be set; the others keep
// their defaults, which GCC would otherwise report.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

TEST_F(NetworkModifiers, Removeheader) {
    ModifierHandler h = extract_removeheader;
    // Each failure logs one line and leaves the rule without options. The value must start with
    // "=", so ":x" fails on its first byte.
    Check({
        {"||example.com^$removeheader=request:X-Client",
         h,
         "=request:X-Client",
         0,
         {.kind = "removeheader", .text = "X-Client"}},
        {"||example.com^$removeheader=Refresh",
         h,
         "=Refresh",
         0,
         {.kind = "removeheader", .is_response = true, .text = "Refresh"}},
        {"$removeheader=X Old Name",
         h,
         "=X Old Name",
         0,
         {.kind = "removeheader", .is_response = true, .text = "X Old Name"}},
        {"@@||example.com^$removeheader", h, "", 0, {}},
        {"@@||example.com^$removeheader=refresh",
         h,
         "=refresh",
         0,
         {.kind = "removeheader", .is_response = true, .text = "refresh"}},
        {"||example.com^$removeheader",
         h,
         "",
         1,
         {},
         {"extract_removeheader(): Blocking rule must have some header in parameters"}},
        {"$removeheader=Content-Type",
         h,
         "=Content-Type",
         1,
         {},
         {"removeheader_extract(): Forbidden header name"}},
        {"$removeheader=request:ORIGIN",
         h,
         "=request:ORIGIN",
         1,
         {},
         {"removeheader_extract(): Forbidden header name"}},
        {"$removeheader= content-type ",  // spaces do not hide a protected header
         h,
         "= content-type ",
         1,
         {},
         {"removeheader_extract(): Forbidden header name"}},
        {"$removeheader= ", h, "= ", 1, {}, {"removeheader_extract(): Invalid header name"}},
        {"$removeheader=x:y", h, "=x:y", 1, {}, {"removeheader_extract(): Invalid header name"}},
        {"$removeheader=", h, "=", 1, {}, {"removeheader_extract(): Invalid header name"}},
        {"$removeheader=request:",
         h,
         "=request:",
         1,
         {},
         {"removeheader_extract(): Invalid header name"}},
        {"$removeheader:x",
         h,
         ":x",
         1,
         {},
         {"removeheader_extract(): Unexpected character at parameter start: :"}},
    });
}

}  // namespace
