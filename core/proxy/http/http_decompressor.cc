// Body decoding over zlib and the Brotli decoder. The gzip framing (header,
// trailer, further members) is read here, so that inflate only ever sees raw
// deflate data and every byte of the framing goes through the length-checked
// reader.
#include "core/proxy/http/http_decompressor.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/commons/byte_reader.h"
#include "core/commons/logger.h"
#include "core/commons/strview.h"

namespace {

// RFC 1952 section 2.3.1.
constexpr uint8_t GZIP_ID1 = 0x1f;
constexpr uint8_t GZIP_ID2 = 0x8b;
constexpr uint8_t GZIP_CM_DEFLATE = 8;
constexpr uint8_t GZIP_FHCRC = 0x02;
constexpr uint8_t GZIP_FEXTRA = 0x04;
constexpr uint8_t GZIP_FNAME = 0x08;
constexpr uint8_t GZIP_FCOMMENT = 0x10;
constexpr uint8_t GZIP_RESERVED = 0xe0;
// MTIME (4), XFL (1) and OS (1) follow FLG.
constexpr size_t GZIP_FIXED_TAIL = 6;
// CRC-32 and ISIZE, both little-endian.
constexpr size_t GZIP_TRAILER = 8;

constexpr size_t STAGING_INITIAL = 8192;

// Where the gzip header parser stands.
enum gzip_header_step {
    GZIP_HEADER_ID1,
    GZIP_HEADER_ID2,
    GZIP_HEADER_CM,
    GZIP_HEADER_FLG,
    GZIP_HEADER_FIXED,
    GZIP_HEADER_XLEN,
    GZIP_HEADER_EXTRA,
    GZIP_HEADER_NAME,
    GZIP_HEADER_COMMENT,
    GZIP_HEADER_HCRC,
    GZIP_HEADER_DONE,
};

enum gzip_header_result {
    GZIP_HEADER_COMPLETE,
    GZIP_HEADER_NEED_MORE,
    GZIP_HEADER_NOT_GZIP,  // the magic bytes do not match
    GZIP_HEADER_INVALID,
};

struct gzip_header_parser {
    gzip_header_step step;
    uint8_t flags;
    size_t remaining;  // bytes left in FIXED, XLEN, EXTRA and HCRC
    uint32_t value;    // XLEN and the header CRC, gathered little-endian
    uint32_t crc;      // CRC-32 of the header bytes before HCRC
};

// Where a gzip body stands between members.
enum gzip_step {
    GZIP_STEP_HEADER,
    GZIP_STEP_INFLATE,
    GZIP_STEP_TRAILER,
    GZIP_STEP_DISCARD,  // bytes after the last member are dropped
};

}  // namespace

struct http_decompressor {
    http_decompressor_output output;
    void *user;
    long id;
    uint64_t output_limit;
    http_decompressor_kind kind;
    logger_s *log;
    int status;      // sticky: the first error of run
    bool ended;      // the encoded stream reached its end
    bool zlib_open;  // `zlib` must be released with inflateEnd
    bool deflate_decided;
    uint8_t *staging;  // undecoded leftovers of earlier pieces
    size_t staged;
    size_t staging_capacity;
    uint8_t *out;  // HTTP_DECOMPRESSOR_PIECE bytes
    z_stream zlib;
    BrotliDecoderState *brotli;
    uint64_t total_in;
    uint64_t total_out;
    // gzip framing of the current member.
    gzip_step gzip;
    gzip_header_parser header;
    unsigned members;  // members that ended with a matching trailer
    uint32_t member_crc;
    uint32_t member_size;  // ISIZE: the length modulo 2^32
    uint8_t trailer[GZIP_TRAILER];
    size_t trailer_have;
};

namespace {

void log_at(const http_decompressor *d, int level, const char *function, const char *what) {
    logger_log(d->log, level, "[id=%ld] %s(): %s", d->id, function, what);
}

void log_error_code(const http_decompressor *d, const char *function, int code) {
    logger_log(d->log, 3, "[id=%ld] %s(): Decompression error: %d", d->id, function, code);
}

uint32_t read_le32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Hands `length` decoded bytes to the output function, at most the output
// limit allows; past it nothing more is delivered.
int emit(http_decompressor *d, const uint8_t *data, size_t length) {
    int result = HTTP_DECOMPRESSOR_OK;
    if (d->output_limit != 0 && length > d->output_limit - d->total_out) {
        length = static_cast<size_t>(d->output_limit - d->total_out);
        logger_log(d->log, 3, "[id=%ld] http_decompressor_run(): Output limit exceeded: %" PRIu64,
                   d->id, d->output_limit);
        result = HTTP_DECOMPRESSOR_TOO_LARGE;
    }
    if (length == 0) {
        return result;
    }
    if (d->kind == HTTP_DECOMPRESSOR_GZIP) {
        d->member_crc =
            static_cast<uint32_t>(crc32(d->member_crc, data, static_cast<uInt>(length)));
        d->member_size += static_cast<uint32_t>(length);
    }
    d->total_out += length;
    d->output(d->user, data, length);
    return result;
}

// Identity and unsupported codings: the bytes themselves, in pieces.
int pass_through(http_decompressor *d, const uint8_t *data, size_t length) {
    while (length > 0) {
        size_t piece = length < HTTP_DECOMPRESSOR_PIECE ? length : HTTP_DECOMPRESSOR_PIECE;
        int result = emit(d, data, piece);
        if (result != HTTP_DECOMPRESSOR_OK) {
            return result;
        }
        data += piece;
        length -= piece;
    }
    return HTTP_DECOMPRESSOR_OK;
}

// Appends to the staging buffer, growing it to twice its size or to what the
// leftovers need, whichever is more.
bool stage(http_decompressor *d, const uint8_t *data, size_t length) {
    size_t needed = d->staged + length;
    if (needed > d->staging_capacity) {
        size_t capacity = d->staging_capacity * 2 > needed ? d->staging_capacity * 2 : needed;
        auto *grown = static_cast<uint8_t *>(realloc(d->staging, capacity));
        if (grown == nullptr) {
            logger_log(d->log, 0, "[id=%ld] %s(): Out of memory", d->id, __func__);
            return false;
        }
        d->staging = grown;
        d->staging_capacity = capacity;
    }
    memcpy(d->staging + d->staged, data, length);
    d->staged = needed;
    return true;
}

// Keeps the bytes a codec left unconsumed for the next piece. They may lie
// inside the staging buffer itself, hence memmove.
bool keep_leftovers(http_decompressor *d, const uint8_t *rest, size_t length) {
    if (d->staged > 0 && rest >= d->staging && rest < d->staging + d->staged) {
        memmove(d->staging, rest, length);
        d->staged = length;
        return true;
    }
    d->staged = 0;
    return stage(d, rest, length);
}

// Inflates `length` bytes; `*used` tells how many were consumed (fewer only
// when the deflate stream ended).
int decompress_zlib(http_decompressor *d, const uint8_t *data, size_t length, size_t *used) {
    z_stream *zs = &d->zlib;
    size_t left = length;
    while (left > 0 && !d->ended) {
        uInt offered = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
        zs->next_in = const_cast<Bytef *>(data + (length - left));
        zs->avail_in = offered;
        for (;;) {
            zs->next_out = d->out;
            zs->avail_out = HTTP_DECOMPRESSOR_PIECE;
            int rc = inflate(zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                log_at(d, 3, __func__, zs->msg != nullptr ? zs->msg : zError(rc));
                log_error_code(d, __func__, rc);
                return HTTP_DECOMPRESSOR_ERROR;
            }
            int result = emit(d, d->out, HTTP_DECOMPRESSOR_PIECE - zs->avail_out);
            if (result != HTTP_DECOMPRESSOR_OK) {
                return result;
            }
            if (rc == Z_STREAM_END) {
                d->ended = true;
                break;
            }
            // Everything offered is consumed and inflate holds no more output.
            if (rc == Z_BUF_ERROR || (zs->avail_in == 0 && zs->avail_out != 0)) {
                break;
            }
        }
        left -= offered - zs->avail_in;
        if (zs->avail_in != 0 && !d->ended) {
            break;
        }
    }
    *used = length - left;
    return HTTP_DECOMPRESSOR_OK;
}

int decompress_brotli(http_decompressor *d, const uint8_t *data, size_t length, size_t *used) {
    size_t available_in = length;
    const uint8_t *next_in = data;
    for (;;) {
        size_t available_out = HTTP_DECOMPRESSOR_PIECE;
        uint8_t *next_out = d->out;
        BrotliDecoderResult rc = BrotliDecoderDecompressStream(d->brotli, &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
        if (rc == BROTLI_DECODER_RESULT_ERROR) {
            log_at(d, 3, __func__, BrotliDecoderErrorString(BrotliDecoderGetErrorCode(d->brotli)));
            log_error_code(d, __func__, rc);
            return HTTP_DECOMPRESSOR_ERROR;
        }
        int result = emit(d, d->out, HTTP_DECOMPRESSOR_PIECE - available_out);
        if (result != HTTP_DECOMPRESSOR_OK) {
            return result;
        }
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            d->ended = true;
            break;
        }
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            break;
        }
    }
    *used = length - available_in;
    return HTTP_DECOMPRESSOR_OK;
}

// Feeds header bytes from `r` into the CRC that FHCRC protects.
void hash_header(gzip_header_parser *p, const uint8_t *from, const byte_reader_t *r) {
    p->crc =
        static_cast<uint32_t>(crc32(p->crc, from, static_cast<uInt>(byte_reader_cursor(r) - from)));
}

// Reads the fixed-size fields and counted skips of the header.
bool gather(gzip_header_parser *p, byte_reader_t *r, bool keep_value) {
    while (p->remaining > 0) {
        uint8_t byte = 0;
        if (byte_reader_fetch_u8(r, &byte) != BYTE_READER_OK) {
            return false;
        }
        if (keep_value) {
            p->value |= static_cast<uint32_t>(byte) << (8 * (p->remaining == 2 ? 0 : 1));
        }
        --p->remaining;
    }
    return true;
}

bool skip_counted(gzip_header_parser *p, byte_reader_t *r) {
    size_t n = p->remaining < byte_reader_remaining(r) ? p->remaining : byte_reader_remaining(r);
    byte_reader_skip(r, n);
    p->remaining -= n;
    return p->remaining == 0;
}

// Skips up to and including a 0 byte.
bool skip_zero_terminated(byte_reader_t *r) {
    uint8_t byte = 1;
    while (byte != 0) {
        if (byte_reader_fetch_u8(r, &byte) != BYTE_READER_OK) {
            return false;
        }
    }
    return true;
}

// The first optional part the flags still ask for after `step`.
gzip_header_step next_optional(const gzip_header_parser *p, gzip_header_step step) {
    static constexpr struct {
        gzip_header_step step;
        uint8_t flag;
    } order[] = {{GZIP_HEADER_XLEN, GZIP_FEXTRA},
                 {GZIP_HEADER_NAME, GZIP_FNAME},
                 {GZIP_HEADER_COMMENT, GZIP_FCOMMENT},
                 {GZIP_HEADER_HCRC, GZIP_FHCRC}};
    for (const auto &part : order) {
        if (part.step > step && (p->flags & part.flag) != 0) {
            return part.step;
        }
    }
    return GZIP_HEADER_DONE;
}

void gzip_header_reset(gzip_header_parser *p) {
    *p = {};
    p->step = GZIP_HEADER_ID1;
}

// Moves to `step`, setting up the counts it reads.
void enter(gzip_header_parser *p, gzip_header_step step) {
    p->step = step;
    p->value = 0;
    p->remaining = step == GZIP_HEADER_FIXED                              ? GZIP_FIXED_TAIL
                   : step == GZIP_HEADER_XLEN || step == GZIP_HEADER_HCRC ? 2
                                                                          : 0;
}

// One step of the header; false when the input ran out inside it.
bool header_step(gzip_header_parser *p, byte_reader_t *r, gzip_header_result *result) {
    uint8_t byte = 0;
    switch (p->step) {
        case GZIP_HEADER_ID1:
        case GZIP_HEADER_ID2:
        case GZIP_HEADER_CM:
        case GZIP_HEADER_FLG: {
            if (byte_reader_fetch_u8(r, &byte) != BYTE_READER_OK) {
                return false;
            }
            static constexpr uint8_t expected[] = {GZIP_ID1, GZIP_ID2, GZIP_CM_DEFLATE};
            if (p->step != GZIP_HEADER_FLG && byte != expected[p->step]) {
                *result = p->step == GZIP_HEADER_CM ? GZIP_HEADER_INVALID : GZIP_HEADER_NOT_GZIP;
                return false;
            }
            if (p->step == GZIP_HEADER_FLG) {
                if ((byte & GZIP_RESERVED) != 0) {
                    *result = GZIP_HEADER_INVALID;
                    return false;
                }
                p->flags = byte;
            }
            enter(p, static_cast<gzip_header_step>(p->step + 1));
            return true;
        }
        case GZIP_HEADER_FIXED:
            if (!gather(p, r, false)) {
                return false;
            }
            enter(p, next_optional(p, GZIP_HEADER_FIXED));
            return true;
        case GZIP_HEADER_XLEN:
            if (!gather(p, r, true)) {
                return false;
            }
            p->step = GZIP_HEADER_EXTRA;
            p->remaining = p->value;
            return true;
        case GZIP_HEADER_EXTRA:
            if (!skip_counted(p, r)) {
                return false;
            }
            enter(p, next_optional(p, GZIP_HEADER_EXTRA));
            return true;
        case GZIP_HEADER_NAME:
        case GZIP_HEADER_COMMENT:
            if (!skip_zero_terminated(r)) {
                return false;
            }
            enter(p, next_optional(p, p->step));
            return true;
        case GZIP_HEADER_HCRC:
            if (!gather(p, r, true)) {
                return false;
            }
            if (p->value != (p->crc & 0xffff)) {
                *result = GZIP_HEADER_INVALID;
                return false;
            }
            enter(p, GZIP_HEADER_DONE);
            return true;
        case GZIP_HEADER_DONE:
            break;
    }
    return false;
}

// Reads header bytes from `r`; on COMPLETE the reader stands on the deflate
// data.
gzip_header_result gzip_header_feed(gzip_header_parser *p, byte_reader_t *r) {
    gzip_header_result result = GZIP_HEADER_NEED_MORE;
    while (p->step != GZIP_HEADER_DONE) {
        const uint8_t *from = byte_reader_cursor(r);
        bool hashed = p->step < GZIP_HEADER_HCRC;
        bool stepped = header_step(p, r, &result);
        if (hashed) {
            hash_header(p, from, r);
        }
        if (!stepped) {
            return result;
        }
    }
    return GZIP_HEADER_COMPLETE;
}

// Collects the trailer; once it is whole, checks it against the member.
int gzip_trailer_feed(http_decompressor *d, byte_reader_t *r) {
    size_t n = GZIP_TRAILER - d->trailer_have;
    if (n > byte_reader_remaining(r)) {
        n = byte_reader_remaining(r);
    }
    const uint8_t *bytes = nullptr;
    byte_reader_fetch_bytes(r, n, &bytes);
    memcpy(d->trailer + d->trailer_have, bytes, n);
    d->trailer_have += n;
    // The CRC is judged as soon as it is whole: a body cut after a wrong CRC
    // is corrupt, not merely short.
    bool crc_bad = d->trailer_have >= 4 && read_le32(d->trailer) != d->member_crc;
    bool size_bad = d->trailer_have == GZIP_TRAILER && read_le32(d->trailer + 4) != d->member_size;
    if (crc_bad || size_bad) {
        log_at(d, 3, "http_decompressor_run", "Invalid gzip trailer");
        return HTTP_DECOMPRESSOR_ERROR;
    }
    if (d->trailer_have < GZIP_TRAILER) {
        return HTTP_DECOMPRESSOR_OK;
    }
    ++d->members;
    d->gzip = GZIP_STEP_HEADER;
    gzip_header_reset(&d->header);
    return HTTP_DECOMPRESSOR_OK;
}

int gzip_header_step_run(http_decompressor *d, byte_reader_t *r) {
    switch (gzip_header_feed(&d->header, r)) {
        case GZIP_HEADER_COMPLETE:
            d->gzip = GZIP_STEP_INFLATE;
            d->ended = false;
            d->member_crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
            d->member_size = 0;
            d->trailer_have = 0;
            return inflateReset(&d->zlib) == Z_OK ? HTTP_DECOMPRESSOR_OK : HTTP_DECOMPRESSOR_ERROR;
        case GZIP_HEADER_NEED_MORE:
            return HTTP_DECOMPRESSOR_OK;
        case GZIP_HEADER_NOT_GZIP:
            // After a complete member, bytes that start no member are trailing
            // garbage, which gzip itself also ignores.
            if (d->members > 0) {
                d->gzip = GZIP_STEP_DISCARD;
                return HTTP_DECOMPRESSOR_OK;
            }
            break;
        case GZIP_HEADER_INVALID:
            break;
    }
    log_at(d, 3, "http_decompressor_run", "Invalid gzip header");
    return HTTP_DECOMPRESSOR_ERROR;
}

// Runs the gzip framing over one piece: headers, member data, trailers,
// further members.
int decompress_gzip(http_decompressor *d, const uint8_t *data, size_t length) {
    byte_reader_t r = byte_reader_init(data, length);
    int result = HTTP_DECOMPRESSOR_OK;
    while (result == HTTP_DECOMPRESSOR_OK && byte_reader_remaining(&r) > 0) {
        switch (d->gzip) {
            case GZIP_STEP_HEADER:
                result = gzip_header_step_run(d, &r);
                break;
            case GZIP_STEP_INFLATE: {
                size_t used = 0;
                result =
                    decompress_zlib(d, byte_reader_cursor(&r), byte_reader_remaining(&r), &used);
                byte_reader_skip(&r, used);
                if (d->ended) {
                    d->ended = false;
                    d->gzip = GZIP_STEP_TRAILER;
                }
                break;
            }
            case GZIP_STEP_TRAILER:
                result = gzip_trailer_feed(d, &r);
                break;
            case GZIP_STEP_DISCARD:
                byte_reader_skip(&r, byte_reader_remaining(&r));
                break;
        }
    }
    // A complete member followed by at most a part of the next magic is an
    // ended body.
    d->ended =
        d->members > 0 && (d->gzip == GZIP_STEP_DISCARD ||
                           (d->gzip == GZIP_STEP_HEADER && d->header.step <= GZIP_HEADER_ID2));
    return result;
}

// A zlib header: CM 8 with a window of at most 32K, and the check bits make
// the first two bytes a multiple of 31 (RFC 1950).
bool is_zlib_header(const uint8_t *bytes) {
    return (bytes[0] & 0x0f) == 8 && (bytes[0] & 0x80) == 0 &&
           ((static_cast<unsigned>(bytes[0]) << 8) | bytes[1]) % 31 == 0;
}

// Runs a codec over the staged leftovers and the new piece and keeps what it
// did not consume; bytes after the end of the stream are dropped.
int decode_staged(http_decompressor *d, const uint8_t *data, size_t length) {
    const uint8_t *input = data;
    if (d->staged > 0) {
        if (!stage(d, data, length)) {
            return HTTP_DECOMPRESSOR_ERROR;
        }
        input = d->staging;
        length = d->staged;
    }
    size_t used = 0;
    int result = d->kind == HTTP_DECOMPRESSOR_BROTLI ? decompress_brotli(d, input, length, &used)
                                                     : decompress_zlib(d, input, length, &used);
    if (result != HTTP_DECOMPRESSOR_OK) {
        return result;
    }
    if (d->ended || used == length) {
        d->staged = 0;
        return HTTP_DECOMPRESSOR_OK;
    }
    return keep_leftovers(d, input + used, length - used) ? HTTP_DECOMPRESSOR_OK
                                                          : HTTP_DECOMPRESSOR_ERROR;
}

// Deflate bodies come zlib-wrapped or, from some servers, as raw deflate:
// the first two bytes tell which, so a body whose first piece is one byte
// waits for the second.
int decompress_deflate(http_decompressor *d, const uint8_t *data, size_t length) {
    if (!d->deflate_decided) {
        if (d->staged + length < 2) {
            return stage(d, data, length) ? HTTP_DECOMPRESSOR_OK : HTTP_DECOMPRESSOR_ERROR;
        }
        uint8_t first[2];
        size_t from_staging = d->staged < 2 ? d->staged : 2;
        memcpy(first, d->staging, from_staging);
        memcpy(first + from_staging, data, 2 - from_staging);
        d->deflate_decided = true;
        if (!is_zlib_header(first) && inflateReset2(&d->zlib, -MAX_WBITS) != Z_OK) {
            return HTTP_DECOMPRESSOR_ERROR;
        }
    }
    return decode_staged(d, data, length);
}

int run_kind(http_decompressor *d, const uint8_t *data, size_t length) {
    switch (d->kind) {
        case HTTP_DECOMPRESSOR_IDENTITY:
        case HTTP_DECOMPRESSOR_UNSUPPORTED:
            return pass_through(d, data, length);
        case HTTP_DECOMPRESSOR_DEFLATE:
            return d->ended ? HTTP_DECOMPRESSOR_OK : decompress_deflate(d, data, length);
        case HTTP_DECOMPRESSOR_GZIP:
            return decompress_gzip(d, data, length);
        case HTTP_DECOMPRESSOR_BROTLI:
            return d->ended ? HTTP_DECOMPRESSOR_OK : decode_staged(d, data, length);
    }
    return HTTP_DECOMPRESSOR_ERROR;
}

bool open_zlib(http_decompressor *d, int window_bits) {
    int rc = inflateInit2(&d->zlib, window_bits);
    if (rc != Z_OK) {
        log_at(d, 3, "http_decompressor_create", d->zlib.msg != nullptr ? d->zlib.msg : zError(rc));
        return false;
    }
    d->zlib_open = true;
    return true;
}

bool open_codec(http_decompressor *d) {
    d->staging = static_cast<uint8_t *>(malloc(STAGING_INITIAL));
    d->out = static_cast<uint8_t *>(malloc(HTTP_DECOMPRESSOR_PIECE));
    if (d->staging == nullptr || d->out == nullptr) {
        log_at(d, 0, "http_decompressor_create", "Out of memory");
        return false;
    }
    d->staging_capacity = STAGING_INITIAL;
    switch (d->kind) {
        case HTTP_DECOMPRESSOR_BROTLI:
            d->brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
            if (d->brotli == nullptr) {
                log_at(d, 3, "http_decompressor_create", "Brotli decoder init error");
                return false;
            }
            return true;
        case HTTP_DECOMPRESSOR_GZIP:
            d->gzip = GZIP_STEP_HEADER;
            gzip_header_reset(&d->header);
            return open_zlib(d, -MAX_WBITS);
        case HTTP_DECOMPRESSOR_DEFLATE:
            return open_zlib(d, MAX_WBITS);
        default:
            return true;
    }
}

}  // namespace

http_decompressor_kind http_decompressor_kind_of(const char *value, size_t length) {
    if (value == nullptr) {
        return HTTP_DECOMPRESSOR_IDENTITY;
    }
    std::string_view name = strview::trim(std::string_view(value, length));
    static constexpr struct {
        std::string_view name;
        http_decompressor_kind kind;
    } names[] = {{"", HTTP_DECOMPRESSOR_IDENTITY},   {"identity", HTTP_DECOMPRESSOR_IDENTITY},
                 {"br", HTTP_DECOMPRESSOR_BROTLI},   {"gzip", HTTP_DECOMPRESSOR_GZIP},
                 {"x-gzip", HTTP_DECOMPRESSOR_GZIP}, {"deflate", HTTP_DECOMPRESSOR_DEFLATE}};
    for (const auto &known : names) {
        if (strview::equals_nocase(name, known.name)) {
            return known.kind;
        }
    }
    return HTTP_DECOMPRESSOR_UNSUPPORTED;
}

http_decompressor *http_decompressor_create(const http_decompressor_params *params) {
    auto *d = static_cast<http_decompressor *>(calloc(1, sizeof(http_decompressor)));
    if (d == nullptr) {
        return nullptr;
    }
    d->output = params->output;
    d->user = params->user;
    d->id = params->id;
    d->output_limit = params->output_limit;
    d->kind = http_decompressor_kind_of(params->content_encoding, params->encoding_length);
    d->log = logger_open("HTTP_DECOMPRESSOR", -1);
    if (d->log == nullptr) {
        free(d);
        return nullptr;
    }
    logger_log(d->log, 4, "[id=%ld] %s(): kind=%d", d->id, __func__, d->kind);
    bool decodes =
        d->kind != HTTP_DECOMPRESSOR_IDENTITY && d->kind != HTTP_DECOMPRESSOR_UNSUPPORTED;
    if (decodes && !open_codec(d)) {
        http_decompressor_free(d);
        return nullptr;
    }
    return d;
}

http_decompressor_kind http_decompressor_get_kind(const http_decompressor *decompressor) {
    return decompressor->kind;
}

int http_decompressor_run(http_decompressor *d, const uint8_t *data, size_t length) {
    logger_log(d->log, 4, "[id=%ld] %s(): data=%p, length=%zu", d->id, __func__,
               static_cast<const void *>(data), length);
    if (d->status == HTTP_DECOMPRESSOR_OK && length > 0) {
        d->status = run_kind(d, data, length);
        if (d->status == HTTP_DECOMPRESSOR_OK) {
            d->total_in += length;
        }
    }
    logger_log(d->log, 4, "[id=%ld] %s(): Returned %d", d->id, __func__, d->status);
    return d->status;
}

int http_decompressor_finish(http_decompressor *d) {
    if (d->status != HTTP_DECOMPRESSOR_OK) {
        return d->status;
    }
    bool decodes =
        d->kind != HTTP_DECOMPRESSOR_IDENTITY && d->kind != HTTP_DECOMPRESSOR_UNSUPPORTED;
    // An empty body has no stream to end (servers send Content-Encoding on
    // empty 200 answers, and browsers take them).
    if (!decodes || d->ended || d->total_in == 0) {
        return HTTP_DECOMPRESSOR_OK;
    }
    log_at(d, 3, __func__, "Truncated stream");
    return HTTP_DECOMPRESSOR_TRUNCATED;
}

void http_decompressor_free(http_decompressor *d) {
    if (d == nullptr) {
        return;
    }
    if (d->zlib_open) {
        inflateEnd(&d->zlib);
    }
    if (d->brotli != nullptr) {
        BrotliDecoderDestroyInstance(d->brotli);
    }
    free(d->staging);
    free(d->out);
    logger_close(d->log);
    free(d);
}
