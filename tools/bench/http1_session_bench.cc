// The HTTP/1 session codec against raw http_parser_execute with empty
// callbacks over the same bytes: heads parsed per second (a 500-byte request
// head with 20 fields) and body throughput (a 64 MiB Content-Length body fed
// in 16 KiB pieces). The codec's share is the head record it builds, the
// exchange queue and the callback dispatch.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <algorithm>
#include <string>

#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"

namespace {

constexpr int kHeadsPerBatch = 100;
constexpr size_t kBodySize = 64 << 20;
// Feed and Raw both split their input into pieces of this size. The 50000-byte batch of 100 heads
// becomes three full pieces and one of 848 bytes, so heads are cut mid-field and the parser must
// resume across calls.
constexpr size_t kPiece = 16384;

// 500 bytes: the request line, Host and 19 more fields, the last padded.
std::string Head() {
    std::string head = "GET /index.html?query=value HTTP/1.1\r\nHost: www.example.com\r\n";
    for (int i = 1; i <= 19; ++i) {
        head += "X-Field-" + std::to_string(i) + ": v" + std::to_string(i * 7919) + "\r\n";
    }
    // Pads inside the last field, before its closing CRLF, up to 498 bytes; the blank line added
    // below brings the head to 500. The unpadded head must stay under 498 bytes, because the
    // size_t subtraction has no guard.
    head.insert(head.size() - 2, std::string(498 - head.size(), 'x'));
    return head + "\r\n";
}

const std::string &Heads() {
    // Built once on first use, and the first call happens inside the timed loop. Every later
    // iteration gets the same 100 concatenated heads, fed as one pipelined input.
    static const std::string heads = [] {
        std::string one = Head(), all;
        for (int i = 0; i < kHeadsPerBatch; ++i) {
            all += one;
        }
        return all;
    }();
    return heads;
}

const std::string &Response() {
    // The Content-Length is taken from kBodySize, so the parser reads exactly the 64 MiB of 'b'
    // bytes after the head and finds no trailing bytes.
    static const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n" +
        std::string(kBodySize, 'b');
    return response;
}

void on_headers(void *, http_headers *, int32_t) {}
void on_data(void *, int32_t, const uint8_t *, size_t) {}
// Only the head and data slots are filled, both with no-ops. The remaining slots stay null.
const http_session_callbacks kCallbacks = {on_headers, nullptr, on_data, nullptr, nullptr,
                                           nullptr,    nullptr, nullptr, nullptr};

// The return value of http_session_open is not checked, so a failed open leaves the returned
// session null.
h12_session *Open(int side) {
    http_session_params params{};
    params.protocol = HTTP_SESSION_PROTOCOL_HTTP1;
    params.side = side;
    params.callbacks = &kCallbacks;
    h12_session *session = nullptr;
    http_session_open(&params, &session);
    return session;
}

void Feed(h12_session *session, const std::string &bytes) {
    for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
        size_t length = std::min(kPiece, bytes.size() - pos);
        http_session_input(session, reinterpret_cast<const uint8_t *>(bytes.data()) + pos, length);
    }
}

// Each call initialises its own parser for the given type, so no parser state carries from one
// iteration to the next.
void Raw(http_parser_type type, const std::string &bytes, const http_parser_settings &settings) {
    http_parser parser;
    http_parser_init(&parser, type);
    for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
        size_t length = std::min(kPiece, bytes.size() - pos);
        http_parser_execute(&parser, &settings, bytes.data() + pos, length);
    }
}

// Opening and closing the session happen inside the timed loop, so their cost is counted with the
// parsing of the 100 heads.
void BM_HeadsSession(benchmark::State &state) {
    for (auto _ : state) {
        h12_session *session = Open(HTTP_SESSION_SIDE_LOCAL);
        Feed(session, Heads());
        http_session_close(session);
    }
    state.SetItemsProcessed(state.iterations() * kHeadsPerBatch);
    // Reports 500, the size of one head, since Head() builds the same text each time.
    state.counters["head_bytes"] = static_cast<double>(Head().size());
}

int empty_data(http_parser *, const char *, size_t) {
    return 0;
}

// Returning 0 from every callback lets http_parser go on to the end of the piece.
int empty_notify(http_parser *) {
    return 0;
}

// Every callback is set, so the raw parser pays a call per event, much as the session pays its
// dispatch.
http_parser_settings EmptyCallbacks() {
    http_parser_settings settings{};
    settings.on_message_begin = empty_notify;
    settings.on_url = empty_data;
    settings.on_status = empty_data;
    settings.on_header_field = empty_data;
    settings.on_header_value = empty_data;
    settings.on_headers_complete = empty_notify;
    settings.on_body = empty_data;
    settings.on_message_complete = empty_notify;
    return settings;
}

void BM_HeadsRawParser(benchmark::State &state) {
    http_parser_settings settings = EmptyCallbacks();
    for (auto _ : state) {
        Raw(HTTP_REQUEST, Heads(), settings);
    }
    state.SetItemsProcessed(state.iterations() * kHeadsPerBatch);
}

void BM_BodySession(benchmark::State &state) {
    http_headers *request = http_headers_create();
    http_headers_set_method(request, "GET", 3);
    http_headers_set_path(request, "/", 1);
    for (auto _ : state) {
        h12_session *session = Open(HTTP_SESSION_SIDE_REMOTE);
        // The GET is sent on stream 1 before the response bytes arrive, so the response is fed to
        // a session that has already sent a request. The request head is built once, outside the
        // loop.
        http_session_send_headers(session, 1, request, true, false);
        Feed(session, Response());
        http_session_close(session);
    }
    http_headers_free(request);
    // Only the body bytes are counted, not the response head.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_BodyRawParser(benchmark::State &state) {
    http_parser_settings settings = EmptyCallbacks();
    for (auto _ : state) {
        Raw(HTTP_RESPONSE, Response(), settings);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

BENCHMARK(BM_HeadsSession);
BENCHMARK(BM_HeadsRawParser);
BENCHMARK(BM_BodySession);
BENCHMARK(BM_BodyRawParser);

}  // namespace
