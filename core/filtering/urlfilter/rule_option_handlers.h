// The handlers of the network-rule options that carry a value: the ones that
// restrict where a rule applies ("domain=", "denyallow=", "app="),
// "redirect"/"redirect-rule", the value modifiers (removeparam, ...), and
// "document". Each gets the text after the option name ("=x" for
// "removeparam=x", "" when the option has no value; the whole option for
// redirect), parses it into its record and installs the record in the rule's
// options (rule_options_install()). Each returns 0, 1 when the value is
// malformed (logged at WARN) or -1 when memory ran out (logged at ERROR); a
// handler that fails leaves nothing of its own behind in the rule.
#pragma once

#include <cstddef>

#include "core/filtering/urlfilter/modifier_cookie.h"
#include "core/filtering/urlfilter/modifier_csp.h"
#include "core/filtering/urlfilter/modifier_hls.h"
#include "core/filtering/urlfilter/modifier_removeheader.h"
#include "core/filtering/urlfilter/modifier_removeparam.h"
#include "core/filtering/urlfilter/modifier_replace.h"
#include "core/filtering/urlfilter/modifier_stealth.h"
#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

int extract_domains(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value);
int extract_denyallow(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                      const char *value);
int extract_apps(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                 const char *value);
int extract_document(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                     const char *value);
int extract_redirect(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                     const char *option);
// The value modifiers' handlers: `Parse`, the modifier's parser, reads the
// value into a record of the slot's type, which the options take over.
template <auto Parse, rule_record_t Slot>
int extract_modifier(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                     const char *value) {
    rule_record_type_t<Slot> record{};
    int status = Parse(urlfilter_log(engine), rule, length, value, &record);
    if (status != 0) {
        return status;
    }
    return rule_options_install<Slot>(rule, &record, urlfilter_log(engine));
}

inline constexpr auto extract_removeparam =
    extract_modifier<removeparam_parse, RULE_RECORD_REMOVEPARAM>;
inline constexpr auto extract_removeheader =
    extract_modifier<removeheader_parse, RULE_RECORD_REMOVEHEADER>;
inline constexpr auto extract_cookie = extract_modifier<cookie_rule_parse, RULE_RECORD_COOKIE>;
inline constexpr auto extract_hls = extract_modifier<hls_rule_parse, RULE_RECORD_HLS>;
inline constexpr auto extract_stealth = extract_modifier<stealth_parse, RULE_RECORD_STEALTH>;
inline constexpr auto extract_replace = extract_modifier<replace_parse, RULE_RECORD_REPLACE_TEXT>;
inline constexpr auto extract_csp = extract_modifier<csp_parse, RULE_RECORD_CSP_TEXT>;

// After a successful validation: drops DOCUMENT from blocking rules that
// modify rather than block, and gives REPLACE, DOCUMENT+POPUP and REMOVEPARAM
// rules their implied content types.
void apply_post_parse_adjustments(cached_rule_t *rule);
