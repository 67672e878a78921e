// Update rounds through the exported functions against a Safe Browsing v2
// update server in python3 on 127.0.0.1 (data/sb_update_server.py, over TLS
// with the tests' own CA) replaying the scenarios in data/scenarios/. The
// host callback makes its POSTs with the URL request client, as a host
// would, and waits for each answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_url_request.h"
#include "ovcore/ovcore.h"
#include "tests/support/log_capture.h"
#include "tests/support/peer_process.h"
#include "tests/support/safebrowsing_files.h"
#include "tests/support/url_request_fixture.h"

namespace {

std::string update_host_url(int port) {
    return "https://127.0.0.1:" + std::to_string(port);
}

const std::string kData = std::string(OVCORE_TEST_DATA) + "/proxy/safebrowsing/data/";

enum class Answer { once, never, twice };

struct Response {
    unsigned status = 0;  // 0: the request failed
    std::string body;
};

// The host's side: one loop for its requests, and how the callback answers.
struct Host {
    int port;
    Answer answer = Answer::once;
    std::vector<int> results;  // of every ov_safebrowsing_process_http_response() call
    OvEventLoop loop;

    explicit Host(int server_port) : port(server_port) { loop.start(); }

    // One request over HTTPS to the test server, waited for.
    Response fetch(const std::string &method, const std::string &url, const std::string &body) {
        std::promise<Response> done;
        std::unique_ptr<OvUrlRequest> request;
        loop.submit([&] {
            OvUrlRequest::Parameters params;
            params.loop = &loop;
            params.url = url;
            params.method = method;
            params.body = body;
            params.timeout = 20;
            params.socketFactory = loopback_socket_factory();
            params.trustStore = test_pki_dir() + "/ca.pem";
            params.handler = [&](const char *error, OvHttpHeaders &&head, std::string &&text) {
                done.set_value(error != nullptr
                                   ? Response{}
                                   : Response{static_cast<unsigned>(head.statusCode()), text});
            };
            request = OvUrlRequest::create(std::move(params));
        });
        Response response = done.get_future().get();
        std::promise<void> gone;
        loop.submit([&] {
            request.reset();
            gone.set_value();
        });
        gone.get_future().get();
        return response;
    }
};

// The host's POST: only to the test server; anything else fails as a POST
// that could not be made (status 0).
void post(void *user_data, const char *url, const char *body, size_t body_length, void *context) {
    auto *host = static_cast<Host *>(user_data);
    std::string text(url);
    std::string prefix = update_host_url(host->port) + "/";
    Response response;
    if (text.compare(0, prefix.size(), prefix) == 0) {
        response = host->fetch("POST", text, std::string(body, body_length));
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
        PeerProcess server(
            "/usr/bin/python3",
            {kData + "sb_update_server.py", kData + "scenarios/" + scenario.name + ".json",
             test_pki_dir() + "/server.pem", test_pki_dir() + "/server.key"});
        ASSERT_NE(server.port(), 0);
        TempDirectory dir;
        std::string update_host = "127.0.0.1:" + std::to_string(server.port());
        ASSERT_EQ(ov_safebrowsing_init(dir.path().c_str(), update_host.c_str()), 0);
        Host host(server.port());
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
        EXPECT_EQ(host.fetch("GET", update_host_url(server.port()) + "/report", "").body, "ok");
        ov_safebrowsing_shutdown();
        EXPECT_EQ(query(dir.file("sfbr.db"),
                        "SELECT chunk_number, hex(host_key), hex(prefix) "
                        "FROM add_chunks_data ORDER BY 1, 2, 3"),
                  scenario.data);
    }
}

}  // namespace
