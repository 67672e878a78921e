// "$removeparam": which query parameters a rule strips, as a name or as a
// regular expression between slashes, either one optionally negated by "~".
// The parser hands a new record to its caller, who frees it with
// removeparam_free() (the rule's options do, once it is installed there).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/commons/logger.h"
#include "core/filtering/rulecommon/rule_reason.h"
#include "core/filtering/urlfilter/rule.h"

struct pcre2_real_code_8;

// Which query parameters a "$removeparam" rule strips. No record: all of them.
struct removeparam_t {
    int32_t negate;  // strip every parameter except the ones that match
    uint8_t is_regex;
    union {
        struct {
            pcre2_real_code_8 *regex;
            uint32_t regex_options;  // PCRE2_CASELESS or 0
        };
        struct {
            size_t name_len;
            char *name;  // owned, not NUL-terminated
        };
    };
};

// Parses the `length` bytes after the option name ("=[~]name",
// "=[~]/regex/i", or nothing for every parameter) of `rule` (read for its
// text, which messages quote). Returns 0 with `*out` set to a new record
// (null for every parameter), 1 when the value is malformed (logged at WARN)
// or -1 when memory ran out (logged at ERROR); `*out` is set only on 0.
int removeparam_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                      removeparam_t **out);

// Frees a record; null is fine.
void removeparam_free(removeparam_t *record);
