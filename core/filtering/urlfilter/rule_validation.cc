/*
 * Rejects a parsed network rule whose options conflict by checking it against the descriptor of
 * each special flag it carries. validate_rule_options() picks the descriptors: a document rule is
 * checked against kDocument only, and any other rule against each kDescriptors entry whose flag it
 * has, stopping at the first failure. check() tests, in order, the extra flags, the content types,
 * the party and the domains, and logs a WARN for the first that fails. Nothing is modified or
 * kept.
 */
#include "core/filtering/urlfilter/rule_validation.h"

#include "core/filtering/urlfilter/rule_options.h"

namespace {

const char kFn[] = "validate_option";

// How a descriptor treats the rule's permitted content types: NotChecked ignores them, NoneAllowed
// rejects any, Subset rejects those outside allowed_types, and Required also rejects a rule that
// has none.
enum class TypeRule { NotChecked, NoneAllowed, Subset, Required };

// Every flag bit below RULE_FLAG_COUNT; descriptors clear from it the flags that may not go with
// theirs, so URLBLOCK and GENERICBLOCK exclude each other.
constexpr uint32_t kAllFlags = (1u << RULE_FLAG_COUNT) - 1;
constexpr uint32_t kBasicFlags =
    RULE_CASE_SENSITIVE | RULE_WHITELIST | RULE_IMPORTANT | RULE_BADFILTER;
constexpr uint32_t kHideTypes = CONTENT_XMLHTTPREQUEST | CONTENT_DOCUMENT | CONTENT_SUBDOCUMENT;

struct Descriptor {
    const char *name;
    uint32_t flag;
    uint32_t other_flags;
    TypeRule type_rule;
    uint32_t allowed_types;
    bool third_party_allowed;
    bool domains_allowed;
};

// Used only for a document exception: besides the basic flags it allows the page-level flags
// listed here, and any content type.
const Descriptor kDocument = {
    "DOCUMENT",
    RULE_DOCUMENT,
    RULE_POPUP | RULE_ELEMHIDE | RULE_JSINJECT | RULE_CONTENT | RULE_URLBLOCK | RULE_EXTENSION,
    TypeRule::NotChecked,
    0,
    true,
    true};

// In the order they are applied.
const Descriptor kDescriptors[] = {
    {"COOKIE", RULE_COOKIE, 0, TypeRule::NoneAllowed, 0, true, true},
    {"REPLACE", RULE_REPLACE, 0, TypeRule::Subset,
     CONTENT_OTHER | CONTENT_SCRIPT | CONTENT_STYLESHEET | CONTENT_OBJECT | CONTENT_XMLHTTPREQUEST |
         CONTENT_DOCUMENT | CONTENT_SUBDOCUMENT,
     true, true},
    {"POPUP", RULE_POPUP, RULE_DOCUMENT, TypeRule::NotChecked, 0, true, true},
    {"REDIRECT", RULE_REDIRECT, 0, TypeRule::NotChecked, 0, true, true},
    {"URLBLOCK", RULE_URLBLOCK, kAllFlags & ~RULE_GENERICBLOCK, TypeRule::NotChecked, 0, true,
     true},
    {"GENERICBLOCK", RULE_GENERICBLOCK, kAllFlags & ~RULE_URLBLOCK, TypeRule::NotChecked, 0, true,
     true},
    {"ELEMHIDE", RULE_ELEMHIDE, kAllFlags & ~(RULE_GENERICHIDE | RULE_SPECIFICHIDE),
     TypeRule::Subset, kHideTypes, true, true},
    {"GENERICHIDE", RULE_GENERICHIDE, kAllFlags & ~RULE_ELEMHIDE, TypeRule::Subset, kHideTypes,
     true, true},
    {"SPECIFICHIDE", RULE_SPECIFICHIDE, kAllFlags & ~RULE_ELEMHIDE, TypeRule::Subset, kHideTypes,
     true, true},
    {"REMOVEPARAM", RULE_REMOVEPARAM, 0, TypeRule::NotChecked, 0, true, true},
    {"REMOVEHEADER", RULE_REMOVEHEADER, 0, TypeRule::NotChecked, 0, true, true},
    {"STEALTH", RULE_STEALTH, 0, TypeRule::NotChecked, 0, true, true},
    {"HLS", RULE_HLS, 0, TypeRule::Subset, CONTENT_XMLHTTPREQUEST, true, true},
};

// Index of the lowest set bit, naming one offending flag or type; the mask must be nonzero, which
// both callers test first.
unsigned lowest_bit(uint32_t mask) {
    return static_cast<unsigned>(__builtin_ctz(mask));
}

// A rule without options has neither a domain nor a denyallow list.
bool has_domains(const rule_options_t *o) {
    return o != nullptr && (!rule_domains_empty(&o->domains) || !rule_domains_empty(&o->denyallow));
}

bool check(const urlfilter_context_t *engine, const cached_rule_t *rule, const Descriptor &d) {
    int text_len = static_cast<int>(rule->text_len);
    // Flags beyond the descriptor's own, its allowed companions and the basic ones. With COOKIE
    // and REPLACE, COOKIE allows no companions, so outside is the REPLACE bit and the warning
    // names COOKIE and then that flag.
    uint32_t outside = rule->flags & ~(d.flag | d.other_flags | kBasicFlags);
    if (outside != 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                    "detected incompatible options: %s -- %s (rule='%.*s')", d.name,
                    rule_flag_name(lowest_bit(outside)), text_len, rule->text);
        return false;
    }
    uint32_t types = rule->options ? rule->options->permitted_types : 0;
    if (d.type_rule == TypeRule::NoneAllowed && types != 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                    "rule with '%s' modifier may not contain any content type modifiers "
                    "(rule='%.*s')",
                    d.name, text_len, rule->text);
        return false;
    }
    if (d.type_rule == TypeRule::Required && types == 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                    "rule with '%s' modifier should have specified content type (rule='%.*s')",
                    d.name, text_len, rule->text);
        return false;
    }
    // Types the rule permits that the descriptor does not; HLS allows only XMLHttpRequest, so a
    // script type lands here.
    uint32_t foreign = types & ~d.allowed_types;
    if ((d.type_rule == TypeRule::Subset || d.type_rule == TypeRule::Required) && foreign != 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                    "detected incompatible content type: %s (rule='%.*s')",
                    content_type_name(lowest_bit(foreign)), text_len, rule->text);
        return false;
    }
    if (!d.third_party_allowed && rule->party != RULE_PARTY_ANY) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                    "third party modifier is not allowed for this rule: %.*s", text_len,
                    rule->text);
        return false;
    }
    if (!d.domains_allowed && has_domains(rule->options)) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                    "domain modifier is not allowed for this rule: %.*s", text_len, rule->text);
        return false;
    }
    return true;
}

}  // namespace

bool validate_rule_options(urlfilter_context_t *engine, cached_rule_t *rule) {
    // A document rule skips kDescriptors entirely, and one that is not an exception passes with no
    // check.
    if (rule->flags & RULE_DOCUMENT) {
        return !(rule->flags & RULE_WHITELIST) || check(engine, rule, kDocument);
    }
    // Several special flags are checked in table order, so the first descriptor whose flag the
    // rule has names the conflict.
    for (const Descriptor &d : kDescriptors) {
        if ((rule->flags & d.flag) && !check(engine, rule, d)) {
            return false;
        }
    }
    return true;
}
