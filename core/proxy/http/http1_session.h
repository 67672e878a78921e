// The HTTP/1.x half of the session codec (http_session.h), over http_parser.
// The context it keeps in h12_session::context is private to
// http1_session.cc; http_session.cc dispatches to these functions. Results
// and callbacks are those of http_session.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/proxy/http/http_session.h"

// The most bytes one head, or one trailer block, may take (http_parser's
// HTTP_MAX_HEADER_SIZE as Debian builds it): start line, fields and line
// ends. A longer one is HTTP_SESSION_PARSE_ERROR.
constexpr size_t HTTP1_SESSION_MAX_HEAD_SIZE = 80 * 1024;

// Sets up session->context. Returns 0, or HTTP_SESSION_PARSE_ERROR when
// memory runs out.
int http1_session_init(h12_session *session);

int http1_session_input(h12_session *session, const uint8_t *data, size_t length);

int http1_session_send_headers(h12_session *session, int32_t stream_id, const http_headers *headers,
                               bool eof, bool allow_upgrade);

int http1_session_send_data(h12_session *session, int32_t stream_id, const uint8_t *data,
                            size_t length, bool eof);

// Frees the context (null is accepted).
void http1_session_close(h12_session *session);
