#include "core/commons/encoding.h"

#include <array>

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotBase64 = 0xff;

constexpr std::array<uint8_t, 256> make_base64_values() {
    std::array<uint8_t, 256> values{};
    values.fill(kNotBase64);
    for (uint8_t i = 0; i < 64; ++i) {
        values[static_cast<uint8_t>(kBase64Alphabet[i])] = i;
    }
    return values;
}

constexpr std::array<uint8_t, 256> kBase64Values = make_base64_values();

uint32_t base64_value(char c) {
    return kBase64Values[static_cast<uint8_t>(c)];
}

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

unsigned hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 16;
}

std::string base64_encode(const void *data, size_t len) {
    const auto *in = static_cast<const uint8_t *>(data);
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        out += kBase64Alphabet[group >> 18];
        out += kBase64Alphabet[(group >> 12) & 0x3f];
        out += kBase64Alphabet[(group >> 6) & 0x3f];
        out += kBase64Alphabet[group & 0x3f];
    }
    if (i < len) {
        bool two = i + 1 < len;
        uint32_t group = (uint32_t{in[i]} << 16) | (two ? uint32_t{in[i + 1]} << 8 : 0);
        out += kBase64Alphabet[group >> 18];
        out += kBase64Alphabet[(group >> 12) & 0x3f];
        out += two ? kBase64Alphabet[(group >> 6) & 0x3f] : '=';
        out += '=';
    }
    return out;
}

ptrdiff_t base64_decode(std::string_view text, uint8_t *out, size_t cap) {
    // Padding only marks the end: what follows the first '=' is ignored.
    std::string_view body = text.substr(0, text.find('='));
    for (char c : body) {
        if (base64_value(c) == kNotBase64) {
            return -1;
        }
    }
    size_t rest = body.size() % 4;
    if (rest == 1) {
        return -1;
    }
    size_t len = body.size() / 4 * 3 + (rest != 0 ? rest - 1 : 0);
    if (cap < len) {
        return static_cast<ptrdiff_t>(len);
    }
    size_t i = 0, o = 0;
    for (; i + 4 <= body.size(); i += 4) {
        uint32_t group = (base64_value(body[i]) << 18) | (base64_value(body[i + 1]) << 12) |
                         (base64_value(body[i + 2]) << 6) | base64_value(body[i + 3]);
        out[o++] = static_cast<uint8_t>(group >> 16);
        out[o++] = static_cast<uint8_t>(group >> 8);
        out[o++] = static_cast<uint8_t>(group);
    }
    if (rest != 0) {
        uint32_t group = (base64_value(body[i]) << 18) | (base64_value(body[i + 1]) << 12) |
                         (rest == 3 ? base64_value(body[i + 2]) << 6 : 0);
        out[o++] = static_cast<uint8_t>(group >> 16);
        if (rest == 3) {
            out[o++] = static_cast<uint8_t>(group >> 8);
        }
    }
    return static_cast<ptrdiff_t>(o);
}

std::optional<std::string> base64_decode_string(std::string_view text) {
    ptrdiff_t len = base64_decode(text, nullptr, 0);
    if (len < 0) {
        return std::nullopt;
    }
    std::string out(static_cast<size_t>(len), '\0');
    base64_decode(text, reinterpret_cast<uint8_t *>(out.data()), out.size());
    return out;
}

std::string hex_encode(const void *data, size_t len) {
    const auto *in = static_cast<const uint8_t *>(data);
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out += kHexLower[in[i] >> 4];
        out += kHexLower[in[i] & 0x0f];
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (text.size() - i < 3) {
            return {};
        }
        unsigned hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
        if (hi > 15 || lo > 15 || (hi | lo) == 0) {
            return {};
        }
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("-._~/").find(c) != std::string_view::npos;
        if (plain) {
            out.push_back(c);
        } else {
            unsigned byte = static_cast<unsigned char>(c);
            out += {'%', kHexUpper[byte >> 4], kHexUpper[byte & 15]};
        }
    }
    return out;
}

std::string hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) {
        return {};
    }
    std::string out(text.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
        if (hi > 15 || lo > 15) {
            return {};
        }
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}
