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

#include "core/filtering/urlfilter/rule.h"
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
int extract_removeparam(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                        const char *value);
int extract_removeheader(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                         const char *value);
int extract_cookie(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                   const char *value);
int extract_hls(urlfilter_context_t *engine, cached_rule_t *rule, size_t length, const char *value);
int extract_stealth(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value);
int extract_replace(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value);
int extract_csp(urlfilter_context_t *engine, cached_rule_t *rule, size_t length, const char *value);

// After a successful validation: drops DOCUMENT from blocking rules that
// modify rather than block, and gives REPLACE, DOCUMENT+POPUP and REMOVEPARAM
// rules their implied content types.
void apply_post_parse_adjustments(cached_rule_t *rule);
