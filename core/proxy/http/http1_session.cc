#include "core/proxy/http/http1_session.h"

#include <http_parser.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>

#include "core/commons/integer_text.h"
#include "core/commons/logger.h"
#include "core/commons/strview.h"
#include "core/proxy/http/http_decompressor.h"
#include "core/proxy/http/http_headers.h"

static_assert(HTTP1_SESSION_MAX_HEAD_SIZE == HTTP_MAX_HEADER_SIZE,
              "the documented head limit is http_parser's");

namespace {

// One exchange awaiting its response, oldest first: on the local side a
// parsed request not yet answered, on the remote side a sent request whose
// response has not ended.
struct Exchange {
    int32_t stream_id;
    bool head;     // a HEAD request: its response has no body
    bool upgrade;  // the request asked for an upgrade (a 101 grants it)
    bool connect;  // a CONNECT request (a 2xx opens the tunnel)
    bool sent;     // remote side: the request went out completely
};

enum class FieldState { kNone, kName, kValue };

// Text http_parser hands over in pieces. Most texts come whole within one
// input call, so the text is a view of the input until a second piece comes
// or the input call ends; only then are its bytes copied.
struct PieceText {
    std::string_view text;
    std::string copy;

    void append(const char *at, size_t length) {
        if (text.empty()) {
            text = {at, length};
            return;
        }
        if (text.data() != copy.data()) {
            copy.assign(text);
        }
        copy.append(at, length);
        text = copy;
    }
    // Called before the input the view may point into goes away.
    void keep() {
        if (!text.empty() && text.data() != copy.data()) {
            copy.assign(text);
            text = copy;
        }
    }
    void clear() { text = {}; }
};

struct Http1Context {
    h12_session *session;
    http_parser parser;
    http_parser_settings settings;
    int failed;     // a negative code once input failed: sticky
    bool tracing;   // TRACE enabled, read once per input call for the parser callbacks
    int stop_code;  // why a parser callback stopped the parser
    int32_t request_counter;
    int32_t in_stream;     // stream id of the message being parsed
    unsigned flags;        // HTTP_SESSION_FLAG_* of the message being parsed
    bool head_done;        // its head was delivered: later fields are trailers
    bool interim;          // it is a 1xx response
    bool connection_done;  // a message ended the connection (RFC 9112, 9.6)
    http_headers *head;
    http_headers *trailer;
    PieceText url;
    PieceText reason;
    PieceText name;
    PieceText value;
    FieldState field_state;
    http_decompressor *decompressor;
    std::deque<Exchange> exchanges;
    // Outgoing message.
    bool out_open;
    int32_t out_stream;
    int64_t out_mode;
};

const char *side_name(const h12_session *s) {
    return s->side == HTTP_SESSION_SIDE_LOCAL ? "LCL" : "REM";
}

bool is_local(const h12_session *s) {
    return s->side == HTTP_SESSION_SIDE_LOCAL;
}

// Input and the parser callbacks test the flag this gives once per input
// call (Http1Context::tracing): they run for every field and body piece, so
// their lines cost one test when TRACE is off.
bool tracing(const h12_session *s) {
    return s->logger != nullptr && logger_trace_enabled(s->logger);
}

void trace(const h12_session *s, const char *format, ...) OV_PRINTF(2, 3);
void trace(const h12_session *s, const char *format, ...) {
    if (!logger_trace_enabled(s->logger)) {
        return;
    }
    char message[LOGGER_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    logger_log(s->logger, LOG_LEVEL_TRACE, "[id=%ld-%s-h1] %s", s->id, side_name(s), message);
}

Http1Context *context_of(http_parser *parser) {
    return static_cast<Http1Context *>(parser->data);
}

std::string_view view(const http_string *s) {
    return s != nullptr && s->data != nullptr ? std::string_view(s->data, s->length)
                                              : std::string_view();
}

// ---- receiving -----------------------------------------------------------

// The head record is emptied, not freed: the next message reuses it.
void drop_message(Http1Context *c) {
    if (c->head != nullptr) {
        http_headers_reset(c->head);
    }
    http_headers_free(c->trailer);
    http_decompressor_free(c->decompressor);
    c->trailer = nullptr;
    c->decompressor = nullptr;
    c->flags = 0;
    c->head_done = false;
    c->interim = false;
    c->url.clear();
    c->reason.clear();
    c->name.clear();
    c->value.clear();
    c->field_state = FieldState::kNone;
}

// Fields after the head are a trailer block, which never merges into it.
void commit_field(Http1Context *c) {
    if (c->field_state != FieldState::kNone) {
        http_headers *target = c->head_done ? c->trailer : c->head;
        http_headers_add_field(target, c->name.text.data(), c->name.text.size(),
                               c->value.text.data(), c->value.text.size());
    }
    c->name.clear();
    c->value.clear();
    c->field_state = FieldState::kNone;
}

// The callback returns: 0 go on, anything else stops the parser. A session
// closed from inside a callback stops it too.
int stop_if_closing(Http1Context *c, int result) {
    if (result == 0 && c->session->closing) {
        c->stop_code = HTTP_SESSION_CLOSED;
        return -1;
    }
    return result;
}

int on_message_begin(http_parser *parser) {
    Http1Context *c = context_of(parser);
    if (c->tracing) {
        trace(c->session, "on_message_begin()");
    }
    drop_message(c);
    if (c->connection_done) {
        // Nothing may follow a message that closes the connection: bytes
        // after it would be read as a message the peer never meant to send.
        c->stop_code = HTTP_SESSION_PARSE_ERROR;
        if (c->tracing) {
            trace(c->session, "on_message_begin() returned -1: after Connection: close");
        }
        return -1;
    }
    if (is_local(c->session)) {
        c->in_stream = ++c->request_counter;
    } else {
        c->in_stream = c->exchanges.empty() ? 0 : c->exchanges.front().stream_id;
    }
    if (c->head == nullptr) {
        c->head = http_headers_create();
    }
    int result = c->head != nullptr ? 0 : -1;
    c->stop_code = result == 0 ? 0 : HTTP_SESSION_PARSE_ERROR;
    if (c->tracing) {
        trace(c->session, "on_message_begin() returned %d", result);
    }
    return result;
}

// Appends a piece of the start line; http_parser may cut it anywhere.
int append_piece(http_parser *parser, const char *name, PieceText *to, const char *at,
                 size_t length) {
    const Http1Context *c = context_of(parser);
    if (c->tracing) {
        trace(c->session, "%s(len=%zu)", name, length);
    }
    to->append(at, length);
    if (c->tracing) {
        trace(c->session, "%s() returned 0", name);
    }
    return 0;
}

int on_url(http_parser *parser, const char *at, size_t length) {
    return append_piece(parser, "on_url", &context_of(parser)->url, at, length);
}

int on_status(http_parser *parser, const char *at, size_t length) {
    return append_piece(parser, "on_status", &context_of(parser)->reason, at, length);
}

int on_header_field(http_parser *parser, const char *at, size_t length) {
    Http1Context *c = context_of(parser);
    if (c->tracing) {
        trace(c->session, "on_header_field(len=%zu)", length);
    }
    if (c->field_state == FieldState::kValue) {
        commit_field(c);
    }
    if (c->head_done && c->trailer == nullptr) {
        c->flags |= HTTP_SESSION_FLAG_TRAILER;
        c->trailer = http_headers_create();
        if (c->trailer == nullptr) {
            c->stop_code = HTTP_SESSION_PARSE_ERROR;
            if (c->tracing) {
                trace(c->session, "on_header_field() returned -1");
            }
            return -1;
        }
        c->trailer->has_body = true;
    }
    c->field_state = FieldState::kName;
    c->name.append(at, length);
    if (c->tracing) {
        trace(c->session, "on_header_field() returned 0");
    }
    return 0;
}

int on_header_value(http_parser *parser, const char *at, size_t length) {
    context_of(parser)->field_state = FieldState::kValue;
    return append_piece(parser, "on_header_value", &context_of(parser)->value, at, length);
}

void fill_head(Http1Context *c) {
    http_parser *p = &c->parser;
    http_headers *h = c->head;
    commit_field(c);
    if (is_local(c->session)) {
        const char *method = http_method_str(static_cast<http_method>(p->method));
        http_headers_set_method(h, method, strlen(method));
        http_headers_set_path(h, c->url.text.data(), c->url.text.size());
    } else {
        http_headers_set_status_code(h, p->status_code);
        http_headers_set_status_string(h, c->reason.text.data(), c->reason.text.size());
    }
    h->version = (static_cast<uint32_t>(p->http_major) << 8) | p->http_minor;
    c->head_done = true;
    // Used up: no view of an earlier input may stay behind.
    c->url.clear();
    c->reason.clear();
}

bool has_content_length(const http_parser *p) {
    return (p->flags & F_CONTENTLENGTH) != 0;
}

bool is_chunked(const http_parser *p) {
    return (p->flags & F_CHUNKED) != 0;
}

void deliver_head(Http1Context *c) {
    h12_session *s = c->session;
    if (s->callbacks.on_headers != nullptr && !s->closing) {
        s->callbacks.on_headers(s->user, c->head, c->in_stream);
    }
}

// Returns what http_parser expects from on_headers_complete: 0 go on, 1 no
// body, anything else stops it (c->stop_code says why).
int local_head_complete(Http1Context *c) {
    http_parser *p = &c->parser;
    if (p->uses_transfer_encoding && !is_chunked(p)) {
        // A request body can only be delimited by chunks (RFC 9112, 6.3).
        c->stop_code = HTTP_SESSION_PARSE_ERROR;
        return -1;
    }
    c->head->has_body = is_chunked(p) || (has_content_length(p) && p->content_length != 0);
    bool upgrade = p->upgrade != 0;
    c->exchanges.push_back({c->in_stream, p->method == HTTP_HEAD, upgrade, false, false});
    deliver_head(c);
    if (upgrade) {
        c->stop_code = HTTP_SESSION_STOPPED;
        return -1;
    }
    return 0;
}

int remote_head_complete(Http1Context *c) {
    http_parser *p = &c->parser;
    h12_session *s = c->session;
    int status = p->status_code;
    if (c->exchanges.empty()) {
        // Nothing was asked: such bytes cannot be matched to any request.
        c->stop_code = HTTP_SESSION_PARSE_ERROR;
        return -1;
    }
    const Exchange &exchange = c->exchanges.front();
    if (status / 100 == 1 && status != 101) {
        // 100, 102, 103: interim, the final response still follows.
        c->interim = true;
        c->head->has_body = false;
        deliver_head(c);
        return 1;
    }
    if (status == 101 && !exchange.upgrade) {
        c->stop_code = HTTP_SESSION_PARSE_ERROR;
        return -1;
    }
    c->head->has_body = is_chunked(p) || !has_content_length(p) || p->content_length != 0;
    deliver_head(c);
    bool switched = status == 101 || (exchange.connect && status / 100 == 2);
    if (switched || (!s->tunnel_aware && !exchange.sent)) {
        c->stop_code = HTTP_SESSION_STOPPED;
        return -1;
    }
    if (exchange.head || status == 204 || status == 304) {
        c->flags |= HTTP_SESSION_FLAG_HEAD;
        return 1;
    }
    return 0;
}

int on_headers_complete(http_parser *parser) {
    Http1Context *c = context_of(parser);
    if (c->tracing) {
        trace(c->session, "on_headers_complete()");
    }
    fill_head(c);
    int result = -1;
    if (has_content_length(parser) && parser->content_length > INT64_MAX) {
        // Lengths are signed 64-bit values everywhere after the parser.
        c->stop_code = HTTP_SESSION_PARSE_ERROR;
    } else {
        result = is_local(c->session) ? local_head_complete(c) : remote_head_complete(c);
    }
    result = stop_if_closing(c, result);
    if (c->tracing) {
        trace(c->session, "on_headers_complete() returned %d", result);
    }
    return result;
}

void decoded_output(void *user, const uint8_t *data, size_t length) {
    auto *c = static_cast<Http1Context *>(user);
    h12_session *s = c->session;
    if (s->callbacks.on_data != nullptr && !s->closing) {
        s->callbacks.on_data(s->user, c->in_stream, data, length);
    }
}

bool ask_data_started(Http1Context *c) {
    h12_session *s = c->session;
    c->flags |= HTTP_SESSION_FLAG_BODY_STARTED;
    return s->callbacks.on_data_started != nullptr && !s->closing &&
           s->callbacks.on_data_started(s->user, c->head, c->in_stream);
}

// The caller asked for decoding: a coding the decompressor undoes goes
// through it, and the head the caller holds loses the fields that describe
// the encoded form. Any other coding passes through unchanged, keeping them.
bool start_decoding(Http1Context *c) {
    const http_string *coding = http_headers_find_field(c->head, "Content-Encoding", 16);
    std::string_view value = view(coding);
    http_decompressor_kind kind = http_decompressor_kind_of(value.data(), value.size());
    if (kind == HTTP_DECOMPRESSOR_IDENTITY || kind == HTTP_DECOMPRESSOR_UNSUPPORTED) {
        return true;
    }
    http_decompressor_params params{decoded_output, c,
                                    c->session->id, value.data(),
                                    value.size(),   c->session->decoded_body_limit};
    c->decompressor = http_decompressor_create(&params);
    if (c->decompressor == nullptr) {
        return false;
    }
    c->flags |= HTTP_SESSION_FLAG_DECODE;
    http_headers_remove_fields(c->head, "Content-Encoding", 16);
    http_headers_remove_fields(c->head, "Content-Length", 14);
    return true;
}

// The first piece asks the caller whether to decode. Out of line, so that
// the path every later piece takes stays short. Returns false when decoding
// was asked for and could not start.
[[gnu::noinline]] bool start_body(Http1Context *c) {
    return !ask_data_started(c) || start_decoding(c);
}

// Hands a piece on, through the decompressor when there is one. Returns
// false on a decoding error.
bool pass_body(Http1Context *c, const char *at, size_t length) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(at);
    if (c->decompressor != nullptr) {
        return http_decompressor_run(c->decompressor, bytes, length) == HTTP_DECOMPRESSOR_OK;
    }
    decoded_output(c, bytes, length);
    return true;
}

int on_body(http_parser *parser, const char *at, size_t length) {
    Http1Context *c = context_of(parser);
    if (c->tracing) {
        trace(c->session, "on_body(len=%zu)", length);
    }
    bool ok = ((c->flags & HTTP_SESSION_FLAG_BODY_STARTED) != 0 || start_body(c)) &&
              pass_body(c, at, length);
    c->stop_code = ok ? 0 : HTTP_SESSION_DECODE_ERROR;
    int result = stop_if_closing(c, ok ? 0 : -1);
    if (c->tracing) {
        trace(c->session, "on_body() returned %d", result);
    }
    return result;
}

// Ends the body of a message that has one. Returns false when the encoded
// body did not end properly: then the message is not reported complete.
bool finish_body(Http1Context *c) {
    h12_session *s = c->session;
    if ((c->flags & HTTP_SESSION_FLAG_BODY_STARTED) == 0) {
        ask_data_started(c);
    }
    if (c->decompressor != nullptr && http_decompressor_finish(c->decompressor) != 0) {
        c->stop_code = HTTP_SESSION_DECODE_ERROR;
        return false;
    }
    if (c->trailer != nullptr && s->callbacks.on_headers != nullptr && !s->closing) {
        s->callbacks.on_headers(s->user, c->trailer, c->in_stream);
    }
    if (s->callbacks.on_data_finished != nullptr && !s->closing) {
        s->callbacks.on_data_finished(s->user, c->in_stream);
    }
    return true;
}

int on_message_complete(http_parser *parser) {
    Http1Context *c = context_of(parser);
    h12_session *s = c->session;
    if (c->tracing) {
        trace(s, "on_message_complete()");
    }
    commit_field(c);
    int result = 0;
    if (!c->interim && c->head->has_body && !finish_body(c)) {
        result = -1;
    }
    if (result == 0 && !c->interim && !is_local(s)) {
        c->exchanges.pop_front();
        if (s->callbacks.on_stream_close != nullptr && !s->closing) {
            s->callbacks.on_stream_close(s->user, c->in_stream, 0);
        }
    }
    if (result == 0) {
        c->connection_done = !c->interim && !http_should_keep_alive(parser);
        drop_message(c);
    }
    result = stop_if_closing(c, result);
    if (c->tracing) {
        trace(s, "on_message_complete() returned %d", result);
    }
    return result;
}

int fail(Http1Context *c, int code) {
    c->failed = code;
    return code;
}

int input_result(Http1Context *c, size_t consumed, size_t length) {
    auto error = static_cast<http_errno>(c->parser.http_errno);
    if (error == HPE_OK) {
        return static_cast<int>(consumed);
    }
    if (c->stop_code == HTTP_SESSION_STOPPED) {
        // The parser stopped on the head's last byte, which is part of it.
        size_t used = consumed + 1;
        fail(c, HTTP_SESSION_STOPPED);
        return used == length ? HTTP_SESSION_STOPPED : static_cast<int>(used);
    }
    if (c->stop_code != 0) {
        return fail(c, c->stop_code);
    }
    if (c->tracing) {
        trace(c->session, "parser error: %s", http_errno_name(error));
    }
    return fail(c, HTTP_SESSION_PARSE_ERROR);
}

// Texts of a head or trailer block still being received may view the input.
void keep_texts(Http1Context *c) {
    c->url.keep();
    c->reason.keep();
    c->name.keep();
    c->value.keep();
}

int input(Http1Context *c, const uint8_t *data, size_t length) {
    if (c->failed != 0) {
        return HTTP_SESSION_PARSE_ERROR;
    }
    if (length > INT32_MAX) {
        length = INT32_MAX;  // the result must fit; the caller feeds the rest
    }
    c->stop_code = 0;
    size_t consumed =
        http_parser_execute(&c->parser, &c->settings, reinterpret_cast<const char *>(data), length);
    if (!c->head_done || c->field_state != FieldState::kNone) {
        keep_texts(c);
    }
    return input_result(c, consumed, length);
}

// ---- sending -------------------------------------------------------------

// The last transfer coding decides chunked framing (RFC 9112, 6.1).
bool last_coding_chunked(std::string_view value) {
    size_t comma = strview::find_last_char(value, ',');
    std::string_view last = comma == value.size() ? value : value.substr(comma + 1);
    return strview::equals_nocase(strview::trim(last), "chunked");
}

// The body length the head announces: every Content-Length field must be
// the same whole decimal number that fits int64. Returns false when not.
bool announced_length(const http_headers *h, int64_t *length) {
    *length = HTTP_SESSION_BODY_UNKNOWN;
    size_t index = 0;
    for (const http_string *v = http_headers_find_field(h, "Content-Length", 14, 0, &index);
         v != nullptr; v = http_headers_find_field(h, "Content-Length", 14, index + 1, &index)) {
        std::string_view text = view(v);
        int64_t n = 0;
        if (text.empty() || text[0] == '+' || text[0] == '-' ||
            parse_integer(text, 8 | PARSE_INT_SIGNED, &n) != text.size() ||
            (*length >= 0 && *length != n)) {
            return false;
        }
        *length = n;
    }
    return true;
}

// The framing of an outgoing message (RFC 9112, 6): returns false when the
// head is contradictory.
bool outgoing_mode(const http_headers *h, bool request, int64_t *mode, bool *add_chunked) {
    *add_chunked = false;
    int64_t length = 0;
    if (!announced_length(h, &length)) {
        return false;
    }
    const http_string *te = http_headers_find_field(h, "Transfer-Encoding", 17);
    size_t te_count = 0;
    for (size_t i = 0; i < h->fields.count; ++i) {
        te_count += strview::equals_nocase(view(&h->fields.items[i].name), "Transfer-Encoding");
    }
    if (te != nullptr) {
        // A sender never sends both; a request must end in chunked.
        bool chunked = te_count == 1 && last_coding_chunked(view(te));
        if (length >= 0 || (request && !chunked)) {
            return false;
        }
        *mode = chunked ? HTTP_SESSION_BODY_CHUNKED : HTTP_SESSION_BODY_UNKNOWN;
        return true;
    }
    *mode = length;
    return true;
}

bool asks_upgrade(const http_headers *h) {
    const http_string *upgrade = http_headers_find_field(h, "Upgrade", 7);
    if (upgrade != nullptr && upgrade->length != 0) {
        return true;
    }
    size_t index = 0;
    for (const http_string *v = http_headers_find_field(h, "Connection", 10, 0, &index);
         v != nullptr; v = http_headers_find_field(h, "Connection", 10, index + 1, &index)) {
        if (strview::find_nocase(view(v), "upgrade") != v->length) {
            return true;
        }
    }
    return false;
}

void send_bytes(h12_session *s, const void *data, size_t length) {
    if (length != 0 && s->callbacks.on_send != nullptr && !s->closing) {
        s->callbacks.on_send(s->user, static_cast<const uint8_t *>(data), length);
    }
}

// Writes the head, adding "Transfer-Encoding: chunked" before the blank line
// when asked.
bool write_head(h12_session *s, const http_headers *h, bool add_chunked) {
    char *text = nullptr;
    ptrdiff_t length = http_headers_to_http1(h, false, &text);
    if (length <= 0) {
        return false;
    }
    std::string out(text, static_cast<size_t>(length));
    http_headers_free_text(text);
    if (add_chunked) {
        out.insert(out.size() - 2, "Transfer-Encoding: chunked\r\n");
    }
    send_bytes(s, out.data(), out.size());
    return true;
}

void end_outgoing(Http1Context *c, bool interim) {
    h12_session *s = c->session;
    c->out_open = false;
    if (!is_local(s)) {
        c->exchanges.back().sent = true;
        trace(s, "req_sent set");
        return;
    }
    if (interim) {
        return;
    }
    c->exchanges.pop_front();
    if (s->callbacks.on_stream_close != nullptr && !s->closing) {
        s->callbacks.on_stream_close(s->user, c->out_stream, 0);
    }
}

// Whether the head may start an outgoing message now on this side.
bool head_fits_turn(Http1Context *c, int32_t stream_id, const http_headers *h) {
    if (c->out_open || !http_headers_http1_safe(h)) {
        return false;
    }
    if (is_local(c->session)) {
        return h->status_code >= 100 && h->status_code <= 999 && !c->exchanges.empty() &&
               c->exchanges.front().stream_id == stream_id;
    }
    return h->status_code == 0 && h->method.length != 0;
}

int send_headers(Http1Context *c, int32_t stream_id, const http_headers *h, bool eof,
                 bool allow_upgrade) {
    h12_session *s = c->session;
    bool local = is_local(s);
    int64_t mode = 0;
    bool add_chunked = false;
    if (!head_fits_turn(c, stream_id, h) || !outgoing_mode(h, !local, &mode, &add_chunked)) {
        return HTTP_SESSION_SEND_ERROR;
    }
    int status = h->status_code;
    bool interim = local && status / 100 == 1;
    if (local && (interim || status == 204 || status == 304 || c->exchanges.front().head)) {
        mode = 0;  // no body whatever the fields say
    }
    if (!local && mode == HTTP_SESSION_BODY_UNKNOWN) {
        // A request body of unknown length can only be delimited by chunks.
        add_chunked = !eof;
        mode = eof ? 0 : HTTP_SESSION_BODY_CHUNKED;
    }
    if (eof && mode > 0) {
        return HTTP_SESSION_SEND_ERROR;
    }
    if (!write_head(s, h, add_chunked)) {
        return HTTP_SESSION_SEND_ERROR;
    }
    if (!local) {
        bool head = strview::equals_nocase(view(&h->method), "HEAD");
        bool connect = view(&h->method) == "CONNECT";
        c->exchanges.push_back({stream_id, head, allow_upgrade && asks_upgrade(h), connect, false});
    }
    c->out_stream = stream_id;
    c->out_mode = mode;
    c->out_open = true;
    if (eof || mode == 0) {
        end_outgoing(c, interim);
    }
    return 0;
}

// One chunk (and the last one at eof). A small chunk goes out as one write;
// a large one is not copied next to its size line, which costs more than
// the extra writes.
void send_chunk(h12_session *s, const uint8_t *data, size_t length, bool eof) {
    constexpr size_t kCopiedChunk = 16 * 1024;
    std::string out;
    if (length != 0) {
        char size[FORMAT_INT_MAX];
        out.append(size, format_integer(length, size, sizeof(size), FORMAT_INT_HEX_UPPER));
        out.append("\r\n");
        if (length > kCopiedChunk) {
            send_bytes(s, out.data(), out.size());
            send_bytes(s, data, length);
            out.clear();
        } else {
            out.append(reinterpret_cast<const char *>(data), length);
        }
        out.append("\r\n");
    }
    if (eof) {
        out.append("0\r\n\r\n");
    }
    send_bytes(s, out.data(), out.size());
}

int send_data(Http1Context *c, int32_t stream_id, const uint8_t *data, size_t length, bool eof) {
    h12_session *s = c->session;
    if (!c->out_open || stream_id != c->out_stream) {
        return HTTP_SESSION_SEND_ERROR;
    }
    bool ends = eof;
    if (c->out_mode == HTTP_SESSION_BODY_CHUNKED) {
        send_chunk(s, data, length, eof);
    } else if (c->out_mode >= 0) {
        auto owed = static_cast<uint64_t>(c->out_mode);
        if (length > owed || (eof && length != owed)) {
            return HTTP_SESSION_SEND_ERROR;
        }
        send_bytes(s, data, length);
        c->out_mode -= static_cast<int64_t>(length);
        ends = c->out_mode == 0;
    } else {
        send_bytes(s, data, length);
    }
    trace(s, "eof=%d type=%d", eof ? 1 : 0, static_cast<int>(c->out_mode));
    if (ends) {
        end_outgoing(c, false);
    }
    return 0;
}

Http1Context *context(h12_session *s) {
    return static_cast<Http1Context *>(s->context);
}

}  // namespace

int http1_session_init(h12_session *session) {
    auto *c = new (std::nothrow) Http1Context{};
    if (c == nullptr) {
        return HTTP_SESSION_PARSE_ERROR;
    }
    c->session = session;
    http_parser_settings_init(&c->settings);
    c->settings.on_message_begin = on_message_begin;
    c->settings.on_url = on_url;
    c->settings.on_status = on_status;
    c->settings.on_header_field = on_header_field;
    c->settings.on_header_value = on_header_value;
    c->settings.on_headers_complete = on_headers_complete;
    c->settings.on_body = on_body;
    c->settings.on_message_complete = on_message_complete;
    // One parser for the session's life: its type never changes, and an
    // error is never cleared by re-initialising it.
    http_parser_init(&c->parser, is_local(session) ? HTTP_REQUEST : HTTP_RESPONSE);
    c->parser.data = c;
    // RFC 9112, 6.3: a server's response with both Transfer-Encoding and
    // Content-Length is framed by Transfer-Encoding; a client's request with
    // both is refused (http_parser's default).
    c->parser.allow_chunked_length = is_local(session) ? 0 : 1;
    c->out_mode = HTTP_SESSION_BODY_UNKNOWN;
    session->context = c;
    return 0;
}

int http1_session_input(h12_session *session, const uint8_t *data, size_t length) {
    Http1Context *c = context(session);
    c->tracing = tracing(session);
    if (c->tracing) {
        trace(session, "http1_session_input(context=%p, len=%d)", static_cast<void *>(c),
              static_cast<int>(length));
    }
    int result = input(c, data, length);
    if (c->tracing) {
        trace(session, "http1_session_input() returned %d: %s", result,
              http_errno_name(static_cast<http_errno>(c->parser.http_errno)));
    }
    return result;
}

int http1_session_send_headers(h12_session *session, int32_t stream_id, const http_headers *headers,
                               bool eof, bool allow_upgrade) {
    trace(session, "http1_session_send_headers(stream_id=%d, eof=%d)", stream_id, eof ? 1 : 0);
    int result = headers == nullptr
                     ? HTTP_SESSION_SEND_ERROR
                     : send_headers(context(session), stream_id, headers, eof, allow_upgrade);
    trace(session, "http1_session_send_headers() returned %d", result);
    return result;
}

int http1_session_send_data(h12_session *session, int32_t stream_id, const uint8_t *data,
                            size_t length, bool eof) {
    trace(session, "http1_session_send_data(stream_id=%d, len=%zu, eof=%d)", stream_id, length,
          eof ? 1 : 0);
    int result = send_data(context(session), stream_id, data, length, eof);
    trace(session, "http1_session_send_data() returned %d", result);
    return result;
}

void http1_session_close(h12_session *session) {
    Http1Context *c = context(session);
    if (c == nullptr) {
        return;
    }
    trace(session, "http1_session_close(context=%p)", static_cast<void *>(c));
    drop_message(c);
    http_headers_free(c->head);
    delete c;
    session->context = nullptr;
    trace(session, "http1_session_close() returned 0");
}
