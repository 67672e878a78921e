// Decoded bytes per second of the body decompressor fed in pieces of 16,
// 1460 (one TCP segment) and 16384 bytes (one TLS record), against one
// inflate call and one BrotliDecoderDecompress call over the whole body.
// The body is about 1 MB of generated HTML with inline script, the same on
// every run, gzip level 6 and Brotli quality 11 as servers send them.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/proxy/http/http_decompressor.h"

namespace {

// MakePage appends elements until the page reaches at least this size, so the page ends a little
// above 1 MiB.
constexpr size_t kBodySize = 1 << 20;

std::string MakePage() {
    static const char *const kWords[] = {"div",
                                         "span",
                                         "class",
                                         "item",
                                         "price",
                                         "cart",
                                         "banner",
                                         "window",
                                         "document",
                                         "function",
                                         "return",
                                         "const",
                                         "header",
                                         "footer",
                                         "section",
                                         "article",
                                         "https",
                                         "example",
                                         "image",
                                         "width",
                                         "height",
                                         "style",
                                         "margin",
                                         "color",
                                         "onclick",
                                         "data-id",
                                         "button",
                                         "script",
                                         "addEventListener",
                                         "querySelector"};
    constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
    // A fixed seed makes the page, and so both compressed bodies, the same on every run. next
    // drops the low 8 bits, whose periods are short in a generator of this kind, before taking the
    // remainder.
    uint32_t state = 12345;
    auto next = [&](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    std::string page = "<!DOCTYPE html><html><head><title>bench</title></head><body>\n";
    while (page.size() < kBodySize) {
        const char *a = kWords[next(kWordCount)];
        const char *b = kWords[next(kWordCount)];
        const char *c = kWords[next(kWordCount)];
        std::string id = std::to_string(next(100000));
        // About one element in five is an inline script. The rest are links wrapped in divs.
        if (next(5) == 0) {
            page += std::string("<script>window.") + a + id + "=function(e){return e." + b + "(\"" +
                    c + "\")||" + id + ";};</script>\n";
        } else {
            page += std::string("<div class=\"") + a + " " + b + "\" data-id=\"" + id +
                    "\"><a href=\"https://" + c + ".example/" + b + "/" + id + "\">" + a + " " + c +
                    "</a></div>\n";
        }
    }
    page += "</body></html>\n";
    return page;
}

std::string Gzip(const std::string &text) {
    z_stream zs{};
    // Window bits of 16 + MAX_WBITS make deflate write a gzip header and trailer instead of
    // zlib's.
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves enough room for one Z_FINISH call to finish the stream. The string is
    // then cut to total_out.
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string Brotli(const std::string &text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    // size goes in as the room available and comes back as the length actually written, which the
    // resize below uses.
    BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t *>(text.data()), &size,
                          reinterpret_cast<uint8_t *>(out.data()));
    out.resize(size);
    return out;
}

// Members are initialised in declaration order, so page exists before gzip and brotli read it.
// Moving page below them would compress an empty string.
struct Bodies {
    std::string page = MakePage();
    std::string gzip = Gzip(page);
    std::string brotli = Brotli(page);
};

const Bodies &GetBodies() {
    // Built once on the first call, before the caller's timed loop starts, so compression is never
    // timed.
    static const Bodies bodies;
    return bodies;
}

// The decoded bytes are dropped. Only their count is added to the size_t that user points to.
void Discard(void *user, const uint8_t *data, size_t length) {
    benchmark::DoNotOptimize(data);
    *static_cast<size_t *>(user) += length;
}

void Decompressor(benchmark::State &state, const char *encoding, const std::string &body) {
    // The piece size comes from the benchmark's Arg: 16, 1460 or 16384.
    const size_t piece = static_cast<size_t>(state.range(0));
    const auto *data = reinterpret_cast<const uint8_t *>(body.data());
    size_t decoded = 0;
    for (auto _ : state) {
        decoded = 0;
        // A new decompressor is made each iteration, so creation, finishing and freeing are timed
        // with the decoding. The decoded count is reset first, so it holds one body's output.
        http_decompressor_params params{Discard, &decoded, 1, encoding, strlen(encoding), 0};
        http_decompressor *d = http_decompressor_create(&params);
        for (size_t at = 0; at < body.size(); at += piece) {
            http_decompressor_run(d, data + at, std::min(piece, body.size() - at));
        }
        if (http_decompressor_finish(d) != HTTP_DECOMPRESSOR_OK) {
            state.SkipWithError("decoding failed");
        }
        http_decompressor_free(d);
    }
    // Uses the last iteration's decoded count. Every iteration decodes the same body to the same
    // length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded));
}

void BM_DecompressorGzip(benchmark::State &state) {
    Decompressor(state, "gzip", GetBodies().gzip);
}

void BM_DecompressorBrotli(benchmark::State &state) {
    Decompressor(state, "br", GetBodies().brotli);
}

void BM_RawInflate(benchmark::State &state) {
    const Bodies &bodies = GetBodies();
    // The output is exactly the page's size, so one inflate call with Z_FINISH can fit the whole
    // body and reach Z_STREAM_END.
    std::string out(bodies.page.size(), '\0');
    for (auto _ : state) {
        z_stream zs{};
        // 16 + MAX_WBITS accepts a gzip stream only, matching the header that Gzip wrote.
        inflateInit2(&zs, 16 + MAX_WBITS);
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bodies.gzip.data()));
        zs.avail_in = static_cast<uInt>(bodies.gzip.size());
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
        }
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodies.page.size()));
}

void BM_RawBrotliDecoderDecompress(benchmark::State &state) {
    const Bodies &bodies = GetBodies();
    std::string out(bodies.page.size(), '\0');
    for (auto _ : state) {
        // Reset every iteration, because BrotliDecoderDecompress takes the room available in size
        // and overwrites it with the decoded length.
        size_t size = out.size();
        if (BrotliDecoderDecompress(
                bodies.brotli.size(), reinterpret_cast<const uint8_t *>(bodies.brotli.data()),
                &size, reinterpret_cast<uint8_t *>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
            state.SkipWithError("BrotliDecoderDecompress failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodies.page.size()));
}

}  // namespace

BENCHMARK(BM_RawInflate);
BENCHMARK(BM_DecompressorGzip)->Arg(16)->Arg(1460)->Arg(16384);
BENCHMARK(BM_RawBrotliDecoderDecompress);
BENCHMARK(BM_DecompressorBrotli)->Arg(16)->Arg(1460)->Arg(16384);
