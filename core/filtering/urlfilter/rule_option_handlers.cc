/*
 * Turns option values into records in a rule's options and adjusts flags: the option parser calls
 * one handler per option with its value text, each handler parses into a local record and passes
 * it to rule_options_install, and apply_post_parse_adjustments runs once all options are parsed
 * and validated, fixing the DOCUMENT flag and default content types.
 */
#include "core/filtering/urlfilter/rule_option_handlers.h"

#include "core/filtering/urlfilter/redirect_resources.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/rule_parser.h"

int extract_domains(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value) {
    const char kFn[] = "extract_domains";
    // "domain=" with nothing after it is malformed; returning 1 before parsing leaves nothing to
    // release.
    if (length == 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kFn,
                    "Empty domains list");
        return 1;
    }
    rule_domains_t domains;
    // The list is split at '|', as in "domain=a.com|~b.com".
    if (extract_rule_domains_with_delim(value, length, '|', &domains, engine->logger,
                                        engine->reason) != 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kFn,
                    "Failed to extract domains");
        return 1;
    }
    return rule_options_install<RULE_RECORD_DOMAINS>(rule, &domains, urlfilter_log(engine));
}

int extract_denyallow(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                      const char *value) {
    const char kFn[] = "extract_denyallow";
    if (length == 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kFn,
                    "Empty domains list");
        return 1;
    }
    // Checked before the list is parsed, so a conflict has no record to free.
    if (pattern_targets_domain(rule)) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                    "Rule's matching pattern cannot target any domain");
        return 1;
    }
    rule_domains_t domains;
    if (extract_rule_domains_with_delim(value, length, '|', &domains, engine->logger,
                                        engine->reason) != 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_ERROR, RULE_REASON_DOMAINS, kFn,
                    "Failed to extract domains");
        return 1;
    }
    // Only plain permitted domains are allowed: "denyallow=a.com|~b.com" fills `restricted` and is
    // rejected, and the parsed record is released here because it was never installed.
    bool excluded =
        !string_set_empty(domains.restricted) || !string_set_empty(domains.restricted_any_tld);
    if (excluded || !string_set_empty(domains.permitted_any_tld)) {
        if (excluded) {
            rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kFn,
                        "$denyallow modifier can't have excluded domains");
        } else {
            rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kFn,
                        "$denyallow modifier can't have any-TLD domains");
        }
        rule_domains_release(&domains);
        return 1;
    }
    return rule_options_install<RULE_RECORD_DENYALLOW>(rule, &domains, urlfilter_log(engine));
}

int extract_apps(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                 const char *value) {
    rule_apps_t apps;
    // No message is added on failure; the parser is given the logger and reason itself.
    if (rulecommon_extract_apps(value, length, &apps, engine->logger, engine->reason) != 0) {
        return 1;
    }
    return rule_options_install<RULE_RECORD_APPS>(rule, &apps, urlfilter_log(engine));
}

// The value is ignored, since "document" has none; a null options pointer means memory ran out,
// hence -1.
int extract_document(urlfilter_context_t *engine, cached_rule_t *rule, size_t, const char *) {
    rule_options_t *options =
        rule_options_ensure_logged(rule, urlfilter_log(engine), "extract_document");
    if (options == nullptr) {
        return -1;
    }
    rule->flags |= RULE_DOCUMENT;
    options->permitted_types |= CONTENT_DOCUMENT;
    // An exception for a whole document switches everything off on it.
    if (rule->flags & RULE_WHITELIST) {
        rule->flags |=
            RULE_ELEMHIDE | RULE_JSINJECT | RULE_CONTENT | RULE_URLBLOCK | RULE_EXTENSION;
    }
    return 0;
}

int extract_redirect(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                     const char *option) {
    const char kFn[] = "extract_redirect";
    logger_log(engine->logger, LOG_LEVEL_TRACE, "%s(): Called with rule: %.*s -- option %.*s", kFn,
               static_cast<int>(rule->text_len), rule->text, static_cast<int>(length), option);
    redirect_rule_t *record = nullptr;
    // The parser gets the whole option so it can tell "redirect" from "redirect-rule", and whether
    // the rule is an exception; its status is returned unchanged.
    int rc = redirect_rule_parse(engine->redirects, (rule->flags & RULE_WHITELIST) != 0, length,
                                 option, &record, engine->reason);
    if (rc != 0) {
        return rc;
    }
    return rule_options_install<RULE_RECORD_REDIRECT>(rule, &record, urlfilter_log(engine));
}

void apply_post_parse_adjustments(cached_rule_t *rule) {
    // Flags are read once, before DOCUMENT may be cleared, so the type checks below still see
    // DOCUMENT as it was parsed.
    uint32_t flags = rule->flags;
    const uint32_t kModifying = RULE_REPLACE | RULE_CSP | RULE_BADFILTER | RULE_COOKIE |
                                RULE_REDIRECT | RULE_REMOVEPARAM | RULE_REMOVEHEADER;
    // The permitted DOCUMENT type set by extract_document stays; only the flag goes.
    if (!(flags & RULE_WHITELIST) && (flags & RULE_DOCUMENT) && (flags & kModifying)) {
        rule->flags &= ~RULE_DOCUMENT;
    }
    rule_options_t *options = rule->options;
    if (options == nullptr) {
        return;
    }
    // The first matching branch wins: a REPLACE rule with no type option gets a default set
    // without images, media, fonts, websockets or pings; DOCUMENT with POPUP drops all permitted
    // types; "$removeparam=utm" with no type gets DOCUMENT alone. A REPLACE rule that named types
    // falls through to the later checks.
    if ((flags & RULE_REPLACE) && options->permitted_types == 0) {
        options->permitted_types = CONTENT_OTHER | CONTENT_SCRIPT | CONTENT_STYLESHEET |
                                   CONTENT_OBJECT | CONTENT_XMLHTTPREQUEST | CONTENT_DOCUMENT |
                                   CONTENT_SUBDOCUMENT;
    } else if ((flags & RULE_DOCUMENT) && (flags & RULE_POPUP)) {
        options->permitted_types = 0;
    } else if ((flags & RULE_REMOVEPARAM) && options->permitted_types == 0) {
        options->permitted_types = CONTENT_DOCUMENT;
    }
}
