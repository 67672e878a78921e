// The option list of a network rule ("$third-party,image,domain=a.com"): one
// table of plain options (flags, parties, content types, with their aliases
// and negated forms), one of value options matched by prefix, each of which
// goes to its handler (rule_option_handlers.h), and what is done with options
// in neither. What the options set lands in the rule being parsed (its flags,
// party and options), which owns all of it.
#pragma once

#include <cstddef>

#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/rule_parser.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

// Parses the option list (the `length` bytes after the '$') of a rule being
// parsed, checks the options against each other and gives the rule the
// content types they imply. Returns RULE_PARSE_OK; RULE_PARSE_REJECTED when
// an option is malformed (logged at WARN), the options do not go together
// (logged at WARN) or an option is unknown; RULE_PARSE_UNKNOWN when the one
// option is unknown and the '$' looks like part of the URL (the caller then
// reads the whole text as the pattern); RULE_PARSE_SILENT when an option
// rejects the rule without a message ("$all"); RULE_PARSE_FAILED when memory
// ran out (logged at ERROR).
int parse_rule_options(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                       const char *options);

// Parses one option of `length` bytes. Returns RULE_PARSE_OK when accepted,
// RULE_PARSE_REJECTED when malformed (logged at WARN), RULE_PARSE_UNKNOWN when
// unknown, RULE_PARSE_SILENT to reject the rule without a message, or
// RULE_PARSE_FAILED when memory ran out (logged at ERROR).
int parse_rule_option(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                      const char *option);
