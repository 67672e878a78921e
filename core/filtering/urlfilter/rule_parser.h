// Network rule text to parsed rule: recognition ("@@||example.org^$image"
// is one, "example.org##.ad" and "! comment" are not), splitting off the
// options (parsed by rule_option_parser.h), rejecting over-broad rules, the
// shortcut (rule_shortcut.h) and badfilter text (rule_badfilter.h) a rule
// gets, the pattern compiled on first use, and clones. The parsed record
// points into the caller's text (see rule.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

// How rule patterns compile: PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
// PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_UTF, plus PCRE2_CASELESS unless the
// rule is case-sensitive. URLs are bytes, not UTF-8 text.
constexpr uint32_t RULE_PATTERN_COMPILE_OPTIONS = 0x1203;

// parse_rule() and option parser (rule_option_parser.h) results.
enum {
    RULE_PARSE_OK = 0,
    RULE_PARSE_REJECTED = 1,  // not a network rule, or malformed (logged at WARN)
    RULE_PARSE_UNKNOWN = 2,   // an unknown option (options only)
    RULE_PARSE_SILENT = 3,    // rejected on purpose, without a message ("$all")
    RULE_PARSE_FAILED = -1,   // memory or PCRE2 failure
};

// Parses one rule text of `length` bytes into `rule`. A text that
// rule_classify() does not call a network rule (comment, header, cosmetic
// rule) returns 1 without a message and leaves `rule` untouched; after any
// other non-zero status the record is released and empty, and `reason` says
// why. An accepted rule leaves `reason` empty, except for
// RULE_REASON_OPTION_IN_PATTERN: its one unknown option, after a URL with a
// path, was read as part of the pattern ("||a.com/x.js$strict3p"), as the
// engine always reads such rules.
int parse_rule(urlfilter_context_t *engine, const char *text, size_t length, int32_t user_tag,
               cached_rule_t *rule, rule_reason_t *reason = nullptr);

// True when the rule's pattern names where the URL starts (a '|' anchor or a
// regular expression), as "$denyallow" rules may not.
bool pattern_targets_domain(const cached_rule_t *rule);

// True for a pattern that matches every URL and so is refused unless the
// rule's options narrow it ("*", "|", "||", "||*|", "|https://", empty).
// Texts under four bytes never reach this check in parse_rule(): they are
// not network rules at all, which `ovcore lint` tells apart with it.
bool rule_pattern_too_wide(const char *pattern, size_t length);

// Compiles the rule's pattern into rule->regex. Returns 0, or -1 after logging
// why.
int urlfilter_compile_rule(urlfilter_context_t *engine, cached_rule_t *rule);

// Parses the rule's text again into an independent record that owns a copy of
// the text and keeps the rule's tag. Clones resolve "$redirect=" names in one
// process-wide copy of the built-in resources (immutable, loaded on first
// use) rather than loading their own each time. Returns false when the parse
// fails.
bool rule_clone(const cached_rule_t *rule, cached_rule_t *clone);
