// The HTTP/2 session codec over arbitrary bytes. The first byte chooses the
// side (bit 0: remote), whether bodies are decoded (bit 1) and whether the
// session sends bodies past the initial windows (bit 2); the second seeds the
// split points. The remote side first sends a request on stream 1 so that a
// response has a stream to land on; with bit 2 the local side answers every
// request with such a body, so that hostile WINDOW_UPDATE, SETTINGS and
// RST_STREAM frames meet body bytes held back by flow control. The rest is fed once in one
// piece and once cut at pseudo-random points; neither may crash, hang or
// leak, and both answer the peer through on_send.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"

namespace {

constexpr size_t kBodySize = 70000;

struct Sink {
    h12_session *session = nullptr;
    size_t bytes = 0;
    bool decode = false;
    bool bodies = false;
};

// The body comes from a buffer that is overwritten right after each send,
// as a caller would reuse it.
void send_body(h12_session *session, int32_t stream_id) {
    std::string body(kBodySize, 'b');
    http_session_send_data(session, stream_id, reinterpret_cast<const uint8_t *>(body.data()),
                           body.size(), true);
    body.assign(body.size(), '#');
}

void on_headers(void *user, http_headers *h, int32_t stream_id) {
    auto *sink = static_cast<Sink *>(user);
    if (!sink->bodies || h->method.length == 0) {
        return;
    }
    http_headers *response = http_headers_create();
    http_headers_set_status_code(response, 200);
    http_session_send_headers(sink->session, stream_id, response, false, false);
    http_headers_free(response);
    send_body(sink->session, stream_id);
}

bool on_data_started(void *user, http_headers *, int32_t) {
    return static_cast<Sink *>(user)->decode;
}

void on_data(void *user, int32_t, const uint8_t *, size_t length) {
    static_cast<Sink *>(user)->bytes += length;
}

void on_send(void *user, const uint8_t *, size_t length) {
    static_cast<Sink *>(user)->bytes += length;
}

void run(const uint8_t *data, size_t size, uint8_t mode, uint32_t seed) {
    static const http_session_callbacks callbacks = {
        on_headers, on_data_started, on_data, nullptr, nullptr, nullptr, nullptr, on_send, nullptr};
    bool remote = (mode & 1) != 0;
    Sink sink;
    sink.decode = (mode & 2) != 0;
    sink.bodies = (mode & 4) != 0;
    http_session_params params{};
    params.protocol = HTTP_SESSION_PROTOCOL_HTTP2;
    params.side = remote ? HTTP_SESSION_SIDE_REMOTE : HTTP_SESSION_SIDE_LOCAL;
    params.callbacks = &callbacks;
    params.user = &sink;
    params.decoded_body_limit = 1 << 20;
    h12_session *session = nullptr;
    if (http_session_open(&params, &session) != 0) {
        abort();
    }
    sink.session = session;
    if (remote) {
        http_headers *h = http_headers_create();
        http_headers_set_method(h, sink.bodies ? "POST" : "GET", sink.bodies ? 4 : 3);
        http_headers_set_scheme(h, "http", 4);
        http_headers_set_authority(h, "a.test", 6);
        http_headers_set_path(h, "/", 1);
        http_session_send_headers(session, 1, h, !sink.bodies, false);
        http_headers_free(h);
        if (sink.bodies) {
            send_body(session, 1);
        }
    }
    for (size_t pos = 0; pos < size;) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = seed == 0 ? size - pos : 1 + (seed >> 16) % (size - pos);
        if (http_session_input(session, data + pos, piece) < 0) {
            break;
        }
        pos += piece;
    }
    http_session_close(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    run(data + 2, size - 2, data[0], 0);
    run(data + 2, size - 2, data[0], data[1] + 1u);
    return 0;
}
