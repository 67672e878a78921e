// Which options may go together on a network rule: each special flag
// (cookie, replace, popup, redirect, the page-level exceptions, removeparam,
// ...) has a descriptor naming the flags and content types a rule carrying it
// may also have. It reads the rule and owns nothing.
#pragma once

#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

// Checks the parsed options against each other. Returns true when they go
// together, false (after a WARN naming the conflict) to reject the rule.
bool validate_rule_options(urlfilter_context_t *engine, cached_rule_t *rule);
