/*
 * Parses a rule's option list: parse_rule_options splits it with rule_option_end and hands each
 * option to parse_rule_option, which looks first among the plain options (flags, party, content
 * types), then, unless negated, among the value options by prefix, and last handles separators,
 * "all" and unknown names. Options write into the rule record and its options in list order, so
 * later ones can undo earlier flags; the first result other than OK stops the list, and only a
 * fully accepted list is validated and adjusted.
 */
#include "core/filtering/urlfilter/rule_option_parser.h"

#include <cstdlib>
#include <cstring>

#include "core/commons/strview.h"
#include "core/filtering/rulecommon/rule_kind.h"
#include "core/filtering/urlfilter/rule_option_handlers.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/rule_validation.h"

namespace {

const char kOptionFn[] = "parse_rule_option";

enum class OptionKind {
    ExceptionFlag,  // only exceptions; "~name" clears the flag
    Flag,           // "~name" clears the flag
    MatchCase,      // "~match-case" sets it too
    Popup,          // sets POPUP and permitted DOCUMENT; no negated form
    ThirdParty,     // party 1; "~third-party" is party 2
    FirstParty,     // party 2; no negated form
    Document,       // extract_document; "~document" restricts DOCUMENT
    ContentType,    // permitted type; "~type" restricted type
};

struct PlainOption {
    const char *name;
    const char *alias;
    OptionKind kind;
    // 0 for the party kinds, which set `party` instead.
    uint32_t bits;  // rule flag or content type
};

const PlainOption kPlainOptions[] = {
    {"generichide", "ghide", OptionKind::ExceptionFlag, RULE_GENERICHIDE},
    {"specifichide", "shide", OptionKind::ExceptionFlag, RULE_SPECIFICHIDE},
    {"elemhide", "ehide", OptionKind::ExceptionFlag, RULE_ELEMHIDE},
    {"jsinject", nullptr, OptionKind::ExceptionFlag, RULE_JSINJECT},
    {"content", nullptr, OptionKind::ExceptionFlag, RULE_CONTENT},
    {"urlblock", nullptr, OptionKind::ExceptionFlag, RULE_URLBLOCK},
    {"extension", nullptr, OptionKind::ExceptionFlag, RULE_EXTENSION},
    {"genericblock", nullptr, OptionKind::ExceptionFlag, RULE_GENERICBLOCK},
    {"important", nullptr, OptionKind::Flag, RULE_IMPORTANT},
    {"badfilter", nullptr, OptionKind::Flag, RULE_BADFILTER},
    {"match-case", nullptr, OptionKind::MatchCase, RULE_CASE_SENSITIVE},
    {"popup", "popunder", OptionKind::Popup, RULE_POPUP},
    {"third-party", "3p", OptionKind::ThirdParty, 0},
    {"first-party", "1p", OptionKind::FirstParty, 0},
    {"document", "doc", OptionKind::Document, CONTENT_DOCUMENT},
    {"other", nullptr, OptionKind::ContentType, CONTENT_OTHER},
    {"image", nullptr, OptionKind::ContentType, CONTENT_IMAGE},
    {"script", nullptr, OptionKind::ContentType, CONTENT_SCRIPT},
    {"stylesheet", "css", OptionKind::ContentType, CONTENT_STYLESHEET},
    {"object", nullptr, OptionKind::ContentType, CONTENT_OBJECT},
    {"xmlhttprequest", "xhr", OptionKind::ContentType, CONTENT_XMLHTTPREQUEST},
    {"media", nullptr, OptionKind::ContentType, CONTENT_MEDIA},
    {"font", nullptr, OptionKind::ContentType, CONTENT_FONT},
    {"websocket", nullptr, OptionKind::ContentType, CONTENT_WEBSOCKET},
    {"ping", nullptr, OptionKind::ContentType, CONTENT_PING},
    {"subdocument", "frame", OptionKind::ContentType, CONTENT_SUBDOCUMENT},
};

using ValueHandler = int (*)(urlfilter_context_t *, cached_rule_t *, size_t, const char *);

struct ValueOption {
    const char *prefix;
    ValueHandler handler;
    uint32_t flag;      // set when the handler accepts the value
    bool whole_option;  // the handler gets the option with its name
};

// "redirect-rule" is found through "redirect": its handler gets the whole
// option and tells the two apart.
const ValueOption kValueOptions[] = {
    {"domain=", extract_domains, 0, false},
    {"app=", extract_apps, 0, false},
    {"denyallow=", extract_denyallow, 0, false},
    {"replace", extract_replace, RULE_REPLACE, false},
    {"csp", extract_csp, RULE_CSP, false},
    {"removeparam", extract_removeparam, RULE_REMOVEPARAM, false},
    {"queryprune", extract_removeparam, RULE_REMOVEPARAM, false},
    {"removeheader", extract_removeheader, RULE_REMOVEHEADER, false},
    {"cookie", extract_cookie, RULE_COOKIE, false},
    {"stealth", extract_stealth, RULE_STEALTH, false},
    {"hls", extract_hls, RULE_HLS, false},
    {"redirect", extract_redirect, RULE_REDIRECT, true},
};

// Whole-name match ignoring case: "CSS" and "stylesheet" both give the stylesheet entry.
const PlainOption *find_plain(std::string_view name) {
    for (const PlainOption &option : kPlainOptions) {
        if (strview::equals_nocase(name, option.name) ||
            (option.alias != nullptr && strview::equals_nocase(name, option.alias))) {
            return &option;
        }
    }
    return nullptr;
}

// Prefix match ignoring case, first entry winning, so "redirect-rule=x" lands on "redirect".
const ValueOption *find_value(std::string_view option) {
    for (const ValueOption &value : kValueOptions) {
        if (strview::starts_with_nocase(option, value.prefix)) {
            return &value;
        }
    }
    return nullptr;
}

// Both masks only grow, so "image,~script" ends with IMAGE permitted and SCRIPT restricted; the
// options are made on first need.
int add_types(urlfilter_context_t *engine, cached_rule_t *rule, uint32_t permitted,
              uint32_t restricted) {
    rule_options_t *options = rule_options_ensure(rule);
    if (options == nullptr) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kOptionFn,
                    "Couldn't allocate storage for rule options");
        return RULE_PARSE_FAILED;
    }
    options->permitted_types |= permitted;
    options->restricted_types |= restricted;
    return RULE_PARSE_OK;
}

int apply_plain(urlfilter_context_t *engine, cached_rule_t *rule, const PlainOption &option,
                bool negated) {
    switch (option.kind) {
        case OptionKind::ExceptionFlag:
            // Reads WHITELIST as already set on the rule: "$elemhide" on a blocking rule is
            // rejected, not ignored.
            if (!(rule->flags & RULE_WHITELIST)) {
                rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kOptionFn,
                            "rule with '%s' modifier can't be blocking (%.*s)", option.name,
                            static_cast<int>(rule->text_len), rule->text);
                return RULE_PARSE_REJECTED;
            }
            // An accepted exception option then sets or clears its flag like a plain one.
            [[fallthrough]];
        case OptionKind::Flag:
            // Options apply in list order, so "important,~important" ends with IMPORTANT clear.
            rule->flags = negated ? rule->flags & ~option.bits : rule->flags | option.bits;
            return RULE_PARSE_OK;
        case OptionKind::MatchCase:
            rule->flags |= RULE_CASE_SENSITIVE;
            return RULE_PARSE_OK;
        case OptionKind::Popup:
            rule->flags |= RULE_POPUP;
            return add_types(engine, rule, CONTENT_DOCUMENT, 0);
        case OptionKind::ThirdParty:
            // "~third-party" gives the same party as "first-party" and "1p".
            rule->party = negated ? RULE_PARTY_FIRST : RULE_PARTY_THIRD;
            return RULE_PARSE_OK;
        case OptionKind::FirstParty:
            rule->party = RULE_PARTY_FIRST;
            return RULE_PARSE_OK;
        case OptionKind::Document:
            // Only the positive form goes through extract_document, which also sets the DOCUMENT
            // flag and, on an exception, the flags that turn filtering off; "~document" only
            // restricts the type.
            return negated ? add_types(engine, rule, 0, CONTENT_DOCUMENT)
                           : extract_document(engine, rule, 0, "");
        case OptionKind::ContentType:
            return negated ? add_types(engine, rule, 0, option.bits)
                           : add_types(engine, rule, option.bits, 0);
    }
    return RULE_PARSE_FAILED;
}

// Without a negated form, "~popup" and "~first-party" are looked up nowhere else and end as
// unknown options.
bool has_negated_form(OptionKind kind) {
    return kind != OptionKind::Popup && kind != OptionKind::FirstParty;
}

int apply_value(urlfilter_context_t *engine, cached_rule_t *rule, const ValueOption &value,
                std::string_view option) {
    // For "domain=a.com|b.com" the handler gets "a.com|b.com"; for "removeparam=utm" it gets
    // "=utm", the prefix having no '='; the redirect handler gets the whole option.
    size_t skip = value.whole_option ? 0 : strlen(value.prefix);
    int rc = value.handler(engine, rule, option.size() - skip, option.data() + skip);
    // A flag is set only when the handler accepted the value, so a rejected "csp=..." leaves CSP
    // clear.
    if (rc == RULE_PARSE_OK) {
        rule->flags |= value.flag;
    }
    return rc;
}

// Options in neither table: "_" separators, "all" (rejected silently), and
// the unknown rest.
int apply_other(urlfilter_context_t *engine, cached_rule_t *rule, std::string_view option) {
    // An option of underscores only, like "___", is a separator and changes nothing.
    if (option.find_first_not_of('_') == std::string_view::npos) {
        return RULE_PARSE_OK;
    }
    // At most one leading underscore is dropped, so "_all" counts as "all"; any option then
    // starting with "all" gives SILENT.
    if (option[0] == '_') {
        option.remove_prefix(1);
    }
    if (option.size() >= 3 && strview::starts_with_nocase(option, "all")) {
        return RULE_PARSE_SILENT;
    }
    // Unknown options are logged only at TRACE; parse_rule_options decides whether this rejects
    // the rule.
    rule_report(urlfilter_log(engine), LOG_LEVEL_TRACE, RULE_REASON_UNKNOWN_OPTION, kOptionFn,
                "Got unknown option '%.*s', ignoring rule %.*s", static_cast<int>(option.size()),
                option.data(), static_cast<int>(rule->text_len), rule->text);
    return RULE_PARSE_UNKNOWN;
}

// Whether a '$' followed by an unknown word is more likely part of the URL
// ("||example.org/page$foo") than an option list.
bool pattern_looks_like_url_with_path(const cached_rule_t *rule) {
    std::string_view p(rule->pattern, rule->pattern_len);
    if (p.empty() || (p.size() >= 3 && p.front() == '/' && p.back() == '/') || p.back() == '^' ||
        p.back() == '|' || (p.front() == '|' && p.find('/') == std::string_view::npos)) {
        return false;
    }
    size_t scheme = p.find("://");
    return scheme == std::string_view::npos || scheme == 0 ||
           p.find('/', scheme + 3) != std::string_view::npos;
}

}  // namespace

int parse_rule_option(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                      const char *text) {
    std::string_view option(text, length);
    // An empty option is rejected before any lookup.
    if (option.empty()) {
        return RULE_PARSE_REJECTED;
    }
    // The '~' is stripped only for the plain lookup; a negated option never reaches the value
    // table.
    bool negated = option[0] == '~';
    const PlainOption *plain = find_plain(negated ? option.substr(1) : option);
    if (plain != nullptr && (!negated || has_negated_form(plain->kind))) {
        return apply_plain(engine, rule, *plain, negated);
    }
    const ValueOption *value = negated ? nullptr : find_value(option);
    if (value != nullptr) {
        return apply_value(engine, rule, *value, option);
    }
    return apply_other(engine, rule, option);
}

int parse_rule_options(urlfilter_context_t *engine, cached_rule_t *rule, size_t length,
                       const char *text) {
    // An empty list returns before validation, so validate_rule_options and the adjustments run
    // only for rules with options.
    if (length == 0) {
        return RULE_PARSE_OK;
    }
    logger_log(engine->logger, LOG_LEVEL_TRACE, "%s(): Called for rule %.*s", "parse_rule_options",
               static_cast<int>(rule->text_len), rule->text);
    std::string_view list(text, length);
    bool accepted_any = false;
    // Each option runs from `pos` to where rule_option_end says it stops; the next starts one past
    // that separator, and the loop ends once an option reaches the end of the list.
    for (size_t pos = 0, end = 0; end < list.size(); pos = end + 1) {
        end = rule_option_end(list, pos);
        std::string_view option = list.substr(pos, end - pos);
        logger_log(engine->logger, LOG_LEVEL_TRACE, "%s(): Got option: %.*s", "parse_rule_options",
                   static_cast<int>(option.size()), option.data());
        int rc = parse_rule_option(engine, rule, option.size(), option.data());
        // An unknown option is passed back as UNKNOWN only when it is the first and last option
        // and the pattern looks like a URL with a path ("||example.org/page$foo"), "network"
        // excepted; "||example.org/page$image,foo" or "||example.org^$foo" rejects the rule.
        if (rc == RULE_PARSE_UNKNOWN) {
            bool is_last = end == list.size();
            if (!accepted_any && is_last && pattern_looks_like_url_with_path(rule)) {
                return strview::equals_nocase(option, "network") ? RULE_PARSE_REJECTED
                                                                 : RULE_PARSE_UNKNOWN;
            }
            return RULE_PARSE_REJECTED;
        }
        // Any other result, handler failures included, stops the list and is returned unchanged;
        // what earlier options set stays on the rule.
        if (rc != RULE_PARSE_OK) {
            return rc;
        }
        accepted_any = true;
    }
    // Validation sees the flags and options of the whole list, and the adjustments run only after
    // it has passed.
    if (!validate_rule_options(engine, rule)) {
        return RULE_PARSE_REJECTED;
    }
    apply_post_parse_adjustments(rule);
    return RULE_PARSE_OK;
}
