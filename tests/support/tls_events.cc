/*
 * Drives tls_scan_step over a byte buffer and turns each event it returns into a short line of
 * text built from the state fields that event filled in. The input window grows either all at once
 * or by one byte per TLS_SCAN_NEED_MORE, so one recorded handshake can show that chunking does not
 * change the events. Before each step a full copy of the state is taken, so that an error can be
 * checked for leaving every field as it was.
 */
#include "tests/support/tls_events.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::string hex16(int value) {
    char text[8];
    // Masks the value to 16 bits and pads it to four hex digits, so 0x303 prints "0303".
    snprintf(text, sizeof(text), "%04x", value & 0xffff);
    return text;
}

// "h2,http/1.1" from the length-prefixed protocol list.
std::string alpn_names(const uint8_t *list, uint32_t length) {
    std::string out;
    // Each entry is a length byte followed by that many name bytes. For the bytes 02 'h' '2' the
    // loop appends "h2" and advances i by 3.
    for (uint32_t i = 0; i < length;) {
        uint32_t n = list[i];
        out +=
            (out.empty() ? "" : ",") + std::string(reinterpret_cast<const char *>(list + i + 1), n);
        i += 1 + n;
    }
    return out;
}

std::string describe(int result, const tls_scan_state &s) {
    switch (result) {
        case TLS_SCAN_CLIENT_HELLO:
            // Cipher suites take two bytes each, so a ciphers_len of 6 reports "3 suites".
            return "CLIENT_HELLO " + hex16(s.version) + " " + std::to_string(s.ciphers_len / 2) +
                   " suites";
        case TLS_SCAN_SERVER_NAME:
            return "SERVER_NAME " +
                   std::string(reinterpret_cast<const char *>(s.sni_ptr), s.sni_len);
        case TLS_SCAN_ENCRYPTED_SNI:
            return "ENCRYPTED_SNI";
        case TLS_SCAN_ALPN:
            return "ALPN " + alpn_names(s.alpn_ptr, s.alpn_len);
        case TLS_SCAN_ALPS:
            return "ALPS";
        case TLS_SCAN_GREASE:
            return "GREASE";
        case TLS_SCAN_SCT:
            return "SCT";
        case TLS_SCAN_SUPPORTED_VERSIONS:
            return "SUPPORTED_VERSIONS " + hex16(s.min_version) + "-" + hex16(s.max_version);
        case TLS_SCAN_SERVER_HELLO:
            return "SERVER_HELLO";
        case TLS_SCAN_CERTIFICATE:
            return "CERTIFICATE " + std::string(s.cn_ptr, static_cast<size_t>(s.cn_len));
        case TLS_SCAN_SERVER_KEY_EXCHANGE:
            return "SERVER_KEY_EXCHANGE";
        case TLS_SCAN_CERTIFICATE_REQUEST:
            return "CERTIFICATE_REQUEST";
        case TLS_SCAN_SERVER_HELLO_DONE:
            return "SERVER_HELLO_DONE";
        case TLS_SCAN_RECORD_DONE:
            return "RECORD_DONE";
        // Any code not listed above appears by its number, so a new event shows up in a comparison
        // instead of being lost.
        default:
            return "UNKNOWN " + std::to_string(result);
    }
}

// Every field, the buffers included: an error must leave all of them as the
// call found them.
bool same_state(const tls_scan_state &a, const tls_scan_state &b) {
    return a.state == b.state && a.version == b.version && a.in_len == b.in_len &&
           a.in_ptr == b.in_ptr && a.rec_len == b.rec_len && a.rec_ptr == b.rec_ptr &&
           a.blk_len == b.blk_len && a.blk_ptr == b.blk_ptr && a.ciphers_len == b.ciphers_len &&
           a.ciphers_ptr == b.ciphers_ptr && a.sni_len == b.sni_len && a.sni_ptr == b.sni_ptr &&
           a.alpn_len == b.alpn_len && a.alpn_ptr == b.alpn_ptr && a.min_version == b.min_version &&
           a.max_version == b.max_version && memcmp(a.cn_buf, b.cn_buf, sizeof(a.cn_buf)) == 0 &&
           a.cn_len == b.cn_len && a.cn_ptr == b.cn_ptr &&
           a.cert_compression_count == b.cert_compression_count &&
           memcmp(a.cert_compression_algs, b.cert_compression_algs,
                  sizeof(a.cert_compression_algs)) == 0;
}

}  // namespace

std::vector<std::string> tls_events(const std::vector<uint8_t> &bytes, bool byte_by_byte,
                                    tls_scan_state *last) {
    // The state is large (the common-name buffer): keep it off the stack.
    auto state = std::make_unique<tls_scan_state>();
    auto before = std::make_unique<tls_scan_state>();
    memset(state.get(), 0, sizeof(*state));
    // fed counts the bytes exposed so far. Each NEED_MORE adds one to both fed and in_len,
    // exposing exactly the next byte however much the scanner has already consumed.
    size_t fed = byte_by_byte ? 1 : bytes.size();
    state->in_ptr = bytes.data();
    state->in_len = static_cast<uint32_t>(fed);
    std::vector<std::string> events;
    for (;;) {
        *before = *state;
        int result = tls_scan_step(state.get());
        if (last != nullptr) {
            *last = *state;
        }
        if (result == TLS_SCAN_NEED_MORE) {
            // Once the whole buffer is exposed and the scanner still wants more, the events so far
            // are the result. In one-piece mode this happens at the first NEED_MORE.
            if (fed == bytes.size()) {
                return events;
            }
            ++fed;
            ++state->in_len;
            continue;
        }
        if (result == TLS_SCAN_ERROR) {
            events.push_back(same_state(*before, *state) ? "ERROR" : "ERROR, state moved");
            return events;
        }
        // Any other result is an event, and the loop keeps stepping from the updated state.
        events.push_back(describe(result, *state));
    }
}
