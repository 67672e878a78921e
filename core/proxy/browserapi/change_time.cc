/*
 * Keeps the rule change time in one atomic, so readers and the touching writers need no lock.
 */
#include "core/proxy/browserapi/change_time.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<int64_t> g_change_time{0};

}  // namespace

int64_t ov_rule_change_time() {
    return g_change_time.load();
}

void ov_rule_change_time_touch() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    g_change_time.store(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
