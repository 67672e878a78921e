/*
 * Table tests for the Base64, hex and percent helpers, including edge cases. A Base64 failure
 * shows as std::nullopt from base64_decode_string and -1 from base64_decode. hex_decode and
 * percent_decode return an empty string on bad input, so those rows expect "" both for empty input
 * and for rejected input.
 */
#include "core/commons/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(Base64, EncodeRows) {
    struct Row {
        std::string bytes;
        std::string text;
    };
    const Row rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(base64_encode(row.bytes.data(), row.bytes.size()), row.text);
    }
}

TEST(Base64, DecodeRows) {
    struct Row {
        const char *name;
        std::string text;
        std::optional<std::string> bytes;  // empty: the decode fails
    };
    // Decoding stops at the first "=", and anything after it is ignored. An unpadded group of 2 or
    // 3 characters is accepted, but a leftover single character ("Z", or the fifth of "Zm9vY")
    // fails, as does any byte outside the standard alphabet.
    const Row rows[] = {
        {"empty", "", std::string()},
        {"only padding", "==", std::string()},
        {"full group", "Zm9v", "foo"},
        {"two groups", "Zm9vYmFy", "foobar"},
        {"one padded byte", "Zg==", "f"},
        {"two padded bytes", "Zm8=", "fo"},
        {"remainder 2 without padding", "Zg", "f"},
        {"remainder 3 without padding", "Zm8", "fo"},
        {"bytes after padding ignored", "Zg==!! not base64", "f"},
        {"single padding then text", "Zm8=Zm9v", "fo"},
        {"high bytes", "AP/+", std::string("\x00\xff\xfe", 3)},
        {"five characters", "Zm9vY", std::nullopt},
        {"one character", "Z", std::nullopt},
        {"space inside", "Zm9v YmFy", std::nullopt},
        {"newline at end", "Zm9v\n", std::nullopt},
        {"url-safe alphabet", "Zm9v-_", std::nullopt},
        {"NUL byte", std::string("Zm\0v", 4), std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(base64_decode_string(row.text), row.bytes);
        ptrdiff_t expected = row.bytes ? static_cast<ptrdiff_t>(row.bytes->size()) : -1;
        // With a null buffer and a cap of 0, base64_decode still returns the decoded length, or -1
        // for invalid input.
        EXPECT_EQ(base64_decode(row.text, nullptr, 0), expected);
    }
}

TEST(Base64, DecodeBufferSizes) {
    struct Row {
        const char *name;
        size_t cap;
        ptrdiff_t result;
        std::string buffer;  // the 8-byte buffer afterwards
    };
    // "Zm9vYmE=" decodes to the 5 bytes "fooba".
    const Row rows[] = {
        {"no room: length only", 0, 5, "########"},
        {"one short: length only", 4, 5, "########"},
        {"exact", 5, 5, "fooba###"},
        {"larger", 8, 5, "fooba###"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t buffer[8];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(base64_decode("Zm9vYmE=", buffer, row.cap), row.result);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), sizeof buffer), row.buffer);
    }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    for (size_t len = 0; len <= bytes.size(); ++len) {
        SCOPED_TRACE(len);
        std::string text = base64_encode(bytes.data(), len);
        // Four characters for each started group of three bytes: length 4 gives 4 * ((4 + 2) / 3)
        // = 8 characters.
        ASSERT_EQ(text.size(), 4 * ((len + 2) / 3));
        EXPECT_EQ(base64_decode_string(text), bytes.substr(0, len));
    }
}

TEST(Hex, EncodeRows) {
    struct Row {
        std::string bytes;
        std::string text;
    };
    const Row rows[] = {
        {"", ""},
        {"A", "41"},
        {std::string("\x00\x0f\xf0\xff", 4), "000ff0ff"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(hex_encode(row.bytes.data(), row.bytes.size()), row.text);
    }
}

TEST(Hex, DecodeRows) {
    struct Row {
        const char *text;
        std::string bytes;
    };
    // Decoding accepts upper and lower case digits, but any odd length, prefix, space or non-hex
    // character empties the result.
    const Row rows[] = {
        {"", ""},
        {"41", "A"},
        {"deadBEEF", "\xde\xad\xbe\xef"},
        {"000ff0ff", std::string("\x00\x0f\xf0\xff", 4)},
        {"414", ""},   // odd length
        {"4g", ""},    // not a digit
        {"0x41", ""},  // no prefix
        {" 41", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(hex_decode(row.text), row.bytes);
    }
}

TEST(PercentDecode, Rows) {
    struct Row {
        const char *text;
        std::string bytes;
    };
    // "+" stays literal, and a "%" with fewer than two hex digits after it rejects the whole
    // input. A decoded NUL also rejects it.
    const Row rows[] = {
        {"", ""},
        {"/a%20b/", "/a b/"},
        {"%2f%2F", "//"},
        {"a+b", "a+b"},  // "+" is not a space here
        {"%e4%b8%ad", "\xe4\xb8\xad"},
        {"%", ""},      // cut short
        {"ab%4", ""},   // cut short
        {"%zz", ""},    // not hex
        {"a%00b", ""},  // a NUL would cut C strings
        {"100%", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(percent_decode(row.text), row.bytes);
    }
}

TEST(PercentEncode, RoundTrips) {
    // "/" and "~" pass through, while space, "%", "?", "&", "=" and "+" are escaped with
    // upper-case hex.
    EXPECT_EQ(percent_encode("/a b/%?&=+~"), "/a%20b/%25%3F%26%3D%2B~");
    const std::string all_bytes = [] {
        std::string bytes;
        // Starts at 1 because a decoded NUL makes percent_decode return "", per the "a%00b" row;
        // encoding a NUL still works, as the last line shows.
        for (int c = 1; c < 256; ++c) {
            bytes.push_back(static_cast<char>(c));
        }
        return bytes;
    }();
    EXPECT_EQ(percent_decode(percent_encode(all_bytes)), all_bytes);
    EXPECT_EQ(percent_encode(std::string(1, '\0')), "%00");
}

}  // namespace
