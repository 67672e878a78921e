#include "core/proxy/net/callback_guard.h"

#include "core/commons/logger.h"

void ov_callback_threw(const char *logger, const char *what, const char *text) noexcept {
    try {
        LogHandle log(logger, -1);
        if (text != nullptr) {
            log.log(LOG_LEVEL_ERROR, "%s threw: %s", what, text);
        } else {
            log.log(LOG_LEVEL_ERROR, "%s threw", what);
        }
    } catch (...) {
        // Nothing more can be said when even the report fails.
    }
}
