/*
 * Gives the browser API one process-wide logger, created on first call.
 */
#include "core/proxy/browserapi/browser_api_log.h"

logger_s *ov_browser_api_log() {
    static LogHandle log("OvBrowserApi", -1);
    return log.get();
}
