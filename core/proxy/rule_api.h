// The exported rule interface (declared in ovcore.h): user rules on the
// facade, site-wide switches as "site rules" on the URL filter, and the
// verdict for a URL's directory. Successful changes touch the change time
// (browserapi/change_time.h); everything here reports through the
// "OvBrowserApi" logger. User rules that put content into pages are refused
// (the facade's addRule() with refuseInjecting).
#pragma once

#include <string>
#include <string_view>

// "@@||<domain>^$important,document": adding it switches filtering off for
// the site.
std::string ov_site_rule(std::string_view domain);
