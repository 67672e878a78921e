#include "core/commons/host_text.h"

#include <cstring>

#include "core/commons/encoding.h"

std::string host_for_url(std::string_view host) {
    size_t colons = 0;
    for (char c : host) {
        if (c == ':') {
            ++colons;
        } else if (c != '.' && hex_digit_value(c) > 15) {
            return std::string(host);
        }
    }
    // Two colons at least: "a:b" could still be a host with a port.
    if (colons < 2) {
        return std::string(host);
    }
    std::string bracketed;
    bracketed.reserve(host.size() + 2);
    bracketed += '[';
    bracketed += host;
    bracketed += ']';
    return bracketed;
}

int parse_ipv4(std::string_view text, uint8_t out[4]) {
    uint8_t bytes[4];
    size_t pos = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return -1;
            }
            ++pos;
        }
        unsigned value = 0, digits = 0;
        while (pos < text.size() && digits < 4 && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return -1;
        }
        bytes[group] = static_cast<uint8_t>(value);
    }
    if (pos != text.size()) {
        return -1;
    }
    memcpy(out, bytes, sizeof bytes);
    return 0;
}
