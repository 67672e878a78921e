// The HTTP/2 half of the session codec (http_session.h), over nghttp2. The
// context it keeps in h12_session::context is private to http2_session.cc;
// http_session.cc dispatches to these functions. Results and callbacks are
// those of http_session.h. nghttp2 itself stays inside the .cc file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/proxy/http/http_session.h"

// The most bytes one received header list may take, counted as HTTP/2
// counts SETTINGS_MAX_HEADER_LIST_SIZE (name + value + 32 per field). The
// same number as the HTTP/1 head limit, so that a head one side of the proxy
// accepts can be passed on to the other whatever the protocols; it is also
// advertised to the peer. A longer list resets its stream.
constexpr uint32_t HTTP2_SESSION_MAX_HEADER_LIST_SIZE = 80 * 1024;

// CONTINUATION frames one received header block may take. A list within
// HTTP2_SESSION_MAX_HEADER_LIST_SIZE cut into pieces of 512 bytes or more
// arrives whole; a longer run of frames (a flood of small ones) ends the
// connection. nghttp2's own default of 8 would end it for a legal list cut
// into pieces under 9 KiB.
constexpr size_t HTTP2_SESSION_MAX_CONTINUATIONS = HTTP2_SESSION_MAX_HEADER_LIST_SIZE / 512;

// Concurrent streams the local side allows a browser; the remote side
// advertises HTTP2_SESSION_REMOTE_MAX_STREAMS (push is off, so it bounds nothing).
constexpr uint32_t HTTP2_SESSION_LOCAL_MAX_STREAMS = 100;
constexpr uint32_t HTTP2_SESSION_REMOTE_MAX_STREAMS = 1000;

// Sets up session->context and the nghttp2 session. Returns 0, or
// HTTP_SESSION_PARSE_ERROR when memory runs out.
int http2_session_init(h12_session *session);

// Returns the bytes consumed, or HTTP_SESSION_PARSE_ERROR when the peer broke
// the protocol (also when the input made us end the connection with an error
// GOAWAY), HTTP_SESSION_DECODE_ERROR when a body could not be decoded, or
// HTTP_SESSION_SEND_ERROR when what the input asked us to send failed.
int http2_session_input(h12_session *session, const uint8_t *data, size_t length);

// A request head (method set) opens stream `stream_id` (odd, above every
// earlier one); a response head answers the open stream `stream_id`.
int http2_session_send_headers(h12_session *session, int32_t stream_id, const http_headers *headers,
                               bool eof);

int http2_session_send_data(h12_session *session, int32_t stream_id, const uint8_t *data,
                            size_t length, bool eof);

// Ends the connection with a NO_ERROR GOAWAY (when it started) and frees
// the context (null is accepted).
void http2_session_close(h12_session *session);
