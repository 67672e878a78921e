// "$stealth": the stealth-mode protections an exception switches off, all of
// them without a value or the ones named in "=name|name". The record is a set
// of bits, held by value: it owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/commons/logger.h"
#include "core/filtering/rulecommon/rule_reason.h"
#include "core/filtering/urlfilter/rule.h"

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

// Parses the `length` bytes after the option name ("=name|name", or nothing
// for every protection) of `rule` (read for its text, which messages quote,
// and its flags: only an exception may switch protections off). Returns 0
// with `*out` set to the bits, 1 when the rule or the value is malformed
// (logged at WARN); `*out` is set only on 0.
int stealth_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                  uint16_t *out);
