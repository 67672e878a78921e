// Rewrite handlers for network options other blockers have and the native
// syntax spells differently: inline-script, inline-font and all become CSP
// rules (and, for all, the document and popup rules), mp4 and empty become
// redirects, rewrite=abp-resource: becomes redirect=. The option sits in
// capture group `group`, the rule up to it in `group - 3` and the options
// after it in `group + 2`. The replaced option counts once: every other
// occurrence of it in the option list goes too ("$all,all" converts as
// "$all"), so repeating an option cannot multiply the work. Each handler
// returns new strings its caller owns
// (conv_rules_free()).
#pragma once

#include "core/filtering/converter/rule_converter.h"
#include "core/filtering/converter/rule_converter_internal.h"

// "$inline-script" and "$inline-font" to one rule with the matching "csp="
// option instead; "$all" to four: the two CSP rules, the rule with
// "document,popup" and the rule without the option. Returns those rules;
// none when memory ran out.
conv_rules_t convert_csp_option(rule_converter_s *converter, int index, const conv_match_t *match,
                                int group);

// "$rewrite=abp-resource:name" to "$redirect=name". Returns that rule; none
// when memory ran out.
conv_rules_t convert_rewrite(rule_converter_s *converter, int index, const conv_match_t *match,
                             int group);

// "$mp4" to "$redirect=noopmp4-1s,media" and "$empty" to
// "$redirect=nooptext". Returns that rule; none when memory ran out.
conv_rules_t convert_redirect_option(rule_converter_s *converter, int index,
                                     const conv_match_t *match, int group);
