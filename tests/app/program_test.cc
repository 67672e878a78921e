/*
 * Runs the ovcore program as a child process through run_ovcore and checks its exit code, standard
 * output and standard error for command-line cases. Most tests are table-driven: each Row holds
 * arguments, sometimes standard input, and the expected results, and a loop labels any failure
 * with the arguments through SCOPED_TRACE. write_temp and requests_file put input files in the
 * gtest temporary directory, and later rows name those files by path. Exit code 2 marks usage
 * errors, unreadable inputs and output that cannot be written, while lint exits 1 when it rejects
 * a line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Directory of the fixture lists, taken from the build's OVCORE_TEST_DATA; the trailing slash lets
// callers append a bare file name.
const std::string kData = std::string(OVCORE_TEST_DATA) + "/app/data/";

// Writes the text byte for byte ("wb" keeps "\r\n" and raw bytes as given) and returns the full
// path; a second call with the same name replaces the earlier file.
std::string write_temp(const std::string &name, const std::string &text) {
    std::string path = testing::TempDir() + "/" + name;
    FILE *file = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    return path;
}

// One JSON-lines request, a script on ads.example loaded from a.example, in the form that check
// reads from standard input and bench reads through --requests; each call rewrites the same file.
std::string requests_file() {
    return write_temp(
        "program_requests.jsonl",
        R"({"url":"https://ads.example/x.js","referrer":"https://a.example/","type":"script"})"
        "\n");
}

// With no arguments the program runs its self-test, and its whole standard output must be exactly
// the line "OK".
TEST(Program, NoArgumentsRunsTheSelfTest) {
    ProgramResult result = run_ovcore({});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "OK\n");
}

TEST(Program, HelpListsTheCommands) {
    ProgramResult result = run_ovcore({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("usage: ovcore"), std::string::npos);
    EXPECT_NE(result.out.find("selftest"), std::string::npos);
}

// An unknown command leaves standard output empty; the error names the command, and the usage text
// follows on standard error.
TEST(Program, UnknownCommandPrintsUsageAndExits2) {
    ProgramResult result = run_ovcore({"frobnicate"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("unknown command 'frobnicate'"), std::string::npos);
    EXPECT_NE(result.err.find("usage: ovcore"), std::string::npos);
}

// --help or -h anywhere after a command prints that command's usage on
// standard output and exits 0, whatever else is on the line; a usage error
// prints the usage line on standard error and exits 2.
TEST(Program, CommandHelpAndUsageErrors) {
    // Every serve row below compares standard error with EXPECT_EQ, so this line must match the
    // program's serve usage character for character.
    const std::string kServeUsage =
        "usage: ovcore serve [--port N] [--rules FILE]... [--rule TEXT]... [--data-dir DIR] "
        "[--api-host NAME] [--site DIR] [--warn KIND:HOST]... [--parental-password TEXT] "
        "[--stealth OPTIONS] [--userscripts DIR] [--nonce TEXT] [--allow-connect ADDRESS:PORT]... "
        "[--browsing HOST:PORT [--browsing-ca FILE] [--browsing-zones SB,PC]]\n";
    // The proxy usage is both the expected standard output of "proxy -h" and the expected standard
    // error of each proxy usage error.
    const std::string kProxyUsage =
        "usage: ovcore proxy [--listen ADDRESS:PORT] [--rules FILE]... [--userscripts DIR] "
        "[--data-dir DIR] [--upstream-ca FILE] [--bypass HOST]... [--map-host DOMAIN=IPV4]... "
        "[--log-level LEVEL] [--browsing HOST:PORT [--browsing-ca FILE] [--browsing-zones SB,PC]] "
        "[--parental-password TEXT]\n";
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        // Only a prefix of standard output of this length is compared, so an empty out_start
        // accepts any output, while err must match exactly.
        std::string out_start;  // standard output begins with it
        std::string err;
    } rows[] = {
        {{"check", "--help"}, 0, "usage: ovcore check [--rules FILE]... [--rule TEXT]... <", ""},
        {{"cosmetic", "--domain", "a.example", "-h"}, 0, "usage: ovcore cosmetic ", ""},
        {{"page", "7", "--string", "locale=de", "--help"}, 0, "usage: ovcore page INDEX ", ""},
        {{"bench", "--rounds", "5x", "-h"}, 0, "usage: ovcore bench ", ""},
        {{"lint", "--help", "/nonexistent"}, 0, "usage: ovcore lint FILE...\n", ""},
        {{"selftest", "--help"}, 0, "usage: ovcore selftest\n", ""},
        {{"check", "--bogus", "x"},
         2,
         "",
         "usage: ovcore check [--rules FILE]... [--rule TEXT]... < REQUESTS.jsonl\n"},
        {{"lint"}, 2, "", "usage: ovcore lint FILE...\n"},
        {{"selftest", "x"}, 2, "", "usage: ovcore selftest\n"},
        // A nonce goes into attributes as it stands: Base64 characters only.
        {{"serve", "--nonce", "a\"b"}, 2, "", kServeUsage},
        // A lookup server is a host and port, never a URL; zones are fully qualified.
        {{"serve", "--browsing", "https://dns.example/dns-query"}, 2, "", kServeUsage},
        {{"serve", "--browsing-zones", "sb.test,pc.test."}, 2, "", kServeUsage},
        // The test allowance takes one numeric address and a port, no name.
        {{"serve", "--allow-connect", "localhost:80"}, 2, "", kServeUsage},
        {{"serve", "--allow-connect", "127.0.0.1"}, 2, "", kServeUsage},
        {{"proxy", "-h"}, 0, kProxyUsage, ""},
        // The proxy listens on an IPv4 address and port; levels are named;
        // a test host map names an IPv4 address.
        {{"proxy", "--listen", "8080"}, 2, "", kProxyUsage},
        {{"proxy", "--listen", "localhost:8080"}, 2, "", kProxyUsage},
        {{"proxy", "--listen", "127.0.0.1:65536"}, 2, "", kProxyUsage},
        {{"proxy", "--log-level", "3"}, 2, "", kProxyUsage},
        {{"proxy", "--map-host", "site.test=::1"}, 2, "", kProxyUsage},
        {{"proxy", "--rules"}, 2, "", kProxyUsage},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        ProgramResult result = run_ovcore(row.args);
        EXPECT_EQ(result.exit_code, row.exit_code);
        // substr clips standard output to the length of out_start; when out_start is empty both
        // sides are empty and the check always passes.
        EXPECT_EQ(result.out.substr(0, row.out_start.size()), row.out_start);
        EXPECT_EQ(result.err, row.err);
    }
    // The help of a command says the caps it works with.
    EXPECT_NE(run_ovcore({"check", "--help"}).out.find("65536 bytes"), std::string::npos);
    EXPECT_NE(run_ovcore({"bench", "--help"}).out.find("from 1 to 100"), std::string::npos);
}

// Output that cannot be written (a full disk, a closed standard output) is
// an error, never a silent success.
TEST(Program, OutputThatCannotBeWrittenFails) {
    // The rules file the check and bench rows load.
    std::string rules = kData + "check_rules.txt";
    struct Row {
        std::vector<std::string> args;
        std::string input;
    } rows[] = {
        {{}, ""},
        {{"lint", kData + "lint_sample.txt"}, ""},
        {{"check", "--rules", rules},
         R"({"url":"https://ads.example/x.js","referrer":"https://a.example/","type":"script"})"
         "\n"},
        {{"cosmetic", "--rules", kData + "cosmetic_sample.txt", "--domain", "example.org"}, ""},
        {{"page", "0"}, ""},
        {{"page", "4"}, ""},
        {{"bench", "--rules", rules, "--requests", requests_file(), "--rounds", "1"}, ""},
        {{"check", "--help"}, ""},
    };
    // Each row runs twice, once with standard output on a full device and once with it closed.
    // Both runs must exit 2, and rfind(..., 0) == 0 requires standard error to start with the
    // message. The rows include the bare self-test and "check --help", so even short output such
    // as "OK" or a usage text counts.
    for (ProgramStdout output : {ProgramStdout::FULL, ProgramStdout::CLOSED}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(testing::PrintToString(row.args) +
                         (output == ProgramStdout::FULL ? " to /dev/full" : " to a closed output"));
            ProgramResult result = run_ovcore(row.args, row.input, output);
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.err.rfind("ovcore: cannot write standard output"), 0u) << result.err;
        }
    }
    // The reason is given when the final flush meets it.
    ProgramResult full = run_ovcore({"check", "--help"}, "", ProgramStdout::FULL);
    EXPECT_EQ(full.err, "ovcore: cannot write standard output: No space left on device\n");
}

// Lists and request files must be regular files: a directory or a device is
// refused before anything is read, so /dev/zero cannot fill the memory.
TEST(Program, FilesThatAreNotRegularAreRefused) {
    // requests_file() writes the JSON-lines file again here, so this test does not depend on the
    // order in which tests run.
    std::string rules = kData + "check_rules.txt", requests = requests_file();
    std::string dir = testing::TempDir();
    struct Row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"lint", dir}, "ovcore lint: cannot read " + dir + ": Is a directory\n"},
        {{"lint", "/dev/zero"}, "ovcore lint: cannot read /dev/zero: not a regular file\n"},
        {{"lint", "/nonexistent"},
         "ovcore lint: cannot read /nonexistent: No such file or directory\n"},
        {{"check", "--rules", "/dev/zero"},
         "ovcore check: cannot read /dev/zero: not a regular file\n"},
        {{"check", "--rules", dir}, "ovcore check: cannot read " + dir + ": Is a directory\n"},
        {{"cosmetic", "--rules", "/dev/zero", "--domain", "a.example"},
         "ovcore cosmetic: cannot read /dev/zero: not a regular file\n"},
        {{"bench", "--rules", "/dev/zero", "--requests", requests},
         "ovcore bench: cannot read /dev/zero: not a regular file\n"},
        {{"bench", "--rules", rules, "--requests", dir},
         "ovcore bench: cannot read " + dir + ": Is a directory\n"},
    };
    // Each refusal exits 2 with exactly one line, prefixed by the command name. A directory and a
    // missing path report the system's error text; a device reports "not a regular file".
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        ProgramResult result = run_ovcore(row.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, row.err);
    }
}

// Lines longer than the cap are skipped with a message (lint: rejected);
// a byte-order mark before the first line is dropped, so the first rule
// counts.
TEST(Program, LongLinesAndByteOrderMarks) {
    // The first line is exactly 65536 bytes followed by "\r\n" and stays within the cap. The
    // second, at 65537 bytes, is one byte over and is skipped. The third is read after the skip.
    // lint therefore reports 3 lines read and 2 network rules accepted, and check still blocks
    // after.example.
    std::string lines =
        std::string(65536, 'a') + "\r\n" + std::string(65537, 'b') + "\n" + "||after.example^\n";
    std::string list = write_temp("long_lines.txt", lines);
    // The network rule comes right after the three mark bytes, so check only matches bom.example
    // if the mark is dropped before the first line is parsed.
    std::string bom = write_temp("bom.txt", "\xef\xbb\xbf||bom.example^\n##.bom\n");
    std::string request = R"({"url":"https://bom.example/x","referrer":"","type":"script"})"
                          "\n";
    struct Row {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        // A substring that must appear anywhere in standard output, unlike the exact match on err.
        std::string out_part;
        std::string err;
    } rows[] = {
        {{"lint", list},
         "",
         1,
         list + ":2: line longer than 65536 bytes: bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
                "bbbbbbbbbbbbbbbb...\n",
         ""},
        {{"lint", list}, "", 1, "lines read: 3\nnetwork rules accepted: 2\n", ""},
        {{"check", "--rules", list},
         R"({"url":"https://after.example/"})",
         0,
         R"("decision":"block","rule":"||after.example^")",
         "ovcore check: " + list + ":2: line longer than 65536 bytes, skipped\n"},
        {{"check"},
         std::string(65537, ' ') + "\n",
         0,
         R"({"error":"line longer than 65536 bytes"})",
         ""},
        {{"cosmetic", "--rules", list, "--domain", "a.example"},
         "",
         0,
         "{\"commonCss\":null",
         "ovcore cosmetic: " + list + ":2: line longer than 65536 bytes, skipped\n"},
        {{"lint", bom}, "", 0, "network rules accepted: 1\ncosmetic rules accepted: 1\n", ""},
        {{"check", "--rules", bom}, request, 0, R"("rule":"||bom.example^")", ""},
        {{"cosmetic", "--rules", bom, "--domain", "a.example"}, "", 0, ".bom { display", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        ProgramResult result = run_ovcore(row.args, row.input);
        EXPECT_EQ(result.exit_code, row.exit_code);
        EXPECT_NE(result.out.find(row.out_part), std::string::npos) << result.out.substr(0, 400);
        // A bare check loads no rules, so its standard error is only searched for the "no network
        // rules loaded" note. Its over-long stdin line still gives a JSON error object on standard
        // output and exit 0.
        if (row.args[0] != "check" || row.args.size() > 1) {
            EXPECT_EQ(result.err, row.err);
        } else {
            EXPECT_NE(result.err.find("no network rules loaded"), std::string::npos);
        }
    }
}

}  // namespace
