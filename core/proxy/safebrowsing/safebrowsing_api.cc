// The exported Safe Browsing functions and the process-wide wrapper behind
// them.
#include <exception>
#include <memory>
#include <mutex>

#include "core/commons/logger.h"
#include "core/proxy/safebrowsing/safebrowsing_context.h"
#include "core/proxy/safebrowsing/safebrowsing_v2.h"
#include "ovcore/ovcore.h"

namespace {

// Opened on first use and kept for the process; a function-local static is initialized once even
// when several threads make the first call together.
logger_s *api_log() {
    static logger_s *log = logger_open("OvSafeBrowsingV2", -1);
    return log;
}

// C callers cannot catch C++ exceptions: each exported function turns one
// into its failure result.
template <typename Body>
int guarded(const char *function, int failure, Body &&body) noexcept {
    // The body's own return value passes through unchanged; only an exception escaping it is
    // logged under the function's name and turned into `failure`.
    try {
        return body();
    } catch (const std::exception &error) {
        logger_log(api_log(), LOG_LEVEL_ERROR, "%s: %s", function, error.what());
    } catch (...) {
        logger_log(api_log(), LOG_LEVEL_ERROR, "%s: unknown exception", function);
    }
    return failure;
}

// Guards only reading and replacing the wrapper pointer; calls on the wrapper itself run outside
// it.
std::mutex &instance_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The process-wide wrapper. A round holds its own reference, so shutting
// down during a round closes the database when that round ends.
std::shared_ptr<OvSafeBrowsingV2> &instance() {
    static std::shared_ptr<OvSafeBrowsingV2> wrapper;
    return wrapper;
}

// Returns a copy taken under the lock, so the caller's reference keeps the wrapper alive through a
// concurrent shutdown; it is null before init or after shutdown.
std::shared_ptr<OvSafeBrowsingV2> current() {
    std::lock_guard<std::mutex> guard(instance_mutex());
    return instance();
}

}  // namespace

std::shared_ptr<OvSafeBrowsingV2> ov_safebrowsing_current() {
    return current();
}

extern "C" {

OVCORE_API int ov_safebrowsing_init(const char *directory, const char *update_host) {
    return guarded(__func__, -1, [&] {
        std::lock_guard<std::mutex> guard(instance_mutex());
        // A second init while a wrapper exists succeeds without effect: the new directory and host
        // are ignored.
        if (instance()) {
            return 0;
        }
        OvSafeBrowsingV2::Config config;
        config.directory = directory ? directory : "";
        // A null or empty host leaves Config's own update_host.
        if (update_host != nullptr && *update_host != '\0') {
            config.update_host = update_host;
        }
        instance() = OvSafeBrowsingV2::create(config);
        // When create() returns null the slot stays empty, so a later init tries again.
        return instance() ? 0 : -1;
    });
}

OVCORE_API void ov_safebrowsing_shutdown(void) {
    guarded(__func__, 0, [] {
        std::shared_ptr<OvSafeBrowsingV2> old;
        {
            std::lock_guard<std::mutex> guard(instance_mutex());
            // The wrapper leaves the slot under the lock, but `old` drops it after the lock is
            // released, so its destructor never runs while the mutex is held.
            old.swap(instance());
        }
        return 0;
    });
}

OVCORE_API int ov_safebrowsing_update(http_post_callback_t post, void *user_data, bool *updated) {
    return guarded(__func__, -1, [&] {
        std::shared_ptr<OvSafeBrowsingV2> wrapper = current();
        if (!wrapper) {
            logger_log(api_log(), LOG_LEVEL_DEBUG, "%s: Not initialized", "ov_safebrowsing_update");
            return -1;
        }
        if (post == nullptr) {
            logger_log(api_log(), LOG_LEVEL_ERROR, "%s: no callback", "ov_safebrowsing_update");
            return -1;
        }
        return wrapper->update(post, user_data, updated);
    });
}

OVCORE_API int ov_safebrowsing_process_http_response(void *context, unsigned status,
                                                     const char *data, unsigned length) {
    // Reports -3 on an exception, where the other functions use -1.
    return guarded(__func__, -3,
                   [&] { return OvSafeBrowsingContext::respond(context, status, data, length); });
}

}  // extern "C"
