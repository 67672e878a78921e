/*
 * Tests parse_integer, which reads a number from text into a 1-, 2-, 4- or 8-byte output chosen by
 * the low bits of its flags and returns how many characters it used, or 0 on failure. It also
 * tests format_integer, which writes a value as decimal, hex or octal text with its NUL and
 * returns the length, or 0 when the buffer is too small. The Parse helper reads the written bytes
 * back at the flagged width and widens them to int64, so each row compares one pair of numbers.
 */
#include "core/commons/integer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

namespace {

// The parsed value, widened: signed sizes sign-extend.
struct Parsed {
    size_t consumed;
    int64_t value;
    // The defaulted comparison lets EXPECT_EQ compare a whole row, and PrintTo below prints a
    // Parsed when a row fails.
    bool operator==(const Parsed &) const = default;
};

void PrintTo(const Parsed &p, std::ostream *os) {
    *os << "{" << p.consumed << ", " << p.value << "}";
}

Parsed Parse(std::string_view text, unsigned flags) {
    unsigned char out[8];
    // A byte inside the flagged width that parse_integer leaves unwritten keeps 0xa5 and shows up
    // in the loaded value.
    memset(out, 0xa5, sizeof out);
    size_t consumed = parse_integer(text, flags, out);
    if (consumed == 0) {
        return {0, 0};
    }
    bool is_signed = (flags & PARSE_INT_SIGNED) != 0;
    // The argument only picks the width: memcpy copies that many bytes of out in host order, and
    // the cast sign-extends signed types, so a signed byte 0x80 becomes -128.
    auto load = [&](auto value) {
        memcpy(&value, out, sizeof value);
        return static_cast<int64_t>(value);
    };
    switch (flags & PARSE_INT_SIZE_MASK) {
        case 1:
            return {consumed, is_signed ? load(int8_t{}) : load(uint8_t{})};
        case 2:
            return {consumed, is_signed ? load(int16_t{}) : load(uint16_t{})};
        case 4:
            return {consumed, is_signed ? load(int32_t{}) : load(uint32_t{})};
        // Size 8 lands here whether signed or not, so an unsigned value above INT64_MAX shows as
        // negative, with UINT64_MAX shown as -1. The rows with sizes 0, 3 and 15 expect failure,
        // so they return before the switch.
        default:
            return {consumed, load(int64_t{})};
    }
}

TEST(ParseInteger, Rows) {
    struct Row {
        const char *text;
        unsigned flags;
        Parsed parsed;
    };
    // The low four flag bits give the byte size, 0x10 allows a leading sign, 0x20 reads hex and
    // 0x40 octal. A value outside the size's range fails, for example "128" as a signed byte,
    // while "-80" in signed hex is exactly -128. Reading stops at the first non-digit of the base
    // ("42abc" uses 2, and "0x10" in hex uses only "0"). It also stops after 20 decimal, 16 hex or
    // 22 octal digits, leading zeros included.
    const Row rows[] = {
        {"300", 1, {0, 0}},
        {"255", 1, {3, 255}},
        {"0", 1, {1, 0}},
        {"127", 0x11, {3, 127}},
        {"128", 0x11, {0, 0}},
        {"-128", 0x11, {4, -128}},
        {"-129", 0x11, {0, 0}},
        {"+7", 0x11, {2, 7}},
        {"-0", 0x12, {2, 0}},
        {"-1", 1, {0, 0}},  // no sign without 0x10
        {"+1", 2, {0, 0}},
        {"-", 0x14, {0, 0}},
        {"", 4, {0, 0}},
        {"x1", 4, {0, 0}},
        {"65535", 2, {5, 65535}},
        {"65536", 2, {0, 0}},
        {"-32768", 0x12, {6, -32768}},
        {"4294967295", 4, {10, 4294967295}},
        {"4294967296", 4, {0, 0}},
        {"-2147483648", 0x14, {11, INT32_MIN}},
        {"2147483648", 0x14, {0, 0}},
        {"9223372036854775807", 0x18, {19, INT64_MAX}},
        {"-9223372036854775808", 0x18, {20, INT64_MIN}},
        {"9223372036854775808", 0x18, {0, 0}},
        {"-9223372036854775809", 0x18, {0, 0}},
        {"18446744073709551615", 8, {20, -1}},  // UINT64_MAX, shown as int64
        {"18446744073709551616", 8, {0, 0}},
        {"99999999999999999999", 8, {0, 0}},
        {"20000000000000000000", 8, {0, 0}},
        {"000000000000000000001", 8, {20, 0}},  // stops after 20 digits
        {"42abc", 4, {2, 42}},
        {"12 34", 4, {2, 12}},
        {"ff", 0x21, {2, 255}},
        {"FF", 0x21, {2, 255}},
        {"100", 0x21, {0, 0}},
        {"-80", 0x31, {3, -128}},
        {"-81", 0x31, {0, 0}},
        {"ffffffffffffffff", 0x28, {16, -1}},
        {"7fffffffffffffff", 0x38, {16, INT64_MAX}},
        {"8000000000000000", 0x38, {0, 0}},
        {"0000000000000000f", 0x28, {16, 0}},  // stops after 16 digits
        {"0x10", 0x24, {1, 0}},
        {"fg", 0x24, {1, 15}},
        {"377", 0x41, {3, 255}},
        {"400", 0x41, {0, 0}},
        {"1777777777777777777777", 0x48, {22, -1}},    // UINT64_MAX
        {"2000000000000000000000", 0x48, {0, 0}},      // 2^64
        {"7777777777777777777777", 0x48, {0, 0}},      // 2^66 - 1
        {"0000000000000000000000017", 0x48, {22, 0}},  // stops after 22 digits
        {"78", 0x44, {1, 7}},
        {"-777", 0x52, {4, -511}},
        {"ff", 0x61, {2, 255}},  // hex wins over octal
        {"1", 0, {0, 0}},        // size 0
        {"1", 3, {0, 0}},
        {"1", 16 | 0x0f, {0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.text << " flags 0x" << std::hex << row.flags);
        EXPECT_EQ(Parse(row.text, row.flags), row.parsed);
    }
}

TEST(ParseInteger, WritesExactlyTheFlaggedSize) {
    // For each size, parsing "0" must zero exactly that many bytes and leave the 0xa5 fill after
    // them.
    for (unsigned size : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(size);
        unsigned char out[8];
        memset(out, 0xa5, sizeof out);
        ASSERT_EQ(parse_integer("0", size, out), 1u);
        for (unsigned i = 0; i < sizeof out; ++i) {
            EXPECT_EQ(out[i], i < size ? 0 : 0xa5);
        }
    }
    // A null output is accepted, and the count of characters used is still returned.
    EXPECT_EQ(parse_integer("12", 4, nullptr), 2u);
}

TEST(FormatInteger, Rows) {
    struct Row {
        uint64_t value;
        unsigned flags;
        const char *text;
    };
    // FORMAT_INT_SIGNED reads the bits as int64, so UINT64_MAX prints "-1" and negative hex prints
    // a minus sign and the magnitude ("-ff"). FORCE_SIGN puts '+' before zero and positive values,
    // octal included. OCTAL wins over the hex flags, and with both hex flags set the digits are
    // lower case.
    const Row rows[] = {
        {0, 0, "0"},
        {1234567890, 0, "1234567890"},
        {UINT64_MAX, 0, "18446744073709551615"},
        {UINT64_MAX, FORMAT_INT_SIGNED, "-1"},
        {static_cast<uint64_t>(INT64_MIN), FORMAT_INT_SIGNED, "-9223372036854775808"},
        {static_cast<uint64_t>(INT64_MIN), 0, "9223372036854775808"},
        {42, FORMAT_INT_FORCE_SIGN, "+42"},
        {0, FORMAT_INT_SIGNED | FORMAT_INT_FORCE_SIGN, "+0"},
        {static_cast<uint64_t>(-5), FORMAT_INT_SIGNED | FORMAT_INT_FORCE_SIGN, "-5"},
        {255, FORMAT_INT_HEX_LOWER, "ff"},
        {0xabcdef, FORMAT_INT_HEX_UPPER, "ABCDEF"},
        {UINT64_MAX, FORMAT_INT_HEX_LOWER, "ffffffffffffffff"},
        {static_cast<uint64_t>(-255), FORMAT_INT_SIGNED | FORMAT_INT_HEX_LOWER, "-ff"},
        {8, FORMAT_INT_OCTAL, "10"},
        {UINT64_MAX, FORMAT_INT_OCTAL, "1777777777777777777777"},
        {UINT64_MAX, FORMAT_INT_OCTAL | FORMAT_INT_FORCE_SIGN, "+1777777777777777777777"},
        {255, FORMAT_INT_OCTAL | FORMAT_INT_HEX_LOWER, "377"},
        {255, FORMAT_INT_HEX_LOWER | FORMAT_INT_HEX_UPPER, "ff"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // These rows rely on FORMAT_INT_MAX holding the longest of them, the 23 characters of
        // forced-sign octal UINT64_MAX, plus its NUL.
        char buf[FORMAT_INT_MAX];
        ASSERT_EQ(format_integer(row.value, buf, sizeof buf, row.flags), strlen(row.text));
        EXPECT_STREQ(buf, row.text);
    }
}

TEST(FormatInteger, TooSmallBufferWritesNothing) {
    struct Row {
        size_t cap;
        size_t result;
        const char *buffer;
    };
    // "-123" needs 5 bytes with its NUL.
    const Row rows[] = {{0, 0, "######"}, {4, 0, "######"}, {5, 4, "-123"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cap);
        // The marker text shows that a failing call leaves the buffer untouched rather than
        // writing part of the number.
        char buf[7] = "######";
        EXPECT_EQ(format_integer(static_cast<uint64_t>(-123), buf, row.cap, FORMAT_INT_SIGNED),
                  row.result);
        EXPECT_STREQ(buf, row.buffer);
    }
}

}  // namespace
