// The exported rule interface (declared in ovcore.h): user rules on the
// facade, site-wide switches as "site rules" on the URL filter, and the
// verdict for a URL's directory. Also the pieces the browser API commands
// share with it: the change time and the "OvBrowserApi" logger everything
// here reports through. User rules that put content into pages are refused
// (the facade's addRule() with refuseInjecting).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/commons/logger.h"

// Wall-clock milliseconds since 1970 of the last successful rule change made
// through the exported functions (or the GM storage); 0 before any.
int64_t ov_rule_change_time();
// Stores the current time as the change time.
void ov_rule_change_time_touch();

// "@@||<domain>^$important,document": adding it switches filtering off for
// the site.
std::string ov_site_rule(std::string_view domain);

// The process-wide "OvBrowserApi" logger.
logger_s *ov_browser_api_log();
