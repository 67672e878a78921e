// Incremental decoding of HTTP message bodies (identity, deflate, gzip,
// Brotli). A decompressor is created for one body from its Content-Encoding
// value, fed the body in pieces of any size with http_decompressor_run(),
// and ended with http_decompressor_finish(), which tells whether the encoded
// stream really ended. Decoded bytes go to the output function in pieces of
// at most HTTP_DECOMPRESSOR_PIECE bytes; the decompressor owns its buffers and
// codec state, and http_decompressor_free() releases them.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest piece handed to the output function.
constexpr size_t HTTP_DECOMPRESSOR_PIECE = 8192;

// What a Content-Encoding value asks for.
enum http_decompressor_kind : int {
    HTTP_DECOMPRESSOR_IDENTITY = 0,  // no value, or "identity": bytes pass unchanged
    HTTP_DECOMPRESSOR_DEFLATE = 1,   // "deflate" (zlib-wrapped, or raw deflate)
    HTTP_DECOMPRESSOR_GZIP = 2,      // "gzip", "x-gzip"
    HTTP_DECOMPRESSOR_BROTLI = 3,    // "br"
    // A coding this decompressor cannot undo in one stage ("gzip, br",
    // "zstd", ...): the body passes unchanged and keeps its Content-Encoding.
    HTTP_DECOMPRESSOR_UNSUPPORTED = 4,
};

// The kind for a Content-Encoding value (null or empty: identity). Leading
// and trailing blanks are ignored, names compare ignoring ASCII case.
http_decompressor_kind http_decompressor_kind_of(const char *value, size_t length);

// Receives decoded bytes; `length` is never 0.
typedef void (*http_decompressor_output)(void *user, const uint8_t *data, size_t length);

struct http_decompressor_params {
    http_decompressor_output output;
    void *user;
    long id;                       // connection id for log lines
    const char *content_encoding;  // may be null
    size_t encoding_length;
    // Most decoded bytes this body may produce; 0 means no limit. Going past
    // it is an error (a decompression bomb), reported before the bytes past
    // the limit are output.
    uint64_t output_limit;
};

struct http_decompressor;

// Returns the decompressor, or null when a codec cannot be set up (logged).
http_decompressor *http_decompressor_create(const http_decompressor_params *params);

// The kind chosen at creation.
http_decompressor_kind http_decompressor_get_kind(const http_decompressor *decompressor);

// Result codes of run and finish.
enum : int {
    HTTP_DECOMPRESSOR_OK = 0,
    HTTP_DECOMPRESSOR_ERROR = -1,      // corrupt data, a bad gzip header or trailer
    HTTP_DECOMPRESSOR_TOO_LARGE = -2,  // the output limit was passed
    HTTP_DECOMPRESSOR_TRUNCATED = -3,  // finish: the stream did not reach its end
};

// Decodes one piece of the body. Bytes after the end of the stream (after
// the last gzip member) are discarded. After an error every further call
// returns that error again.
int http_decompressor_run(http_decompressor *decompressor, const uint8_t *data, size_t length);

// The body is complete: returns OK when the encoded stream reached its end
// (for gzip, with a matching CRC-32 and length trailer), TRUNCATED when it
// did not, or the earlier error. Identity and unsupported kinds always end,
// and so does a body of no bytes at all, whatever its coding.
int http_decompressor_finish(http_decompressor *decompressor);

// Frees the decompressor (null is accepted).
void http_decompressor_free(http_decompressor *decompressor);
