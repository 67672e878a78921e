// "$csp=policy": the Content-Security-Policy a rule adds to a page. The record
// is the policy text itself (malloc'd, freed with free(); the rule's options
// free it once it is installed there). A policy that would send violation
// reports is refused.
#pragma once

#include <cstddef>

#include "core/commons/logger.h"
#include "core/filtering/rulecommon/rule_reason.h"
#include "core/filtering/urlfilter/rule.h"

// Parses the `length` bytes after the option name ("=policy", or nothing on
// an exception, which then cancels every csp rule) of `rule` (read for its
// text, which messages quote, and its flags). Returns 0 with `*out` set to a
// new copy of the policy (null for every csp rule), 1 when the value is
// malformed (logged at WARN) or the policy names a report endpoint (refused
// without a message), or -1 when memory ran out (logged at ERROR); `*out` is
// set only on 0.
int csp_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
              char **out);
