// The HTTP/2 session codec over arbitrary bytes. The first byte chooses the
// side (bit 0: remote) and whether bodies are decoded (bit 1); the second
// seeds the split points. The remote side first sends a request on stream 1
// so that a response has a stream to land on. The rest is fed once in one
// piece and once cut at pseudo-random points; neither may crash, hang or
// leak, and both answer the peer through on_send.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"

namespace {

struct Sink {
    size_t bytes = 0;
    bool decode = false;
};

bool on_data_started(void *user, http_headers *, int32_t) {
    return static_cast<Sink *>(user)->decode;
}

void on_data(void *user, int32_t, const uint8_t *, size_t length) {
    static_cast<Sink *>(user)->bytes += length;
}

void on_send(void *user, const uint8_t *, size_t length) {
    static_cast<Sink *>(user)->bytes += length;
}

void run(const uint8_t *data, size_t size, bool remote, bool decode, uint32_t seed) {
    static const http_session_callbacks callbacks = {
        nullptr, on_data_started, on_data, nullptr, nullptr, nullptr, nullptr, on_send, nullptr};
    Sink sink;
    sink.decode = decode;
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
    if (remote) {
        http_headers *h = http_headers_create();
        http_headers_set_method(h, "GET", 3);
        http_headers_set_scheme(h, "http", 4);
        http_headers_set_authority(h, "a.test", 6);
        http_headers_set_path(h, "/", 1);
        http_session_send_headers(session, 1, h, true, false);
        http_headers_free(h);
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
    bool remote = (data[0] & 1) != 0;
    bool decode = (data[0] & 2) != 0;
    run(data + 2, size - 2, remote, decode, 0);
    run(data + 2, size - 2, remote, decode, data[1] + 1u);
    return 0;
}
