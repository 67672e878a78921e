/*
 * Tests the HTTP body decompressor: how Content-Encoding values are classified, identity and
 * unsupported pass-through, decoding of real gzip, deflate and brotli fixtures, end-of-stream and
 * error handling with their exact debug lines, trace output, and the output limit against
 * decompression bombs. Most tests go through Decode, which follows the decompressor's lifecycle:
 * create with params, run once per piece, finish, then free. Collect is the output callback. It
 * gathers every decoded byte into a Decoded record, and the tests compare that record against
 * files in data/ or against what external command-line tools print.
 */
#include "core/proxy/http/http_decompressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/gzip_body.h"
#include "tests/support/log_capture.h"

namespace {

// Bodies made by make_decompressor_fixtures.sh in data/.
const std::string kData = std::string(OVCORE_TEST_DATA) + "/proxy/http/data/";
// Passed as the decompressor's id in every params built by Decode, which is why the expected log
// lines begin with "[id=7]".
constexpr long kId = 7;

// Reads the whole file in binary mode. A missing file only records a test failure and yields an
// empty string, so the calling test keeps running and fails later on its comparisons.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a command prints: the oracle tools zcat, brotli and python3.
std::string CommandOutput(const std::string &command) {
    // Runs the command through a shell with popen and reads its stdout in 64 KiB chunks until
    // fread returns 0. A nonzero exit status from pclose fails the test. If popen fails, the
    // result is empty.
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) {
        return out;
    }
    char buf[65536];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// Filled by Decode and Collect. Because Decode stops feeding at the first failure, run ends up
// holding the first non-OK result, or OK if every piece passed.
struct Decoded {
    int run = HTTP_DECOMPRESSOR_OK;  // the first result that was not OK, or OK
    int finish = HTTP_DECOMPRESSOR_OK;
    std::string out;
    size_t largest_piece = 0;
    // Counts only pieces whose run returned OK. OutputLimit uses it to measure how much of a bomb
    // was read before the decompressor stopped.
    size_t used = 0;  // input bytes fed before run failed
};

// Output callback; user is the Decoded passed through params. It asserts that no empty piece is
// ever emitted and records the largest piece, so PassThrough can check the size bound.
void Collect(void *user, const uint8_t *data, size_t length) {
    auto *decoded = static_cast<Decoded *>(user);
    EXPECT_GT(length, 0u);
    decoded->largest_piece = std::max(decoded->largest_piece, length);
    decoded->out.append(reinterpret_cast<const char *>(data), length);
}

// Feeds `pieces` in order, stopping at the first failed run, then finishes.
Decoded Decode(std::string_view encoding, const std::vector<std::string_view> &pieces,
               uint64_t limit = 0) {
    Decoded decoded;
    // Fields in order: callback, user pointer, id, encoding bytes and their length, output limit.
    // The limit defaults to 0, which is what every test except OutputLimit passes.
    http_decompressor_params params{Collect,         &decoded,        kId,
                                    encoding.data(), encoding.size(), limit};
    http_decompressor *d = http_decompressor_create(&params);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) {
        return decoded;
    }
    for (std::string_view piece : pieces) {
        decoded.run =
            http_decompressor_run(d, reinterpret_cast<const uint8_t *>(piece.data()), piece.size());
        if (decoded.run != HTTP_DECOMPRESSOR_OK) {
            // An error sticks.
            EXPECT_EQ(http_decompressor_run(d, nullptr, 0), decoded.run);
            break;
        }
        decoded.used += piece.size();
    }
    // finish is called even after a failed run, so the Errors and OutputLimit rows can check that
    // finish repeats the same failure code.
    decoded.finish = http_decompressor_finish(d);
    http_decompressor_free(d);
    return decoded;
}

// Splits body into consecutive views of size bytes, with a shorter last one; for example 20 bytes
// at size 8 give 8, 8 and 4. An empty body gives no pieces, so Decode calls only finish. The views
// point into body, so body must outlive them.
std::vector<std::string_view> Pieces(std::string_view body, size_t size) {
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < body.size(); at += size) {
        pieces.push_back(body.substr(at, size));
    }
    return pieces;
}

TEST(HttpDecompressorTest, KindOfContentEncoding) {
    struct Row {
        const char *value;
        http_decompressor_kind kind;
    } rows[] = {
        {nullptr, HTTP_DECOMPRESSOR_IDENTITY},
        {"", HTTP_DECOMPRESSOR_IDENTITY},
        {"identity", HTTP_DECOMPRESSOR_IDENTITY},
        {" Identity\t", HTTP_DECOMPRESSOR_IDENTITY},
        {"gzip", HTTP_DECOMPRESSOR_GZIP},
        {"  GZIP  ", HTTP_DECOMPRESSOR_GZIP},
        {"x-gzip", HTTP_DECOMPRESSOR_GZIP},
        {"\tDeflate ", HTTP_DECOMPRESSOR_DEFLATE},
        {"br", HTTP_DECOMPRESSOR_BROTLI},
        {" BR", HTTP_DECOMPRESSOR_BROTLI},
        // Lists and codings this decompressor cannot undo in one stage.
        {"gzip, br", HTTP_DECOMPRESSOR_UNSUPPORTED},
        {"gzip,gzip", HTTP_DECOMPRESSOR_UNSUPPORTED},
        {"zstd", HTTP_DECOMPRESSOR_UNSUPPORTED},
        {"compress", HTTP_DECOMPRESSOR_UNSUPPORTED},
        {"g zip", HTTP_DECOMPRESSOR_UNSUPPORTED},
    };
    // Each value is checked twice, through the standalone classifier and through the kind a
    // created decompressor reports, so the two paths must agree. Whitespace around a value and
    // letter case do not matter.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value == nullptr ? "(null)" : row.value);
        // A null value gets length 0, matching the first row.
        size_t length = row.value == nullptr ? 0 : strlen(row.value);
        EXPECT_EQ(http_decompressor_kind_of(row.value, length), row.kind);
        Decoded decoded;
        http_decompressor_params params{Collect, &decoded, kId, row.value, length, 0};
        http_decompressor *d = http_decompressor_create(&params);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(http_decompressor_get_kind(d), row.kind);
        http_decompressor_free(d);
    }
}

// Identity and unsupported codings pass the bytes through untouched, in
// pieces of at most 8192 bytes.
TEST(HttpDecompressorTest, PassThrough) {
    std::string body = ReadFile(kData + "page.html.br");
    for (const char *encoding : {"", "identity", "gzip, br", "zstd"}) {
        SCOPED_TRACE(encoding);
        // A brotli file fed three times under these encodings must come back byte for byte, which
        // shows that no decoding is attempted.
        Decoded decoded = Decode(encoding, {body, body, body});
        EXPECT_EQ(decoded.run, HTTP_DECOMPRESSOR_OK);
        EXPECT_EQ(decoded.finish, HTTP_DECOMPRESSOR_OK);
        EXPECT_EQ(decoded.out, body + body + body);
        // If the piece size is the 8192 the comment above states, 20000 bytes fed at once come out
        // as 8192, 8192 and 3616, so the largest piece equals the constant exactly.
        std::string big(20000, 'x');
        Decoded pieces = Decode(encoding, {big});
        EXPECT_EQ(pieces.out, big);
        EXPECT_EQ(pieces.largest_piece, HTTP_DECOMPRESSOR_PIECE);
    }
}

struct RealBody {
    const char *file;
    const char *encoding;
    const char *oracle;  // prints the decoded body of the file given after it
};

// The oracle command prints the expected decoded body. Python's zlib with window bits 15 expects a
// zlib wrapper and with -15 raw deflate, so "deflate" must accept both forms.
const RealBody kRealBodies[] = {
    {"page.html.gz", "gzip", "zcat"},
    {"page.html.pigz.gz", "x-gzip", "zcat"},
    {"page.html.fields.gz", " GZIP ", "zcat"},
    {"page.html.two.gz", "gzip", "zcat"},
    {"page.html.zlib", "deflate",
     "python3 -c 'import sys,zlib;"
     "sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],"
     "\"rb\").read(),15))'"},
    {"page.html.deflate", "deflate",
     "python3 -c 'import sys,zlib;"
     "sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],"
     "\"rb\").read(),-15))'"},
    {"page.html.br", "br", "brotli -dc"},
};

// Whatever the pieces, a real body decodes to what the tools give.
TEST(HttpDecompressorTest, RealBodiesInAnyPieces) {
    for (const RealBody &row : kRealBodies) {
        SCOPED_TRACE(row.file);
        std::string body = ReadFile(kData + row.file);
        std::string expected = CommandOutput(std::string(row.oracle) + " " + kData + row.file);
        // Checking the oracle output against page.html means a broken fixture or tool fails here,
        // rather than being blamed on the decompressor.
        ASSERT_EQ(expected, ReadFile(kData + "page.html"));

        Decoded whole = Decode(row.encoding, {body});
        EXPECT_EQ(whole.run, HTTP_DECOMPRESSOR_OK);
        EXPECT_EQ(whole.finish, HTTP_DECOMPRESSOR_OK);
        EXPECT_EQ(whole.out, expected);
        EXPECT_LE(whole.largest_piece, HTTP_DECOMPRESSOR_PIECE);

        // One byte at a time makes every header, block and trailer boundary fall between two
        // calls.
        Decoded bytes = Decode(row.encoding, Pieces(body, 1));
        EXPECT_EQ(bytes.finish, HTTP_DECOMPRESSOR_OK);
        EXPECT_EQ(bytes.out, expected);

        std::string_view view(body);
        // Tries every two-piece split and stops at the first bad one, so a fault yields a single
        // failure instead of thousands. The cost grows with the square of the body size.
        for (size_t at = 1; at < body.size(); ++at) {
            Decoded split = Decode(row.encoding, {view.substr(0, at), view.substr(at)});
            if (split.finish != HTTP_DECOMPRESSOR_OK || split.out != expected) {
                ADD_FAILURE() << "split at " << at;
                break;
            }
        }
    }
}

// A body cut short reaches no end: run accepts it, finish tells. What
// follows the end of a stream is dropped, unless it starts a gzip member.
TEST(HttpDecompressorTest, EndOfStream) {
    struct Row {
        const char *name;
        size_t cut;  // bytes dropped from the end
        std::string tail;
        int finish;
    } rows[] = {
        {"truncated by 1", 1, "", HTTP_DECOMPRESSOR_TRUNCATED},
        {"truncated by 8", 8, "", HTTP_DECOMPRESSOR_TRUNCATED},
        {"trailing text", 0, "garbage\n", HTTP_DECOMPRESSOR_OK},
        {"trailing zeros", 0, std::string(100000, '\0'), HTTP_DECOMPRESSOR_OK},
        {"one byte of a gzip magic", 0, "\x1f", HTTP_DECOMPRESSOR_OK},
    };
    // Every row is applied to every real body. cut drops bytes from the end of the body, and tail
    // is appended after the complete stream.
    for (const RealBody &body_row : kRealBodies) {
        std::string body = ReadFile(kData + body_row.file);
        std::string expected = ReadFile(kData + "page.html");
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(body_row.file) + ": " + row.name);
            LogCapture capture(3);
            std::string input = body.substr(0, body.size() - row.cut) + row.tail;
            for (size_t piece : {input.size(), size_t{1}, size_t{1460}}) {
                Decoded decoded = Decode(body_row.encoding, Pieces(input, piece));
                // run never fails in these rows; only finish reports a truncation. A truncated
                // body's output must still be a prefix of the page.
                EXPECT_EQ(decoded.run, HTTP_DECOMPRESSOR_OK);
                EXPECT_EQ(decoded.finish, row.finish);
                if (row.finish == HTTP_DECOMPRESSOR_OK) {
                    EXPECT_EQ(decoded.out, expected);
                } else {
                    EXPECT_EQ(expected.compare(0, decoded.out.size(), decoded.out), 0);
                }
            }
        }
    }
}

// Faulty framing and corrupt data: the result, what came out before, and the
// exact debug lines.
TEST(HttpDecompressorTest, Errors) {
    std::string gz = ReadFile(kData + "page.html.gz");
    std::string fields = ReadFile(kData + "page.html.fields.gz");
    std::string br = ReadFile(kData + "page.html.br");
    std::string zlib = ReadFile(kData + "page.html.zlib");
    // Returns a copy of s with the given bits of one byte XORed.
    auto flip = [](std::string s, size_t at, char bits) {
        s[at] = static_cast<char>(s[at] ^ bits);
        return s;
    };
    // The exact debug lines expected for bad gzip framing; rows below reuse them.
    const std::string header = "[id=7] http_decompressor_run(): Invalid gzip header";
    const std::string trailer = "[id=7] http_decompressor_run(): Invalid gzip trailer";
    const std::string page = ReadFile(kData + "page.html");
    struct Row {
        const char *name;
        const char *encoding;
        std::string body;
        int run;
        int finish;
        std::vector<std::string> logs;
        std::string out;  // all of it when it ends, else a prefix of it at most
    } rows[] = {
        {"flipped CRC byte",
         "gzip",
         flip(gz, gz.size() - 8, 1),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {trailer},
         page},
        {"flipped ISIZE byte",
         "gzip",
         flip(gz, gz.size() - 1, 0x40),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {trailer},
         page},
        {"flipped CRC byte, cut before ISIZE",
         "gzip",
         flip(gz, gz.size() - 8, 1).substr(0, gz.size() - 4),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {trailer},
         page},
        {"one zero byte",
         "gzip",
         std::string(1, '\0'),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {header},
         ""},
        {"reserved flag 0x20",
         "gzip",
         flip(gz, 3, 0x20),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {header},
         ""},
        {"reserved flag 0x80",
         "gzip",
         flip(gz, 3, char(0x80)),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {header},
         ""},
        {"flipped header CRC",
         "gzip",
         flip(fields, 39, 1),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {header},
         ""},
        {"method 9",
         "gzip",
         flip(gz, 2, 1),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {header},
         ""},
        {"not gzip", "gzip", page, HTTP_DECOMPRESSOR_ERROR, HTTP_DECOMPRESSOR_ERROR, {header}, ""},
        {"second member with a flipped CRC byte",
         "gzip",
         gz + flip(gz, gz.size() - 5, 1),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {trailer},
         page + page},
        {"second member cut inside its header",
         "gzip",
         gz + gz.substr(0, 5),
         HTTP_DECOMPRESSOR_OK,
         HTTP_DECOMPRESSOR_TRUNCATED,
         {"[id=7] http_decompressor_finish(): Truncated stream"},
         page},
        {"header only",
         "gzip",
         fields.substr(0, 40),
         HTTP_DECOMPRESSOR_OK,
         HTTP_DECOMPRESSOR_TRUNCATED,
         {"[id=7] http_decompressor_finish(): Truncated stream"},
         ""},
        {"empty gzip body", "gzip", "", HTTP_DECOMPRESSOR_OK, HTTP_DECOMPRESSOR_OK, {}, ""},
        {"empty member", "gzip", gzip_body(""), HTTP_DECOMPRESSOR_OK, HTTP_DECOMPRESSOR_OK, {}, ""},
        {"flipped adler-32",
         "deflate",
         flip(zlib, zlib.size() - 1, 1),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {"[id=7] decompress_zlib(): incorrect data check",
          "[id=7] decompress_zlib(): Decompression error: -3"},
         page},
        {"invalid deflate block",
         "deflate",
         "\xff\xff",
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {"[id=7] decompress_zlib(): invalid block type",
          "[id=7] decompress_zlib(): Decompression error: -3"},
         ""},
        {"one byte of deflate",
         "deflate",
         "x",
         HTTP_DECOMPRESSOR_OK,
         HTTP_DECOMPRESSOR_TRUNCATED,
         {"[id=7] http_decompressor_finish(): Truncated stream"},
         ""},
        {"corrupt br",
         "br",
         flip(br, 20, 0x5a),
         HTTP_DECOMPRESSOR_ERROR,
         HTTP_DECOMPRESSOR_ERROR,
         {"[id=7] decompress_brotli(): SIMPLE_HUFFMAN_ALPHABET",
          "[id=7] decompress_brotli(): Decompression error: 0"},
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture(3);
        Decoded decoded = Decode(row.encoding, {row.body});
        EXPECT_EQ(decoded.run, row.run);
        EXPECT_EQ(decoded.finish, row.finish);
        // Output stops somewhere before an error.
        EXPECT_EQ(row.out.compare(0, decoded.out.size(), decoded.out), 0);
        // Only a stream that finished OK must have produced all of its output.
        if (row.finish == HTTP_DECOMPRESSOR_OK) {
            EXPECT_EQ(decoded.out.size(), row.out.size());
        }
        // Log lines at this level are compared exactly, so any extra or reworded line fails the
        // row.
        EXPECT_EQ(capture.messages(3), row.logs);
    }
}

// Creation and each run are traced with the piece and the result.
TEST(HttpDecompressorTest, TraceLines) {
    LogCapture capture(4);
    std::string body = ReadFile(kData + "page.html.gz");
    Decoded decoded;
    // Uses id 42, so the expected lines read "[id=42]"; the create line shows the kind value
    // logged for gzip.
    http_decompressor_params params{Collect, &decoded, 42, "gzip", 4, 0};
    http_decompressor *d = http_decompressor_create(&params);
    ASSERT_NE(d, nullptr);
    auto data = reinterpret_cast<const uint8_t *>(body.data());
    // Three bytes stop short of a full gzip header, yet run still returns OK while it waits for
    // more input.
    EXPECT_EQ(http_decompressor_run(d, data, 3), HTTP_DECOMPRESSOR_OK);
    http_decompressor_free(d);
    char line[128];
    // The run trace prints the data pointer with %p, so the expected line is built at run time
    // with the same format.
    snprintf(line, sizeof line, "[id=42] http_decompressor_run(): data=%p, length=3",
             static_cast<const void *>(data));
    std::vector<std::string> expected = {"[id=42] http_decompressor_create(): kind=2", line,
                                         "[id=42] http_decompressor_run(): Returned 0"};
    EXPECT_EQ(capture.messages(4), expected);
    // Every captured line must come from the logger named HTTP_DECOMPRESSOR.
    for (const CapturedLine &captured : capture.lines()) {
        EXPECT_EQ(captured.logger, "HTTP_DECOMPRESSOR");
    }
}

// 1 GiB of zeros as one gzip member, made in milliseconds: a deflate block
// sequence for 1 MiB ending in a full flush (no reference reaches back
// across it) repeated 1024 times, a final empty block, and the trailer.
std::string GzipZeroBomb() {
    constexpr size_t kChunk = 1 << 20;
    std::string zeros(kChunk, '\0');
    z_stream zs{};
    // Negative window bits make zlib produce raw deflate with no zlib wrapper, because the gzip
    // header and trailer are written by hand below.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string block(kChunk, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(zeros.data());
    zs.avail_in = kChunk;
    zs.next_out = reinterpret_cast<Bytef *>(block.data());
    // Giving the output buffer kChunk bytes is enough for one megabyte of zeros, so a single
    // deflate call ends the whole chunk.
    zs.avail_out = kChunk;
    // A full flush ends on a byte boundary and resets the history, so the same compressed block
    // can be concatenated 1024 times and still decode.
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    block.resize(kChunk - zs.avail_out);
    deflateEnd(&zs);
    std::string bomb("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    uLong crc = crc32(0, nullptr, 0);
    for (int i = 0; i < 1024; ++i) {
        bomb += block;
        // The CRC is accumulated over each copy of the uncompressed chunk, 1024 × 1 MiB in total,
        // matching what the blocks decode to.
        crc = crc32(crc, reinterpret_cast<const Bytef *>(zeros.data()), kChunk);
    }
    bomb += std::string("\x03\x00", 2);  // the final block, empty
    // CRC-32 and ISIZE, little-endian as on x86.
    uint32_t trailer[2] = {static_cast<uint32_t>(crc), 1u << 30};
    bomb.append(reinterpret_cast<const char *>(trailer), sizeof trailer);
    return bomb;
}

// An output limit stops a decompression bomb before it produces more than
// the limit; a body that fits the limit exactly passes.
TEST(HttpDecompressorTest, OutputLimit) {
    // 4194304 bytes is four of the bomb's 1 MiB chunks, far below the 1 GiB it expands to.
    constexpr uint64_t kLimit = 4194304;
    std::string page = ReadFile(kData + "page.html");
    std::string gz = ReadFile(kData + "page.html.gz");
    struct Row {
        const char *name;
        const char *encoding;
        std::string body;
        uint64_t limit;
        int run;
        std::string out;
    } rows[] = {
        {"gzip bomb", "gzip", GzipZeroBomb(), kLimit, HTTP_DECOMPRESSOR_TOO_LARGE,
         std::string(kLimit, '\0')},
        {"brotli bomb", "br", ReadFile(kData + "zeros-1g.br"), kLimit, HTTP_DECOMPRESSOR_TOO_LARGE,
         std::string(kLimit, '\0')},
        {"page at its size", "gzip", gz, page.size(), HTTP_DECOMPRESSOR_OK, page},
        {"page one byte over", "gzip", gz, page.size() - 1, HTTP_DECOMPRESSOR_TOO_LARGE,
         page.substr(0, page.size() - 1)},
        {"identity over", "identity", page, 100, HTTP_DECOMPRESSOR_TOO_LARGE, page.substr(0, 100)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture(3);
        // The body is fed in 16384-byte pieces, so decoded.used shows how far reading got when the
        // limit was hit.
        Decoded decoded = Decode(row.encoding, Pieces(row.body, 16384), row.limit);
        EXPECT_EQ(decoded.run, row.run);
        // TOO_LARGE sticks: finish must report the same result as the failed run.
        EXPECT_EQ(decoded.finish, row.run);
        EXPECT_EQ(decoded.out.size(), row.out.size());
        // EXPECT_TRUE keeps a mismatch from printing the multi-megabyte strings. For example,
        // "page one byte over" must yield exactly page.size() - 1 bytes and no more.
        EXPECT_TRUE(decoded.out == row.out);
        if (row.run == HTTP_DECOMPRESSOR_TOO_LARGE) {
            // Stopped early: most of the bomb was never read.
            EXPECT_LT(decoded.used, row.body.size() / 2 + 16384);
            std::vector<std::string> expected = {
                "[id=7] http_decompressor_run(): Output limit exceeded: " +
                std::to_string(row.limit)};
            EXPECT_EQ(capture.messages(3), expected);
        }
    }
}

}  // namespace
