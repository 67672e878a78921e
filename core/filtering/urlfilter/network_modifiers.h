// The value modifiers of network rules whose values have a syntax of their
// own: replace and csp.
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

int extract_replace(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value);
int extract_csp(urlfilter_context_t *engine, cached_rule_t *rule, size_t length, const char *value);
