// "$replace=/regex/replacement/options": how a rule rewrites a response body.
// The record is the value text itself (malloc'd, freed with free(); the
// rule's options free it once it is installed there): the expression is
// compiled here only to refuse a broken one, and again, with its options,
// where the body is rewritten.
#pragma once

#include <cstddef>

#include "core/commons/logger.h"
#include "core/filtering/rulecommon/rule_reason.h"
#include "core/filtering/urlfilter/rule.h"

// Parses the `length` bytes after the option name ("=/regex/replacement/
// options", or nothing on an exception, which then cancels every replace
// rule) of `rule` (read for its text, which messages quote, and its flags).
// Returns 0 with `*out` set to a new copy of the text after "=" (null for
// every replace rule), 1 when the value is malformed (logged at WARN) or -1
// when memory ran out (logged at ERROR); `*out` is set only on 0.
int replace_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                  char **out);
