// The edits the traffic filter makes, one function per rule kind, on texts
// and heads the caller owns. Each takes the matched rule list of its kind
// (exceptions included), applies what the exceptions leave and appends the
// text of every rule that changed something to `applied`. Regular
// expressions run with match limits: an expression that hits them changes
// nothing for that input. Nothing here keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filtering/urlfilter/urlfilter_results.h"
#include "core/proxy/http/ov_http_headers.h"

using OvAppliedRules = std::vector<std::string>;

// The value a rule gives an option, as written after the name ("=x" for
// "$removeparam=x", "" for a bare "$removeparam"); empty when the option is
// not there. Two rules with the same value act alike.
std::string_view traffic_option_value(const cached_rule_t &rule, std::string_view option);

// "$removeparam": strips the matching query parameters from `url` (a name
// compares with the parameter's name, a regular expression searches
// "name=value"; "~" keeps the matching ones and strips the rest; no value
// strips all). A query left empty loses its "?"; the fragment stays. True
// when the URL changed.
bool traffic_remove_params(std::string &url, const urlfilter_rule_list_t &rules,
                           OvAppliedRules *applied);

// "$removeheader": removes the named response (`response`) or request
// ("request:") fields from `head`. True when the head changed.
bool traffic_remove_headers(OvHttpHeaders &head, const urlfilter_rule_list_t &rules, bool response,
                            OvAppliedRules *applied);

// "$cookie" on a request: a rule without "maxAge" or "sameSite" takes its
// cookies out of the Cookie field (the field goes when none is left). True
// when the head changed.
bool traffic_cookie_request(OvHttpHeaders &head, const urlfilter_rule_list_t &rules,
                            OvAppliedRules *applied);

// "$cookie" on a response: each Set-Cookie field the rule names is removed,
// or, with "maxAge" or "sameSite", kept with its lifetime capped to maxAge
// seconds (Expires dropped) and its SameSite set. True when the head changed.
bool traffic_cookie_response(OvHttpHeaders &head, const urlfilter_rule_list_t &rules,
                             OvAppliedRules *applied);

// Caps the lifetime of every Set-Cookie field of `head` to `seconds`
// (Max-Age lowered, Expires dropped); a session cookie stays one. True when
// the head changed.
bool traffic_cap_cookies(OvHttpHeaders &head, int32_t seconds);

// One Set-Cookie value with its lifetime capped to `seconds` and, when
// `sameSite` is "Strict" or "Lax", that SameSite; the name and value stay.
std::string traffic_edit_set_cookie(std::string_view value, std::optional<int32_t> seconds,
                                    std::string_view sameSite);

// A Content-Security-Policy value amended so that a script element with the
// nonce (from the page's own origin) runs: in each policy of the list the
// directive that governs script elements (script-src-elem, else script-src,
// else default-src) gets "'nonce-<nonce>'", unless it allows inline scripts
// without naming any nonce or hash (a nonce would switch 'unsafe-inline'
// off): then it gets "'self'". "'none'" gives way to the added source. A
// policy without such a directive, or an empty nonce with a directive that
// has nonces or hashes, is left alone; so is one that already allows it.
std::string traffic_amend_csp(std::string_view policy, std::string_view nonce);

// "$replace": the body rewritten by one "/regex/replacement/options" value
// ("i" ignores case, "s" lets "." match line breaks; "$1" and the like in the
// replacement name groups; "\/" and "\," stand for "/" and ","). Empty when
// the value is malformed, the expression hits its limits or nothing matched.
std::optional<std::string> traffic_replace(std::string_view body, std::string_view value);

// "$hls": the playlist without the media segments (or variant streams) the
// rules remove: a rule without "t" matches the segment's URI line, a rule
// with "t" any of its tag lines; the segment goes with its tags. Empty when
// nothing was removed or the text is not a playlist ("#EXTM3U" first).
std::optional<std::string> traffic_apply_hls(std::string_view playlist,
                                             const std::vector<const cached_rule_t *> &rules);

// HTML injection into the start of a document (`html`, at most the window):
// `tags` go right after the opening head tag (else after the html tag, else
// first), and every CSP meta element in its first OV_TRAFFIC_HTML_WINDOW
// bytes is amended for `nonce` (the
// tags run before a meta policy takes effect, the scripts they add after).
std::string traffic_inject_html(std::string_view html, std::string_view tags,
                                std::string_view nonce);
