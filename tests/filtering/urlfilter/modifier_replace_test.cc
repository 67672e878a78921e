/*
 * Runs extract_replace through the NetworkModifiers fixture's Check. After its first byte, the
 * value must read "/expr/replacement/options" with exactly three unescaped slashes. The
 * replacement may be empty, and only "i" and "s" are accepted as options, each once. The whole
 * text is stored as the record. An exception may have no value and then stores nothing, while a
 * blocking rule without a value is refused.
 */
#include "core/filtering/urlfilter/modifier_replace.h"

#include <gtest/gtest.h>

#include <string>

#include "core/filtering/urlfilter/rule_option_handlers.h"
#include "tests/support/modifier_fixture.h"

// Rows name only the record fields they expect to be set; the others keep
// their defaults, which GCC would otherwise report.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

TEST_F(NetworkModifiers, Replace) {
    ModifierHandler h = extract_replace;
    const std::string kRule = "||example.com^$replace=";
    // The messages show the checks in order: a missing value, then a leading "/" ("=" alone fails
    // here), then a length of at least three, then the slash count. "/a\\/b/c/" passes because the
    // escaped slash is not counted. A compile error quotes the expression and PCRE2's offset, 2
    // for "a(".
    Check({
        {"$replace=/a/b/", h, "=/a/b/", 0, {.kind = "replace", .text = "/a/b/"}},
        {"$replace=/a\\/b/c/", h, "=/a\\/b/c/", 0, {.kind = "replace", .text = "/a\\/b/c/"}},
        {"$replace=/a/b/is", h, "=/a/b/is", 0, {.kind = "replace", .text = "/a/b/is"}},
        {"$replace=/x//", h, "=/x//", 0, {.kind = "replace", .text = "/x//"}},
        {"$replace:/a/b/", h, ":/a/b/", 0, {.kind = "replace", .text = "/a/b/"}},  // first byte
        {"@@||example.com^$replace", h, "", 0, {}},
        {"||example.com^$replace",
         h,
         "",
         1,
         {},
         {"extract_replace(): option has no value (rule='||example.com^$replace')"}},
        {"$replace=/a/b",
         h,
         "=/a/b",
         1,
         {},
         {"extract_replace(): rule has invalid number of slashes in option - must be 3 "
          "(rule='$replace=/a/b')"}},
        {"$replace=/a/b/c/",
         h,
         "=/a/b/c/",
         1,
         {},
         {"extract_replace(): rule has invalid number of slashes in option - must be 3 "
          "(rule='$replace=/a/b/c/')"}},
        {"$replace=a/b/",
         h,
         "=a/b/",
         1,
         {},
         {"extract_replace(): option doesn't start with / (rule='$replace=a/b/')"}},
        {"$replace=",
         h,
         "=",
         1,
         {},
         {"extract_replace(): option doesn't start with / (rule='$replace=')"}},
        {"$replace=/a",
         h,
         "=/a",
         1,
         {},
         {"extract_replace(): option is less than 3 characters (rule='$replace=/a')"}},
        {"$replace=/a/b/ii",
         h,
         "=/a/b/ii",
         1,
         {},
         {"extract_replace(): found duplicated regex option ('i' -- full regex options='ii', "
          "rule='$replace=/a/b/ii')"}},
        {"$replace=/a/b/sg",
         h,
         "=/a/b/sg",
         1,
         {},
         {"extract_replace(): found unknown regex option ('g' -- full regex options='sg', "
          "rule='$replace=/a/b/sg')"}},
        {"$replace=/a(/b/",
         h,
         "=/a(/b/",
         1,
         {},
         {"extract_replace(): failed to compile regex in replace rule: rule='$replace=/a(/b/' "
          "regex='a(' error='missing closing parenthesis' offset=2"}},
    });
}

}  // namespace
