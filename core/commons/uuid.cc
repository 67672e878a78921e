#include "core/commons/uuid.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>

namespace {

// Constant-initialised, so uuid_v4 works even from another file's static
// initialisation, and trivially destructible, so it also works at exit.
constinit std::once_flag g_uuid_seeded;
constinit std::mutex g_uuid_mutex;
constinit std::optional<std::mt19937> g_uuid_engine;

void seed_uuid_engine() {
    // 256 bits from the device: a single 32-bit seed would allow only 2^32
    // distinct UUID streams across all processes.
    std::random_device device;
    std::array<uint32_t, 8> words;
    for (uint32_t &word : words) {
        word = static_cast<uint32_t>(device());
    }
    std::seed_seq seq(words.begin(), words.end());
    g_uuid_engine.emplace(seq);
}

}  // namespace

std::string uuid_v4() {
    std::call_once(g_uuid_seeded, seed_uuid_engine);
    uint32_t w[4];
    {
        std::lock_guard<std::mutex> lock(g_uuid_mutex);
        for (uint32_t &word : w) {
            word = static_cast<uint32_t>((*g_uuid_engine)());
        }
    }
    char text[37];
    snprintf(text, sizeof text, "%04x%04x-%04x-%04x-%04x-%04x%04x%04x", w[0] & 0xffff, w[0] >> 16,
             w[1] & 0xffff, ((w[1] >> 16) & 0x0fff) | 0x4000, (w[2] & 0x3fff) | 0x8000, w[2] >> 16,
             w[3] & 0xffff, w[3] >> 16);
    return text;
}
