// Feeds a body to the decompressor. The first byte picks the coding (low two
// bits: deflate, gzip, br, identity) and seeds the split pattern; the rest is
// the body. Checks that the body in one piece, in pseudo-random pieces and
// byte by byte decodes alike, and agrees with one-shot decoding by zlib's
// inflate and BrotliDecoderDecompress: the same output when the stream ends,
// and a failure when the reference fails. Aborts on any mismatch.
#include <brotli/decode.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/http/http_decompressor.h"

namespace {

// Small enough to keep each run quick, large enough for real bodies.
constexpr uint64_t kLimit = 1 << 20;

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "http_decompressor_fuzz: %s\n", what);
        abort();
    }
}

struct Outcome {
    int status = HTTP_DECOMPRESSOR_OK;
    std::string out;
};

void collect(void *user, const uint8_t *data, size_t length) {
    check(length > 0 && length <= HTTP_DECOMPRESSOR_PIECE, "piece size");
    static_cast<std::string *>(user)->append(reinterpret_cast<const char *>(data), length);
}

// Decodes `body` cut into pieces of the sizes `next_size` gives.
template <typename NextSize>
Outcome decode(std::string_view encoding, std::string_view body, NextSize next_size) {
    Outcome outcome;
    http_decompressor_params params{collect,         &outcome.out,    1,
                                    encoding.data(), encoding.size(), kLimit};
    http_decompressor *d = http_decompressor_create(&params);
    check(d != nullptr, "create");
    size_t at = 0;
    while (at < body.size() && outcome.status == HTTP_DECOMPRESSOR_OK) {
        size_t n = std::min(next_size(), body.size() - at);
        outcome.status =
            http_decompressor_run(d, reinterpret_cast<const uint8_t *>(body.data() + at), n);
        at += n;
    }
    outcome.status = http_decompressor_finish(d);
    check(outcome.out.size() <= kLimit, "output past the limit");
    http_decompressor_free(d);
    return outcome;
}

bool is_failure(int status) {
    return status == HTTP_DECOMPRESSOR_ERROR || status == HTTP_DECOMPRESSOR_TOO_LARGE;
}

bool prefix_related(const std::string &a, const std::string &b) {
    return a.size() <= b.size() ? b.compare(0, a.size(), a) == 0 : a.compare(0, b.size(), b) == 0;
}

// Where the data error and the limit fall within one inflate call differs
// with the pieces, so failures only agree as failures.
void check_same(const Outcome &a, const Outcome &b) {
    if (is_failure(a.status) || is_failure(b.status)) {
        check(is_failure(a.status) && is_failure(b.status), "failure in one split only");
        check(prefix_related(a.out, b.out), "outputs before a failure differ");
        return;
    }
    check(a.status == b.status, "status differs between splits");
    check(a.out == b.out, "output differs between splits");
}

// The reference's verdict, in the decompressor's codes.
Outcome classify(int rc, std::string out, bool output_full) {
    Outcome ref;
    ref.out = std::move(out);
    if (ref.out.size() > kLimit || output_full) {
        ref.status = HTTP_DECOMPRESSOR_TOO_LARGE;
    } else if (rc == Z_STREAM_END) {
        ref.status = HTTP_DECOMPRESSOR_OK;
    } else if (rc == Z_BUF_ERROR || rc == Z_OK) {
        ref.status = HTTP_DECOMPRESSOR_TRUNCATED;
    } else {
        ref.status = HTTP_DECOMPRESSOR_ERROR;
    }
    return ref;
}

// One zlib stream in one inflate call; `*used` gets the bytes it consumed.
Outcome inflate_once(std::string_view body, int window_bits, size_t room, size_t *used) {
    z_stream zs{};
    check(inflateInit2(&zs, window_bits) == Z_OK, "inflateInit2");
    std::string out(room, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
    zs.avail_in = static_cast<uInt>(body.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    *used = zs.total_in;
    bool full = zs.avail_out == 0 && rc != Z_STREAM_END;
    inflateEnd(&zs);
    return classify(rc, std::move(out), full);
}

Outcome reference_deflate(std::string_view body) {
    if (body.size() < 2) {
        return {body.empty() ? HTTP_DECOMPRESSOR_OK : HTTP_DECOMPRESSOR_TRUNCATED, ""};
    }
    auto b0 = static_cast<uint8_t>(body[0]);
    auto b1 = static_cast<uint8_t>(body[1]);
    bool wrapped = (b0 & 0x0f) == 8 && (b0 & 0x80) == 0 && ((b0 << 8) | b1) % 31 == 0;
    size_t used = 0;
    return inflate_once(body, wrapped ? MAX_WBITS : -MAX_WBITS, kLimit + 1, &used);
}

// Members one after another while the bytes start with the gzip magic;
// anything else after a member is ignored.
Outcome reference_gzip(std::string_view body) {
    Outcome all;
    if (body.empty()) {
        return all;
    }
    bool first = true;
    while (first || (body.size() >= 2 && body[0] == '\x1f' && body[1] == '\x8b')) {
        size_t used = 0;
        Outcome member = inflate_once(body, 16 + MAX_WBITS, kLimit + 1 - all.out.size(), &used);
        all.out += member.out;
        all.status = member.status;
        if (member.status != HTTP_DECOMPRESSOR_OK) {
            break;
        }
        body.remove_prefix(used);
        first = false;
    }
    if (all.out.size() > kLimit) {
        all.status = HTTP_DECOMPRESSOR_TOO_LARGE;
    }
    return all;
}

Outcome reference_brotli(std::string_view body) {
    if (body.empty()) {
        return {};
    }
    std::string out(kLimit + 1, '\0');
    size_t size = out.size();
    BrotliDecoderResult rc =
        BrotliDecoderDecompress(body.size(), reinterpret_cast<const uint8_t *>(body.data()), &size,
                                reinterpret_cast<uint8_t *>(out.data()));
    out.resize(size);
    Outcome ref;
    ref.status = rc == BROTLI_DECODER_RESULT_SUCCESS && size <= kLimit ? HTTP_DECOMPRESSOR_OK
                                                                       : HTTP_DECOMPRESSOR_ERROR;
    ref.out = std::move(out);
    return ref;
}

Outcome reference(int kind, std::string_view body) {
    switch (kind) {
        case 0:
            return reference_deflate(body);
        case 1:
            return reference_gzip(body);
        case 2:
            return reference_brotli(body);
        default: {
            Outcome ref;
            ref.out = std::string(body.substr(0, kLimit));
            ref.status = body.size() > kLimit ? HTTP_DECOMPRESSOR_TOO_LARGE : HTTP_DECOMPRESSOR_OK;
            return ref;
        }
    }
}

void check_reference(int kind, const Outcome &ours, const Outcome &ref) {
    if (ref.status == HTTP_DECOMPRESSOR_OK) {
        check(ours.status == HTTP_DECOMPRESSOR_OK, "the reference decodes, ours does not");
        check(ours.out == ref.out, "output differs from the reference");
        return;
    }
    check(ours.status != HTTP_DECOMPRESSOR_OK, "the reference fails, ours does not");
    // Brotli's one-shot call tells no kind of failure.
    if (kind == 2) {
        return;
    }
    if (is_failure(ref.status) || is_failure(ours.status)) {
        // zlib reads the two magic bytes before it judges them, so a cut
        // body it calls short may already be a bad header here.
        bool early =
            ref.status == HTTP_DECOMPRESSOR_TRUNCATED && ours.status == HTTP_DECOMPRESSOR_ERROR;
        check(early || (is_failure(ref.status) && is_failure(ours.status)), "failure kind");
        check(prefix_related(ours.out, ref.out), "outputs before a failure differ");
        return;
    }
    check(ours.status == ref.status, "status differs from the reference");
    check(ours.out == ref.out, "output of a cut stream differs from the reference");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Corrupt bodies log a debug line each.
    static const bool quiet = (logger_set_default_log_level(LOG_LEVEL_ERROR), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    static const char *const encodings[] = {"deflate", "gzip", "br", "identity"};
    int kind = data[0] & 3;
    std::string_view body(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *encoding = encodings[kind];

    Outcome whole = decode(encoding, body, [&] { return body.size(); });
    uint32_t seed = data[0] * 2654435761u + static_cast<uint32_t>(size);
    Outcome split = decode(encoding, body, [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 16) % 64);
    });
    check_same(whole, split);
    if (body.size() <= 4096) {
        check_same(whole, decode(encoding, body, [] { return size_t{1}; }));
    }
    check_reference(kind, whole, reference(kind, body));
    return 0;
}
