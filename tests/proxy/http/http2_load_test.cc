// h2load against the local side as h2peer serves it on 127.0.0.1: many
// connections with many streams each, every request answered.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"

namespace {

// The line of h2load's output that starts with `prefix`, or "".
std::string LineStarting(const std::string &out, const std::string &prefix) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return line;
        }
    }
    return "";
}

TEST(Http2LoadTest, H2loadAgainstTheLocalSide) {
    PeerProcess server(OVCORE_H2PEER, {"serve"});
    ASSERT_GT(server.port(), 0);
    std::string out = run_command("h2load -n 100000 -c 10 -m 100 http://127.0.0.1:" +
                                  std::to_string(server.port()) + "/1024 2>&1");
    EXPECT_EQ(LineStarting(out, "requests: "),
              "requests: 100000 total, 100000 started, 100000 done, 100000 succeeded, 0 failed, "
              "0 errored, 0 timeout")
        << out;
    EXPECT_EQ(LineStarting(out, "status codes: "), "status codes: 100000 2xx, 0 3xx, 0 4xx, 0 5xx");
    EXPECT_NE(out.find("\nexit 0"), std::string::npos) << out;
    // The rate, for the reader: speed is measured in the release build.
    printf("%s\n%s\n", LineStarting(out, "finished in ").c_str(),
           LineStarting(out, "req/s ").c_str());
}

}  // namespace
