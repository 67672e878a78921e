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

}  // namespace
