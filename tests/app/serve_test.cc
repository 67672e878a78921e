/*
 * Starts `ovcore serve` with one cosmetic rule for site.test and the fixture site directory, then
 * speaks raw HTTP/1.1 to it over loopback. Get builds a minimal request with a Host header.
 * Exchange opens a connection, sends the bytes and collects answers through Receive, which stops
 * once enough whole answers are in, when the peer closes, or at a deadline. Each test ends by
 * terminating the server and expecting exit status 0.
 */
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"

namespace {

// Fixture site that serve's --site option serves pages from.
const std::string kSite = std::string(OVCORE_TEST_DATA) + "/app/data/site";

// Reads what arrives within `seconds` until the peer closes, or until one
// whole answer (head and Content-Length body) per `answers` is in.
std::string Receive(int fd, int answers, int seconds = 10) {
    std::string got;
    // Walks the buffer answer by answer from `at`. It finds the blank line that ends the head and
    // reads Content-Length only when that header appears before this end, taking 0 otherwise. The
    // next answer starts at end + 4 + length. For example, a head ending at offset 100 with
    // Content-Length: 20 moves `at` to 124, and the check passes only when 124 bytes are in.
    auto complete = [&] {
        size_t at = 0;
        for (int i = 0; i < answers; ++i) {
            size_t end = got.find("\r\n\r\n", at);
            if (end == std::string::npos) {
                return false;
            }
            size_t length_at = got.find("Content-Length: ", at);
            // A missing header gives npos, which is never below `end`, so such an answer is
            // treated as having no body.
            size_t length = length_at < end ? std::stoul(got.substr(length_at + 16)) : 0;
            at = end + 4 + length;
            if (got.size() < at) {
                return false;
            }
        }
        return true;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    // The 100 ms poll rechecks the deadline at least ten times a second. A read of 0 (peer closed)
    // or an error ends the loop with whatever arrived.
    while (!complete() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) {
            continue;
        }
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

std::string Exchange(int port, const std::string &request, int answers = 1) {
    int fd = loopback_connect(port);
    // EXPECT instead of ASSERT because the helper returns a value; a failed connect is still
    // recorded as a test failure.
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, request));
    std::string got = Receive(fd, answers);
    close(fd);
    return got;
}

std::string Get(const std::string &host, const std::string &target) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

class ServeTest : public testing::Test {
  protected:
    // The server listens on a port PeerProcess learns, and a port of 0 or less means it did not
    // start.
    ServeTest() : server(OVCORE_PROGRAM, {"serve", "--rule", "site.test##.ad", "--site", kSite}) {}
    PeerProcess server;
};

TEST_F(ServeTest, PagesApiAndLimits) {
    ASSERT_GT(server.port(), 0);
    int port = server.port();
    struct Row {
        std::string request;
        std::string starts;    // the answer's first bytes
        std::string contains;  // somewhere in the answer
    } rows[] = {
        {Get("a.site.test", "/"), "HTTP/1.1 200 OK\r\n",
         "<head><script src=\"/.ovcore-api?type=content-script&dmn=a.site.test&pth=/&js=1&css=3\">"
         "</script><title>fixture</title>"},
        {Get("a.site.test:8080", "/index.html"), "HTTP/1.1 200 OK\r\n",
         "dmn=a.site.test&pth=/index.html&"},
        {Get("a.site.test", "/.ovcore-api?type=content-script&dmn=a.site.test&css=3"),
         "HTTP/1.1 200 OK\r\n", "specificCss: \".ad { display: none!important; }\\n\""},
        {Get("api.ovcore.test", "/?type=send-abuse&url=x"), "HTTP/1.1 200 OK\r\n",
         "{\"result\":true,\"error\":null}"},
        {Get("api.ovcore.test", "/?type=add&rule=%7C%7Cx%5E"), "HTTP/1.1 403 Forbidden\r\n",
         "Forbidden: missing call header"},
        {Get("a.site.test", "/missing.html"), "HTTP/1.1 404 Not Found\r\n", "not found"},
        {Get("a.site.test", "/../etc/passwd"), "HTTP/1.1 404 Not Found\r\n", "not found"},
        {"BROKEN\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "Connection: close"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n", ""},
    };
    // rfind(starts, 0) == 0 checks the answer's prefix, and an empty `contains` is found in any
    // answer.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.request.substr(0, 60));
        std::string answer = Exchange(port, row.request);
        EXPECT_EQ(answer.rfind(row.starts, 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find(row.contains), std::string::npos) << answer.substr(0, 400);
    }
    // 101 extra fields plus Host, 102 in all, each tiny. The 431 here comes from the number of
    // fields, while the 20000-byte row above exceeds the limit on size.
    std::string fields = "GET / HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; i < 101; ++i) {
        fields += "X-" + std::to_string(i) + ": 1\r\n";
    }
    EXPECT_EQ(Exchange(port, fields + "\r\n").rfind("HTTP/1.1 431 ", 0), 0u);
    EXPECT_EQ(server.terminate(), 0);
}

// Pipelined requests are answered in the order they came.
TEST_F(ServeTest, AnswersInRequestOrder) {
    ASSERT_GT(server.port(), 0);
    // Three requests go out back to back on one connection, and Receive waits until three whole
    // answers have arrived.
    std::string answers =
        Exchange(server.port(),
                 Get("a.site.test", "/missing") +
                     Get("api.ovcore.test", "/?type=send-abuse&url=x") + Get("a.site.test", "/"),
                 3);
    size_t first = answers.find("404 Not Found");
    size_t second = answers.find("{\"result\":true");
    size_t third = answers.find("<title>fixture");
    // npos is the largest size_t, so once `third` is found, first < second < third also proves the
    // first two were found.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos) << answers;
    EXPECT_EQ(server.terminate(), 0);
}

// Clients that open connections and send half a head hold nothing others
// need: a whole request is answered at once, and a half one is closed with
// 408 once its time is up.
TEST_F(ServeTest, SlowClientsDoNotStallOthers) {
    ASSERT_GT(server.port(), 0);
    std::vector<int> slow;
    // Each of the 200 connections sends a head with no blank line, so the server holds it open
    // waiting for more.
    for (int i = 0; i < 200; ++i) {
        int fd = loopback_connect(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, "GET / HTTP/1.1\r\nHost: a.site"));
        slow.push_back(fd);
    }
    auto start = std::chrono::steady_clock::now();
    std::string answer = Exchange(server.port(), Get("a.site.test", "/"));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
    // A fresh request must be answered within 3 seconds even while the 200 half-heads are open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Up to 20 seconds for the server to time out the first half-head and answer it 408.
    EXPECT_EQ(Receive(slow[0], 1, 20).rfind("HTTP/1.1 408 Request Timeout", 0), 0u);
    for (int fd : slow) {
        close(fd);
    }
    EXPECT_EQ(server.terminate(), 0);
}

// With userscripts, a page whose origin a script runs on gets the wrapper's
// tag after the content script's, both with the nonce; other pages do not.
TEST(ServeUserscripts, TagsAndTheValueStore) {
    const std::string scripts = std::string(OVCORE_TEST_DATA) + "/browser/data/userscripts";
    PeerProcess server(OVCORE_PROGRAM,
                       {"serve", "--site", kSite, "--userscripts", scripts, "--nonce", "n0nce="});
    ASSERT_GT(server.port(), 0);
    // The wrapper tag names two scripts, each parameter percent-encoded, and must carry the same
    // nonce as the content script.
    const std::string wrapper =
        "<script nonce=\"n0nce=\" src=\"/.ovcore-api?type=user-script&name=https%3A//ovcore.test/"
        "fixtures%0AVisit%20counter&name=https%3A//ovcore.test/fixtures%0AEarly";
    struct Row {
        std::string host;
        bool tagged;
    } rows[] = {{"a.site.test", true}, {"b.site.test", false}, {"evil.site.test", false}};
    // Every host gets the content-script tag with the nonce; only a.site.test also gets the
    // wrapper.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        std::string answer = Exchange(server.port(), Get(row.host, "/"));
        EXPECT_NE(
            answer.find("<head><script nonce=\"n0nce=\" src=\"/.ovcore-api?type=content-script"),
            std::string::npos);
        EXPECT_EQ(answer.find(wrapper) != std::string::npos, row.tagged) << answer;
    }
    // Without --data-dir the values live in memory; with one that cannot be
    // opened the server does not start.
    ProgramResult failed =
        run_ovcore({"serve", "--userscripts", scripts, "--data-dir", "/nonexistent/ovcore"});
    // A value store that cannot be opened stops startup with exit 1, not the 2 of a usage error.
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE(failed.err.find("ovcore serve: cannot open /nonexistent/ovcore/gm_values.db\n"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(server.terminate(), 0);
}

}  // namespace
