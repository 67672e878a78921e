// The request client over a scripted socket layer: what it sends, how it
// reads answers, and its single result, without any network.
#include "core/proxy/net/ov_url_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/commons/logger.h"
#include "tests/support/gzip_body.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/url_request_fixture.h"

namespace {

// A complete 200 answer whose Content-Length of 2 matches the two body bytes "ok", so the response
// can end on these 40 bytes alone, with no EOF needed; several tests below reuse it.
const std::string kPlainHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Each row feeds one scripted answer to a fresh request and compares the text of its single
// result; `calls` must still be 1 after a further settle, so no outcome, error or success, is
// delivered twice.
TEST_F(UrlRequestTest, AnswersOverHttp1) {
    struct Row {
        const char *name;
        std::string answer;  // bytes from the server; then the connection ends when `close`
        bool close;
        // The result as text(): the status, the head fields in brackets, then the body; on
        // failure, "error: " and the reason. In the gzip row the body comes out decoded and the
        // bracket is empty.
        const char *expected;
    } rows[] = {
        {"Content-Length body", kPlainHead, false, "200 [Content-Length: 2] ok"},
        {"no body: done with the head", "HTTP/1.1 204 No Content\r\nX: 1\r\n\r\n", false,
         "204 [X: 1] "},
        // A close-delimited body completes at EOF.
        {"close-delimited body", "HTTP/1.1 200 OK\r\n\r\nuntil close", true, "200 [] until close"},
        {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         "error: Unexpected EOF from remote host"},
        {"cut head", "HTTP/1.1 200 OK\r\nContent-Le", true,
         "error: Unexpected EOF from remote host"},
        // Interim heads never replace the final one.
        {"100 and 103 first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kPlainHead,
         false, "200 [Content-Length: 2] ok"},
        // Trailers stay apart from the head.
        {"trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 9\r\n\r\n",
         false, "200 [Transfer-Encoding: chunked] ok"},
        {"decoded gzip body",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(gzip_body("zipped text").size()) + "\r\n\r\n" +
             gzip_body("zipped text"),
         false, "200 [] zipped text"},
        {"malformed", "HTTP/1.1 2x0 OK\r\n\r\n", false,
         "error: failed to parse http response (-2)"},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Reset gives each row a fresh request and wire, which is why `calls` can be compared with
        // 1 on every row.
        Reset();
        Start(Params("http://example.com/"));
        // The request gets loop time to connect and write its head before any answer bytes are
        // fed.
        Settle();
        Receive(row.answer);
        if (row.close) {
            // An empty Receive stands for the peer closing the connection. The close-delimited row
            // completes on it, and the two cut rows turn it into "Unexpected EOF from remote
            // host".
            Receive("");
        }
        EXPECT_EQ(Wait().text(), row.expected);
        // A second settle gives any stray second delivery the chance to run before `calls` is
        // checked.
        Settle();
        EXPECT_EQ(calls, 1);
    }
}

// The "trailers" row above only shows that X-Sum stays out of the head; here the trailer field is
// read back through trailers().
TEST_F(UrlRequestTest, TrailersAreKeptApart) {
    Start(Params("http://example.com/"));
    Settle();
    Receive(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 9\r\n\r\n");
    EXPECT_EQ(Wait().text(), "200 [Transfer-Encoding: chunked] ok");
    // The request is inspected from inside the loop, the only thread its state may be touched on
    // (see the death test at the end).
    OnLoop([this] {
        ASSERT_TRUE(request->trailers());
        EXPECT_EQ(request->trailers()->getFieldOrEmpty("X-Sum"), "9");
    });
}

// Each URL must map to the host and port connected to and to the exact head bytes. The fragment is
// dropped and the query kept, the port appears in Host only when it is not the default, an IPv6
// host is bracketed in Host but not when connecting, and the scheme and host are folded to lower
// case.
TEST_F(UrlRequestTest, SendsTheHeadTheUrlAsks) {
    struct Row {
        const char *url;
        const char *host;
        uint16_t port;
        const char *head;
    } rows[] = {
        {"http://example.com:8080/p?q=1#frag", "example.com", 8080,
         "GET /p?q=1 HTTP/1.1\r\nHost: example.com:8080\r\nX-A: 1\r\n\r\n"},
        {"http://[::1]:81/", "::1", 81, "GET / HTTP/1.1\r\nHost: [::1]:81\r\nX-A: 1\r\n\r\n"},
        {"HTTP://EXAMPLE.com", "example.com", 80,
         "GET / HTTP/1.1\r\nHost: example.com\r\nX-A: 1\r\n\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        Reset();
        OvUrlRequest::Parameters params = Params(row.url);
        // Caller fields follow Host in the order they are given.
        params.headers = {{"X-A", "1"}};
        Start(std::move(params));
        Settle();
        EXPECT_EQ(wire.connectedHost, row.host);
        EXPECT_EQ(wire.connectedPort, row.port);
        EXPECT_EQ(wire.sent, row.head);
    }
}

// With a body, the client adds Content-Length itself (7 for "payload") after the other fields and
// writes the body right after the blank line.
TEST_F(UrlRequestTest, SendsTheBodyWithItsLength) {
    OvUrlRequest::Parameters params = Params("http://example.com/in");
    params.method = "POST";
    params.body = "payload";
    Start(std::move(params));
    Settle();
    EXPECT_EQ(wire.sent,
              "POST /in HTTP/1.1\r\nHost: example.com\r\nContent-Length: 7\r\n\r\npayload");
}

// Bytes the socket refuses (its output bound) wait for onWritable, in order.
TEST_F(UrlRequestTest, WaitsForTheSocketToDrain) {
    // The fake socket refuses sends, as a full output bound would, so nothing reaches wire.sent
    // until onWritable is raised.
    wire.refuseSends = 1;
    OvUrlRequest::Parameters params = Params("http://example.com/in");
    params.method = "PUT";
    params.body = "payload";
    Start(std::move(params));
    Settle();
    EXPECT_EQ(wire.sent, "");
    // onWritable is raised by hand, on the loop, the way the socket layer would raise it once its
    // output drains.
    OnLoop([this] { wire.handler->onWritable(wire.socket); });
    // The held bytes then go out whole and in order: the head first, then the body.
    EXPECT_EQ(wire.sent,
              "PUT /in HTTP/1.1\r\nHost: example.com\r\nContent-Length: 7\r\n\r\npayload");
    // bytesSent() counts exactly what the socket accepted, here the whole head plus the 7 body
    // bytes.
    OnLoop([this] { EXPECT_EQ(request->bytesSent(), wire.sent.size()); });
}

// An upper-case HTTPS scheme is TLS on 443, never clear text on 80.
TEST_F(UrlRequestTest, UpperCaseHttpsIsTls) {
    OvUrlRequest::Parameters params = Params("HTTPS://example.com/secret");
    Start(std::move(params));
    Settle();
    // The port follows the scheme, whatever its case: 443, not 80.
    EXPECT_EQ(wire.connectedPort, 443);
    ASSERT_FALSE(wire.sent.empty());
    EXPECT_EQ(wire.sent[0], '\x16');  // a TLS handshake record: the ClientHello
    // The path never shows in the bytes sent, so the request line travels inside the encrypted
    // stream.
    EXPECT_EQ(wire.sent.find("secret"), std::string::npos);
}

// Refusals happen before any connect, with the URL in front of the reason.
TEST_F(UrlRequestTest, RefusesBeforeConnecting) {
    struct Row {
        const char *name;
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        // Besides the URL checks, a caller-supplied Host or Transfer-Encoding is refused whatever
        // its case, and the reason names the header as the caller wrote it.
        const char *expected;
    } rows[] = {
        {"CR LF in the URL",
         "http://example.com/a\r\nX-Injected: 1",
         {},
         "URL holds a control character or a space"},
        {"space in the host",
         "https://ex ample.com/",
         {},
         "URL holds a control character or a space"},
        {"port over 65535", "http://example.com:65536/", {}, "URL does not parse"},
        {"other scheme", "ftp://example.com/", {}, "URL scheme is not http or https"},
        {"caller's Host",
         "http://example.com/",
         {{"Host", "other"}},
         "request header 'Host' is set by the client"},
        {"caller's Transfer-Encoding",
         "http://example.com/",
         {{"transfer-encoding", "chunked"}},
         "request header 'transfer-encoding' is set by the client"},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        OvUrlRequest::Parameters params = Params(row.url);
        params.headers = row.headers;
        LogCapture capture(1);
        Start(std::move(params));
        EXPECT_EQ(Wait().text(), "error: " + row.url + ": " + row.expected);
        // Zero connects shows that each refusal happens before any socket is opened.
        EXPECT_EQ(wire.connects, 0);
        uint64_t id = 0;
        OnLoop([&] { id = request->id(); });
        // The same text is logged exactly once, behind the "[id=N] " prefix that every log line of
        // a request carries.
        EXPECT_EQ(capture.messages(0), std::vector<std::string>{"[id=" + std::to_string(id) + "] " +
                                                                row.url + ": " + row.expected});
    }
}

// The result puts the URL in front of the connect error's description. For KIND_CONNECT that
// description is "Error connecting to HOST. Error: CODE(MESSAGE)", here with code 111.
TEST_F(UrlRequestTest, ConnectErrorsEndTheRequest) {
    wire.refuse = OvVSocketConnectError{111, "example.com", "Connection refused",
                                        OvVSocketConnectError::KIND_CONNECT};
    Start(Params("http://example.com/"));
    EXPECT_EQ(Wait().text(),
              "error: http://example.com/: Error connecting to example.com. Error: "
              "111(Connection refused)");
}

// Socket errors and time-outs end the request at once: no EOF needs to follow.
TEST_F(UrlRequestTest, SocketErrorsAndTimeoutsEndTheRequest) {
    struct Row {
        const char *name;
        std::function<void(FakeWire &)> event;
        const char *expected;
        // The line expected in the captured log, which names the fake socket's address "fake:80"
        // and, for errors, the code and message.
        const char *debugLine;
    } rows[] = {
        {"time-out", [](FakeWire &w) { w.handler->onTimeout(w.socket); },
         "error: Timeout on socket", "Timeout on socket fake:80"},
        {"error",
         [](FakeWire &w) { w.handler->onError(w.socket, 104, "Connection reset by peer"); },
         "error: Connection reset by peer",
         "Error on socket fake:80: 104 (Connection reset by peer)"},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        LogCapture capture(3);
        Start(Params("http://example.com/"));
        Settle();
        // The event is raised on the loop once the request is connected, as the socket layer would
        // raise it.
        OnLoop([&] { row.event(wire); });
        EXPECT_EQ(Wait().text(), row.expected);
        Settle();
        // After a time-out or an error the request has closed its socket, so the fake wire holds
        // none.
        EXPECT_EQ(wire.socket, nullptr);  // the connection is closed
        uint64_t id = 0;
        OnLoop([&] { id = request->id(); });
        // contains() rather than an exact list is used because other lines are captured at this
        // level too.
        EXPECT_TRUE(capture.contains("[id=" + std::to_string(id) + "] " + row.debugLine));
    }
}

// The time-out in milliseconds is computed in 64 bits; 0 means none.
TEST_F(UrlRequestTest, TimeoutInMilliseconds) {
    // 4294967295 is the largest uint32_t. In seconds times 1000 it is 4294967295000, which only
    // fits in 64 bits; 0 must pass through as 0, meaning no time-out.
    for (uint32_t seconds : {0u, 30u, 4294967295u}) {
        SCOPED_TRACE(seconds);
        Reset();
        OvUrlRequest::Parameters params = Params("http://example.com/");
        params.timeout = seconds;
        Start(std::move(params));
        Settle();
        EXPECT_EQ(wire.timeoutMs, uint64_t{seconds} * 1000);
    }
}

// The first byte over 4 MiB fails the request, and reading stops.
TEST_F(UrlRequestTest, BodyCap) {
    // A body of exactly MAX_BODY_SIZE bytes (4194304, per the error text) must succeed, and one
    // byte more must fail.
    struct Row {
        size_t size;
        const char *expected;
    } rows[] = {
        {OvUrlRequest::MAX_BODY_SIZE, "ok"},
        {OvUrlRequest::MAX_BODY_SIZE + 1, "error: response body exceeds 4194304 bytes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        Reset();
        Start(Params("http://example.com/"));
        Settle();
        // Chunked, in pieces, so that the body grows past the cap over time.
        Receive("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        std::string piece(65536, 'a');
        char size[32];
        // The body is fed in 65536-byte chunks: 64 full chunks reach the cap exactly, and the
        // failing row adds a 65th chunk of 1 byte. The loop stops feeding early once the request
        // has dropped its socket.
        for (size_t sent = 0; sent < row.size && wire.socket != nullptr; sent += piece.size()) {
            size_t n = std::min(piece.size(), row.size - sent);
            // The chunk-size line is hexadecimal, e.g. "10000\r\n" for 65536 bytes or "1\r\n" for
            // the last byte.
            snprintf(size, sizeof size, "%zx\r\n", n);
            Receive(size + piece.substr(0, n) + "\r\n");
        }
        // The zero-size chunk ends the body for the row that stays within the cap.
        Receive("0\r\n\r\n");
        RequestResult r = Wait();
        // "ok" needs both no error and a body of exactly the size sent; any error is compared by
        // its text instead.
        EXPECT_EQ(r.error.empty() ? (r.body.size() == row.size ? "ok" : "wrong size") : r.text(),
                  std::string(row.expected));
        Settle();
        // Both rows end with the connection closed, including the one stopped at the cap.
        EXPECT_EQ(wire.socket, nullptr);
    }
}

// With no default socket factory and none in the parameters, no request object is created at all.
// The saved default is put back at the end so later tests keep their factory.
TEST_F(UrlRequestTest, NoFactoryNoRequest) {
    std::optional<OvVSocketFactory> saved = ov_vsocket_default_factory();
    ov_vsocket_set_default_factory(std::nullopt);
    OvUrlRequest::Parameters params = Params("http://example.com/");
    params.socketFactory.reset();
    Start(std::move(params));
    EXPECT_EQ(request, nullptr);
    ov_vsocket_set_default_factory(saved);
}

// Destroyed after the result was raised, before the loop ran it: the handler
// is not called and no task stays behind.
TEST_F(UrlRequestTest, DestroyedBeforeDelivery) {
    Start(Params("http://example.com/"));
    Settle();
    OnLoop([this] {
        // The full answer arrives and the request is destroyed within the same loop turn, so the
        // result has been raised but its delivery task has not yet run.
        wire.handler->onRead(wire.socket, reinterpret_cast<const uint8_t *>(kPlainHead.data()),
                             kPlainHead.size());
        request.reset();
    });
    Settle();
    // `calls` stays 0: the pending delivery is dropped together with the request.
    EXPECT_EQ(calls, 0);
}

TEST_F(UrlRequestTest, DestroyedWhileConnecting) {
    OnLoop([this] {
        // The request is created and destroyed within one turn, before its connect can complete.
        request = OvUrlRequest::create(Params("http://example.com/"));
        request.reset();
    });
    Settle();
    EXPECT_EQ(calls, 0);
    // No socket is left open behind the destroyed request.
    EXPECT_EQ(wire.socket, nullptr);
}

// The handler may destroy its request (ASan watches the rest of the delivery).
TEST_F(UrlRequestTest, DestroyedInsideItsHandler) {
    // The fixture's after-result hook destroys the request from inside its own result handler.
    afterResult = [this] { request.reset(); };
    Start(Params("http://example.com/"));
    Settle();
    Receive(kPlainHead);
    EXPECT_EQ(Wait().text(), "200 [Content-Length: 2] ok");
    Settle();
    // The request is gone once delivery has returned.
    EXPECT_EQ(request, nullptr);
}

TEST_F(UrlRequestTest, LogLines) {
    LogCapture capture(4);
    Start(Params("http://example.com/"));
    Settle();
    Receive(kPlainHead);
    Wait();
    Settle();
    uint64_t id = 0;
    OnLoop([&] { id = request->id(); });
    std::string prefix = "[id=" + std::to_string(id) + "] ";
    std::vector<std::string> lines;
    // Only lines from the OvUrlRequest logger that carry this request's prefix are kept, in the
    // order they were logged.
    for (const CapturedLine &line : capture.lines()) {
        // The session codec logs through the request's logger with its own prefix.
        if (line.logger == "OvUrlRequest" && line.message.rfind(prefix, 0) == 0) {
            lines.push_back(line.message);
        }
    }
    // The head is traced with each CR LF turned into a space, hence the two trailing spaces. The
    // 40 bytes read are kPlainHead: 17 for the status line, 19 for Content-Length, 2 for the blank
    // line and 2 for "ok".
    EXPECT_EQ(lines, (std::vector<std::string>{
                         prefix + "request for 'http://example.com/' started",
                         prefix + "http_session_open()",
                         prefix + "http_session_open() returned with result: 0",
                         prefix + "sending headers: GET / HTTP/1.1 Host: example.com  ",
                         prefix + "read 40 bytes from remote",
                     }));
}

// Callers answer by the kind of failure; a policy needs a connector that
// sees addresses, and credentials never reach the trace of the head sent.
TEST_F(UrlRequestTest, FailureKinds) {
    using Failure = OvUrlRequest::Failure;
    struct Row {
        const char *name;
        std::function<void(OvUrlRequest::Parameters &, FakeWire &)> setup;
        std::function<void(FakeWire &)> event;  // on the loop, once connected
        const char *expected;
        Failure kind;
    };
    const std::vector<Row> rows = {
        {"refused by the address policy",
         [](OvUrlRequest::Parameters &, FakeWire &w) {
             // A KIND_REFUSED connect error is described as "The address is not allowed." and is
             // classed as ADDRESS_REFUSED.
             w.refuse = OvVSocketConnectError{0, "example.com", "address not allowed",
                                              OvVSocketConnectError::KIND_REFUSED};
         },
         nullptr,
         "error: http://example.com/: Error connecting to example.com. The address is not "
         "allowed.",
         Failure::ADDRESS_REFUSED},
        {"a connector that cannot judge addresses",
         [](OvUrlRequest::Parameters &p, FakeWire &) {
             // Any address policy, even one that accepts every address, fails the request when the
             // connector ("fake" here) cannot check the addresses it reaches; it is still classed
             // as ADDRESS_REFUSED.
             p.addressPolicy = [](const OvSocketAddress &) { return true; };
         },
         nullptr,
         "error: http://example.com/: the connector 'fake' cannot check the addresses it reaches",
         Failure::ADDRESS_REFUSED},
        {"time-out", nullptr, [](FakeWire &w) { w.handler->onTimeout(w.socket); },
         "error: Timeout on socket", Failure::TIMEOUT},
        {"connection reset", nullptr,
         [](FakeWire &w) { w.handler->onError(w.socket, 104, "Connection reset by peer"); },
         "error: Connection reset by peer", Failure::OTHER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        OvUrlRequest::Parameters params = Params("http://example.com/");
        if (row.setup) {
            row.setup(params, wire);
        }
        Start(std::move(params));
        Settle();
        if (row.event) {
            OnLoop([&] { row.event(wire); });
        }
        EXPECT_EQ(Wait().text(), row.expected);
        Failure kind = Failure::NONE;
        // failure() is read on the loop after the result. A time-out is TIMEOUT, and a connection
        // reset falls under OTHER.
        OnLoop([&] { kind = request->failure(); });
        EXPECT_EQ(kind, row.kind);
    }
    Reset();
    LogCapture capture(4);
    OvUrlRequest::Parameters params = Params("http://example.com/");
    // Authorization and Cookie carry credential values, which the trace must hide while the wire
    // keeps them.
    params.headers = {{"Authorization", "Basic c2VjcmV0"}, {"Cookie", "id=secret"}, {"X-A", "1"}};
    Start(std::move(params));
    Settle();
    Receive(kPlainHead);
    Wait();
    // The real Authorization value still goes out on the wire; only the log hides it.
    EXPECT_NE(wire.sent.find("Authorization: Basic c2VjcmV0\r\n"), std::string::npos);
    bool traced = false;
    for (const std::string &message : capture.messages(4)) {
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("c2VjcmV0"), std::string::npos) << message;
        // In the trace, X-A comes before the hidden fields even though it was given last, and both
        // credential values show as "<hidden>".
        traced = traced || message.find(
                               "sending headers: GET / HTTP/1.1 Host: example.com X-A: 1 "
                               "Authorization: <hidden> Cookie: <hidden>") != std::string::npos;
    }
    EXPECT_TRUE(traced);
}

// Two requests created one after the other get consecutive ids, both at least FIRST_ID. The exact
// value is not pinned here because earlier tests in the same process have already used ids.
TEST_F(UrlRequestTest, IdsCountUp) {
    uint64_t first = 0, second = 0;
    OnLoop([&] {
        auto a = OvUrlRequest::create(Params("http://example.com/"));
        auto b = OvUrlRequest::create(Params("http://example.com/"));
        first = a->id();
        second = b->id();
    });
    EXPECT_GE(first, OvUrlRequest::FIRST_ID);
    EXPECT_EQ(second, first + 1);
}

// The first request of a process is 3001: a fresh run of this program
// checks it (the child part runs only there).
TEST_F(UrlRequestTest, FirstIdOfTheProcess) {
    // The child branch runs only in the rerun process started below, where this is the process's
    // first request.
    if (getenv("OVCORE_FIRST_REQUEST_CHILD") != nullptr) {
        OnLoop([&] {
            auto a = OvUrlRequest::create(Params("http://example.com/"));
            printf("first id %llu\n", static_cast<unsigned long long>(a->id()));
        });
        return;
    }
    // The parent reruns its own binary through /proc/PID/exe, with the variable set and a filter
    // that selects only this test, so the child creates exactly one request; grep keeps just its
    // line.
    std::string out = run_command(
        "OVCORE_FIRST_REQUEST_CHILD=1 /proc/" + std::to_string(getpid()) +
        "/exe --gtest_filter=UrlRequestTest.FirstIdOfTheProcess 2>&1 | grep 'first id'");
    // The child's one request must get 3001 as its id.
    EXPECT_EQ(out, "first id 3001\n\nexit 0");
}

}  // namespace

namespace {

// Sockets and sessions belong to the loop thread: creating a request
// anywhere else is a programming error that stops the process.
TEST(UrlRequestDeathTest, CreatedOffTheLoop) {
    // The "threadsafe" style re-executes the binary for the death statement instead of only
    // forking the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loop is built but never run, so running() is not this loop and create() stops the
    // process with the assertion quoted below.
    OvEventLoop loop;
    FakeWire wire;
    OvUrlRequest::Parameters params;
    params.loop = &loop;
    params.url = "http://example.com/";
    params.socketFactory = fake_socket_factory(&wire);
    EXPECT_DEATH(OvUrlRequest::create(std::move(params)),
                 "assertion \\(params_.loop != nullptr && OvEventLoop::running\\(\\) == "
                 "params_.loop\\) failed!");
}

}  // namespace
