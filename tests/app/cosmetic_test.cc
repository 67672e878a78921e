#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const std::string kSample = std::string(OVCORE_TEST_DATA) + "/app/data/cosmetic_sample.txt";

TEST(Cosmetic, PrintsWhatThePageReceives) {
    struct Row {
        const char *domain;
        const char *path;
        std::string out;
    };
    const Row rows[] = {
        {"other.org", "/",
         "{\"commonCss\":\".everywhere { display: none!important; }\\n\","
         "\"specificCss\":null,\"extendedCss\":null,\"script\":null}\n"},
        {"www.example.org", "/",
         "{\"commonCss\":\".everywhere { display: none!important; }\\n\","
         "\"specificCss\":\".on-example { display: none!important; }\\n\","
         "\"extendedCss\":\"div:has-text(Sponsored) { display: none!important; }\\n\","
         "\"script\":\"window.ovMarker = 1;\\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.domain);
        ProgramResult result = run_ovcore(
            {"cosmetic", "--rules", kSample, "--domain", row.domain, "--path", row.path});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // The converted scriptlet's code follows; its call is checked below.
        EXPECT_EQ(result.out.substr(0, row.out.size()), row.out);
    }
}

// The path reaches the rules' path check; the converted scriptlet is called
// with its arguments.
TEST(Cosmetic, PathRulesAndConvertedScriptlets) {
    ProgramResult result = run_ovcore(
        {"cosmetic", "--rules", kSample, "--domain", "example.org", "--path", "/news/a b"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(".news-only"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("({name:\\\"ubo-set-constant\\\""), std::string::npos);
    EXPECT_NE(result.out.find("[\\\"ovFlag\\\",\\\"true\\\",]);"), std::string::npos);
}

// The page's document request is matched first: its page-level exceptions
// narrow what the content script asks for, as a host's request would.
TEST(Cosmetic, PageLevelExceptionsNarrowWhatThePageReceives) {
    // Generic rules with domain entries share the specific CSS's groups.
    const std::string kCommon = "\"commonCss\":\".everywhere { display: none!important; }\\n\"";
    const std::string kSpecific = ".on-example";
    const std::string kGenericInSpecific = ".not-on-other";
    const std::string kExtended = "\"extendedCss\":\"div:has-text(Sponsored)";
    const std::string kScript = "\"script\":\"window.ovMarker = 1;";
    struct Row {
        const char *exception;  // added to the sample list
        bool common, specific, generic_in_specific, extended, script;
    } rows[] = {
        {"", true, true, true, true, true},
        {"@@||example.org^$generichide", false, true, false, true, true},
        {"@@||example.org^$specifichide", true, false, true, false, true},
        {"@@||example.org^$elemhide", false, false, false, false, true},
        {"@@||example.org^$jsinject", true, true, true, true, false},
        {"@@||example.org^$document", false, false, false, false, false},
        {"@@||example.org^$generichide,specifichide", false, false, false, false, true},
        // Exceptions for other pages, or that are no page-level rule, change nothing.
        {"@@||other.org^$elemhide", true, true, true, true, true},
        {"@@||example.org^", true, true, true, true, true},
        {"@@||example.org/other/$elemhide", true, true, true, true, true},
        // A blocking rule that sorts before the exception does not hide it.
        {"||example.org^$document\n@@||example.org^$generichide", false, true, false, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.exception);
        ProgramResult result =
            run_ovcore({"cosmetic", "--rules", kSample, "--rule", "~other.org##.not-on-other",
                        "--rule", row.exception, "--domain", "www.example.org", "--path", "/"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out.find(kCommon) != std::string::npos, row.common) << result.out;
        EXPECT_EQ(result.out.find(kSpecific) != std::string::npos, row.specific);
        EXPECT_EQ(result.out.find(kGenericInSpecific) != std::string::npos,
                  row.generic_in_specific);
        EXPECT_EQ(result.out.find(kExtended) != std::string::npos, row.extended);
        EXPECT_EQ(result.out.find(kScript) != std::string::npos, row.script);
    }
}

// Host names compare ignoring case; rule texts reach the JSON as valid
// UTF-8 (each ill-formed sequence becomes U+FFFD).
TEST(Cosmetic, DomainCaseAndInvalidUtf8) {
    struct Row {
        const char *domain;
        const char *rule;
        std::string out;
    } rows[] = {
        {"EXAMPLE.ORG", "example.org##.x",
         "{\"commonCss\":null,\"specificCss\":\".x { display: none!important; }\\n\","
         "\"extendedCss\":null,\"script\":null}\n"},
        {"Www.Example.Org", "www.example.org##.x",
         "{\"commonCss\":null,\"specificCss\":\".x { display: none!important; }\\n\","
         "\"extendedCss\":null,\"script\":null}\n"},
        {"a.example", "##.a\xff\xfe",
         "{\"commonCss\":\".a\xef\xbf\xbd\xef\xbf\xbd { display: none!important; }\\n\","
         "\"specificCss\":null,\"extendedCss\":null,\"script\":null}\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.domain);
        ProgramResult result = run_ovcore({"cosmetic", "--rule", row.rule, "--domain", row.domain});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
    }
}

// --verbose builds the script as a debug log level would: the call carries
// verbose:true and the rule text (JSON in JSON, so its slashes come out as
// \\\/); without it, neither.
TEST(Cosmetic, VerboseScriptletCalls) {
    const std::string rule = "example.org#%#//scriptlet('log', 'a')";
    struct Row {
        bool verbose;
        std::string call;
    } rows[] = {
        {false,
         "({name:\\\"log\\\",engine:\\\"quillon\\\",version:\\\"1.10.4\\\","
         "verbose:false},[\\\"a\\\",]);\\n"},
        {true,
         "({name:\\\"log\\\",engine:\\\"quillon\\\",version:\\\"1.10.4\\\","
         "verbose:true,ruleText:\\\"example.org#%#\\\\\\/\\\\\\/scriptlet('log', 'a')\\\"},"
         "[\\\"a\\\",]);\\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.verbose);
        std::vector<std::string> args = {"cosmetic", "--rule", rule, "--domain", "example.org"};
        if (row.verbose) {
            args.insert(args.begin() + 1, "--verbose");
        }
        ProgramResult result = run_ovcore(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.out.find(row.call), std::string::npos) << result.out;
    }
}

TEST(Cosmetic, UsageAndMissingFiles) {
    EXPECT_EQ(run_ovcore({"cosmetic", "--rules", kSample}).exit_code, 2);
    EXPECT_EQ(run_ovcore({"cosmetic", "--domain"}).exit_code, 2);
    ProgramResult missing = run_ovcore({"cosmetic", "--rules", "/nonexistent", "--domain", "a"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("cannot read /nonexistent"), std::string::npos);
}

}  // namespace
