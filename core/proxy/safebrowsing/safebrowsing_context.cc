/*
 * Keeps a process-wide set of the addresses of live round contexts, and one mutex that guards that
 * set and every context's fields. A round calls expectResponse() before each POST. The host
 * answers through respond() with the opaque pointer, which is accepted only once per
 * expectResponse() and forwarded to the engine. The engine's result, next request and error land
 * in the context, and the round reads them with result() and the take methods.
 */
#include "core/proxy/safebrowsing/safebrowsing_context.h"

#include <mutex>
#include <set>
#include <utility>

#include "core/commons/logger.h"

namespace {

constexpr char RESPOND[] = "ov_safebrowsing_process_http_response";

// Guards the registry and every context's slots: a host may answer from
// another thread than the one running the round.
std::mutex &registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<const void *> &registry() {
    static std::set<const void *> live;
    return live;
}

logger_s *context_log() {
    static logger_s *log = logger_open("OvSafeBrowsingV2", -1);
    return log;
}

}  // namespace

// answered_ starts true, so respond() refuses this context until the round calls expectResponse().
OvSafeBrowsingContext::OvSafeBrowsingContext(ov_safebrowsing_t *engine) : engine_(engine) {
    std::lock_guard<std::mutex> guard(registry_mutex());
    registry().insert(this);
}

// Unregistered under the lock before anything is freed: a concurrent respond() either completes
// first or finds the address gone. A request or error never taken is freed here.
OvSafeBrowsingContext::~OvSafeBrowsingContext() {
    std::lock_guard<std::mutex> guard(registry_mutex());
    registry().erase(this);
    ov_safebrowsing_request_free(next_);
    ov_safebrowsing_error_free(error_);
}

void OvSafeBrowsingContext::expectResponse() {
    std::lock_guard<std::mutex> guard(registry_mutex());
    answered_ = false;
    result_ = 0;
}

int OvSafeBrowsingContext::result() const {
    std::lock_guard<std::mutex> guard(registry_mutex());
    return result_;
}

ov_safebrowsing_request_t *OvSafeBrowsingContext::takeNextRequest() {
    std::lock_guard<std::mutex> guard(registry_mutex());
    return std::exchange(next_, nullptr);
}

ov_safebrowsing_error_t *OvSafeBrowsingContext::takeError() {
    std::lock_guard<std::mutex> guard(registry_mutex());
    return std::exchange(error_, nullptr);
}

int OvSafeBrowsingContext::respond(void *context, unsigned status, const char *data,
                                   unsigned length) {
    std::lock_guard<std::mutex> guard(registry_mutex());
    // The pointer is cast only after it is found in the set.
    if (registry().count(context) == 0) {
        logger_log(context_log(), LOG_LEVEL_ERROR, "%s: no update round for this context", RESPOND);
        return OV_SAFEBROWSING_FAILED;
    }
    auto *self = static_cast<OvSafeBrowsingContext *>(context);
    if (self->answered_) {
        logger_log(context_log(), LOG_LEVEL_ERROR, "%s: the request was already answered", RESPOND);
        return OV_SAFEBROWSING_FAILED;
    }
    // Set before the engine runs, so a repeat is refused even when this response fails.
    self->answered_ = true;
    logger_log(context_log(), LOG_LEVEL_DEBUG, "%s: http_post_callback_t status: %u, length: %u",
               RESPOND, status, length);
    // Runs under the registry mutex, so the destructor cannot free the context while the engine
    // fills next_ and error_.
    self->result_ = ov_safebrowsing_process_data_response(self->engine_, status, data, length,
                                                          &self->next_, &self->error_);
    return self->result_;
}
