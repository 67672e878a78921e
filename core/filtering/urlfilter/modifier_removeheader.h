// "$removeheader": the response header (or, with "request:", the request
// header) a rule strips. Headers that keep pages secure or that the proxy
// itself relies on cannot be named. The parser hands a new record to its
// caller, who frees it with removeheader_free() (the rule's options do, once
// it is installed there).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/commons/logger.h"
#include "core/filtering/rulecommon/rule_reason.h"
#include "core/filtering/urlfilter/rule.h"

// The header a "$removeheader" rule strips.
struct removeheader_t {
    int32_t is_response;  // 1 response header, 0 request header ("request:" prefix)
    char *name;           // owned, as written
};

// Parses the `length` bytes after the option name ("=[request:]name", or
// nothing on an exception, which then applies to every header) of `rule`
// (read for its flags). Returns 0 with `*out` set to a new record (null for
// every header), 1 when the value is malformed (logged at WARN) or -1 when
// memory ran out (logged at ERROR); `*out` is set only on 0.
int removeheader_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                       removeheader_t **out);

// Frees a record; null is fine.
void removeheader_free(removeheader_t *record);
