// The HTTP/1 session against real peers on 127.0.0.1: the remote side
// against Node's http server and a raw python3 server that sends framing edge
// cases (curl's exit code on the same bytes is the oracle for what must
// fail); the local side as a small server that curl and h2load talk to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/proxy/http/http_headers.h"
#include "tests/support/http1_events.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"

namespace {

const std::string kData = std::string(OVCORE_TEST_DATA) + "/proxy/http/data/";

// Keeps a head's start line and the fields a row cares about: the rest
// (Date, Keep-Alive, ...) depends on the peer's clock and version.
std::vector<std::string> Reduce(const std::vector<std::string> &events) {
    static const char *kKept[] = {"Content-Length:", "Transfer-Encoding:", "X-Sum:", "Link:"};
    std::vector<std::string> out;
    for (const std::string &event : events) {
        if (event[0] != 'H') {
            out.push_back(event);
            continue;
        }
        size_t start = event.find(" b") + 3;
        std::string reduced = event.substr(0, start);
        size_t pos = start;
        while (pos < event.size()) {
            size_t next = event.find(' ', pos + 1);
            std::string field = event.substr(
                pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
            for (const char *kept : kKept) {
                if (field.rfind(kept, 0) == 0) {
                    reduced += " " + field;
                }
            }
            pos = next == std::string::npos ? event.size() : next;
        }
        out.push_back(reduced);
    }
    return out;
}

// One request over a fresh connection; reads until the exchange closes, the
// codec fails, or the peer closes (fed as EOF).
std::vector<std::string> Exchange(int port, const char *method, const std::string &path,
                                  uint32_t version = HTTP_VERSION_1_1) {
    Http1Events run(HTTP_SESSION_SIDE_REMOTE);
    int fd = loopback_connect(port);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(run.sendRequest(method, path, {{"Host", "127.0.0.1"}}, true, false, version), 0);
    EXPECT_TRUE(write_all(fd, run.takeSent()));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) {
            run.events().push_back("timeout");
            break;
        }
        char buffer[16384];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            run.feed("", {}, true);
            break;
        }
        if (run.feed(std::string_view(buffer, static_cast<size_t>(n))) < 0 ||
            (!run.events().empty() && run.events().back()[0] == 'C')) {
            break;
        }
    }
    close(fd);
    return Reduce(run.events());
}

int CurlExit(int port, const std::string &path) {
    std::string command =
        "curl -s -o /dev/null --max-time 10 http://127.0.0.1:" + std::to_string(port) + path +
        " 2>/dev/null";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Http1PeersTest, RemoteSideAgainstNode) {
    PeerProcess node("/usr/bin/node", {kData + "http1_node_server.mjs"});
    ASSERT_NE(node.port(), 0);
    struct Row {
        const char *method;
        const char *path;
        uint32_t version;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"GET",
         "/length",
         HTTP_VERSION_1_1,
         {"H1 200 OK v1.1 b1 Content-Length:5", "S1", "D1 hello", "F1", "C1 0"}},
        {"GET",
         "/chunked",
         HTTP_VERSION_1_1,
         {"H1 200 OK v1.1 b1 Transfer-Encoding:chunked", "S1", "D1 abcdefgh",
          "H1   v1.1 b1 X-Sum:8", "F1", "C1 0"}},
        {"GET",
         "/early",
         HTTP_VERSION_1_1,
         {"H1 103 Early Hints v1.1 b0 Link:</style.css>;rel=preload",
          "H1 200 OK v1.1 b1 Content-Length:5", "S1", "D1 final", "F1", "C1 0"}},
        {"HEAD",
         "/head",
         HTTP_VERSION_1_1,
         {"H1 200 OK v1.1 b1 Content-Length:10", "S1", "F1", "C1 0"}},
        {"GET", "/204", HTTP_VERSION_1_1, {"H1 204 No Content v1.1 b1", "S1", "F1", "C1 0"}},
        {"GET", "/304", HTTP_VERSION_1_1, {"H1 304 Not Modified v1.1 b1", "S1", "F1", "C1 0"}},
        {"GET",
         "/close",
         HTTP_VERSION_1_0,
         {"H1 200 OK v1.1 b1", "S1", "D1 until the connection closes", "F1", "C1 0", "eof 0"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Exchange(node.port(), row.method, row.path, row.version), row.expected);
    }
}

TEST(Http1PeersTest, RemoteSideAgainstRawResponses) {
    PeerProcess raw("/usr/bin/python3", {kData + "http1_raw_server.py"});
    ASSERT_NE(raw.port(), 0);
    struct Row {
        const char *name;
        size_t length;  // of the canned response: every cut is tried
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"upper_chunks",
         94,
         {"H1 200 OK v1.1 b1 Transfer-Encoding:chunked", "S1",
          "D1 0123456789" + std::string(26, 'z'), "F1", "C1 0"}},
        {"chunk_ext",
         75,
         {"H1 200 OK v1.1 b1 Transfer-Encoding:chunked", "S1", "D1 abc", "F1", "C1 0"}},
        {"lf_only", 39, {"H1 200 OK v1.1 b1 Content-Length:2", "S1", "D1 ok", "F1", "C1 0"}},
        {"cl_chunked",
         88,
         {"H1 200 OK v1.1 b1 Content-Length:50 Transfer-Encoding:chunked", "S1", "D1 ok", "F1",
          "C1 0"}},
        {"hex17", 81, {"H1 200 OK v1.1 b1 Transfer-Encoding:chunked", "error -2"}},
        {"dup_cl", 61, {"error -2"}},
        {"neg_cl", 42, {"error -2"}},
        {"unrequested_101", 78, {"error -2"}},
        {"short_body", 41, {"H1 200 OK v1.1 b1 Content-Length:10", "S1", "D1 abc", "eof -2"}},
        {"big_head", 83000, {"error -2"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = std::string("/") + row.name + "/";
        bool we_fail = row.expected.back().find('-') != std::string::npos;
        int curl = CurlExit(raw.port(), path + "0");
        // What curl refuses we refuse too. curl takes heads up to 100 KiB,
        // ours stop at 80 KiB; curl reads a body cut short as an error too.
        if (curl != 0) {
            EXPECT_TRUE(we_fail) << "curl exit " << curl;
        }
        size_t step = row.length > 1000 ? 4099 : 1;
        for (size_t cut = 0; cut < row.length; cut += step) {
            SCOPED_TRACE(cut);
            ASSERT_EQ(Exchange(raw.port(), "GET", path + std::to_string(cut)), row.expected);
        }
    }
}

// A small server on the codec's local side: answers every request with its
// path, in order, on its own thread per connection.
class LocalServer {
  public:
    LocalServer() {
        listener_ = loopback_listen(64, &port_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LocalServer() {
        stop_ = true;
        acceptor_.join();
        for (std::thread &t : connections_) {
            t.join();
        }
        close(listener_);
    }
    int port() const { return port_; }
    int answered() const { return answered_; }

  private:
    struct Connection {
        LocalServer *server;
        h12_session *session;
        int fd;
        std::string path;
    };

    void acceptLoop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                int fd = accept(listener_, nullptr, nullptr);
                connections_.emplace_back([this, fd] { serve(fd); });
            }
        }
    }

    static void onHeaders(void *user, http_headers *h, int32_t stream_id) {
        auto *c = static_cast<Connection *>(user);
        if (h->method.length == 0) {
            return;  // a trailer block
        }
        c->path.assign(h->path.data, h->path.length);
        if (!h->has_body) {
            answer(c, stream_id);
        }
    }
    static void onDataFinished(void *user, int32_t stream_id) {
        answer(static_cast<Connection *>(user), stream_id);
    }
    static void onSend(void *user, const uint8_t *data, size_t length) {
        auto *c = static_cast<Connection *>(user);
        write_all(c->fd, std::string(reinterpret_cast<const char *>(data), length));
    }
    static void answer(Connection *c, int32_t stream_id) {
        std::string body = "you asked for " + c->path + "\n";
        std::string length = std::to_string(body.size());
        http_headers *h = http_headers_create();
        http_headers_set_status_code(h, 200);
        http_headers_set_status_string(h, "OK", 2);
        http_headers_add_field(h, "Content-Length", 14, length.data(), length.size());
        http_session_send_headers(c->session, stream_id, h, false, false);
        http_session_send_data(c->session, stream_id,
                               reinterpret_cast<const uint8_t *>(body.data()), body.size(), true);
        http_headers_free(h);
        ++c->server->answered_;
    }

    void serve(int fd) {
        static const http_session_callbacks callbacks = {onHeaders,      nullptr, nullptr,
                                                         onDataFinished, nullptr, nullptr,
                                                         nullptr,        onSend,  nullptr};
        Connection c{this, nullptr, fd, {}};
        http_session_params params{};
        params.protocol = HTTP_SESSION_PROTOCOL_HTTP1;
        params.side = HTTP_SESSION_SIDE_LOCAL;
        params.callbacks = &callbacks;
        params.user = &c;
        http_session_open(&params, &c.session);
        char buffer[16384];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) {
                break;
            }
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0 || http_session_input(c.session, reinterpret_cast<const uint8_t *>(buffer),
                                             static_cast<size_t>(n)) < 0) {
                break;
            }
        }
        http_session_close(c.session);
        close(fd);
    }

    int listener_;
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

TEST(Http1PeersTest, LocalSideServesCurl) {
    LocalServer server;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    std::string out =
        run_command("curl -sv --max-time 10 " + url + "/a " + url + "/b -d 'x=1' 2>&1");
    EXPECT_NE(out.find("you asked for /a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("you asked for /b\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
    EXPECT_NE(out.find("\nexit 0"), std::string::npos) << out;
    out = run_command("curl -s --max-time 10 -H 'Transfer-Encoding: chunked' -d @" + kData +
                      "http1_node_server.mjs " + url + "/upload");
    EXPECT_EQ(out, "you asked for /upload\n\nexit 0");
}

TEST(Http1PeersTest, LocalSideServesH2loadAndPipelines) {
    LocalServer server;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/load";
    std::string out = run_command("h2load --h1 -n 200 -c 2 -m 4 " + url + " 2>&1");
    EXPECT_NE(out.find("200 succeeded, 0 failed, 0 errored"), std::string::npos) << out;
    EXPECT_NE(out.find("\nexit 0"), std::string::npos) << out;

    int fd = loopback_connect(server.port());
    ASSERT_TRUE(write_all(fd,
                          "GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\n"
                          "okGET /3 HTTP/1.1\r\nConnection: close\r\n\r\n"));
    std::string reply;
    char buffer[4096];
    for (ssize_t n;
         reply.find("/3\n") == std::string::npos && (n = read(fd, buffer, sizeof(buffer))) > 0;) {
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const std::string one = "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\nyou asked for /";
    EXPECT_EQ(reply, one + "1\n" + one + "2\n" + one + "3\n");
}

}  // namespace
