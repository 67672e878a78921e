// Badfilter texts: a rule with "$badfilter" cancels the rule whose text is
// its own without that option. The text it cancels is kept in the badfilter
// rule's options (which own it); texts with their "domain=" option cut out
// pair a badfilter rule with domains with the rules it cancels on them.
#pragma once

#include <string>
#include <string_view>

#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

// Stores the rule's text without its badfilter option in the rule's options.
// Returns 0, or -1 when the expression that cuts the option out fails
// (compiling it is logged at WARN, running it at ERROR) or memory ran out
// (logged at WARN).
int prepare_badfilter_ruletext(urlfilter_context_t *engine, cached_rule_t *rule);

// The text with its "domain=" option (and the comma before it) cut out.
std::string strip_domain_option(std::string_view text);
