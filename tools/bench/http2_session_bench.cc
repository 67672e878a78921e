// An HTTP/2 client/server pair of our sessions in memory against the same
// pair written with raw nghttp2 and no-op callbacks: streams per second
// (batches of 100 concurrent GETs answered with 1 KiB bodies over one
// connection) and DATA throughput (1 MiB bodies, one stream at a time). Both
// pairs send the same SETTINGS, so window updates and frame sizes match; the
// codec's share is the head records, the stream table, the body buffers and
// the callback dispatch.
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"

namespace {

// This many GETs are submitted before the first pump, so they are all in flight on the connection
// at once.
constexpr int kBatch = 100;
constexpr size_t kSmallBody = 1024;
constexpr size_t kLargeBody = 1 << 20;

// Any size other than kLargeBody returns the 1 KiB body. The strings are static, so references to
// them stay valid while the responses are being sent.
const std::string &Body(size_t size) {
    static const std::string small(kSmallBody, 'b'), large(kLargeBody, 'b');
    return size == kLargeBody ? large : small;
}

// The casts only satisfy nghttp2_nv's non-const fields. With NGHTTP2_NV_FLAG_NONE, nghttp2 copies
// the name and value when a submit call is made, so the value need only live until that call.
nghttp2_nv Nv(const char *name, const std::string &value) {
    return {reinterpret_cast<uint8_t *>(const_cast<char *>(name)),
            reinterpret_cast<uint8_t *>(const_cast<char *>(value.data())), strlen(name),
            value.size(), NGHTTP2_NV_FLAG_NONE};
}

// ---- our sessions ----

struct OurPair {
    h12_session *client = nullptr;
    h12_session *server = nullptr;
    // to_server collects what the client writes and to_client what the server writes. scratch
    // holds the bytes being delivered.
    std::string to_server, to_client, scratch;
    size_t body_size = 0;
    // Counted by the client's stream-close callback and reset at the start of every iteration.
    int finished = 0;
    // Client stream ids are odd and must never be reused on a connection. This counter therefore
    // runs on across iterations: 1, 3, 5 and so on.
    int32_t next_stream = 1;
};

// Answers each request head as soon as it arrives, with status 200, a content-length and the whole
// body sent with the final flag set. The request head itself is ignored.
void our_server_headers(void *user, http_headers *h, int32_t stream_id) {
    auto *pair = static_cast<OurPair *>(user);
    const std::string &body = Body(pair->body_size);
    std::string length = std::to_string(body.size());
    http_headers *response = http_headers_create();
    http_headers_set_status_code(response, 200);
    http_headers_add_field(response, "content-length", 14, length.data(), length.size());
    http_session_send_headers(pair->server, stream_id, response, false, false);
    http_headers_free(response);
    http_session_send_data(pair->server, stream_id, reinterpret_cast<const uint8_t *>(body.data()),
                           body.size(), true);
    (void)h;
}

// Send callbacks only append to the other side's buffer. Nothing is read until PumpOur delivers
// it.
void our_server_send(void *user, const uint8_t *data, size_t length) {
    static_cast<OurPair *>(user)->to_client.append(reinterpret_cast<const char *>(data), length);
}

void our_client_send(void *user, const uint8_t *data, size_t length) {
    static_cast<OurPair *>(user)->to_server.append(reinterpret_cast<const char *>(data), length);
}

void our_client_close(void *user, int32_t, uint32_t) {
    ++static_cast<OurPair *>(user)->finished;
}

void our_data(void *, int32_t, const uint8_t *, size_t) {}

// The server table fills the head, data and send slots. The client table fills the data, close and
// send slots.
const http_session_callbacks kServerCallbacks = {
    our_server_headers, nullptr, our_data, nullptr, nullptr, nullptr, nullptr,
    our_server_send,    nullptr};
const http_session_callbacks kClientCallbacks = {nullptr, nullptr,          our_data,
                                                 nullptr, our_client_close, nullptr,
                                                 nullptr, our_client_send,  nullptr};

// user is set to the pair, so every callback can find the pair's buffers, its counter and, for the
// server, its own session.
h12_session *OpenOur(OurPair *pair, int side, const http_session_callbacks *callbacks) {
    http_session_params params{};
    params.protocol = HTTP_SESSION_PROTOCOL_HTTP2;
    params.side = side;
    params.callbacks = callbacks;
    params.user = pair;
    h12_session *session = nullptr;
    http_session_open(&params, &session);
    return session;
}

// An empty input would mean the peer closed: only bytes are delivered.
void Deliver(h12_session *to, std::string *bytes, std::string *scratch) {
    if (!bytes->empty()) {
        // Swapping moves the pending bytes into scratch and leaves the buffer empty, with
        // scratch's old capacity. Anything written during the input call then lands in the buffer,
        // never in the bytes being parsed.
        scratch->swap(*bytes);
        http_session_input(to, reinterpret_cast<const uint8_t *>(scratch->data()), scratch->size());
        scratch->clear();
    }
}

// The byte strings keep their capacity between rounds, as a host's
// connection buffers would.
void PumpOur(OurPair *pair) {
    // Each round delivers both directions. The loop ends only when a round produces no new bytes,
    // which covers settings, acknowledgements, window updates and responses.
    while (!pair->to_server.empty() || !pair->to_client.empty()) {
        Deliver(pair->server, &pair->to_server, &pair->scratch);
        Deliver(pair->client, &pair->to_client, &pair->scratch);
    }
}

void RunOur(benchmark::State &state, size_t body_size, int streams) {
    OurPair pair;
    pair.body_size = body_size;
    // Both sessions are opened once, outside the timed loop, so every iteration runs on the same
    // connection and its state.
    pair.client = OpenOur(&pair, HTTP_SESSION_SIDE_REMOTE, &kClientCallbacks);
    pair.server = OpenOur(&pair, HTTP_SESSION_SIDE_LOCAL, &kServerCallbacks);
    http_headers *request = http_headers_create();
    http_headers_set_method(request, "GET", 3);
    http_headers_set_scheme(request, "https", 5);
    http_headers_set_authority(request, "www.example.com", 15);
    http_headers_set_path(request, "/index.html", 11);
    for (auto _ : state) {
        pair.finished = 0;
        for (int i = 0; i < streams; ++i) {
            http_session_send_headers(pair.client, pair.next_stream, request, true, false);
            pair.next_stream += 2;
        }
        PumpOur(&pair);
        // Stops at the first iteration in which not every stream closed, and does not time any
        // more iterations.
        if (pair.finished != streams) {
            state.SkipWithError("a stream did not finish");
            break;
        }
    }
    http_headers_free(request);
    http_session_close(pair.client);
    http_session_close(pair.server);
}

// ---- raw nghttp2 ----

struct RawPair {
    nghttp2_session *client = nullptr;
    nghttp2_session *server = nullptr;
    std::string to_server, to_client, scratch;
    size_t body_size = 0;
    int finished = 0;
};

// Allocated for each response and handed to nghttp2 as the data source. raw_read frees it once the
// last byte has been read.
struct RawBody {
    const std::string *body;
    size_t offset;
};

// Copies as much as nghttp2 asks for, and no more than remains. Once offset reaches the end, it
// sets EOF and frees the source. With 16384-byte frames, a 1 MiB body takes at least 64 calls. An
// empty body ends on the first call with n = 0.
ssize_t raw_read(nghttp2_session *, int32_t, uint8_t *buf, size_t length, uint32_t *flags,
                 nghttp2_data_source *source, void *) {
    auto *body = static_cast<RawBody *>(source->ptr);
    size_t n = std::min(length, body->body->size() - body->offset);
    memcpy(buf, body->body->data() + body->offset, n);
    body->offset += n;
    if (body->offset == body->body->size()) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        delete body;
    }
    return static_cast<ssize_t>(n);
}

int raw_server_frame(nghttp2_session *session, const nghttp2_frame *frame, void *user) {
    // Only a request's HEADERS frame triggers a response. SETTINGS, WINDOW_UPDATE and any other
    // frames are ignored.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
        return 0;
    }
    auto *pair = static_cast<RawPair *>(user);
    const std::string &body = Body(pair->body_size);
    std::string length = std::to_string(body.size());
    static const std::string status = "200";
    nghttp2_nv nv[] = {Nv(":status", status), Nv("content-length", length)};
    nghttp2_data_provider provider;
    provider.source.ptr = new RawBody{&body, 0};
    provider.read_callback = raw_read;
    // The response is only queued here. It is written when DeliverRaw calls nghttp2_session_send
    // on the server after mem_recv returns.
    nghttp2_submit_response(session, frame->hd.stream_id, nv, 2, &provider);
    return 0;
}

// A no-op, like our_data, so both pairs spend the same on each received body chunk.
int raw_chunk(nghttp2_session *, uint8_t, int32_t, const uint8_t *, size_t, void *) {
    return 0;
}

int raw_client_close(nghttp2_session *, int32_t, uint32_t, void *user) {
    ++static_cast<RawPair *>(user)->finished;
    return 0;
}

ssize_t raw_send(nghttp2_session *session, const uint8_t *data, size_t length, int, void *user) {
    auto *pair = static_cast<RawPair *>(user);
    // One callback serves both sessions and routes by session pointer: the client writes toward
    // the server, and the server toward the client.
    std::string &to = session == pair->client ? pair->to_server : pair->to_client;
    to.append(reinterpret_cast<const char *>(data), length);
    // Returning the full length tells nghttp2 that every byte was accepted, so it never retries a
    // partial write.
    return static_cast<ssize_t>(length);
}

// The same transport as our pair's: each side writes through its send
// callback into a byte string that the other side reads.
void DeliverRaw(nghttp2_session *to, std::string *bytes, std::string *scratch) {
    if (!bytes->empty()) {
        scratch->swap(*bytes);
        nghttp2_session_mem_recv(to, reinterpret_cast<const uint8_t *>(scratch->data()),
                                 scratch->size());
        scratch->clear();
        // nghttp2 writes only when nghttp2_session_send is called. Flushing after reception sends
        // whatever the input queued: acknowledgements, window updates and responses.
        nghttp2_session_send(to);
    }
}

void PumpRaw(RawPair *pair) {
    // Nothing submitted has been written yet, neither the client's preface and settings nor its
    // requests. Without this call to_server would be empty and the loop would not run.
    nghttp2_session_send(pair->client);
    while (!pair->to_server.empty() || !pair->to_client.empty()) {
        DeliverRaw(pair->server, &pair->to_server, &pair->scratch);
        DeliverRaw(pair->client, &pair->to_client, &pair->scratch);
    }
}

// The settings our sessions send, per side.
void RawSettings(nghttp2_session *session, bool client) {
    const nghttp2_settings_entry entries[] = {
        {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 65536},
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, client ? 1000u : 100u},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, client ? 131072u : 229376u},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16384},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 81920},
    };
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, entries, 6);
    // Stream id 0 sets the connection window: 0x7f8000 (8355840 bytes) for the client and 0x38000
    // (229376 bytes) for the server. The server's connection window thus equals its stream window.
    nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0,
                                          client ? 0x7f8000 : 0x38000);
}

nghttp2_session *OpenRaw(RawPair *pair, bool client) {
    nghttp2_session_callbacks *callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, raw_send);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, raw_chunk);
    if (client) {
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, raw_client_close);
    } else {
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, raw_server_frame);
    }
    nghttp2_session *session = nullptr;
    if (client) {
        nghttp2_session_client_new(&session, callbacks, pair);
    } else {
        nghttp2_session_server_new(&session, callbacks, pair);
    }
    // The session keeps its own copy of the callbacks, so the callbacks object can be freed right
    // after the session is created.
    nghttp2_session_callbacks_del(callbacks);
    RawSettings(session, client);
    return session;
}

void RunRaw(benchmark::State &state, size_t body_size, int streams) {
    RawPair pair;
    pair.body_size = body_size;
    pair.client = OpenRaw(&pair, true);
    pair.server = OpenRaw(&pair, false);
    // The values live as long as the loop, since nv points into them for every submit call.
    const std::string values[] = {"GET", "https", "www.example.com", "/index.html"};
    const nghttp2_nv nv[] = {Nv(":method", values[0]), Nv(":scheme", values[1]),
                             Nv(":authority", values[2]), Nv(":path", values[3])};
    for (auto _ : state) {
        pair.finished = 0;
        for (int i = 0; i < streams; ++i) {
            // With no data provider the request carries no body, and the HEADERS frame ends the
            // stream. nghttp2 assigns the stream ids itself, unlike OurPair's next_stream.
            nghttp2_submit_request(pair.client, nullptr, nv, 4, nullptr, nullptr);
        }
        PumpRaw(&pair);
        if (pair.finished != streams) {
            state.SkipWithError("a stream did not finish");
            break;
        }
    }
    nghttp2_session_del(pair.client);
    nghttp2_session_del(pair.server);
}

// Items are counted per stream, so this figure compares directly with BM_StreamsRawNghttp2.
void BM_StreamsSession(benchmark::State &state) {
    RunOur(state, kSmallBody, kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_StreamsRawNghttp2(benchmark::State &state) {
    RunRaw(state, kSmallBody, kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DataSession(benchmark::State &state) {
    RunOur(state, kLargeBody, 1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBody));
}

void BM_DataRawNghttp2(benchmark::State &state) {
    RunRaw(state, kLargeBody, 1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBody));
}

BENCHMARK(BM_StreamsSession);
BENCHMARK(BM_StreamsRawNghttp2);
BENCHMARK(BM_DataSession);
BENCHMARK(BM_DataRawNghttp2);

}  // namespace
