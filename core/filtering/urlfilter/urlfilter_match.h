// Matching one request against the engine: the referrer's page-level rules
// first, then the candidates the index yields for the URL, each through the
// cheap checks before its expression runs. The request stays the caller's;
// the result is the caller's too (urlfilter_multirules_free()). A match may
// change the engine: a rule found broken on the way is removed from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/filtering/urlfilter/urlfilter_results.h"

struct urlfilter_s;

// Request flags.
enum : uint8_t {
    URLFILTER_SKIP_APP_CHECK = 1,
    URLFILTER_SKIP_DOMAIN_CHECK = 2,
    URLFILTER_THIRD_PARTY = 4,  // the request is third-party
    URLFILTER_PARTY_GIVEN = 8,  // take the party from bit 2, do not compute it
};

struct urlfilter_text_t {
    uint32_t length;
    const char *text;
};

struct urlfilter_request_t {
    uint32_t url_len;
    const char *url;  // NUL-terminated
    uint32_t referrer_len;
    const char *referrer;   // 0 length when there is none
    uint32_t request_type;  // CONTENT_* bits; 0 when unknown
    uint32_t app_name_len;
    const char *app_name;   // NUL-terminated, or null
    uint8_t request_flags;  // URLFILTER_* flags above
    uint32_t excluded_count;
    const urlfilter_text_t *excluded;  // rule texts that must not match
    int32_t reserved;
};

// Longest URL the engine matches: a longer URL or referrer is matched on its
// first URLFILTER_URL_MAX bytes (logged at DEBUG), so that padding a query
// cannot take a request past the rules. An end anchor ("|" at the end of a
// pattern) then meets the end of those bytes.
constexpr size_t URLFILTER_URL_MAX = 16384;

// Matches a request. The URL and the referrer are matched as browsers send
// them: without userinfo, without a trailing dot and with the host in lower case. The party
// is the caller's when request flag URLFILTER_PARTY_GIVEN is set, whatever
// the referrer; otherwise it is judged from the referrer by registrable
// domain, or by the host itself where a host has none (localhost, a single
// label, a bare public suffix, an IP address); without either, first-party
// rules do not match and third-party rules follow URLFILTER_THIRD_PARTY.
// An unparsable URL gives an empty result. A match may
// remove rules from the engine (as urlfilter_clearrule() would): a rule whose
// pattern fails to compile when it is first needed, or whose expression fails
// for a reason other than the match limits, is logged at WARN, does not match
// and is removed. An expression that hits its limits only fails to match this
// request (logged at WARN once per rule): the rule stays.
urlfilter_multirules_t urlfilter_matchurl(urlfilter_s *engine, const urlfilter_request_t *request);

// Matches one given rule text instead of the index: the result holds the
// given rule when it matches, the referrer's page-level rules and, when a
// badfilter rule disables the given rule, that badfilter rule. An empty result
// when the text is not a network rule or the URL does not parse. Broken
// page-level rules met on the way are removed as by urlfilter_matchurl().
urlfilter_multirules_t urlfilter_match_rule_text(urlfilter_s *engine, const char *text,
                                                 size_t length, const urlfilter_request_t *request);
