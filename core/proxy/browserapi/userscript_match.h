// Which page origins a userscript may be served to. The browser tells the
// core a page's origin (the Origin field, else the Referer, which a page's
// default policy cuts to the origin on cross-origin requests), not always
// its path: the core serves a script to an origin when some URL of that
// origin could match its @match or @include and no @exclude covers every URL
// of it. The wrapper then checks the page's whole URL with the same rules,
// as userscript managers define them (userscript_wrapper.js).
#pragma once

#include <string>
#include <string_view>

#include "core/proxy/browserapi/userscript.h"

// "scheme://host[:port]" in lower case, without a default port, from an
// Origin field or a URL; empty when the text is neither (an opaque "null"
// origin included).
std::string userscript_origin_of(std::string_view origin_or_url);

// Whether one @match pattern ("<all_urls>", "*://*.example.com/*",
// "https://example.com:8443/path*") can match a URL of `origin`: scheme "*"
// means http and https; host "*" any host, "*.name" the name and its
// subdomains; no port any port, ":*" any port. A malformed pattern matches
// nothing.
bool userscript_match_allows_origin(std::string_view pattern, std::string_view origin);

// Whether an @include glob ('*' matches any run of characters, letters
// compared ignoring case) or /regex/ can match a URL of `origin`.
bool userscript_include_allows_origin(std::string_view pattern, std::string_view origin);

// Whether an @exclude glob covers every URL of `origin` (a /regex/ exclude
// is left to the page-side check).
bool userscript_exclude_covers_origin(std::string_view pattern, std::string_view origin);

// The three together; a script with neither @match nor @include runs nowhere.
bool userscript_applies_to_origin(const userscript &script, std::string_view origin);
