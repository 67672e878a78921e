#include "core/filtering/urlfilter/rule_option_handlers.h"

#include "core/filtering/urlfilter/modifier_cookie.h"
#include "core/filtering/urlfilter/modifier_csp.h"
#include "core/filtering/urlfilter/modifier_hls.h"
#include "core/filtering/urlfilter/modifier_removeheader.h"
#include "core/filtering/urlfilter/modifier_removeparam.h"
#include "core/filtering/urlfilter/modifier_replace.h"
#include "core/filtering/urlfilter/modifier_stealth.h"
#include "core/filtering/urlfilter/redirect_resources.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/rule_parser.h"

namespace {

// A modifier's handler: the modifier parses the value into its record, the
// options take the record over. `fn` names the handler in the message about
// the options' allocation.
template <auto Parse, rule_record_t Slot>
int parse_and_install(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                      const char *value, const char *fn) {
    rule_record_type_t<Slot> record{};
    int status = Parse(engine->logger, rule, length, value, &record);
    if (status != 0) {
        return status;
    }
    return rule_options_install<Slot>(rule, &record, engine->logger, fn);
}

}  // namespace

int extract_domains(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value) {
    const char kFn[] = "extract_domains";
    if (length == 0) {
        logger_log(engine->logger, LOG_LEVEL_WARN, "%s(): Empty domains list", kFn);
        return 1;
    }
    rule_domains_t domains;
    if (extract_rule_domains_with_delim(value, length, '|', &domains, engine->logger) != 0) {
        logger_log(engine->logger, LOG_LEVEL_WARN, "%s(): Failed to extract domains", kFn);
        return 1;
    }
    return rule_options_install<RULE_RECORD_DOMAINS>(rule, &domains, engine->logger, kFn);
}

int extract_denyallow(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                      const char *value) {
    const char kFn[] = "extract_denyallow";
    if (length == 0) {
        logger_log(engine->logger, LOG_LEVEL_WARN, "%s(): Empty domains list", kFn);
        return 1;
    }
    if (pattern_targets_domain(rule)) {
        logger_log(engine->logger, LOG_LEVEL_WARN,
                   "%s(): Rule's matching pattern cannot target any domain", kFn);
        return 1;
    }
    rule_domains_t domains;
    if (extract_rule_domains_with_delim(value, length, '|', &domains, engine->logger) != 0) {
        logger_log(engine->logger, LOG_LEVEL_ERROR, "%s(): Failed to extract domains", kFn);
        return 1;
    }
    bool excluded =
        !string_set_empty(domains.restricted) || !string_set_empty(domains.restricted_any_tld);
    if (excluded || !string_set_empty(domains.permitted_any_tld)) {
        if (excluded) {
            logger_log(engine->logger, LOG_LEVEL_WARN,
                       "%s(): $denyallow modifier can't have excluded domains", kFn);
        } else {
            logger_log(engine->logger, LOG_LEVEL_WARN,
                       "%s(): $denyallow modifier can't have any-TLD domains", kFn);
        }
        rule_domains_release(&domains);
        return 1;
    }
    return rule_options_install<RULE_RECORD_DENYALLOW>(rule, &domains, engine->logger, kFn);
}

int extract_apps(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                 const char *value) {
    rule_apps_t apps;
    if (rulecommon_extract_apps(value, length, &apps, engine->logger) != 0) {
        return 1;
    }
    return rule_options_install<RULE_RECORD_APPS>(rule, &apps, engine->logger, "extract_apps");
}

int extract_document(urlfilter_context_t *engine, cached_rule_t *rule, size_t, const char *) {
    rule_options_t *options = rule_options_ensure_logged(rule, engine->logger, "extract_document");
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
    int rc = redirect_rule_parse(engine->redirects, (rule->flags & RULE_WHITELIST) != 0, length,
                                 option, &record);
    if (rc != 0) {
        return rc;
    }
    return rule_options_install<RULE_RECORD_REDIRECT>(rule, &record, engine->logger, kFn);
}

int extract_removeparam(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                        const char *value) {
    return parse_and_install<removeparam_parse, RULE_RECORD_REMOVEPARAM>(
        engine, rule, length, value, "extract_removeparam");
}

int extract_removeheader(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                         const char *value) {
    return parse_and_install<removeheader_parse, RULE_RECORD_REMOVEHEADER>(
        engine, rule, length, value, "extract_removeheader");
}

int extract_cookie(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                   const char *value) {
    return parse_and_install<cookie_rule_parse, RULE_RECORD_COOKIE>(engine, rule, length, value,
                                                                    "extract_cookie");
}

int extract_hls(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                const char *value) {
    return parse_and_install<hls_rule_parse, RULE_RECORD_HLS>(engine, rule, length, value,
                                                              "extract_hls");
}

int extract_stealth(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value) {
    return parse_and_install<stealth_parse, RULE_RECORD_STEALTH>(engine, rule, length, value,
                                                                 "extract_stealth");
}

int extract_replace(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                    const char *value) {
    return parse_and_install<replace_parse, RULE_RECORD_REPLACE_TEXT>(engine, rule, length, value,
                                                                      "extract_replace");
}

int extract_csp(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                const char *value) {
    return parse_and_install<csp_parse, RULE_RECORD_CSP_TEXT>(engine, rule, length, value,
                                                              "extract_csp");
}

void apply_post_parse_adjustments(cached_rule_t *rule) {
    uint32_t flags = rule->flags;
    const uint32_t kModifying = RULE_REPLACE | RULE_CSP | RULE_BADFILTER | RULE_COOKIE |
                                RULE_REDIRECT | RULE_REMOVEPARAM | RULE_REMOVEHEADER;
    if (!(flags & RULE_WHITELIST) && (flags & RULE_DOCUMENT) && (flags & kModifying)) {
        rule->flags &= ~RULE_DOCUMENT;
    }
    rule_options_t *options = rule->options;
    if (options == nullptr) {
        return;
    }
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
