/*
 * Dispatches each public session call to the HTTP/1 or HTTP/2 codec, using the protocol chosen at
 * open, after checking that the protocol is known. Opening fills an h12_session from the
 * parameters and lets the codec build its context; closing runs the codec's close and deletes the
 * record. Every input and send call runs inside a CallScope that counts nesting in depth. A close
 * requested from a callback therefore only sets closing, and the outermost scope frees the session
 * as it unwinds.
 */
#include "core/proxy/http/http_session.h"

#include <new>

#include "core/commons/logger.h"
#include "core/proxy/http/http1_session.h"
#include "core/proxy/http/http2_session.h"

namespace {

// These are the four side values accepted from params; each tunnel variant is its plain side plus
// 100.
bool side_known(int side) {
    return side == HTTP_SESSION_SIDE_LOCAL || side == HTTP_SESSION_SIDE_REMOTE ||
           side == HTTP_SESSION_SIDE_LOCAL_TUNNEL || side == HTTP_SESSION_SIDE_REMOTE_TUNNEL;
}

bool protocol_known(int protocol) {
    return protocol == HTTP_SESSION_PROTOCOL_HTTP1 || protocol == HTTP_SESSION_PROTOCOL_HTTP2;
}

int open_session(const http_session_params *params, h12_session **session) {
    if (!protocol_known(params->protocol) || !side_known(params->side)) {
        return HTTP_SESSION_UNKNOWN_PROTOCOL;
    }
    auto *s = new (std::nothrow) h12_session{};
    if (s == nullptr) {
        return HTTP_SESSION_PARSE_ERROR;
    }
    s->protocol = params->protocol;
    // Tunnel sides fold to their plain side and set tunnel_aware: 101 becomes 1 and 102 becomes 2,
    // both with tunnel_aware true, while 1 and 2 pass through with it false.
    s->side = params->side > 100 ? params->side - 100 : params->side;
    s->tunnel_aware = params->side > 100;
    s->logger = params->logger;
    s->id = params->id;
    // Without a table, the value-initialised record keeps every callback null.
    if (params->callbacks != nullptr) {
        s->callbacks = *params->callbacks;
    }
    s->user = params->user;
    s->decoded_body_limit = params->decoded_body_limit;
    s->http2_rfc7540_priorities = params->http2_rfc7540_priorities;
    int result =
        s->protocol == HTTP_SESSION_PROTOCOL_HTTP2 ? http2_session_init(s) : http1_session_init(s);
    // When the codec fails to initialise, the record is deleted without the codec's close, and
    // *session keeps the null that http_session_open stored.
    if (result != 0) {
        delete s;
        return result;
    }
    *session = s;
    return 0;
}

void free_session(h12_session *session) {
    if (session->protocol == HTTP_SESSION_PROTOCOL_HTTP2) {
        http2_session_close(session);
    } else {
        http1_session_close(session);
    }
    delete session;
}

// Every entry point counts itself so that a close from a callback can be
// deferred to the outermost call, which then frees the session.
struct CallScope {
    explicit CallScope(h12_session *s) : session(s) { ++session->depth; }
    ~CallScope() {
        // Only the scope that brings depth back to 0 frees the session, so a nested send from a
        // callback never frees a session that an outer call is still using.
        if (--session->depth == 0 && session->closing) {
            free_session(session);
        }
    }
    // This is evaluated before the scope's destructor runs, so a call whose callback closed the
    // session reports HTTP_SESSION_CLOSED instead of the codec's code, and the session is freed
    // right after.
    int result(int code) const { return session->closing ? HTTP_SESSION_CLOSED : code; }
    h12_session *session;
};

}  // namespace

// *session is nulled first, so it stays null on every failure path.
int http_session_open(const http_session_params *params, h12_session **session) {
    *session = nullptr;
    logger_log(params->logger, LOG_LEVEL_TRACE, "[id=%ld] http_session_open()", params->id);
    int result = open_session(params, session);
    logger_log(params->logger, LOG_LEVEL_TRACE,
               "[id=%ld] http_session_open() returned with result: %d", params->id, result);
    return result;
}

int http_session_input(h12_session *session, const uint8_t *data, size_t length) {
    if (!protocol_known(session->protocol)) {
        return HTTP_SESSION_UNKNOWN_PROTOCOL;
    }
    // An unknown protocol returns before the scope is made, so depth is never touched for it.
    CallScope scope(session);
    return scope.result(session->protocol == HTTP_SESSION_PROTOCOL_HTTP2
                            ? http2_session_input(session, data, length)
                            : http1_session_input(session, data, length));
}

int http_session_send_headers(h12_session *session, int32_t stream_id, const http_headers *headers,
                              bool eof, bool allow_upgrade) {
    if (!protocol_known(session->protocol)) {
        return HTTP_SESSION_UNKNOWN_PROTOCOL;
    }
    CallScope scope(session);
    return scope.result(
        session->protocol == HTTP_SESSION_PROTOCOL_HTTP2
            ? http2_session_send_headers(session, stream_id, headers, eof)
            : http1_session_send_headers(session, stream_id, headers, eof, allow_upgrade));
}

int http_session_send_data(h12_session *session, int32_t stream_id, const uint8_t *data,
                           size_t length, bool eof) {
    if (!protocol_known(session->protocol)) {
        return HTTP_SESSION_UNKNOWN_PROTOCOL;
    }
    CallScope scope(session);
    return scope.result(session->protocol == HTTP_SESSION_PROTOCOL_HTTP2
                            ? http2_session_send_data(session, stream_id, data, length, eof)
                            : http1_session_send_data(session, stream_id, data, length, eof));
}

int http_session_close(h12_session *session) {
    // Null is accepted as a no-op, so a caller may close after a failed open.
    if (session == nullptr) {
        return 0;
    }
    if (!protocol_known(session->protocol)) {
        return HTTP_SESSION_UNKNOWN_PROTOCOL;
    }
    // While any entry point is still on the stack, freeing here would pull the record from under
    // it, so only the flag is set for CallScope to act on.
    if (session->depth > 0) {
        session->closing = true;
        return 0;
    }
    free_session(session);
    return 0;
}
