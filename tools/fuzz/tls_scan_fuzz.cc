// The TLS scanner over arbitrary bytes, in one piece and then fed byte by
// byte: it must never read outside the bytes it was given (the input buffer
// is exactly sized, so AddressSanitizer sees any overrun), both ways must
// report the same events, and an error or a need for more bytes must leave the
// cursors where the call found them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/proxy/tls/tls_scan.h"

namespace {

bool same_cursors(const tls_scan_state &a, const tls_scan_state &b) {
    return a.state == b.state && a.version == b.version && a.in_ptr == b.in_ptr &&
           a.in_len == b.in_len && a.rec_ptr == b.rec_ptr && a.rec_len == b.rec_len &&
           a.blk_ptr == b.blk_ptr && a.blk_len == b.blk_len;
}

// Runs until the input is used up or an error; collects the events.
std::vector<int> scan(const uint8_t *data, size_t size, bool byte_by_byte) {
    auto state = std::make_unique<tls_scan_state>();
    auto before = std::make_unique<tls_scan_state>();
    memset(state.get(), 0, sizeof(*state));
    size_t fed = byte_by_byte ? (size > 0 ? 1 : 0) : size;
    state->in_ptr = data;
    state->in_len = static_cast<uint32_t>(fed);
    std::vector<int> events;
    for (int steps = 0; steps < 100000; ++steps) {
        *before = *state;
        int result = tls_scan_step(state.get());
        bool keeps_cursors = result == TLS_SCAN_ERROR || result == TLS_SCAN_NEED_MORE;
        if (keeps_cursors && !same_cursors(*before, *state)) {
            abort();
        }
        if (result == TLS_SCAN_NEED_MORE) {
            if (fed == size) {
                break;
            }
            ++fed;
            ++state->in_len;
            continue;
        }
        events.push_back(result);
        if (result == TLS_SCAN_ERROR) {
            break;
        }
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 70000) {
        return 0;
    }
    if (scan(data, size, false) != scan(data, size, true)) {
        abort();
    }
    return 0;
}
