/*
 * Runs the HTTP/2 side of the session codec on top of nghttp2. Bytes from http2_session_input go
 * through nghttp2_session_mem_recv, whose callbacks fill per-stream header blocks and bodies in
 * the context's stream table and report them through the session callbacks. Outgoing heads are
 * turned into nv lists and submitted, and bodies are framed by a data provider that reads each
 * stream's queued or lent bytes. Every outgoing byte leaves through on_send once send_pending
 * flushes nghttp2. SETTINGS go out once, before the first input or send, and a failure recorded
 * during input makes every later input fail.
 */
#include "core/proxy/http/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/commons/logger.h"
#include "core/proxy/http/http1_session.h"
#include "core/proxy/http/http_decompressor.h"
#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_headers_nv.h"

// Both protocols share one head size limit, so changing either constant alone breaks the build.
static_assert(HTTP2_SESSION_MAX_HEADER_LIST_SIZE == HTTP1_SESSION_MAX_HEAD_SIZE,
              "one head limit for both protocols");

namespace {

// Used on the remote side as the connection window (in http_session_h2_send_settings) and as each
// stream's window after every received HEADERS. LOCAL_WINDOW is the local side's connection window
// and matches the 229376 initial window it advertises.
constexpr int32_t REMOTE_WINDOW = 0x7f8000;  // 8,355,840
constexpr int32_t LOCAL_WINDOW = 0x38000;    // 229,376
// Set only while nghttp2_session_mem_recv and the flush after it run, so on_frame_send can tell a
// GOAWAY caused by input from the one sent at close.
constexpr unsigned FLAG_INSIDE_INPUT = 1u << 0;
// Set by http_session_h2_send_settings, so ensure_settings submits at most once. It also decides
// whether close sends a GOAWAY.
constexpr unsigned FLAG_SETTINGS_SENT = 1u << 1;
// Per-field overhead of the header list size (RFC 9113, 6.5.2).
constexpr size_t FIELD_OVERHEAD = 32;

struct Http2Stream;

// Routes a decompressor's output to on_data for one stream.
struct DecodedSink {
    h12_session *session;
    int32_t stream_id;
};

struct Http2Stream {
    int32_t id = 0;
    // DECODE is set once a decompressor is in place. BODY_STARTED is set before on_data_started is
    // asked, so the caller is asked at most once.
    unsigned flags = 0;             // HTTP_SESSION_FLAG_DECODE, _BODY_STARTED
    // Owned by the stream. It is also the pointer passed to on_headers and on_data_started, and it
    // stays valid until the stream record is erased.
    http_headers *head = nullptr;   // the message head, once complete
    // Reset for each header block by on_begin_headers. After the head it holds the trailers until
    // the stream ends.
    http_headers *block = nullptr;  // the header block being received
    // Sum of name + value + FIELD_OVERHEAD over the fields received so far, checked against
    // HTTP2_SESSION_MAX_HEADER_LIST_SIZE.
    size_t block_size = 0;          // its header list size so far
    // Created only when the caller asked for decoding and the content coding is one it can undo.
    // Otherwise null and the body passes straight through.
    http_decompressor *decompressor = nullptr;
    DecodedSink sink{};
    std::string out;  // outgoing body bytes not yet framed
    // Bytes of `out` already framed. Consumed bytes are not erased one by one; the buffer is
    // cleared only once fully drained.
    size_t out_offset = 0;
    // The caller's bytes during the send that passed them, framed straight
    // from there: only what flow control holds back is copied into `out`.
    const uint8_t *lent = nullptr;
    size_t lent_size = 0;
    // Set by each send. Once true, http2_session_send_data refuses further bytes for the stream.
    bool out_eof = false;
    // One data provider serves the whole body. Later sends resume it instead of submitting
    // another.
    bool provider_submitted = false;

    // The stream owns head, block and decompressor, so erasing its table entry frees all three.
    ~Http2Stream() {
        http_headers_free(head);
        http_headers_free(block);
        http_decompressor_free(decompressor);
    }
    // Counts the buffered bytes after out_offset plus the lent ones. Example: out of 10 bytes with
    // out_offset 4 and lent_size 5 gives 6 + 5 = 11.
    size_t unsent() const { return out.size() - out_offset + lent_size; }
    // Copies what is left of the lent bytes behind the buffered ones.
    void keep_lent() {
        // After this the stream no longer points into the caller's memory, so the send that lent
        // the bytes can return.
        out.append(reinterpret_cast<const char *>(lent), lent_size);
        lent = nullptr;
        lent_size = 0;
    }
    // Frames up to `length` unsent bytes into `buffer`, buffered ones first.
    size_t take(uint8_t *buffer, size_t length) {
        // Buffered bytes go first because they were queued earlier. Example: out 10 bytes, offset
        // 4, lent 5, length 8: moved = 6, out is drained and cleared, from_lent = min(2, 5) = 2,
        // and lent_size drops to 3, so 8 is returned.
        size_t moved = std::min(length, out.size() - out_offset);
        memcpy(buffer, out.data() + out_offset, moved);
        out_offset += moved;
        if (out_offset == out.size()) {
            out.clear();
            out_offset = 0;
        }
        size_t from_lent = std::min(length - moved, lent_size);
        if (from_lent > 0) {
            memcpy(buffer + moved, lent, from_lent);
            lent += from_lent;
            lent_size -= from_lent;
        }
        return moved + from_lent;
    }
};

// One per HTTP/2 session, kept in h12_session::context from init until close. It owns the nghttp2
// session and every stream record.
struct Http2Context {
    nghttp2_session *ng = nullptr;
    std::unordered_map<int32_t, std::unique_ptr<Http2Stream>> streams;
    unsigned flags = 0;
    // Once set, input stops at the next callback check and every later http2_session_input
    // refuses.
    int failure = 0;  // the HTTP_SESSION_* code an input callback stopped with
    // Set by on_frame_send when a GOAWAY carrying an error code was sent during input. It turns
    // that input's result into HTTP_SESSION_PARSE_ERROR.
    bool error_goaway_sent = false;
};

Http2Context *context_of(const h12_session *s) {
    return static_cast<Http2Context *>(s->context);
}

const char *side_name(const h12_session *s) {
    return s->side == HTTP_SESSION_SIDE_LOCAL ? "LCL" : "REM";
}

void vlog_line(const h12_session *s, int level, int32_t stream_id, const char *format, va_list args)
    OV_PRINTF(4, 0);
void vlog_line(const h12_session *s, int level, int32_t stream_id, const char *format,
               va_list args) {
    // Checking the level first spares the formatting when the line would be dropped. vsnprintf
    // truncates text longer than the 1024-byte buffer.
    if (!logger_level_enabled(s->logger, level)) {
        return;
    }
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    if (stream_id >= 0) {
        logger_log(s->logger, level, "[id=%ld-%s-h2-%d] %s", s->id, side_name(s), stream_id, text);
    } else {
        logger_log(s->logger, level, "[id=%ld-%s-h2] %s", s->id, side_name(s), text);
    }
}

// A session line ("[id=N-side-h2] ") when stream_id is negative, else a
// stream line ("[id=N-side-h2-S] ").
void log_line(const h12_session *s, int level, int32_t stream_id, const char *format, ...)
    OV_PRINTF(4, 5);
void log_line(const h12_session *s, int level, int32_t stream_id, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vlog_line(s, level, stream_id, format, args);
    va_end(args);
}

// nghttp2's user data is the h12_session given to nghttp2_session_client_new2 or
// nghttp2_session_server_new2 in create_nghttp2.
h12_session *session_of(void *user) {
    return static_cast<h12_session *>(user);
}

Http2Stream *find_stream(const h12_session *s, int32_t stream_id) {
    auto &streams = context_of(s)->streams;
    auto it = streams.find(stream_id);
    return it == streams.end() ? nullptr : it->second.get();
}

// Assigning through operator[] destroys any record already held under this id. Callers therefore
// look the id up first.
Http2Stream *add_stream(h12_session *s, int32_t stream_id) {
    auto stream = std::make_unique<Http2Stream>();
    stream->id = stream_id;
    stream->sink = {s, stream_id};
    Http2Stream *raw = stream.get();
    context_of(s)->streams[stream_id] = std::move(stream);
    return raw;
}

// Caller callbacks are skipped once the session is closing. on_send is not gated, so the GOAWAY
// written at close still goes out.
bool live(const h12_session *s) {
    return !s->closing;
}

// --- receiving ---------------------------------------------------------

void deliver_data(h12_session *s, int32_t stream_id, const uint8_t *data, size_t length) {
    if (s->callbacks.on_data != nullptr && live(s)) {
        s->callbacks.on_data(s->user, stream_id, data, length);
    }
}

// Decompressor output callback. It forwards decoded bytes to on_data under the stream's id.
void decoded_output(void *user, const uint8_t *data, size_t length) {
    auto *sink = static_cast<DecodedSink *>(user);
    deliver_data(sink->session, sink->stream_id, data, length);
}

// Returns true only when the caller has the callback, the session is live and the callback asks
// for decoding. The flag is set first, so even a false answer counts as asked.
bool ask_data_started(h12_session *s, Http2Stream *stream) {
    stream->flags |= HTTP_SESSION_FLAG_BODY_STARTED;
    return s->callbacks.on_data_started != nullptr && live(s) &&
           s->callbacks.on_data_started(s->user, stream->head, stream->id);
}

// The caller asked for decoding: a coding the decompressor undoes goes
// through it and the head loses the fields that describe the encoded form.
bool start_decoding(h12_session *s, Http2Stream *stream) {
    // A missing field gives an empty view. The kind decides the path: identity or unsupported
    // codings keep the head unchanged and the body raw.
    const http_string *coding = http_headers_find_field(stream->head, "content-encoding", 16);
    std::string_view value =
        coding == nullptr ? std::string_view{} : std::string_view{coding->data, coding->length};
    http_decompressor_kind kind = http_decompressor_kind_of(value.data(), value.size());
    if (kind == HTTP_DECOMPRESSOR_IDENTITY || kind == HTTP_DECOMPRESSOR_UNSUPPORTED) {
        return true;
    }
    // Decoded output goes to decoded_output through the stream's sink, capped by the session's
    // decoded_body_limit.
    http_decompressor_params params{decoded_output, &stream->sink, s->id,
                                    value.data(),   value.size(),  s->decoded_body_limit};
    stream->decompressor = http_decompressor_create(&params);
    // A decompressor that cannot be created fails the first body chunk, and the input then reports
    // HTTP_SESSION_DECODE_ERROR.
    if (stream->decompressor == nullptr) {
        return false;
    }
    stream->flags |= HTTP_SESSION_FLAG_DECODE;
    http_headers_remove_fields(stream->head, "content-encoding", 16);
    // The length field counted encoded bytes, so it no longer matches the decoded body the caller
    // receives.
    http_headers_remove_fields(stream->head, "content-length", 14);
    return true;
}

bool pass_body(h12_session *s, Http2Stream *stream, const uint8_t *data, size_t length) {
    // The first chunk triggers the on_data_started question. start_decoding runs only when the
    // caller said yes, and only its failure stops the chunk here.
    if ((stream->flags & HTTP_SESSION_FLAG_BODY_STARTED) == 0 && ask_data_started(s, stream) &&
        !start_decoding(s, stream)) {
        return false;
    }
    if (stream->decompressor != nullptr) {
        // Any result other than HTTP_DECOMPRESSOR_OK fails the chunk, which fails the whole input
        // with HTTP_SESSION_DECODE_ERROR.
        return http_decompressor_run(stream->decompressor, data, length) == HTTP_DECOMPRESSOR_OK;
    }
    deliver_data(s, stream->id, data, length);
    return true;
}

int on_data_chunk_recv(nghttp2_session *ng, uint8_t, int32_t stream_id, const uint8_t *data,
                       size_t length, void *user) {
    h12_session *s = session_of(user);
    // Every delivered byte is given back to the peer's window at once, on
    // both sides: holding any back stalls a long body for good.
    nghttp2_session_consume(ng, stream_id, length);
    Http2Stream *stream = find_stream(s, stream_id);
    // DATA on a stream with no record, or before its head completed, fails the input.
    if (stream == nullptr || stream->head == nullptr) {
        log_line(s, LOG_LEVEL_ERROR, stream_id, "Data before headers, this is incorrect");
        return NGHTTP2_ERR_INVALID_STATE;
    }
    if (!pass_body(s, stream, data, length)) {
        // Recording the code lets input_result return HTTP_SESSION_DECODE_ERROR instead of the
        // generic parse error.
        context_of(s)->failure = HTTP_SESSION_DECODE_ERROR;
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

// Runs before each header block, including trailers. Peer-opened streams get their record here;
// streams this side opened by a request already have one.
int on_begin_headers(nghttp2_session *, const nghttp2_frame *frame, void *user) {
    h12_session *s = session_of(user);
    int32_t stream_id = frame->hd.stream_id;
    Http2Stream *stream = find_stream(s, stream_id);
    if (stream == nullptr) {
        stream = add_stream(s, stream_id);
    }
    if (stream->block != nullptr) {
        log_line(s, LOG_LEVEL_WARN, stream_id, "stream->headers is already allocated");
        http_headers_free(stream->block);
    }
    stream->block = http_headers_create();
    stream->block_size = 0;
    // Running out of memory fails the input as a whole, not just the stream.
    return stream->block == nullptr ? NGHTTP2_ERR_CALLBACK_FAILURE : 0;
}

// Returning NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE makes nghttp2 reset only this stream; the
// connection carries on.
int on_header(nghttp2_session *, const nghttp2_frame *frame, const uint8_t *name,
              size_t name_length, const uint8_t *value, size_t value_length, uint8_t, void *user) {
    h12_session *s = session_of(user);
    int32_t stream_id = frame->hd.stream_id;
    Http2Stream *stream = find_stream(s, stream_id);
    if (stream == nullptr) {
        log_line(s, LOG_LEVEL_ERROR, stream_id, "Stream table corrupted!");
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    if (stream->block == nullptr) {
        log_line(s, LOG_LEVEL_WARN, stream_id, "Memory for header was not allocated!");
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    stream->block_size += name_length + value_length + FIELD_OVERHEAD;
    if (stream->block_size > HTTP2_SESSION_MAX_HEADER_LIST_SIZE) {
        log_line(s, LOG_LEVEL_DEBUG, stream_id, "Header list over %u bytes: stream reset",
                 HTTP2_SESSION_MAX_HEADER_LIST_SIZE);
        http_headers_free(stream->block);
        // With the block gone, later fields of this block fail the same way, and on_stream_frame
        // skips end_headers.
        stream->block = nullptr;
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    int result =
        http_headers_add_field(stream->block, reinterpret_cast<const char *>(name), name_length,
                               reinterpret_cast<const char *>(value), value_length);
    // Only running out of memory rejects a field; any other result of http_headers_add_field is
    // treated as success.
    return result == HTTP_HEADERS_NO_MEMORY ? NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE : 0;
}

bool is_interim(const http_headers *head) {
    return head->status_code >= 100 && head->status_code < 200;
}

void report_headers(h12_session *s, http_headers *head, int32_t stream_id) {
    if (s->callbacks.on_headers != nullptr && live(s)) {
        s->callbacks.on_headers(s->user, head, stream_id);
    }
}

// A complete header block: an interim (1xx) head, the message head, or -
// once the head is there - the trailers, reported when the stream ends.
void end_headers(h12_session *s, Http2Stream *stream, bool end_stream) {
    http_headers *block = stream->block;
    block->version = HTTP_VERSION_2;
    if (stream->head != nullptr) {
        return;  // trailers: kept in block until the end of the stream
    }
    stream->block = nullptr;
    if (is_interim(block)) {
        block->has_body = false;
        report_headers(s, block, stream->id);
        http_headers_free(block);
        return;
    }
    // A HEADERS frame carrying END_STREAM means the message has no body, which end_stream then
    // relies on to skip body handling.
    block->has_body = !end_stream;
    stream->head = block;
    report_headers(s, block, stream->id);
}

// Runs on END_STREAM. Order matters: the caller is asked about the body if no chunk did so, then
// the decoder is flushed, then trailers are reported, then on_data_finished is called.
void end_stream(h12_session *s, Http2Stream *stream) {
    if (stream->head == nullptr) {
        log_line(s, LOG_LEVEL_WARN, stream->id, "Invalid stream state in on_end_stream()");
        return;
    }
    if (!stream->head->has_body) {
        // A head that arrived with END_STREAM has no body, so no body callbacks are made for it.
        return;
    }
    if ((stream->flags & HTTP_SESSION_FLAG_BODY_STARTED) == 0) {
        // An empty body still asks on_data_started once. Its answer is ignored here, so no
        // decompressor is created for an empty body.
        ask_data_started(s, stream);
    }
    if (stream->decompressor != nullptr && http_decompressor_finish(stream->decompressor) != 0) {
        // A decoder that fails to finish skips the trailers and on_data_finished. on_stream_frame
        // then turns the recorded failure into a failed input.
        context_of(s)->failure = HTTP_SESSION_DECODE_ERROR;
        return;
    }
    if (stream->block != nullptr) {
        report_headers(s, stream->block, stream->id);
    }
    if (s->callbacks.on_data_finished != nullptr && live(s)) {
        s->callbacks.on_data_finished(s->user, stream->id);
    }
}

// Only called for the four frame types on_stream_frame handles, so the default case stands for
// PUSH_PROMISE.
const char *frame_type_name(uint8_t type) {
    switch (type) {
        case NGHTTP2_DATA:
            return "DATA";
        case NGHTTP2_HEADERS:
            return "HEADERS";
        case NGHTTP2_RST_STREAM:
            return "RST_STREAM";
        default:
            return "PUSH_PROMISE";
    }
}

// A frame for an unknown stream is only logged and otherwise ignored.
int on_stream_frame(h12_session *s, nghttp2_session *ng, const nghttp2_frame *frame) {
    int32_t stream_id = frame->hd.stream_id;
    Http2Stream *stream = find_stream(s, stream_id);
    if (stream == nullptr) {
        log_line(s, LOG_LEVEL_DEBUG, stream_id,
                 "Stream not found in on_frame_recv. This should not happen (frame type %s)",
                 frame_type_name(frame->hd.type));
        return 0;
    }
    bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
        // Only a block still held (not dropped for size) is completed. The END_STREAM bit goes
        // along to decide whether the head has a body.
        if ((frame->hd.flags & NGHTTP2_FLAG_END_HEADERS) != 0 && stream->block != nullptr) {
            end_headers(s, stream, ends);
        }
        if (s->side == HTTP_SESSION_SIDE_REMOTE) {
            // On the remote side, every HEADERS raises this stream's receive window to
            // REMOTE_WINDOW.
            nghttp2_session_set_local_window_size(ng, NGHTTP2_FLAG_NONE, stream_id, REMOTE_WINDOW);
        }
    }
    if (frame->hd.type == NGHTTP2_PUSH_PROMISE) {
        Http2Stream *promised = find_stream(s, frame->push_promise.promised_stream_id);
        if (promised != nullptr) {
            // Drops any header block collected under the promised stream's id. Push is refused
            // anyway through ENABLE_PUSH 0 and zero reserved remote streams.
            http_headers_free(promised->block);
            promised->block = nullptr;
        }
    }
    // Only DATA or HEADERS carrying END_STREAM end the stream here. A RST_STREAM reaches the
    // caller through on_stream_close instead.
    if (ends && (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
        end_stream(s, stream);
    }
    // A failure recorded by any callback during this frame becomes NGHTTP2_ERR_CALLBACK_FAILURE,
    // which stops nghttp2_session_mem_recv.
    return context_of(s)->failure != 0 ? NGHTTP2_ERR_CALLBACK_FAILURE : 0;
}

int on_frame_recv(nghttp2_session *ng, const nghttp2_frame *frame, void *user) {
    h12_session *s = session_of(user);
    switch (frame->hd.type) {
        case NGHTTP2_DATA:
        case NGHTTP2_HEADERS:
        case NGHTTP2_RST_STREAM:
        case NGHTTP2_PUSH_PROMISE:
            return on_stream_frame(s, ng, frame);
        case NGHTTP2_SETTINGS:
            // A SETTINGS ACK carries no entries, so only the peer's real settings reach the
            // caller.
            if (frame->settings.niv > 0 && s->callbacks.on_settings != nullptr && live(s)) {
                s->callbacks.on_settings(s->user, frame);
            }
            return 0;
        case NGHTTP2_GOAWAY:
            log_line(s, LOG_LEVEL_DEBUG, frame->hd.stream_id,
                     "%s() goaway: error=%s (%u), debug_data=%.*s", __func__,
                     nghttp2_http2_strerror(frame->goaway.error_code), frame->goaway.error_code,
                     static_cast<int>(frame->goaway.opaque_data_len),
                     reinterpret_cast<const char *>(frame->goaway.opaque_data));
            if (s->callbacks.on_goaway != nullptr && live(s)) {
                s->callbacks.on_goaway(s->user, frame->goaway.last_stream_id,
                                       frame->goaway.error_code);
            }
            return 0;
        case NGHTTP2_WINDOW_UPDATE:
            log_line(s, LOG_LEVEL_TRACE, frame->hd.stream_id,
                     "%s() received window update: increment=%d", __func__,
                     frame->window_update.window_size_increment);
            return 0;
        default:
            return 0;
    }
}

int on_frame_send(nghttp2_session *, const nghttp2_frame *frame, void *user) {
    h12_session *s = session_of(user);
    Http2Context *c = context_of(s);
    // Only GOAWAYs flushed while input is being handled count; the NO_ERROR GOAWAY from close is
    // outside input. The flag keeps whether the GOAWAY carried an error.
    if (frame->hd.type == NGHTTP2_GOAWAY && (c->flags & FLAG_INSIDE_INPUT) != 0) {
        log_line(s, LOG_LEVEL_DEBUG, -1, "%s() input generated GOAWAY: %s (%u)", __func__,
                 nghttp2_http2_strerror(frame->goaway.error_code), frame->goaway.error_code);
        c->error_goaway_sent = frame->goaway.error_code != NGHTTP2_NO_ERROR;
    }
    return 0;
}

int on_stream_close(nghttp2_session *, int32_t stream_id, uint32_t error_code, void *user) {
    h12_session *s = session_of(user);
    // Even ids are streams the server side opened. With push refused they hold no record, so they
    // are skipped.
    if (stream_id % 2 == 0) {
        log_line(s, LOG_LEVEL_TRACE, stream_id,
                 "on_stream_close_callback: server-initiated stream is ignored");
        return 0;
    }
    auto &streams = context_of(s)->streams;
    auto it = streams.find(stream_id);
    if (it == streams.end()) {
        log_line(s, LOG_LEVEL_ERROR, stream_id, "ERROR: Stream table corrupted!");
        return NGHTTP2_ERR_INVALID_STATE;
    }
    // Bytes queued but never framed are reported through on_data_sent with 0 remaining, so the
    // caller learns they were dropped.
    size_t unsent = it->second->unsent();
    if (unsent > 0) {
        log_line(s, LOG_LEVEL_DEBUG, stream_id, "Stream was closed with %zu unsent bytes", unsent);
        if (s->callbacks.on_data_sent != nullptr && live(s)) {
            s->callbacks.on_data_sent(s->user, stream_id, unsent, 0);
        }
    }
    if (s->callbacks.on_stream_close != nullptr && live(s)) {
        s->callbacks.on_stream_close(s->user, stream_id, error_code);
    }
    // The record is erased only after on_stream_close, so the head the caller was given stays
    // valid through that callback.
    streams.erase(it);
    return 0;
}

int on_error(nghttp2_session *ng, int, const char *message, size_t length, void *user) {
    h12_session *s = session_of(user);
    log_line(s, LOG_LEVEL_DEBUG, -1, "nghttp2 error (session=%p, h12_session=%p): %.*s",
             static_cast<void *>(ng), user, static_cast<int>(length), message);
    // Only logs. Returning 0 leaves nghttp2's own handling of the error unchanged.
    return 0;
}

// The whole buffer is always reported as written, so nghttp2 never retries a partial write;
// on_send must take every byte.
ssize_t on_send(nghttp2_session *, const uint8_t *data, size_t length, int, void *user) {
    h12_session *s = session_of(user);
    if (s->callbacks.on_send != nullptr) {
        s->callbacks.on_send(s->user, data, length);
    }
    return static_cast<ssize_t>(length);
}

// --- sending -----------------------------------------------------------

ssize_t data_source_read(nghttp2_session *, int32_t stream_id, uint8_t *buffer, size_t length,
                         uint32_t *data_flags, nghttp2_data_source *, void *user) {
    h12_session *s = session_of(user);
    Http2Stream *stream = find_stream(s, stream_id);
    if (stream == nullptr) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    if (stream->unsent() == 0 && !stream->out_eof) {
        log_line(s, LOG_LEVEL_TRACE, stream_id, "%s() no work on current buffer", __func__);
        return NGHTTP2_ERR_DEFERRED;
    }
    size_t moved = stream->take(buffer, length);
    log_line(s, LOG_LEVEL_TRACE, stream_id, "%s() %zu bytes", __func__, moved);
    // END_STREAM goes on the frame that empties the queue after an eof send. Example: a send of
    // zero bytes with eof gives moved 0 and an empty DATA frame that ends the stream.
    if (stream->unsent() == 0 && stream->out_eof) {
        log_line(s, LOG_LEVEL_TRACE, stream_id, "%s() no data left in buffers -- set eof flag",
                 __func__);
        *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    if (s->callbacks.on_data_sent != nullptr && live(s)) {
        // Reports the bytes framed now and those still waiting, which lets the caller pace its
        // sends.
        s->callbacks.on_data_sent(s->user, stream_id, moved, stream->unsent());
    }
    return static_cast<ssize_t>(moved);
}

// Flushes every frame nghttp2 has queued through on_send. It returns nghttp2's own code, which
// callers turn into HTTP_SESSION_SEND_ERROR.
int send_pending(h12_session *s) {
    int result = nghttp2_session_send(context_of(s)->ng);
    if (result != 0) {
        log_line(s, LOG_LEVEL_DEBUG, -1, "nghttp2_session_send: %s (%d)", nghttp2_strerror(result),
                 result);
    }
    return result;
}

// Sends the default settings unless the caller already called http_session_h2_send_settings, so
// SETTINGS always precede any other frame this side writes.
int ensure_settings(h12_session *s) {
    if ((context_of(s)->flags & FLAG_SETTINGS_SENT) != 0) {
        return 0;
    }
    return http_session_h2_send_settings(s, nullptr, 0);
}

// The caller owns the returned set and deletes it once the session is created.
nghttp2_session_callbacks *make_callbacks() {
    nghttp2_session_callbacks *callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        return nullptr;
    }
    nghttp2_session_callbacks_set_send_callback(callbacks, on_send);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session_callbacks_set_error_callback2(callbacks, on_error);
    return callbacks;
}

int create_nghttp2(h12_session *s, Http2Context *c) {
    nghttp2_session_callbacks *callbacks = make_callbacks();
    nghttp2_option *option = nullptr;
    if (callbacks == nullptr || nghttp2_option_new(&option) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return HTTP_SESSION_PARSE_ERROR;
    }
    // With automatic window updates off, the only window updates are those generated by
    // nghttp2_session_consume in on_data_chunk_recv.
    nghttp2_option_set_no_auto_window_update(option, 1);
    // Zero reserved remote streams makes nghttp2 refuse any pushed stream.
    nghttp2_option_set_max_reserved_remote_streams(option, 0);
    nghttp2_option_set_max_continuations(option, HTTP2_SESSION_MAX_CONTINUATIONS);
    // A peer resetting streams faster than this is ending the connection's
    // work for nothing (rapid reset): nghttp2 answers with a GOAWAY.
    nghttp2_option_set_stream_reset_rate_limit(option, 1000, 33);
    if (s->http2_rfc7540_priorities) {
        nghttp2_option_set_server_fallback_rfc7540_priorities(option, 1);
    }
    // The remote side talks to a server, so its nghttp2 session acts as the client. The local side
    // acts as the server.
    int result = s->side == HTTP_SESSION_SIDE_REMOTE
                     ? nghttp2_session_client_new2(&c->ng, callbacks, s, option)
                     : nghttp2_session_server_new2(&c->ng, callbacks, s, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    return result == 0 ? 0 : HTTP_SESSION_PARSE_ERROR;
}

// Turns nghttp2's result into this codec's result. The flush comes before the GOAWAY check because
// the flush is what calls on_frame_send.
int input_result(h12_session *s, ssize_t received) {
    Http2Context *c = context_of(s);
    if (received < 0) {
        log_line(s, LOG_LEVEL_ERROR, -1, "nghttp2 error: %s", nghttp2_strerror(int(received)));
        // A code recorded by a callback, such as HTTP_SESSION_DECODE_ERROR, wins over the generic
        // parse error.
        return c->failure != 0 ? c->failure : HTTP_SESSION_PARSE_ERROR;
    }
    // Input often makes nghttp2 queue frames of its own, such as SETTINGS ACKs, window updates,
    // resets or GOAWAY, and these are written before returning.
    if (nghttp2_session_want_write(c->ng) != 0 && send_pending(s) != 0) {
        return HTTP_SESSION_SEND_ERROR;
    }
    if (c->error_goaway_sent) {
        return HTTP_SESSION_PARSE_ERROR;
    }
    return static_cast<int>(received);
}

}  // namespace

// Allocation uses nothrow new, and failure is reported as HTTP_SESSION_PARSE_ERROR as the header's
// init contract states. The context is installed only on success.
int http2_session_init(h12_session *session) {
    log_line(session, LOG_LEVEL_DEBUG, -1, "http2_session_init(h12_session=%p)",
             static_cast<void *>(session));
    auto *c = new (std::nothrow) Http2Context{};
    int result = c == nullptr ? HTTP_SESSION_PARSE_ERROR : create_nghttp2(session, c);
    if (result != 0) {
        delete c;
    } else {
        session->context = c;
    }
    log_line(session, LOG_LEVEL_TRACE, -1, "http2_session_init() returned %d", result);
    return result;
}

int http2_session_input(h12_session *session, const uint8_t *data, size_t length) {
    Http2Context *c = context_of(session);
    log_line(session, LOG_LEVEL_TRACE, -1, "http2_session_input(h12_session=%p, len=%zu)",
             static_cast<void *>(session), length);
    // A session that failed, or sent an error GOAWAY, takes no more input.
    if (c->failure != 0 || c->error_goaway_sent) {
        return HTTP_SESSION_PARSE_ERROR;
    }
    if (ensure_settings(session) != 0) {
        return HTTP_SESSION_SEND_ERROR;
    }
    c->flags |= FLAG_INSIDE_INPUT;
    ssize_t received = nghttp2_session_mem_recv(c->ng, data, length);
    int result = input_result(session, received);
    // The flag is cleared only after input_result, because its flush can still send the GOAWAY
    // that on_frame_send must count as input-caused.
    c->flags &= ~FLAG_INSIDE_INPUT;
    // Any negative result, send errors included, is kept, so every later input refuses at once.
    if (result < 0 && c->failure == 0) {
        c->failure = HTTP_SESSION_PARSE_ERROR;
    }
    log_line(session, LOG_LEVEL_TRACE, -1, "http2_session_input() returned %d", result);
    return result;
}

int http2_session_send_headers(h12_session *session, int32_t stream_id, const http_headers *headers,
                               bool eof) {
    Http2Context *c = context_of(session);
    if (ensure_settings(session) != 0) {
        return HTTP_SESSION_SEND_ERROR;
    }
    // A non-empty method marks a request, which opens a new stream. Anything else answers a stream
    // the peer already opened, so its record must exist.
    bool request = headers->method.length > 0;
    if (!request && find_stream(session, stream_id) == nullptr) {
        return HTTP_SESSION_SEND_ERROR;
    }
    // The caller picks the id of a new request. nghttp2_session_set_next_stream_id makes nghttp2
    // assign exactly that id, and an id that already has a record or that nghttp2 rejects fails
    // the send.
    if (request && (find_stream(session, stream_id) != nullptr ||
                    nghttp2_session_set_next_stream_id(c->ng, stream_id) != 0)) {
        return HTTP_SESSION_SEND_ERROR;
    }
    // The list points into the record and lower-cases its names, which
    // changes nothing the caller compares (names compare ignoring case).
    http_headers *record = const_cast<http_headers *>(headers);
    size_t count = 0;
    nghttp2_nv *list = http_headers_to_nv(record, &count);
    if (list == nullptr) {
        return HTTP_SESSION_SEND_ERROR;
    }
    uint8_t flags = NGHTTP2_FLAG_END_HEADERS | (eof ? NGHTTP2_FLAG_END_STREAM : 0);
    // Requests pass -1 so nghttp2 assigns the id set above, while responses name their stream.
    // Example: a request for stream 5 must come back as 5, or the send fails.
    int32_t submitted = nghttp2_submit_headers(c->ng, flags, request ? -1 : stream_id, nullptr,
                                               list, count, nullptr);
    http_headers_free_nv(list);
    if (request && submitted != stream_id) {
        log_line(session, LOG_LEVEL_DEBUG, stream_id, "%s(): submitted as stream %d", __func__,
                 submitted);
        return HTTP_SESSION_SEND_ERROR;
    }
    if (submitted < 0) {
        return HTTP_SESSION_SEND_ERROR;
    }
    if (request) {
        // The record is added only after a successful submit, and on_begin_headers later finds it
        // for the response.
        add_stream(session, stream_id);
    }
    int result = send_pending(session) == 0 ? 0 : HTTP_SESSION_SEND_ERROR;
    log_line(session, LOG_LEVEL_TRACE, stream_id, "%s() returned %d", __func__, result);
    return result;
}

int http2_session_send_data(h12_session *session, int32_t stream_id, const uint8_t *data,
                            size_t length, bool eof) {
    Http2Context *c = context_of(session);
    Http2Stream *stream = find_stream(session, stream_id);
    // Sends after the end of the body, or for a stream with no record, fail.
    if (stream == nullptr || stream->out_eof || ensure_settings(session) != 0) {
        return HTTP_SESSION_SEND_ERROR;
    }
    // A send from a callback of an outer send queues behind its bytes.
    if (stream->lent_size > 0) {
        stream->keep_lent();
    }
    // The caller's bytes are lent only when nothing is queued ahead of them, so output keeps the
    // order of the sends.
    if (stream->unsent() == 0) {
        stream->lent = data;
        stream->lent_size = length;
    } else {
        stream->out.append(reinterpret_cast<const char *>(data), length);
    }
    stream->out_eof = eof;
    if (!stream->provider_submitted) {
        nghttp2_data_provider provider{};
        provider.read_callback = data_source_read;
        // With a data provider, END_STREAM goes only on the frame where data_source_read sets the
        // EOF flag, not on the first frame.
        if (nghttp2_submit_data(c->ng, NGHTTP2_FLAG_END_STREAM, stream_id, &provider) != 0) {
            // Copies the lent bytes so the stream does not keep a pointer into the caller's buffer
            // after a failed submit.
            stream->keep_lent();
            return HTTP_SESSION_SEND_ERROR;
        }
        stream->provider_submitted = true;
    } else if (nghttp2_session_find_stream(c->ng, stream_id) != nullptr) {
        nghttp2_session_resume_data(c->ng, stream_id);
    }
    int result = send_pending(session) == 0 ? 0 : HTTP_SESSION_SEND_ERROR;
    // The stream may have closed while sending.
    stream = find_stream(session, stream_id);
    // Whatever flow control held back is copied before returning, since the caller's buffer is
    // only valid during this call.
    if (stream != nullptr && stream->lent_size > 0) {
        stream->keep_lent();
    }
    log_line(session, LOG_LEVEL_TRACE, stream_id, "%s() returned %d", __func__, result);
    return result;
}

// Closing twice, or before a successful init, finds no context and does nothing.
void http2_session_close(h12_session *session) {
    Http2Context *c = context_of(session);
    if (c == nullptr) {
        return;
    }
    log_line(session, LOG_LEVEL_TRACE, -1, "http2_session_close()");
    // A NO_ERROR GOAWAY is written only when the session has started (SETTINGS sent) and no input
    // failure was recorded.
    if ((c->flags & FLAG_SETTINGS_SENT) != 0 && c->failure == 0 &&
        nghttp2_session_terminate_session(c->ng, NGHTTP2_NO_ERROR) == 0) {
        send_pending(session);
    }
    nghttp2_session_del(c->ng);
    log_line(session, LOG_LEVEL_DEBUG, -1, "http2_session_close() %zu leftover streams",
             c->streams.size());
    // Destroys any remaining stream records, freeing their heads, blocks and decompressors. The
    // context pointer is cleared so a second close is a no-op.
    delete c;
    session->context = nullptr;
}

int http_session_h2_send_settings(h12_session *session, const http_session_h2_setting *settings,
                                  size_t count) {
    // Returns -1, not an HTTP_SESSION_* code, when the session does not speak HTTP/2.
    if (session->protocol != HTTP_SESSION_PROTOCOL_HTTP2) {
        logger_log(session->logger, LOG_LEVEL_WARN,
                   "[id=%ld-%s-h2] %s(): Can't be called with non-HTTP/2 session", session->id,
                   side_name(session), __func__);
        return -1;
    }
    Http2Context *c = context_of(session);
    bool remote = session->side == HTTP_SESSION_SIDE_REMOTE;
    // The values sent when the caller gives none. The concurrent stream limit and the initial
    // window depend on the side.
    nghttp2_settings_entry entries[] = {
        {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 65536},
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS,
         remote ? HTTP2_SESSION_REMOTE_MAX_STREAMS : HTTP2_SESSION_LOCAL_MAX_STREAMS},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, remote ? 131072u : 229376u},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16384},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, HTTP2_SESSION_MAX_HEADER_LIST_SIZE},
    };
    // A caller entry replaces the default with the same id, and ids not in the table are ignored.
    // Example: {MAX_CONCURRENT_STREAMS, 10} changes only that entry.
    for (size_t i = 0; i < count; ++i) {
        for (auto &entry : entries) {
            if (entry.settings_id == settings[i].id) {
                entry.value = settings[i].value;
            }
        }
    }
    // Set before submitting, so ensure_settings never sends defaults after this call, whatever its
    // result.
    c->flags |= FLAG_SETTINGS_SENT;
    int result = nghttp2_submit_settings(c->ng, NGHTTP2_FLAG_NONE, entries, std::size(entries));
    if (result != 0) {
        log_line(session, LOG_LEVEL_DEBUG, -1, "%s(): Failed to submit settings: %s (%d)", __func__,
                 nghttp2_strerror(result), result);
        return result;
    }
    // Stream 0 is the connection. Its receive window is raised to REMOTE_WINDOW or LOCAL_WINDOW,
    // since the initial window in SETTINGS covers streams only.
    result = nghttp2_session_set_local_window_size(c->ng, NGHTTP2_FLAG_NONE, 0,
                                                   remote ? REMOTE_WINDOW : LOCAL_WINDOW);
    if (result != 0) {
        log_line(session, LOG_LEVEL_DEBUG, -1, "%s(): Failed to set local window: %s (%d)",
                 __func__, nghttp2_strerror(result), result);
        return result;
    }
    // Returns nghttp2's code, not an HTTP_SESSION_* one. The internal callers turn any nonzero
    // result into HTTP_SESSION_SEND_ERROR.
    result = send_pending(session);
    log_line(session, LOG_LEVEL_TRACE, -1, "http_session_h2_send_settings() returned %d", result);
    return result;
}
