/*
 * Runs the lint subcommand on rule lists and compares its report. Each rejected line prints as
 * path:line, reason and original text, and warnings print the same way with "warning:". A summary
 * follows with counts per category and a tally of reasons, with each reason's rule text replaced
 * by RULE. The exit code is 1 if any line is rejected and 0 otherwise, even with warnings. Usage
 * errors and unreadable files exit 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

const std::string kSample = std::string(OVCORE_TEST_DATA) + "/app/data/lint_sample.txt";

// Network and cosmetic rules are checked by their filters' parsers, foreign
// ones in their converted form ($all and +js() here).
TEST(Lint, ReportsRejectedRulesAndSummary) {
    // For this sample the category counts add up to the lines read: 2 + 1 + 2 + 0 + 4 + 5 = 14.
    // The tally here is in byte order, so capitalised reasons precede "rule with ...". The +js
    // line's reason shows its converted form.
    ProgramResult result = run_ovcore({"lint", kSample});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              kSample +
                  ":5: rule with 'elemhide' modifier can't be blocking (||example.com^$elemhide): "
                  "||example.com^$elemhide\n" +
                  kSample +
                  ":8: Got unknown option 'foo', ignoring rule ||example.com^$foo: "
                  "||example.com^$foo\n" +
                  kSample + ":9: Rule '$image' is too wide, not adding it: $image\n" + kSample +
                  ":11: Unbalanced brackets or quotes in selector: example.org##a:has(: "
                  "example.org##a:has(\n" +
                  kSample +
                  ":12: Unknown scriptlet: ubo-no-such-thing (converted to "
                  "example.org#%#//scriptlet('ubo-no-such-thing', '1')): "
                  "example.org##+js(no-such-thing, 1)\n"
                  "\n"
                  "lines read: 14\n"
                  "network rules accepted: 2\n"
                  "cosmetic rules accepted: 1\n"
                  "foreign rules accepted after conversion: 2\n"
                  "network rules with an unknown option read as part of the pattern: 0\n"
                  "other lines (comments, headers, rules no filter takes): 4\n"
                  "rules rejected: 5\n"
                  "       1  Got unknown option 'foo', ignoring rule RULE\n"
                  "       1  Rule 'RULE' is too wide, not adding it\n"
                  "       1  Unbalanced brackets or quotes in selector: RULE\n"
                  "       1  Unknown scriptlet: ubo-no-such-thing (converted to RULE)\n"
                  "       1  rule with 'elemhide' modifier can't be blocking (RULE)\n");
}

TEST(Lint, CleanListExitsZero) {
    std::string clean = testing::TempDir() + "/clean.txt";
    FILE *file = fopen(clean.c_str(), "w");
    // The lines end in CRLF, yet both rules are accepted. The report names no line, and the exit
    // code is 0.
    fputs("||a.example^\r\n@@||b.example^$image\r\n", file);
    fclose(file);
    ProgramResult result = run_ovcore({"lint", clean});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("network rules accepted: 2\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("rules rejected: 0\n"), std::string::npos);
}

// An unknown option alone after a URL with a path makes the whole text a
// literal pattern: the filter takes it, lint says what became of it.
TEST(Lint, WarnsAboutOptionsReadAsPattern) {
    std::string list = testing::TempDir() + "/option_in_pattern.txt";
    FILE *file = fopen(list.c_str(), "w");
    fputs(
        "||rw.com/x.js$rewrite=abp-resource:blank-js\n||a.example^\n"
        "@@||b.example/x$strict3p\n||c.example^$strict3p\n",
        file);
    fclose(file);
    ProgramResult result = run_ovcore({"lint", list});
    EXPECT_EQ(result.exit_code, 1);  // for the rejected line 4 alone
    // Warnings count under "read as part of the pattern" but neither as rejections nor in the
    // tally: 1 + 2 + 1 = 4 lines.
    EXPECT_EQ(result.out,
              list +
                  ":1: warning: Unknown option 'rewrite=abp-resource:blank-js' read as part of "
                  "the pattern: ||rw.com/x.js$rewrite=abp-resource:blank-js\n" +
                  list +
                  ":3: warning: Unknown option 'strict3p' read as part of the pattern: "
                  "@@||b.example/x$strict3p\n" +
                  list +
                  ":4: Got unknown option 'strict3p', ignoring rule ||c.example^$strict3p: "
                  "||c.example^$strict3p\n"
                  "\n"
                  "lines read: 4\n"
                  "network rules accepted: 1\n"
                  "cosmetic rules accepted: 0\n"
                  "foreign rules accepted after conversion: 0\n"
                  "network rules with an unknown option read as part of the pattern: 2\n"
                  "other lines (comments, headers, rules no filter takes): 0\n"
                  "rules rejected: 1\n"
                  "       1  Got unknown option 'strict3p', ignoring rule RULE\n");
}

// Patterns that match every URL are refused as too wide, also when they are
// too short for the parser to read them as network rules at all.
TEST(Lint, TooWidePatterns) {
    struct Row {
        const char *line;
        bool rejected;
    } rows[] = {
        {"*", true},  {"||", true},  {"|", true},    {"@@*", true},       {"||*", true},
        {"**", true}, {" *", true},  {"||*|", true}, {"|https://", true}, {"*$image", true},
        {"a", false}, {"ab", false}, {"!", false},   {"*a", false},       {"||a.example^", false},
    };
    // Every row overwrites the same wide.txt, so each run lints one line alone.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        std::string list = testing::TempDir() + "/wide.txt";
        FILE *file = fopen(list.c_str(), "w");
        fprintf(file, "%s\n", row.line);
        fclose(file);
        ProgramResult result = run_ovcore({"lint", list});
        // The reason quotes " *" without its leading space, while the text after the last colon
        // repeats the line as written.
        std::string rule = std::string(row.line).substr(row.line[0] == ' ' ? 1 : 0);
        std::string report =
            list + ":1: Rule '" + rule + "' is too wide, not adding it: " + row.line + "\n";
        EXPECT_EQ(result.exit_code, row.rejected ? 1 : 0);
        // rfind at position 0 tests that the report starts with the rejection line. "!" is a
        // comment, and "a", "ab" and "*a" are not judged too wide.
        EXPECT_EQ(result.out.rfind(report, 0) == 0, row.rejected) << result.out;
        EXPECT_NE(result.out.find(row.rejected ? "rules rejected: 1\n" : "rules rejected: 0\n"),
                  std::string::npos);
    }
}

// A rule the converter refuses is a rejection with the converter's reason,
// not one of the "other lines".
TEST(Lint, ConverterRefusalsAreRejections) {
    std::string list = testing::TempDir() + "/refused.txt";
    FILE *file = fopen(list.c_str(), "w");
    // The converter refuses the tab inside the snippet. The line counts as rejected with the
    // converter's reason, leaving "other lines" at 0.
    fputs("example.org#$#log a\tb\n", file);
    fclose(file);
    ProgramResult result = run_ovcore({"lint", list});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find(list + ":1: Snippet holds whitespace other than spaces: "
                                     "'example.org#$#log a\tb': example.org#$#log a\tb\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("other lines (comments, headers, rules no filter takes): 0\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("rules rejected: 1\n"), std::string::npos);
}

TEST(Lint, UsageAndMissingFiles) {
    // Lint needs at least one file. With none, or with an unreadable one, it exits 2, naming the
    // unreadable path on stderr.
    EXPECT_EQ(run_ovcore({"lint"}).exit_code, 2);
    ProgramResult missing = run_ovcore({"lint", "/nonexistent/list.txt"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("cannot read /nonexistent/list.txt"), std::string::npos);
}

}  // namespace
