// The "OvBrowserApi" logger: the browser API's commands, the exported rule
// functions and temporary rules all report through it.
#pragma once

#include "core/commons/logger.h"

// The process-wide "OvBrowserApi" logger (follows the default level).
logger_s *ov_browser_api_log();
