// Rewrite handlers for cosmetic forms: ##^script:has-text(), :style(),
// ##^responseheader() and the :matches-path() restrictions. Except for
// :style(), whose rule is rewritten by substitution, the entries lay their
// groups out around the marker group `group`: the rule before the marker at
// `group - 1`, the argument at `group + 1`, the rest at `group + 2`. Each
// handler returns new strings its caller owns (conv_rules_free()).
#pragma once

#include "core/filtering/converter/rule_converter.h"
#include "core/filtering/converter/rule_converter_internal.h"

// "example.org##^script:has-text(ad)" to the HTML rule
// example.org$$script[tag-content="ad"][max-length="262144"] ("$@$" for the
// exception entry). Returns that rule; none when memory ran out.
conv_rules_t convert_has_text(rule_converter_s *converter, int index, const conv_match_t *match,
                              int group);

// "example.org##.ad:style(color: red)" to "example.org#$#.ad { color: red }"
// (the marker follows the entry: #$#, #@$#, #$?#, #@$?#). Returns that rule;
// none when more than blanks follow the style, when the substitution fails
// (logged at ERROR) or memory ran out.
conv_rules_t convert_css(rule_converter_s *converter, int index, const conv_match_t *match,
                         int group);

// "example.org##^responseheader(refresh)" to
// "||example.org^$removeheader=refresh" ("@@" in front for the exception
// entry). Returns that rule; none when memory ran out.
conv_rules_t convert_response_header(rule_converter_s *converter, int index,
                                     const conv_match_t *match, int group);

// "example.org##.ad:matches-path(/page)" to "[$path=/page]example.org##.ad".
// Returns that rule; none when memory ran out.
conv_rules_t convert_matches_path(rule_converter_s *converter, int index, const conv_match_t *match,
                                  int group);

// "example.org##.ad:not(:matches-path(/page))" to
// "[$path=/^((?!<the path as an expression>).)*$/]example.org##.ad".
// Returns that rule; none when memory ran out.
conv_rules_t convert_not_matches_path(rule_converter_s *converter, int index,
                                      const conv_match_t *match, int group);
