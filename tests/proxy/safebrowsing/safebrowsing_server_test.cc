// Update rounds through the exported functions against a Safe Browsing v2
// update server in python3 on 127.0.0.1 (data/sb_update_server.py) replaying
// the scenarios in data/scenarios/. The host callback below speaks plain
// HTTP/1.0 over a socket to 127.0.0.1 whatever the URL's scheme: the data
// URL says "https", and the server here is plain HTTP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ovcore/ovcore.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"
#include "tests/support/safebrowsing_files.h"

namespace {

const std::string kData = std::string(OVCORE_TEST_DATA) + "/proxy/safebrowsing/data/";

enum class Answer { once, never, twice };

struct Host {
    int port;
    Answer answer = Answer::once;
    std::vector<int> results;  // of every ov_safebrowsing_process_http_response() call
};

struct Response {
    unsigned status = 0;
    std::string body;
};

// One HTTP/1.0 exchange with the server; status 0 when it fails.
Response http(int port, const std::string &method, const std::string &path,
              const std::string &body) {
    Response response;
    int fd = loopback_connect(port);
    if (fd < 0) {
        return response;
    }
    std::string request = method + " " + path +
                          " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string bytes;
    if (write_all(fd, request)) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            bytes.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    size_t head_end = bytes.find("\r\n\r\n");
    if (bytes.compare(0, 9, "HTTP/1.0 ") == 0 && head_end != std::string::npos) {
        response.status = static_cast<unsigned>(std::stoul(bytes.substr(9, 3)));
        response.body = bytes.substr(head_end + 4);
    }
    return response;
}

// The host's POST: only to the test server; anything else fails as a POST
// that could not be made (status 0).
void post(void *user_data, const char *url, const char *body, size_t body_length, void *context) {
    auto *host = static_cast<Host *>(user_data);
    std::string text(url);
    std::string prefix = "https://127.0.0.1:" + std::to_string(host->port) + "/";
    Response response;
    if (text.compare(0, prefix.size(), prefix) == 0) {
        response = http(host->port, "POST", text.substr(prefix.size() - 1),
                        std::string(body, body_length));
    }
    int calls = host->answer == Answer::never ? 0 : host->answer == Answer::twice ? 2 : 1;
    for (int i = 0; i < calls; ++i) {
        host->results.push_back(
            ov_safebrowsing_process_http_response(context, response.status, response.body.data(),
                                                  static_cast<unsigned>(response.body.size())));
    }
}

struct RoundExpectation {
    bool updated;
    int next_min;
    int next_max;
    Answer answer = Answer::once;
};

struct Scenario {
    const char *name;
    std::vector<RoundExpectation> rounds;
    // Rows of add_chunks_data ("chunk,HEX host key,HEX prefix") after the
    // rounds.
    std::string data;
    int threads = 1;  // rounds of the first round run by this many threads at once
};

// Each failed round: 60 s, then 1800 s doubling with a random factor of 1
// to 2, then 8 hours.
const Scenario kScenarios[] = {
    {"first_request", {{false, 1799, 1800}}, ""},
    {"redirects",
     {{true, 1199, 1200}, {false, 1199, 1200}},
     "1,686B315F,70726531|2,686B315F,70726531|3,686B315F,70726531|5,686B315F,70726531"},
    {"backoff",
     {{false, 59, 60},
      {false, 1799, 3600},
      {false, 3599, 7200},
      {false, 7199, 14400},
      {false, 14399, 28800},
      {false, 28799, 28800},
      {false, 899, 900},
      {false, 59, 60}},
     ""},
    {"malformed_chunk",
     {{true, 599, 600}, {false, 59, 60}, {false, 599, 600}},
     "1,686B315F,70726531"},
    {"duplicate_add",
     {{true, 599, 600}, {true, 599, 600}, {false, 599, 600}},
     "1,686B315F,70726531|2,686B325F,70726531"},
    {"sub_before_add",
     {{true, 599, 600}, {true, 599, 600}, {false, 599, 600}},
     "3,686B315F,70726532"},
    {"sd_and_reset", {{true, 599, 600}, {true, 599, 600}, {true, 599, 600}, {false, 599, 600}}, ""},
    {"unknown_list", {{false, 599, 600}, {false, 599, 600}}, ""},
    {"huge_ranges", {{true, 599, 600}, {true, 599, 600}, {false, 599, 600}}, ""},
    {"next_clamps", {{false, 59, 60}, {false, 86399, 86400}}, ""},
    {"foreign_host", {{false, 59, 60}, {false, 1799, 3600}, {false, 599, 600}}, ""},
    {"odd_bytes",
     {{false, 59, 60}, {false, 599, 600}, {true, 599, 600}, {false, 599, 600}},
     "1,00FF0178,00000000"},
    {"two_threads",
     {{true, 599, 600}, {false, 599, 600}},
     "1,686B315F,70726531|2,686B315F,70726531",
     2},
    {"host_bugs",
     {{false, 59, 60, Answer::never}, {false, 599, 600, Answer::twice}, {false, 599, 600}},
     ""},
};

TEST(SafeBrowsingServer, Scenarios) {
    for (const Scenario &scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        PeerProcess server("/usr/bin/python3", {kData + "sb_update_server.py",
                                                kData + "scenarios/" + scenario.name + ".json"});
        ASSERT_NE(server.port(), 0);
        TempDirectory dir;
        std::string update_host = "127.0.0.1:" + std::to_string(server.port());
        ASSERT_EQ(ov_safebrowsing_init(dir.path().c_str(), update_host.c_str()), 0);
        Host host{server.port(), Answer::once, {}};
        for (size_t i = 0; i < scenario.rounds.size(); ++i) {
            const RoundExpectation &round = scenario.rounds[i];
            SCOPED_TRACE("round " + std::to_string(i));
            host.answer = round.answer;
            int threads = i == 0 ? scenario.threads : 1;
            std::vector<int> next(threads);
            std::vector<bool> updated(threads);
            std::vector<std::thread> running;
            auto started = std::chrono::steady_clock::now();
            for (int t = 0; t < threads; ++t) {
                running.emplace_back([&, t] {
                    bool flag = false;
                    next[t] = ov_safebrowsing_update(post, &host, &flag);
                    updated[t] = flag;
                });
            }
            for (std::thread &thread : running) {
                thread.join();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(threads));
            for (int t = 0; t < threads; ++t) {
                EXPECT_GE(next[t], round.next_min);
                EXPECT_LE(next[t], round.next_max);
                EXPECT_EQ(updated[t], round.updated);
            }
        }
        EXPECT_EQ(http(server.port(), "GET", "/report", "").body, "ok");
        ov_safebrowsing_shutdown();
        EXPECT_EQ(query(dir.file("sfbr.db"),
                        "SELECT chunk_number, hex(host_key), hex(prefix) "
                        "FROM add_chunks_data ORDER BY 1, 2, 3"),
                  scenario.data);
    }
}

}  // namespace
