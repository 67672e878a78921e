// The shortcut of a network rule: the longest literal of its pattern, in
// lower case, which indexing keys on and matching looks for in the URL before
// any expression runs. The rule owns its shortcut (malloc'd); the expressions
// that take a regular expression apart are compiled once and kept in the
// engine's context.
#pragma once

#include <cstddef>

#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

// Sets the rule's shortcut (none when its pattern has no literal). Returns 0,
// or -1 when memory ran out (logged at ERROR).
int extract_shortcut(urlfilter_context_t *engine, cached_rule_t *rule);

// The shortcut of a regular-expression pattern (the `length` bytes between
// the slashes); leaves the rule without one when none can be taken (an
// expression that fails to take apart is logged at ERROR). Returns 0, or -1
// when memory ran out (logged at ERROR).
int extract_regex_shortcut(urlfilter_context_t *engine, cached_rule_t *rule, const char *pattern,
                           size_t length);
