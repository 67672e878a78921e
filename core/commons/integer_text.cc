#include "core/commons/integer_text.h"

#include <cstring>

#include "core/commons/encoding.h"

namespace {

constexpr char kDigitsLower[] = "0123456789abcdef";
constexpr char kDigitsUpper[] = "0123456789ABCDEF";

template <typename T>
void store_as(void *out, uint64_t bits) {
    // The conversion keeps the low bits (two's complement for signed types).
    T value = static_cast<T>(bits);
    memcpy(out, &value, sizeof value);
}

void store_integer(void *out, uint64_t bits, size_t size, bool is_signed) {
    switch (size) {
        case 1:
            return is_signed ? store_as<int8_t>(out, bits) : store_as<uint8_t>(out, bits);
        case 2:
            return is_signed ? store_as<int16_t>(out, bits) : store_as<uint16_t>(out, bits);
        case 4:
            return is_signed ? store_as<int32_t>(out, bits) : store_as<uint32_t>(out, bits);
        default:
            return is_signed ? store_as<int64_t>(out, bits) : store_as<uint64_t>(out, bits);
    }
}

}  // namespace

size_t parse_integer(std::string_view text, unsigned flags, void *out) {
    size_t size = flags & PARSE_INT_SIZE_MASK;
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        return 0;
    }
    bool is_signed = (flags & PARSE_INT_SIGNED) != 0;
    bool negative = false;
    size_t pos = 0;
    if (is_signed && !text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        pos = 1;
    }
    unsigned base = (flags & PARSE_INT_HEX) ? 16 : (flags & PARSE_INT_OCTAL) ? 8 : 10;
    size_t max_digits = base == 16 ? 16 : base == 8 ? 22 : 20;
    size_t start = pos;
    uint64_t magnitude = 0;
    while (pos < text.size() && pos - start < max_digits) {
        unsigned digit = hex_digit_value(text[pos]);
        if (digit >= base) {
            break;
        }
        if (magnitude > (UINT64_MAX - digit) / base) {
            return 0;
        }
        magnitude = magnitude * base + digit;
        ++pos;
    }
    if (pos == start) {
        return 0;
    }
    unsigned bits = static_cast<unsigned>(size * 8);
    uint64_t limit = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    if (is_signed) {
        // The negative range reaches one further: -2^(bits-1).
        limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
    }
    if (magnitude > limit) {
        return 0;
    }
    if (out != nullptr) {
        store_integer(out, negative ? 0 - magnitude : magnitude, size, is_signed);
    }
    return pos;
}

size_t format_integer(uint64_t value, char *buf, size_t cap, unsigned flags) {
    bool negative = (flags & FORMAT_INT_SIGNED) && static_cast<int64_t>(value) < 0;
    uint64_t magnitude = negative ? 0 - value : value;
    unsigned base = 10;
    const char *digits = kDigitsLower;
    if (flags & FORMAT_INT_OCTAL) {
        base = 8;
    } else if (flags & FORMAT_INT_HEX_LOWER) {
        base = 16;
    } else if (flags & FORMAT_INT_HEX_UPPER) {
        base = 16;
        digits = kDigitsUpper;
    }
    char text[FORMAT_INT_MAX];
    size_t pos = sizeof text;
    do {
        text[--pos] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    if (negative) {
        text[--pos] = '-';
    } else if (flags & FORMAT_INT_FORCE_SIGN) {
        text[--pos] = '+';
    }
    size_t len = sizeof text - pos;
    if (cap < len + 1) {
        return 0;
    }
    memcpy(buf, text + pos, len);
    buf[len] = '\0';
    return len;
}
