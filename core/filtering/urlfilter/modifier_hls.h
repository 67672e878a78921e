// "$hls": which lines of an HLS playlist a rule removes, given as a URL
// pattern or as a regular expression between slashes with the options "t"
// (match the segment's tag lines) and "i" (ignore case). The parser hands a
// new record to its caller, who frees it with hls_rule_free() (the rule's
// options do, once it is installed there).
#pragma once

#include <cstddef>

#include "core/commons/logger.h"
#include "core/filtering/rulecommon/rule_reason.h"
#include "core/filtering/urlfilter/rule.h"

struct pcre2_real_code_8;

// Which playlist lines a "$hls" rule removes.
struct hls_rule_t {
    char *pattern;  // owned: the value after "="
    pcre2_real_code_8 *regex;
    bool t;  // the "t" option: match the segment's tag lines
};

// Parses the `length` bytes after the option name ("=pattern",
// "=/regex/options", or nothing on an exception, which then applies to every
// HLS rule) of `rule` (read for its text, which messages quote, and its
// flags: a pattern follows the rule's match-case). Returns 0 with `*out` set
// to a new record (null for every HLS rule), 1 when the value is malformed
// (logged at WARN) or -1 when memory ran out (logged at ERROR); `*out` is set
// only on 0.
int hls_rule_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                   hls_rule_t **out);

// Frees a record; null is fine.
void hls_rule_free(hls_rule_t *record);
