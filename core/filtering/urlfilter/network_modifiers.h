// The value modifiers of network rules whose values have a syntax of their
// own: stealth, replace and csp.
// Each extract_* handler gets the text after the option name ("=x" for
// "removeparam=x", "" when the option has no value), stores its record in the
// rule's options (creating them) and returns 0, 1 when the value is malformed
// (logged at WARN) or -1 when memory ran out (logged at ERROR). A handler that
// fails leaves nothing of its own behind in the rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

// Stealth options a "$stealth" exception switches off: one bit each.
enum : uint16_t {
    STEALTH_1P_COOKIE = 1u << 0,
    STEALTH_3P_COOKIE = 1u << 1,
    STEALTH_3P_CACHE = 1u << 2,
    STEALTH_XCLIENTDATA = 1u << 3,
    STEALTH_DONOTTRACK = 1u << 4,
    STEALTH_IP = 1u << 5,
    STEALTH_3P_AUTH = 1u << 6,
    STEALTH_SEARCHQUERIES = 1u << 7,
    STEALTH_REFERRER = 1u << 8,
    STEALTH_USERAGENT = 1u << 9,
    STEALTH_WEBRTC = 1u << 10,
    STEALTH_PUSH = 1u << 11,
    STEALTH_LOCATION = 1u << 12,
    STEALTH_FLASH = 1u << 13,
    STEALTH_JAVA = 1u << 14,
    STEALTH_DPI = 1u << 15,
};
constexpr uint16_t STEALTH_ALL = 0xffff;

// "1p-cookie", "3p-cookie", ... for bits 0 to 15; null otherwise.
const char *stealth_option_name(unsigned bit);

int extract_stealth(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value);
int extract_replace(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value);
int extract_csp(urlfilter_context_t *engine, cached_rule_t *rule, size_t length, const char *value);
