// The HTTP/2 session against real peers on 127.0.0.1: the remote side
// against nghttpd (bodies from 0 B to 12 MiB, small windows, padding,
// trailers, early answers) and Node's http2 server; the local side, as h2peer
// serves it, against nghttp and curl.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"
#include "tests/support/http1_events.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"

namespace {

const std::string kData = std::string(OVCORE_TEST_DATA) + "/proxy/http/data/";

// nghttpd over cleartext HTTP/2 serving `root`, with extra options; stopped
// (by its own pid) when destroyed.
class Nghttpd {
  public:
    Nghttpd(const std::string &root, const std::vector<std::string> &options)
        : port_(loopback_free_port()) {
        std::vector<std::string> args = {"nghttpd", "--no-tls", "-d", root};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(std::to_string(port_));
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> argv;
            for (std::string &arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv("/usr/sbin/nghttpd", argv.data());
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            int fd = loopback_connect(port_);
            if (fd >= 0) {
                close(fd);
                return;
            }
            usleep(25000);
        }
    }
    ~Nghttpd() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

  private:
    int port_;
    pid_t pid_ = -1;
};

// One request on stream 1 over a fresh connection (with `body` as an upload
// when not empty); reads until the stream closes, the codec fails or the
// peer closes ("closed"). Date fields are dropped: they depend on the clock.
std::vector<std::string> Fetch(int port, const std::string &path, const std::string &body = "") {
    Http1Events run(HTTP_SESSION_SIDE_REMOTE, false, 0, HTTP_SESSION_PROTOCOL_HTTP2);
    int fd = loopback_connect(port);
    EXPECT_GE(fd, 0);
    http_headers *h = http_headers_create();
    http_headers_set_method(h, body.empty() ? "GET" : "POST", body.empty() ? 3 : 4);
    http_headers_set_scheme(h, "http", 4);
    http_headers_set_authority(h, "127.0.0.1", 9);
    http_headers_set_path(h, path.data(), path.size());
    EXPECT_EQ(http_session_send_headers(run.session(), 1, h, body.empty(), false), 0);
    http_headers_free(h);
    if (!body.empty()) {
        EXPECT_EQ(
            http_session_send_data(run.session(), 1, reinterpret_cast<const uint8_t *>(body.data()),
                                   body.size(), true),
            0);
    }
    for (bool open = true; open;) {
        EXPECT_TRUE(write_all(fd, run.takeSent()));
        pollfd p{fd, POLLIN, 0};
        char buffer[65536];
        ssize_t n = poll(&p, 1, 20000) == 1 ? read(fd, buffer, sizeof(buffer)) : -1;
        if (n <= 0) {
            run.events().push_back("closed");
            break;
        }
        open = run.feed(std::string_view(buffer, static_cast<size_t>(n))) >= 0 &&
               (run.events().empty() || run.events().back()[0] != 'C');
    }
    close(fd);
    std::vector<std::string> events = run.events();
    for (std::string &event : events) {
        size_t date = event.find(" date:");
        if (event[0] == 'H' && date != std::string::npos) {
            event.erase(date, event.find(" GMT", date) + 4 - date);
        }
    }
    return events;
}

TEST(Http2PeersTest, RemoteSideAgainstNghttpd) {
    char root[] = "/tmp/ovcore-h2-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const size_t sizes[] = {0, 1, 16383, 16385, 1 << 20, 12u << 20};
    for (size_t size : sizes) {
        std::string body(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            body[i] = static_cast<char>('a' + i % 23);
        }
        std::ofstream(std::string(root) + "/" + std::to_string(size), std::ios::binary) << body;
    }
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"-w", "10", "-W", "12"}, {"-b", "255"}, {"--trailer=x-t: 1"}, {"--no-content-length"}};
    for (const auto &options : option_sets) {
        Nghttpd server(root, options);
        for (size_t size : sizes) {
            SCOPED_TRACE((options.empty() ? std::string("plain") : options[0]) + " " +
                         std::to_string(size));
            std::vector<std::string> events = Fetch(server.port(), "/" + std::to_string(size));
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(events[0].rfind("H1 200  v2.0 b1", 0), 0u) << events[0];
            bool length =
                events[0].find(" content-length:" + std::to_string(size)) != std::string::npos;
            EXPECT_EQ(length, options.empty() || options[0] != "--no-content-length");
            EXPECT_EQ(events.back(), "C1 0");
            std::string data;
            bool trailer = false;
            for (const std::string &event : events) {
                if (event.rfind("D1 ", 0) == 0) {
                    data += event.substr(3);
                }
                trailer = trailer || event == "H1   v2.0 b0 x-t:1";
            }
            EXPECT_EQ(data.size(), size);
            for (size_t i = 0; i < data.size(); i += 4093) {
                ASSERT_EQ(data[i], static_cast<char>('a' + i % 23)) << i;
            }
            EXPECT_EQ(trailer, options.size() == 1 && options[0][2] == 't');
        }
    }
    run_command(std::string("rm -rf ") + root);
}

// nghttpd answering as soon as a request's head arrives: the response ends
// while the upload is still going, and the stream still completes cleanly
// whether the server then reads the rest or resets the upload with NO_ERROR.
TEST(Http2PeersTest, RemoteSideUploadsWhileNghttpdAnswersEarly) {
    char root[] = "/tmp/ovcore-h2-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::ofstream(std::string(root) + "/answer") << "early";
    const size_t sizes[] = {1, 70000, 3u << 20};
    for (const char *option : {"--early-response", "--no-content-length"}) {
        Nghttpd server(root, {option});
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(option) + " " + std::to_string(size));
            std::vector<std::string> events =
                Fetch(server.port(), "/answer", std::string(size, 'u'));
            ASSERT_GE(events.size(), 3u);
            EXPECT_EQ(events[0].rfind("H1 200  v2.0 b1", 0), 0u) << events[0];
            EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()),
                      std::vector<std::string>({"S1", "D1 early", "F1", "C1 0"}));
        }
    }
    run_command(std::string("rm -rf ") + root);
}

// Node's http2 server: trailers asked for by the stream, an interim 103 from
// additionalHeaders, a reset in the middle of a declared body, and GOAWAY:
// after the answer, with an error and no answer, and before any stream.
TEST(Http2PeersTest, RemoteSideAgainstNode) {
    struct Row {
        const char *path;
        bool goaway_first;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"/trailers",
         false,
         {"H1 200  v2.0 b1", "S1", "D1 body with trailers", "H1   v2.0 b0 x-checksum:42", "F1",
          "C1 0"}},
        {"/early-hints",
         false,
         {"H1 103  v2.0 b0 link:</style.css>; rel=preload", "H1 200  v2.0 b1 content-length:5",
          "S1", "D1 final", "F1", "C1 0"}},
        // 1000 of 100000 bytes, then RST_STREAM INTERNAL_ERROR: no F1.
        {"/reset",
         false,
         {"H1 200  v2.0 b1 content-length:100000", "S1", "D1 " + std::string(1000, 'x'), "C1 2"}},
        {"/goaway-after",
         false,
         {"H1 200  v2.0 b1 content-length:4", "S1", "D1 done", "F1", "C1 0"}},
        // The stream is within the GOAWAY's last id but never answered: the
        // connection ends with the stream neither finished nor closed.
        {"/goaway-error", false, {"closed"}},
        // Last stream id 0: the request was refused and may be retried.
        {"/any", true, {"C1 7"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        std::vector<std::string> args = {kData + "http2_node_server.mjs"};
        if (row.goaway_first) {
            args.push_back("--goaway-first");
        }
        PeerProcess node("/usr/bin/node", args);
        ASSERT_NE(node.port(), 0);
        EXPECT_EQ(Fetch(node.port(), row.path), row.expected);
    }
}

// The local side as h2peer serves it on 127.0.0.1: "/N" is answered with N
// bytes, a content-length and a Connection field the codec must drop.
std::string LocalUrl(const PeerProcess &server, const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

TEST(Http2PeersTest, LocalSideServesNghttp) {
    PeerProcess server(OVCORE_H2PEER, {"serve"});
    ASSERT_GT(server.port(), 0);
    std::string out = run_command("nghttp -nv --no-dep " + LocalUrl(server, "/10") + " " +
                                  LocalUrl(server, "/2097152") + " 2>&1");
    EXPECT_NE(out.find("SETTINGS_MAX_CONCURRENT_STREAMS(0x03):100"), std::string::npos) << out;
    EXPECT_NE(out.find("SETTINGS_MAX_HEADER_LIST_SIZE(0x06):81920"), std::string::npos) << out;
    EXPECT_NE(out.find("content-length: 2097152"), std::string::npos) << out;
    EXPECT_EQ(out.find("connection:"), std::string::npos) << out;
    EXPECT_NE(out.find("\nexit 0"), std::string::npos) << out;
}

TEST(Http2PeersTest, LocalSideServesCurl) {
    struct Row {
        const char *path;
        const char *extra;
        const char *expected;
    };
    const Row rows[] = {
        {"/5000", "", "200 5000 2"},
        {"/0", "", "200 0 2"},
        {"/3000000", "", "200 3000000 2"},
        {"/7", "-d @/etc/services", "200 7 2"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        PeerProcess server(OVCORE_H2PEER, {"serve"});
        ASSERT_GT(server.port(), 0);
        std::string out = run_command(
            "curl -s --max-time 20 --http2-prior-knowledge -o /dev/null -w '%{http_code} "
            "%{size_download} %{http_version}' " +
            std::string(row.extra) + " " + LocalUrl(server, row.path));
        EXPECT_EQ(out, std::string(row.expected) + "\nexit 0");
    }
}

}  // namespace
