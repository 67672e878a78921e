// h2load against the local side as h2peer serves it on 127.0.0.1: many
// connections with many streams each, every request answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/loopback.h"

namespace {

// `h2peer serve`, stopped (by its own pid) when destroyed.
class H2peerServer {
  public:
    H2peerServer() {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(OVCORE_H2PEER, "h2peer", "serve", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The first line is the port; later output (none) is not read.
        FILE *stream = fdopen(out[0], "r");
        char line[32] = {};
        port_ = fgets(line, sizeof(line), stream) != nullptr ? atoi(line) : 0;
        fclose(stream);
    }
    ~H2peerServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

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
    H2peerServer server;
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
