// The HTTP/2 form of a head: nghttp2's name-value list over an
// http_headers record. Only the HTTP/2 codec (and its tests) include this;
// every other user of heads stays free of nghttp2.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstddef>

#include "core/proxy/http/http_headers.h"

// Builds the HTTP/2 header list, without flags: ":status" for a response, or
// ":method", ":scheme", ":authority", ":path" (the ones set, in this order) for
// a request, then every field except the connection-specific ones HTTP/2
// forbids: Connection, Keep-Alive, Proxy-Connection, Transfer-Encoding,
// Upgrade, and TE with any value but "trailers".
// Field names are lower-cased in place in the record, as HTTP/2 requires. The
// entries point into the record and live until it changes. Returns the list
// and stores its length in `*count`, or returns null (`*count` 0) when memory
// runs out. Release the list with http_headers_free_nv().
nghttp2_nv *http_headers_to_nv(http_headers *headers, size_t *count);

void http_headers_free_nv(nghttp2_nv *list);
