/*
 * Compresses a text into a single gzip member with zlib, in one deflate call.
 */
#include "tests/support/gzip_body.h"

#include <gtest/gtest.h>
#include <zlib.h>

std::string gzip_body(std::string_view text) {
    z_stream zs{};
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound leaves room for all the output, so one Z_FINISH call is expected to reach
    // Z_STREAM_END, and the string is then cut to total_out.
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
