/*
 * Tests the checks that decide whether a userscript may run on a page origin. These cover parsing
 * an origin out of text, @match patterns, @include and @exclude patterns (globs and /regex/), and
 * the combined decision for a whole script. Include and exclude are deliberately lopsided: include
 * asks whether some URL of the origin could match, while exclude asks whether every URL of it is
 * covered. As a result, an exclude limited to one path never blocks the whole origin.
 */
#include "core/proxy/browserapi/userscript_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The scheme and host are lowercased, the port is dropped when it is 80 for http or 443 for https,
// and the path and query are cut. "null", user info, a missing or malformed scheme, bad port text
// and any space or control byte all give an empty string.
TEST(UserscriptMatch, OriginsOfFieldsAndUrls) {
    struct Row {
        std::string text;
        const char *origin;
    } rows[] = {
        {"http://a.site.test", "http://a.site.test"},
        {"HTTP://A.Site.TEST:80/path?q", "http://a.site.test"},
        {"https://a.test:443", "https://a.test"},
        {"https://a.test:8443/x", "https://a.test:8443"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"null", ""},
        {"", ""},
        {"http://user@a.test/", ""},
        {"://a.test", ""},
        // What no origin holds: a scheme with ':' or '/', controls, spaces.
        {"https:.t://a.test", ""},
        {std::string("http://a.test\0x:80/", 19), ""},
        {"http://a b/", ""},
        {"1http://a.test", ""},
        {"http://[::1]:80:80/", ""},
        {"http://a.test:8o/", ""},
    };
    // An empty result means there is no origin. The Scripts test shows that such an origin is
    // never allowed.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(userscript_origin_of(row.text), row.origin);
    }
}

// The host is compared without regard to case, and the path is ignored once the pattern has one. A
// "*" scheme allows http and https but not ftp. "*." also allows the bare domain, but not a host
// that merely ends in the same letters. A pattern without a path or without a scheme allows
// nothing. <all_urls> refuses the chrome-extension scheme.
TEST(UserscriptMatch, MatchPatterns) {
    struct Row {
        const char *pattern;
        const char *origin;
        bool allowed;
    } rows[] = {
        {"<all_urls>", "https://any.test", true},
        {"<all_urls>", "chrome-extension://x", false},
        {"*://a.test/*", "http://a.test", true},
        {"*://a.test/*", "https://a.test", true},
        {"*://a.test/*", "ftp://a.test", false},
        {"https://a.test/*", "http://a.test", false},
        {"https://*.a.test/*", "https://a.test", true},
        {"https://*.a.test/*", "https://x.y.a.test", true},
        {"https://*.a.test/*", "https://bada.test", false},
        {"https://*/*", "https://anything.test", true},
        {"http://A.Test/only/this", "http://a.test", true},
        // Ports: none means any, ":*" any, a number that one.
        {"http://a.test/*", "http://a.test:8080", true},
        {"http://a.test:*/*", "http://a.test:8080", true},
        {"http://a.test:8080/*", "http://a.test:8080", true},
        {"http://a.test:8080/*", "http://a.test", false},
        {"http://a.test:80/*", "http://a.test", true},
        {"http://localhost:3000/*", "http://localhost:3000", true},
        {"http://a.test", "http://a.test", false},
        {"a.test/*", "http://a.test", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " on " + row.origin);
        EXPECT_EQ(userscript_match_allows_origin(row.pattern, row.origin), row.allowed);
    }
}

TEST(UserscriptMatch, IncludesAndExcludes) {
    struct Row {
        const char *pattern;
        const char *origin;
        bool include;  // may match a URL of the origin
        bool exclude;  // covers every URL of the origin
    } rows[] = {
        {"*", "http://a.test", true, true},
        {"http://a.test/*", "http://a.test", true, true},
        {"http://A.TEST/*", "http://a.test", true, true},
        {"http://a.test/path/*", "http://a.test", true, false},
        {"http://a.test*", "http://a.test.evil.test", true, true},
        {"http://a.test/*", "http://a.test.evil.test", false, false},
        {"*://*.a.test/*", "https://x.a.test", true, true},
        {"*a.test*", "https://evil.test", true, false},
        {"http://a.test", "http://a.test", false, false},
        {"https://a.test/*", "http://a.test", false, false},
        {"/^https?:\\/\\/a\\.test\\//", "http://a.test", true, false},
        {"/^https?:\\/\\/a\\.test\\/news/", "https://a.test", true, false},
        {"/^https:\\/\\/a\\.test\\//", "http://a.test", false, false},
        {"/A\\.TEST/", "http://a.test", true, false},
        // Unanchored: the path of any origin could hold it.
        {"/a\\.test/", "http://evil.test", true, false},
        {"/(unclosed/", "http://a.test", false, false},
    };
    // No regex row counts as an exclude that covers the origin. An unanchored regex may match any
    // origin's path, so as an include it is allowed. A regex that does not compile allows nothing.
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " on " + row.origin);
        EXPECT_EQ(userscript_include_allows_origin(row.pattern, row.origin), row.include);
        EXPECT_EQ(userscript_exclude_covers_origin(row.pattern, row.origin), row.exclude);
    }
}

// A script applies when a @match or @include allows the origin and no @exclude covers the whole
// origin. A script with neither list applies nowhere.
TEST(UserscriptMatch, Scripts) {
    struct Row {
        const char *label;
        std::vector<std::string> matches, includes, excludes;
        const char *origin;
        bool applies;
    } rows[] = {
        {"match", {"http://a.test/*"}, {}, {}, "http://a.test", true},
        {"include", {}, {"http://a.test/*"}, {}, "http://a.test", true},
        {"neither", {}, {}, {}, "http://a.test", false},
        {"excluded origin", {"*://*/*"}, {}, {"http://evil.test/*"}, "http://evil.test", false},
        {"excluded path only", {"*://*/*"}, {}, {"http://a.test/private/*"}, "http://a.test", true},
        {"no origin", {"<all_urls>"}, {}, {}, "", false},
        {"other site", {"http://a.test/*"}, {"http://b.test/*"}, {}, "http://c.test", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // Only the three pattern lists are set; every other field keeps its default.
        userscript script;
        script.matches = row.matches;
        script.includes = row.includes;
        script.excludes = row.excludes;
        EXPECT_EQ(userscript_applies_to_origin(script, row.origin), row.applies);
    }
}

}  // namespace
