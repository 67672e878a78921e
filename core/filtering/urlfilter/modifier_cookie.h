// "$cookie": which cookies a rule acts on (a name, a regular expression
// between slashes, or every cookie) and the attributes it forces on them
// ("maxAge", "sameSite"). The parser hands a new record to its caller, who
// frees it with cookie_rule_free() (the rule's options do, once it is
// installed there).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/commons/logger.h"
#include "core/filtering/rulecommon/rule_reason.h"
#include "core/filtering/urlfilter/rule.h"

enum : uint8_t {
    COOKIE_RULE_REGEX = 1,    // name_or_regex holds a compiled pattern
    COOKIE_RULE_MAX_AGE = 2,  // max_age is set
};
enum : int32_t {
    COOKIE_SAME_SITE_UNSET = 0,
    COOKIE_SAME_SITE_STRICT = 1,
    COOKIE_SAME_SITE_LAX = 2
};

// Which cookies a "$cookie" rule acts on, and how.
struct cookie_rule_t {
    void *name_or_regex;  // owned NUL-terminated name, compiled pattern, or null for every cookie
    int32_t max_age;
    int32_t same_site;  // COOKIE_SAME_SITE_*
    uint8_t flags;      // COOKIE_RULE_*
};

// Parses the `length` bytes after the option name ("=name;attributes",
// "=/regex/;attributes", ";attributes", or nothing for every cookie) of
// `rule` (read for its text, which the trace quotes). Returns 0 with `*out`
// set to a new record, 1 when the value is malformed (logged at WARN) or -1
// when memory ran out (logged at ERROR); `*out` is set only on 0.
int cookie_rule_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                      cookie_rule_t **out);

// Frees a record; null is fine.
void cookie_rule_free(cookie_rule_t *record);
