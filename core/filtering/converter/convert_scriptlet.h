// Rewrite handlers for scriptlet calls: uBlock's +js() and script:inject()
// and Adblock Plus snippets become native //scriptlet() calls, the scriptlet
// names prefixed with their origin ("ubo-", "abp-") so that the scriptlets
// base resolves them. Each handler returns new strings its caller owns
// (conv_rules_free()).
#pragma once

#include "core/filtering/converter/rule_converter.h"
#include "core/filtering/converter/rule_converter_internal.h"

// "example.org##+js(name, a, b)" (and script:inject(), #?#+js()) to
// "example.org#%#//scriptlet('ubo-name', 'a', 'b')" ("#@%#" for the exception
// entries). A backslash goes before every ' and backslash of an argument,
// so the call reads back as written. Returns that rule; none when memory ran
// out.
conv_rules_t convert_ubo_scriptlet(rule_converter_s *converter, int index,
                                   const conv_match_t *match, int group);

// "example.org#$#name a b" to "example.org#%#//scriptlet('abp-name', 'a',
// 'b')". Arguments are separated by spaces; single quotes group bytes into
// one argument ('a b') and a backslash takes the next byte as it is; each
// argument is escaped for the call as above. Returns that rule; none when
// memory ran out, or when the snippet holds whitespace other than spaces
// (refused: conv_refuse()).
conv_rules_t convert_abp_snippet(rule_converter_s *converter, int index, const conv_match_t *match,
                                 int group);
