#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/http/http2_session.h"
#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"
#include "tests/support/http1_events.h"
#include "tests/support/log_capture.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Events = std::vector<std::string>;

// Random cut points, so that every frame boundary case gets its turn.
std::vector<size_t> RandomCuts(size_t length, std::mt19937 &random) {
    std::vector<size_t> cuts;
    for (size_t at = 0; length > 1;) {
        at += 1 + random() % 97;
        if (at >= length) {
            break;
        }
        cuts.push_back(at);
    }
    return cuts;
}

// A remote (client) session and a local (server) session wired to each other
// in memory.
struct Pair {
    Http1Events client{HTTP_SESSION_SIDE_REMOTE, false, 0, HTTP_SESSION_PROTOCOL_HTTP2};
    Http1Events server{HTTP_SESSION_SIDE_LOCAL, false, 0, HTTP_SESSION_PROTOCOL_HTTP2};
    std::mt19937 random{7};
    bool split = false;

    // Moves bytes both ways until neither side has anything to say.
    void pump() {
        for (int round = 0; round < 10000; ++round) {
            std::string to_server = client.takeSent();
            std::string to_client = server.takeSent();
            if (to_server.empty() && to_client.empty()) {
                return;
            }
            Deliver(server, to_server);
            Deliver(client, to_client);
        }
        ADD_FAILURE() << "the pair never went quiet";
    }
    void Deliver(Http1Events &to, const std::string &bytes) {
        if (!bytes.empty() && to.session() != nullptr) {
            to.feed(bytes, split ? RandomCuts(bytes.size(), random) : std::vector<size_t>{});
        }
    }
};

int SendFields(Http1Events &side, int32_t stream_id, const Fields &fields, bool eof) {
    http_headers *h = http_headers_create();
    for (const auto &[name, value] : fields) {
        http_headers_add_field(h, name.data(), name.size(), value.data(), value.size());
    }
    int result = http_session_send_headers(side.session(), stream_id, h, eof, false);
    http_headers_free(h);
    return result;
}

// Authority and scheme are needed for a valid HTTP/2 request.
int SendRequest(Http1Events &client, int32_t stream_id, const Fields &fields, bool eof) {
    http_headers *h = http_headers_create();
    http_headers_set_method(h, "GET", 3);
    http_headers_set_path(h, "/p", 2);
    http_headers_set_scheme(h, "http", 4);
    http_headers_set_authority(h, "a.test", 6);
    for (const auto &[name, value] : fields) {
        http_headers_add_field(h, name.data(), name.size(), value.data(), value.size());
    }
    int result = http_session_send_headers(client.session(), stream_id, h, eof, false);
    http_headers_free(h);
    return result;
}

// One exchange on stream 1: what the server answers and what each side then reports.
struct ExchangeRow {
    const char *name;
    Fields request_fields;
    void (*answer)(Http1Events &server);
    Events server_events;
    Events client_events;
};

TEST(Http2SessionTest, ExchangeRows) {
    const ExchangeRow rows[] = {
        {"a head with END_STREAM: no body, then the close",
         {},
         [](Http1Events &s) { EXPECT_EQ(s.sendResponse(1, 204, {}, true), 0); },
         {"H1 GET /p v2.0 b0", "C1 0"},
         {"H1 204  v2.0 b0", "C1 0"}},
        {"a body in pieces",
         {},
         [](Http1Events &s) {
             EXPECT_EQ(s.sendResponse(1, 200, {{"x-a", "1"}}, false), 0);
             EXPECT_EQ(s.sendData(1, "hel", false), 0);
             EXPECT_EQ(s.sendData(1, "lo", true), 0);
         },
         {"H1 GET /p v2.0 b0", "C1 0"},
         {"H1 200  v2.0 b1 x-a:1", "S1", "D1 hello", "F1", "C1 0"}},
        {"1xx heads are interim and never end the stream; later blocks are trailers",
         {},
         [](Http1Events &s) {
             EXPECT_EQ(s.sendResponse(1, 103, {{"link", "</a>"}}, false), 0);
             EXPECT_EQ(s.sendResponse(1, 100, {}, false), 0);
             EXPECT_EQ(s.sendResponse(1, 200, {}, false), 0);
             EXPECT_EQ(s.sendData(1, "body", false), 0);
             s.sendData(1, "", false);
             EXPECT_EQ(SendFields(s, 1, {{"x-trailer", "t"}}, true), 0);
         },
         {"H1 GET /p v2.0 b0", "C1 0"},
         {"H1 103  v2.0 b0 link:</a>", "H1 100  v2.0 b0", "H1 200  v2.0 b1", "S1", "D1 body",
          "H1   v2.0 b0 x-trailer:t", "F1", "C1 0"}},
        {"connection-specific fields are not sent, TE: trailers is",
         {{"Connection", "keep-alive"},
          {"Keep-Alive", "5"},
          {"Proxy-Connection", "x"},
          {"Upgrade", "h2c"},
          {"Transfer-Encoding", "chunked"},
          {"TE", "trailers"},
          {"X-Keep", "1"}},
         [](Http1Events &s) {
             EXPECT_EQ(s.sendResponse(1, 204, {{"Upgrade", "x"}}, true), 0);
         },
         {"H1 GET /p v2.0 b0 te:trailers x-keep:1", "C1 0"},
         {"H1 204  v2.0 b0", "C1 0"}},
    };
    for (bool split : {false, true}) {
        for (const ExchangeRow &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (split ? " (split input)" : ""));
            Pair pair;
            pair.split = split;
            ASSERT_EQ(SendRequest(pair.client, 1, row.request_fields, true), 0);
            pair.pump();
            row.answer(pair.server);
            pair.pump();
            EXPECT_EQ(pair.server.events(), row.server_events);
            EXPECT_EQ(pair.client.events(), row.client_events);
        }
    }
}

// A body far past every initial window arrives whole: each side gives every
// received byte back to the peer's windows.
TEST(Http2SessionTest, LongBodyPassesTheWindows) {
    Pair pair;
    ASSERT_EQ(SendRequest(pair.client, 1, {}, true), 0);
    pair.pump();
    ASSERT_EQ(pair.server.sendResponse(1, 200, {}, false), 0);
    const std::string piece(1 << 20, 'x');
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(pair.server.sendData(1, piece, i == 11), 0);
        pair.pump();
    }
    const Events &events = pair.client.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2].size(), 3 + (size_t{12} << 20));
    EXPECT_EQ(events[3], "F1");
    EXPECT_EQ(events[4], "C1 0");
}

// Body bytes are framed straight from the caller's buffer while the windows
// allow, and what they hold back is kept: the caller reuses its buffer at once
// and every byte still arrives, in order.
TEST(Http2SessionTest, HeldBackBytesSurviveTheCallersBuffer) {
    Pair pair;
    ASSERT_EQ(SendRequest(pair.client, 1, {}, true), 0);
    pair.pump();
    ASSERT_EQ(pair.server.sendResponse(1, 200, {}, false), 0);
    std::string buffer;
    std::string expected;
    const size_t sizes[] = {100, 300000, 5, 70000};
    for (size_t i = 0; i < 4; ++i) {
        buffer.assign(sizes[i], static_cast<char>('a' + i));
        expected += buffer;
        ASSERT_EQ(pair.server.sendData(1, buffer, i == 3), 0);
        buffer.assign(buffer.size(), '#');
    }
    pair.pump();
    const Events &events = pair.client.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(events[2] == "D1 " + expected);
    EXPECT_EQ(events[3], "F1");
}

// What the peer sends wrongly ends the input with a negative code, also when
// nghttp2 only answers it with a GOAWAY; later input keeps failing.
TEST(Http2SessionTest, ProtocolErrorsAreNegative) {
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    const std::string settings("\0\0\0\4\0\0\0\0\0", 9);
    struct Row {
        const char *name;
        std::string input;
    };
    const Row rows[] = {
        {"not the connection preface", "GET / HTTP/1.1\r\n\r\n"},
        {"DATA on stream 0", preface + settings + std::string("\0\0\1\0\0\0\0\0\0x", 10)},
        {"DATA before HEADERS", preface + settings + std::string("\0\0\1\0\0\0\0\0\1x", 10)},
        {"a frame type with a bad length",
         preface + settings + std::string("\0\0\3\4\0\0\0\0\0abc", 12)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Http1Events server(HTTP_SESSION_SIDE_LOCAL, false, 0, HTTP_SESSION_PROTOCOL_HTTP2);
        EXPECT_EQ(server.feed(row.input), HTTP_SESSION_PARSE_ERROR);
        EXPECT_EQ(http_session_input(server.session(), nullptr, 0), HTTP_SESSION_PARSE_ERROR);
    }
}

const std::string kClientStart =
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + std::string("\0\0\0\4\0\0\0\0\0", 9);  // empty SETTINGS
// HPACK for :method GET, :path /, :scheme http (static entries 2, 4, 6) and
// :authority a.test (name from entry 1, literal value with indexing).
const std::string kRequestPseudoFields =
    "\x82\x84\x86\x41\x06"
    "a.test";

// One frame: 24-bit length, type, flags, stream id, payload.
std::string Frame(uint8_t type, uint8_t flags, uint32_t stream_id, const std::string &payload) {
    const size_t n = payload.size();
    return std::string{static_cast<char>(n >> 16),         static_cast<char>((n >> 8) & 0xff),
                       static_cast<char>(n & 0xff),        static_cast<char>(type),
                       static_cast<char>(flags),           static_cast<char>(stream_id >> 24),
                       static_cast<char>(stream_id >> 16), static_cast<char>(stream_id >> 8),
                       static_cast<char>(stream_id)} +
           payload;
}

// The field "x-f: v...v" (`size` bytes of value) as an HPACK literal with
// indexing (`prefix` 0x40) or without (0x00), its name literal too.
std::string LiteralField(char prefix, size_t size) {
    std::string field = {prefix, '\x03', 'x', '-', 'f'};
    if (size < 127) {
        field += static_cast<char>(size);
    } else {  // a 7-bit prefix full of ones, then 7-bit groups, low first
        field += '\x7f';
        for (size_t rest = size - 127;; rest >>= 7) {
            field += static_cast<char>(rest < 128 ? rest : (rest & 0x7f) | 0x80);
            if (rest < 128) {
                break;
            }
        }
    }
    return field + std::string(size, 'v');
}

// A GET for "/" on stream 1 carrying `repeats` copies of one 1 KiB field: a
// literal added to the HPACK table, then one byte per copy that indexes it.
std::string RepeatedFieldRequest(size_t repeats) {
    std::string block = kRequestPseudoFields + LiteralField('\x40', 1024);
    block += std::string(repeats - 1, '\xbe');
    return kClientStart + Frame(1, 5, 1, block);  // HEADERS, END_STREAM | END_HEADERS
}

// A GET for "/" on stream 1 whose block goes on over `continuations`
// CONTINUATION frames, each carrying one field of `size` bytes of value.
std::string ContinuedRequest(size_t continuations, size_t size) {
    std::string input = kClientStart + Frame(1, 1, 1, kRequestPseudoFields);  // END_STREAM
    for (size_t i = 1; i <= continuations; ++i) {
        input += Frame(9, i == continuations ? 4 : 0, 1, LiteralField('\0', size));
    }
    return input;
}

// A header list over the advertised limit resets its stream, also when HPACK
// makes it a few bytes on the wire; one under the limit passes, also when it
// comes in many CONTINUATION frames. Pseudo-fields count 172 bytes and each
// copy 3 + 1024 + 32: 77 fit in 80 KiB, 78 do not. A block past the most
// CONTINUATION frames ends the connection.
TEST(Http2SessionTest, HeaderListCap) {
    // RST_STREAM on stream 1, INTERNAL_ERROR.
    const std::string reset("\0\0\4\3\0\0\0\0\1\0\0\0\2", 13);
    struct Row {
        const char *name;
        std::string input;
        bool parse_error;
        std::string first_event;  // its start
        size_t fields;            // in the head
    };
    const Row rows[] = {
        {"77 copies", RepeatedFieldRequest(77), false, "H1 GET / v2.0 b0 x-f:", 77},
        {"78 copies", RepeatedFieldRequest(78), false, "C1 2", 0},
        {"100 CONTINUATION frames of 512 bytes", ContinuedRequest(100, 512), false,
         "H1 GET / v2.0 b0 x-f:", 100},
        {"the most CONTINUATION frames", ContinuedRequest(HTTP2_SESSION_MAX_CONTINUATIONS, 8),
         false, "H1 GET / v2.0 b0 x-f:", HTTP2_SESSION_MAX_CONTINUATIONS},
        {"one CONTINUATION frame more", ContinuedRequest(HTTP2_SESSION_MAX_CONTINUATIONS + 1, 8),
         true, "", 0},
        {"100 CONTINUATION frames over the cap", ContinuedRequest(100, 1024), false, "C1 2", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Http1Events server(HTTP_SESSION_SIDE_LOCAL, false, 0, HTTP_SESSION_PROTOCOL_HTTP2);
        EXPECT_EQ(server.feed(row.input),
                  row.parse_error ? HTTP_SESSION_PARSE_ERROR : static_cast<int>(row.input.size()));
        if (row.parse_error) {
            EXPECT_EQ(server.events(), (Events{"error -2"}));
            continue;
        }
        ASSERT_EQ(server.events().size(), 1u);
        const std::string &event = server.events()[0];
        EXPECT_EQ(event.rfind(row.first_event, 0), 0u) << event.substr(0, 80);
        size_t fields = 0;
        for (size_t at = event.find(" x-f:"); at != std::string::npos;
             at = event.find(" x-f:", at + 1)) {
            ++fields;
        }
        EXPECT_EQ(fields, row.fields);
        EXPECT_EQ(server.takeSent().find(reset) != std::string::npos, row.fields == 0);
    }
}

// A request opens exactly the stream asked for, or fails.
TEST(Http2SessionTest, RequestStreamIds) {
    Pair pair;
    EXPECT_EQ(SendRequest(pair.client, 3, {}, true), 0);
    EXPECT_EQ(SendRequest(pair.client, 3, {}, true), HTTP_SESSION_SEND_ERROR);
    EXPECT_EQ(SendRequest(pair.client, 1, {}, true), HTTP_SESSION_SEND_ERROR);
    EXPECT_EQ(SendRequest(pair.client, 4, {}, true), HTTP_SESSION_SEND_ERROR);
    EXPECT_EQ(SendRequest(pair.client, 7, {}, true), 0);
    EXPECT_EQ(pair.client.sendResponse(9, 200, {}, true), HTTP_SESSION_SEND_ERROR);
    EXPECT_EQ(pair.client.sendData(9, "x", true), HTTP_SESSION_SEND_ERROR);
    pair.pump();
    EXPECT_EQ(pair.server.events(), (Events{"H3 GET /p v2.0 b0", "H7 GET /p v2.0 b0"}));
}

// The local side allows 100 streams at once: the peer holds the 101st back
// until one ends.
TEST(Http2SessionTest, LocalConcurrentStreams) {
    Pair pair;
    for (int32_t id = 1; id <= 2 * 101 - 1; id += 2) {
        ASSERT_EQ(SendRequest(pair.client, id, {}, true), 0);
    }
    pair.pump();
    EXPECT_EQ(pair.server.events().size(), 100u);
    ASSERT_EQ(pair.server.sendResponse(1, 204, {}, true), 0);
    pair.pump();
    EXPECT_EQ(pair.server.events().back(), "H201 GET /p v2.0 b0");
}

// A close from a callback is deferred to the end of the input; a close
// outside ends the connection with a NO_ERROR GOAWAY.
TEST(Http2SessionTest, Closing) {
    Pair pair;
    pair.server.closeFrom("headers");
    ASSERT_EQ(SendRequest(pair.client, 1, {}, true), 0);
    std::string request = pair.client.takeSent();
    EXPECT_EQ(pair.server.feed(request), HTTP_SESSION_CLOSED);
    EXPECT_EQ(pair.server.events(),
              (Events{"H1 GET /p v2.0 b0", "close-from headers 0", "error -6"}));

    Pair open;
    ASSERT_EQ(SendRequest(open.client, 1, {}, true), 0);
    open.pump();
    EXPECT_EQ(open.client.close(), 0);
    std::string goaway = open.client.takeSent();
    ASSERT_EQ(goaway.size(), 17u);
    EXPECT_EQ(goaway.substr(0, 5), std::string("\0\0\x08\x07\0", 5));
    EXPECT_EQ(goaway.substr(13), std::string(4, '\0'));
}

TEST(Http2SessionTest, LogLines) {
    LogCapture capture;
    logger_s *logger = logger_open("h2", -1);
    http_session_params params{};
    params.logger = logger;
    params.id = 42;
    params.protocol = HTTP_SESSION_PROTOCOL_HTTP2;
    params.side = HTTP_SESSION_SIDE_LOCAL;
    h12_session *session = nullptr;
    ASSERT_EQ(http_session_open(&params, &session), 0);
    EXPECT_EQ(http_session_input(session, reinterpret_cast<const uint8_t *>("x"), 1),
              HTTP_SESSION_PARSE_ERROR);
    EXPECT_TRUE(capture.contains("[id=42-LCL-h2] http2_session_init() returned 0"));
    EXPECT_TRUE(
        capture.contains("[id=42-LCL-h2] nghttp2 error: Received bad client magic byte string"));
    http_session_close(session);
    EXPECT_TRUE(capture.contains("[id=42-LCL-h2] http2_session_close() 0 leftover streams"));
    params.protocol = HTTP_SESSION_PROTOCOL_HTTP1;
    ASSERT_EQ(http_session_open(&params, &session), 0);
    EXPECT_EQ(http_session_h2_send_settings(session, nullptr, 0), -1);
    EXPECT_TRUE(
        capture.contains("[id=42-LCL-h2] http_session_h2_send_settings(): Can't be called with "
                         "non-HTTP/2 session"));
    http_session_close(session);
    logger_close(logger);
}

}  // namespace
