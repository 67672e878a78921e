/*
 * Runs the check and bench subcommands through run_ovcore and compares their output. check reads
 * one JSON request per stdin line and writes one JSON line per request, in order. Each answer is
 * either a decision with the deciding rule, any redirect and every matching rule grouped by list,
 * or an error object. A bad line neither stops the run nor changes the exit code. bench loads the
 * same rules, replays a JSONL request file for a number of rounds and prints a timing report and a
 * JSON summary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// The expected answers name three rules from this file: ||ads.example^$third-party,
// @@||ads.example/ok/ and the cdn.example redirect rule. bench reports the file as "rules":3.
const std::string kRules = std::string(OVCORE_TEST_DATA) + "/app/data/check_rules.txt";

TEST(Check, AnswersEachRequestLine) {
    std::string input =
        R"({"url":"https://ads.example/banner.js","referrer":"https://site.example/","type":"script"})"
        "\n"
        R"({"url":"https://ads.example/ok/x.js","referrer":"https://site.example/","type":"script"})"
        "\n"
        R"({"url":"https://cdn.example/video.js","referrer":"","type":"script"})"
        "\n"
        R"({"url":"https://ads.example/banner.js","referrer":"","type":"script","third_party":false})"
        "\n"
        R"({"url":"https://x.example/a.gif","type":"gif"})"
        "\n"
        "not json\n"
        R"({"url":"https://ads.example/p","referrer":"","type":"image","third_party":true,"app":"a.exe"})"
        "\n";
    // The --rule text joins the file's rules. The only x.example request is refused for its type,
    // so this rule never shows up in an answer.
    ProgramResult result =
        run_ovcore({"check", "--rules", kRules, "--rule", "||x.example^$image"}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Slashes in rule texts come out escaped as \/. An unmatched request gets "none" with a null
    // rule, a null redirect and empty lists.
    EXPECT_EQ(
        result.out,
        R"({"decision":"block","rule":"||ads.example^$third-party","redirect":null,"lists":{"basic":[{"rule":"||ads.example^$third-party","kind":"block"}]}})"
        "\n"
        R"({"decision":"allow","rule":"@@||ads.example\/ok\/","redirect":null,"lists":{"basic":[{"rule":"@@||ads.example\/ok\/","kind":"allow"},{"rule":"||ads.example^$third-party","kind":"block"}]}})"
        "\n"
        R"({"decision":"block","rule":"||cdn.example\/video.js$script,redirect=noopjs","redirect":"noopjs","lists":{"basic":[{"rule":"||cdn.example\/video.js$script,redirect=noopjs","kind":"block"}]}})"
        "\n"
        R"({"decision":"none","rule":null,"redirect":null,"lists":{}})"
        "\n"
        R"({"error":"unknown request type 'gif'"})"
        "\n"
        R"({"error":"bad JSON: bad value"})"
        "\n"
        R"({"decision":"block","rule":"||ads.example^$third-party","redirect":null,"lists":{"basic":[{"rule":"||ads.example^$third-party","kind":"block"}]}})"
        "\n");
}

// A member of the wrong type is named with what it must be; the run goes on.
TEST(Check, RequestsOfTheWrongShape) {
    // Pairs one malformed or edge-case request line with the single answer line check must print
    // for it.
    struct Row {
        const char *line;
        const char *answer;
    } rows[] = {
        {R"({"url":42})", R"({"error":"\"url\" must be a string"})"},
        {R"({"url":null})", R"({"error":"\"url\" must be a string"})"},
        {R"({"url":true,"type":"script"})", R"({"error":"\"url\" must be a string"})"},
        {R"({"url":"https://a.example/","third_party":1})",
         R"({"error":"\"third_party\" must be true, false or null"})"},
        {R"({"url":"https://a.example/","type":5})",
         R"({"error":"\"type\" must be a string or null"})"},
        {R"({"url":"https://a.example/","referrer":0})",
         R"({"error":"\"referrer\" must be a string or null"})"},
        {R"({"url":"https://a.example/","app":false})",
         R"({"error":"\"app\" must be a string or null"})"},
        {R"({"url":{"a":1}})",
         R"({"error":"a member holds an object or array where a string, true, false or null is due"})"},
        {R"(["https://a.example/"])", R"({"error":"a request must be a JSON object"})"},
        {R"("https://a.example/")", R"({"error":"a request must be a JSON object"})"},
        {R"({"referrer":""})", R"({"error":"no \"url\""})"},
        // Null stays "not given" for the optional members.
        {R"({"url":"https://a.example/","referrer":null,"type":null,"app":null,"third_party":null})",
         R"({"decision":"block","rule":"||a.example^","redirect":null,"lists":{"basic":[{"rule":"||a.example^","kind":"block"}]}})"},
    };
    // Each line runs alone against the one rule ||a.example^. That is why the last row, with every
    // optional member null, is read as a plain request to a.example and blocked.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        ProgramResult result =
            run_ovcore({"check", "--rule", "||a.example^"}, std::string(row.line) + "\n");
        // Wrong shapes are answered on stdout as error objects, while the exit code stays 0 and
        // stderr stays empty. A nested object gets a message that names no member.
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, std::string(row.answer) + "\n");
        EXPECT_EQ(result.err, "");
    }
}

// Rules are loaded through the facade, as a host loads them: the options
// the converter rewrites are answered, a text with line breaks is several
// rules, and rule texts are valid UTF-8 in the answers.
TEST(Check, RulesArriveAsTheFacadeTakesThem) {
    struct Row {
        const char *rule;
        const char *request;
        const char *answer;
    } rows[] = {
        {"||a.example^$mp4", R"({"url":"https://a.example/v.mp4","referrer":"","type":"media"})",
         R"({"decision":"block","rule":"||a.example^$redirect=noopmp4-1s,media","redirect":"noopmp4-1s","lists":{"basic":[{"rule":"||a.example^$redirect=noopmp4-1s,media","kind":"block"}]}})"},
        {"||a.example^$empty", R"({"url":"https://a.example/x","referrer":"","type":"xhr"})",
         R"({"decision":"block","rule":"||a.example^$redirect=nooptext","redirect":"nooptext","lists":{"basic":[{"rule":"||a.example^$redirect=nooptext","kind":"block"}]}})"},
        {"||a.example^$all", R"({"url":"https://a.example/","referrer":"","type":"document"})",
         R"({"decision":"block","rule":"||a.example^","redirect":null,"lists":{"basic":[{"rule":"||a.example^","kind":"block"},{"rule":"||a.example^$document,popup","kind":"block"}],"csp":[{"rule":"||a.example^$csp=font-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: filesystem:","kind":"block"},{"rule":"||a.example^$csp=script-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: filesystem:","kind":"block"}]}})"},
        {"||a.example^$inline-script",
         R"({"url":"https://a.example/","referrer":"","type":"document"})",
         R"({"decision":"none","rule":null,"redirect":null,"lists":{"csp":[{"rule":"||a.example^$csp=script-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: filesystem:","kind":"block"}]}})"},
        {"||a.example^$image\n@@||a.example/ok^",
         R"({"url":"https://a.example/ok/x.png","referrer":"","type":"image"})",
         R"({"decision":"allow","rule":"@@||a.example\/ok^","redirect":null,"lists":{"basic":[{"rule":"@@||a.example\/ok^","kind":"allow"},{"rule":"||a.example^$image","kind":"block"}]}})"},
        // Domain names must convert to their IDNA form; application names
        // are taken as written, so their bytes reach the answer repaired.
        {"||a.example^$app=~\xff.exe",
         R"({"url":"https://a.example/","referrer":"https://s.example/","type":"image"})",
         "{\"decision\":\"block\",\"rule\":\"||a.example^$app=~\xef\xbf\xbd.exe\","
         "\"redirect\":null,\"lists\":{\"basic\":[{\"rule\":\"||a.example^$app=~"
         "\xef\xbf\xbd.exe\",\"kind\":\"block\"}]}}"},
        {"||a.example^$domain=s.example|\xff.example",
         R"({"url":"https://a.example/","referrer":"https://s.example/","type":"image"})",
         R"({"decision":"none","rule":null,"redirect":null,"lists":{}})"},
    };
    // Each rule text is passed as one --rule. $mp4 and $empty come back rewritten as redirect
    // rules. $all expands into the plain rule, a document rule and two csp rules. $inline-script
    // yields only a csp rule, which appears in lists but leaves the decision "none". The two-line
    // text acts as a block rule plus an exception.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        // The \xff in an app name reaches the answer as EF BF BD, the UTF-8 form of U+FFFD. A rule
        // with \xff in a domain takes no effect at all, so even a referrer on s.example gets
        // "none".
        ProgramResult result =
            run_ovcore({"check", "--rule", row.rule}, std::string(row.request) + "\n");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, std::string(row.answer) + "\n");
    }
}

// Without a network rule every decision is "none": check says so.
TEST(Check, NoRulesIsSaid) {
    // check prints this note on stderr when the loaded rules hold no network rule. The answer
    // itself is the same "none" either way.
    const std::string kSaid = "ovcore check: no network rules loaded: every decision is \"none\"\n";
    struct Row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"check"}, kSaid},
        {{"check", "--rule", "example.org##.ad"}, kSaid},
        {{"check", "--rule", "||a.example^"}, ""},
    };
    // A cosmetic-only rule such as example.org##.ad still draws the note. One network rule
    // silences it, and b.example then simply goes unmatched.
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        ProgramResult result = run_ovcore(row.args, R"({"url":"https://b.example/"})"
                                                    "\n");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, R"({"decision":"none","rule":null,"redirect":null,"lists":{}})"
                              "\n");
        EXPECT_EQ(result.err, row.err);
    }
}

// "third_party" is the caller's party: it holds without a referrer.
TEST(Check, GivenPartyHoldsWithoutReferrer) {
    // Both lines request b.com with an empty referrer, but only the first states third_party
    // false.
    std::string input =
        R"({"url":"https://b.com/x","referrer":"","type":"script","third_party":false})"
        "\n"
        R"({"url":"https://b.com/x","referrer":"","type":"script"})"
        "\n";
    // ~third-party applies to first-party requests, so the stated false makes the rule block. The
    // second line gives neither third_party nor a referrer and is not matched.
    ProgramResult result = run_ovcore({"check", "--rule", "||b.com^$~third-party"}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(
        result.out,
        R"({"decision":"block","rule":"||b.com^$~third-party","redirect":null,"lists":{"basic":[{"rule":"||b.com^$~third-party","kind":"block"}]}})"
        "\n"
        R"({"decision":"none","rule":null,"redirect":null,"lists":{}})"
        "\n");
}

// Exit code 2 marks a usage error: --rules without its file, an unknown flag, or a rules file that
// cannot be read. An unreadable file's path is named on stderr.
TEST(Check, Usage) {
    EXPECT_EQ(run_ovcore({"check", "--rules"}).exit_code, 2);
    EXPECT_EQ(run_ovcore({"check", "--bogus", "x"}).exit_code, 2);
    ProgramResult missing = run_ovcore({"check", "--rules", "/nonexistent"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("cannot read /nonexistent"), std::string::npos);
}

TEST(Bench, ReportsAndSummarises) {
    // The request file lives in the test temp directory and holds one third-party script request,
    // which the ads.example rule blocks.
    std::string requests = testing::TempDir() + "/requests.jsonl";
    FILE *file = fopen(requests.c_str(), "w");
    fputs(R"({"url":"https://ads.example/x.js","referrer":"https://a.example/","type":"script"})"
          "\n",
          file);
    fclose(file);
    ProgramResult result =
        run_ovcore({"bench", "--rules", kRules, "--requests", requests, "--rounds", "2"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The text report gives the rule count and load time, then requests times rounds with a
    // median. The JSON summary follows with an empty corpus name and a blocked count.
    EXPECT_NE(result.out.find("ovcore: 3 rules loaded in "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("1 requests x 2 rounds: median "), std::string::npos);
    EXPECT_NE(result.out.find(R"({"engine":"ovcore","corpus":"","rules":3,)"), std::string::npos);
    EXPECT_NE(result.out.find(R"("requests":1,)"), std::string::npos);
    EXPECT_NE(result.out.find(R"("blocked":1})"), std::string::npos);
    // Without --requests there is nothing to replay, so bench exits 2.
    EXPECT_EQ(run_ovcore({"bench", "--rules", kRules}).exit_code, 2);
}

// --rounds is a whole number from 1 to 100, digits only.
TEST(Bench, RoundsAreParsedStrictlyAndCapped) {
    std::string requests = testing::TempDir() + "/rounds.jsonl";
    FILE *file = fopen(requests.c_str(), "w");
    fputs(R"({"url":"https://ads.example/x.js","referrer":"https://a.example/","type":"script"})"
          "\n",
          file);
    fclose(file);
    // Each refused --rounds value prints exactly this line on stderr.
    const std::string kUsage =
        "usage: ovcore bench --rules FILE... --requests FILE.jsonl [--rounds N]\n";
    struct Row {
        const char *rounds;
        int exit_code;
        std::string out_part;
    } rows[] = {
        {"5x", 2, ""},
        {"1.5", 2, ""},
        {"1e3", 2, ""},
        {"99999999999", 2, ""},
        {"4294967297", 2, ""},
        {"0", 2, ""},
        {"101", 2, ""},
        {"-1", 2, ""},
        {"+5", 2, ""},
        {" 5", 2, ""},
        {"", 2, ""},
        {"1", 0, "1 requests x 1 rounds: "},
        {"100", 0, "1 requests x 100 rounds: "},
    };
    // Only plain decimal digits from 1 to 100 pass. A suffix, fraction, exponent, sign, leading
    // space or empty value is refused, as are 0, 101 and oversized values such as 4294967297,
    // which is 2^32 + 1.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rounds);
        ProgramResult result = run_ovcore(
            {"bench", "--rules", kRules, "--requests", requests, "--rounds", row.rounds});
        EXPECT_EQ(result.exit_code, row.exit_code);
        EXPECT_EQ(result.err, row.exit_code == 2 ? kUsage : "");
        // For the failing rows out_part is empty, and find("") returns 0 on any string. This check
        // therefore only constrains the passing rows, whose round count is echoed.
        EXPECT_NE(result.out.find(row.out_part), std::string::npos);
    }
}

}  // namespace
