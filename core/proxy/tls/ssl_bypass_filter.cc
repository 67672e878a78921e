/*
 * Stores the bypass handler slot, frees per-connection check contexts, hands out a context's
 * server handshake once it is complete, and keeps a mutex-guarded cache of recent results.
 */
#include "core/proxy/tls/ssl_bypass_filter.h"

namespace {

constexpr uint32_t kRecentResultsCapacity = 300;
constexpr int64_t kRecentResultsLifetimeMs = 600000;

}  // namespace

// Holds 300 entries, each kept for 600000 ms, that is ten minutes.
OvSslBypassFilter::OvSslBypassFilter()
    : log("OvSslBypassFilter", -1),
      recentResults(kRecentResultsCapacity, kRecentResultsLifetimeMs, true) {}

// Members go in reverse order: the cache, the mutex, then the logger.
OvSslBypassFilter::~OvSslBypassFilter() = default;

void OvSslBypassFilter::setHandler(Handler newHandler, void *user) {
    handler = newHandler;
    handlerUser = user;
}

void OvSslBypassFilter::resetHandler() {
    handler = nullptr;
    handlerUser = nullptr;
}

void OvSslBypassFilter::releaseContext(OvSslCheckContext *context) {
    if (context == nullptr) {
        return;
    }
    delete context;  // its matched rules and handshake bytes with it
}

void OvSslBypassFilter::getServerHandshake(const OvSslCheckContext *context,
                                           std::vector<uint8_t> &out) const {
    if (context->state != OvSslCheckContext::kServerHandshakeComplete) {
        out.clear();
        return;
    }
    // The address check skips a pointless self-assignment when the caller passes the context's own
    // vector.
    if (&out != &context->serverHandshake) {
        out = context->serverHandshake;
    }
}

void OvSslBypassFilter::rememberResult(const std::string &key, const std::string &result) {
    std::lock_guard<std::mutex> guard(lock);
    recentResults.put(key, result);
}

bool OvSslBypassFilter::recentResult(const std::string &key, std::string *result) {
    std::lock_guard<std::mutex> guard(lock);
    // found points into the cache, so it is copied out while the lock still keeps other threads
    // from evicting the entry.
    const std::string *found = recentResults.get(key);
    if (found == nullptr) {
        return false;
    }
    *result = *found;
    return true;
}
