/*
 * Drives the api subcommand through run_ovcore, which returns the program's exit code, stdout and
 * stderr, and compares the whole printed HTTP response. The argument after "api" is the query,
 * given bare, after "?" or after "/?". --header adds a request header, --sign names a signing
 * origin and --rule loads a filter rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Every response carries these headers, error or not. The expected strings splice them in after
// Content-Length and before any CORS headers.
const char kHead[] = "Cache-Control: no-store\nX-Content-Type-Options: nosniff\n";

TEST(Api, PrintsStatusHeadAndBody) {
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    } rows[] = {
        {{"api", "type=send-abuse&url=x"},
         0,
         std::string("HTTP/1.1 200 OK\nContent-Type: application/json\nContent-Length: 28\n") +
             kHead + "\n{\"result\":true,\"error\":null}"},
        {{"api", "?type=nothing"},
         1,
         std::string("HTTP/1.1 400 Bad request\nContent-Type: text/plain; charset=utf-8\n"
                     "Content-Length: 15\n") +
             kHead + "\nunknown command"},
        {{"api", "/?type=send-abuse&url=%4"},
         1,
         std::string("HTTP/1.1 400 Bad request\nContent-Type: text/plain; charset=utf-8\n"
                     "Content-Length: 19\n") +
             kHead + "\nbad escape in query"},
        // Without the core's signature a page's call changes nothing.
        {{"api", "type=add&rule=%7C%7Cx.test%5E", "--header", "X-Ovcore-Api:1"},
         1,
         std::string("HTTP/1.1 403 Forbidden\nContent-Type: text/plain; charset=utf-8\n"
                     "Content-Length: 24\n") +
             kHead + "\nForbidden: bad signature"},
        {{"api", "type=add&rule=%7C%7Cx.test%5E", "--sign", "https://a.test", "--header",
          "X-Ovcore-Api:1", "--header", "Origin: https://a.test"},
         0,
         std::string("HTTP/1.1 200 OK\nContent-Type: application/json\nContent-Length: 28\n") +
             kHead +
             "Access-Control-Allow-Origin: https://a.test\nVary: Origin\n\n"
             "{\"result\":true,\"error\":null}"},
        {{"api", "type=is-filtered&url=https%3A%2F%2Fa.test%2F", "--rule",
          "@@||a.test^$important,document", "--sign", "https://a.test", "--header",
          "X-Ovcore-Api:1", "--header", "Origin:https://a.test"},
         0,
         std::string("HTTP/1.1 200 OK\nContent-Type: application/json\nContent-Length: 29\n") +
             kHead +
             "Access-Control-Allow-Origin: https://a.test\nVary: Origin\n\n"
             "{\"result\":false,\"error\":null}"},
    };
    // Content-Length counts body bytes. {"result":true,"error":null} is 28 characters and the
    // false form is 29, while "unknown command" is 15 and "Forbidden: bad signature" is 24.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[1]);
        ProgramResult result = run_ovcore(row.args);
        // A 200 exits 0, while a 400 or 403 exits 1.
        EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
        EXPECT_EQ(result.out, row.out);
    }
}

// Each command line here is malformed: it has no query, a header without a colon, an unknown flag
// or a flag missing its value. Each exits 2 before any request is handled.
TEST(Api, UsageErrors) {
    for (std::vector<std::string> args : {std::vector<std::string>{"api"},
                                          {"api", "/", "--header", "novalue"},
                                          {"api", "/", "--bogus", "x"},
                                          {"api", "/", "--header"}}) {
        SCOPED_TRACE(args.size());
        ProgramResult result = run_ovcore(args);
        EXPECT_EQ(result.exit_code, 2);
        // rfind at position 0 only tests that stderr begins with the usage prefix.
        EXPECT_EQ(result.err.rfind("usage: ovcore api ", 0), 0u) << result.err;
    }
}

}  // namespace
