// The HTTP session codec: turns one connection side's byte stream into message
// heads, body data and end-of-message events, and heads and body data back
// into bytes. It does no I/O: the caller feeds received bytes in with
// http_session_input() and gets everything to send through on_send. One
// interface covers HTTP/1.x (http1_session.h) and HTTP/2 (http2_session.h); the protocol
// is chosen at open. The session owns its context and every head it hands to a
// callback; the caller owns the heads it passes in.
#pragma once

#include <cstddef>
#include <cstdint>

struct logger_s;
struct http_headers;

// Connection sides. The local side faces the browser: it parses requests and
// sends responses. The remote side faces a server: it sends requests and
// parses responses. The tunnel-aware variants differ only in that a response
// arriving before its request was completely sent does not stop the parser.
enum : int {
    HTTP_SESSION_SIDE_LOCAL = 1,
    HTTP_SESSION_SIDE_REMOTE = 2,
    HTTP_SESSION_SIDE_LOCAL_TUNNEL = 101,
    HTTP_SESSION_SIDE_REMOTE_TUNNEL = 102,
};

enum : int {
    HTTP_SESSION_PROTOCOL_HTTP1 = 1,
    HTTP_SESSION_PROTOCOL_HTTP2 = 2,
};

// Result codes. Input returns the bytes consumed (>= 0) or one of these;
// sending and closing return 0 or one of these.
enum : int {
    // Input stopped after a head that hands the connection over (a granted
    // upgrade, CONNECT, an early response), with every byte consumed. When bytes
    // remain, input returns their offset instead: the rest belongs to the caller.
    HTTP_SESSION_STOPPED = -1,
    HTTP_SESSION_PARSE_ERROR = -2,   // malformed, truncated or refused framing
    HTTP_SESSION_DECODE_ERROR = -3,  // the body could not be decoded
    // A send that would break the framing: bad bytes in a head, data with no
    // message open, bytes beyond Content-Length, eof with bytes still owed, a
    // response out of turn. Nothing is written.
    HTTP_SESSION_SEND_ERROR = -4,
    HTTP_SESSION_UNKNOWN_PROTOCOL = -5,
    // A callback closed the session: the call that ran it stopped and freed it.
    HTTP_SESSION_CLOSED = -6,
};

// The table of callbacks, each may be null. `headers` stays owned by the
// session and lives until the message it belongs to is complete. A callback
// must not call http_session_input() on its own session. Closing the session
// from a callback is deferred: no further callback runs, and the outermost
// session call frees the session and returns HTTP_SESSION_CLOSED.
struct http_session_callbacks {
    // A message head is complete; also a trailer block (a separate record).
    void (*on_headers)(void *user, http_headers *headers, int32_t stream_id);
    // The body starts (or, for an announced body that had no bytes, the message
    // ends). True asks for the body to be decoded by its Content-Encoding; when
    // the coding is one the decompressor undoes, Content-Encoding and
    // Content-Length are removed from `headers` on return.
    bool (*on_data_started)(void *user, http_headers *headers, int32_t stream_id);
    void (*on_data)(void *user, int32_t stream_id, const uint8_t *data, size_t length);
    void (*on_data_finished)(void *user, int32_t stream_id);
    void (*on_stream_close)(void *user, int32_t stream_id, uint32_t error_code);
    void (*on_goaway)(void *user, int32_t last_stream_id, uint32_t error_code);  // HTTP/2
    void (*on_data_sent)(void *user, int32_t stream_id, size_t bytes,
                         size_t bytes_left);  // HTTP/2
    void (*on_send)(void *user, const uint8_t *data, size_t length);
    void (*on_settings)(void *user, const void *frame);  // HTTP/2
};

struct http_session_params {
    logger_s *logger;                         // trace lines; may be null
    long id;                                  // connection id in every line
    int protocol;                             // HTTP_SESSION_PROTOCOL_*
    int side;                                 // HTTP_SESSION_SIDE_*
    const http_session_callbacks *callbacks;  // may be null
    void *user;                               // first argument of every callback
    bool http2_rfc7540_priorities;            // HTTP/2 only
    // Most decoded bytes one body may produce (a decompression bomb stops
    // there with HTTP_SESSION_DECODE_ERROR); 0 means no limit.
    uint64_t decoded_body_limit;
};

// Message flags of the HTTP/1 context. Bit 2 is free: whether a request was
// sent is kept per outgoing request, so that pipelined requests each know.
enum : unsigned {
    HTTP_SESSION_FLAG_DECODE = 1u << 0,  // the body goes through a decompressor
    HTTP_SESSION_FLAG_HEAD = 1u << 1,    // the request was HEAD: no response body
    HTTP_SESSION_FLAG_BODY_STARTED = 1u << 3,
    HTTP_SESSION_FLAG_TRAILER = 1u << 4,  // a trailer block is being read
};

// Outgoing body modes; a value >= 0 is the count of body bytes still owed.
constexpr int64_t HTTP_SESSION_BODY_CHUNKED = -2;
// Ends with eof (a response body: at connection close).
constexpr int64_t HTTP_SESSION_BODY_UNKNOWN = -1;

struct h12_session {
    void *context;  // the protocol's own state
    int protocol;
    int side;  // HTTP_SESSION_SIDE_LOCAL or HTTP_SESSION_SIDE_REMOTE
    bool tunnel_aware;
    logger_s *logger;
    long id;
    http_session_callbacks callbacks;  // a copy; absent table: all null
    void *user;
    uint64_t decoded_body_limit;
    bool http2_rfc7540_priorities;
    int depth;     // session calls running (callbacks may nest sends)
    bool closing;  // closed from inside a callback, freed on the way out
};

// Creates a session into `*session`. Returns 0, HTTP_SESSION_UNKNOWN_PROTOCOL
// for an unknown protocol or side, or
// HTTP_SESSION_PARSE_ERROR when memory runs out.
int http_session_open(const http_session_params *params, h12_session **session);

// Feeds received bytes; a length of 0 means the peer closed the connection.
// Returns the bytes consumed or a negative code. After a negative code every
// later call returns HTTP_SESSION_PARSE_ERROR until the session is closed.
int http_session_input(h12_session *session, const uint8_t *data, size_t length);

// Sends a head. The local side answers requests in the order they arrived
// (`stream_id` must be the oldest unanswered one); the remote side numbers its
// requests itself. `eof` says no body follows. `allow_upgrade` lets a request
// ask for an upgrade (a 101 answer then hands the connection over).
int http_session_send_headers(h12_session *session, int32_t stream_id, const http_headers *headers,
                              bool eof, bool allow_upgrade);

// Sends body bytes of the open outgoing message; `eof` ends it.
int http_session_send_data(h12_session *session, int32_t stream_id, const uint8_t *data,
                           size_t length, bool eof);

// Frees the session. Inside a callback the freeing is deferred (see above) and
// 0 is returned. HTTP_SESSION_UNKNOWN_PROTOCOL for an unknown protocol.
int http_session_close(h12_session *session);

// One HTTP/2 SETTINGS entry.
struct http_session_h2_setting {
    int32_t id;  // SETTINGS_* identifier (RFC 9113, 6.5.2)
    uint32_t value;
};

// Sends the HTTP/2 SETTINGS: the defaults of the side, with each of
// `settings` (may be null when `count` is 0) replacing the default of its id.
// An HTTP/2 session sends the defaults by itself before its first frame when
// this was not called. Returns 0, a negative nghttp2 code, or -1 (logged at
// warning) for a session that is not HTTP/2.
int http_session_h2_send_settings(h12_session *session, const http_session_h2_setting *settings,
                                  size_t count);
