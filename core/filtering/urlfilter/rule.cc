// Manages the life of a rule record: rule_share moves it into a shared rule whose deleter releases
// and frees it, rule_view makes a copy that keeps a shared rule alive through a copied handle, and
// rule_release frees what a record owns, telling a view (non-null `owner`) from an owning record.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/rule.h"

#include <pcre2.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "core/filtering/urlfilter/rule_options.h"

namespace {

// Indexed by bit number, so the order must follow the RULE_* bits.
const char *const kFlagNames[RULE_FLAG_COUNT] = {
    "CASE_SENSITIVE", "WHITELIST",   "IMPORTANT",    "GENERICBLOCK", "POPUP",    "REPLACE",
    "GENERICHIDE",    "ELEMHIDE",    "JSINJECT",     "CONTENT",      "URLBLOCK", "NETWORK",
    "DOCUMENT",       "CSP",         "BADFILTER",    "EXTENSION",    "STEALTH",  "COOKIE",
    "REDIRECT",       "REMOVEPARAM", "SPECIFICHIDE", "REMOVEHEADER", "HLS",
};

void delete_rule(cached_rule_t *rule) {
    rule_release(rule);
    delete rule;
}

}  // namespace

const char *rule_flag_name(unsigned bit) {
    return bit < RULE_FLAG_COUNT ? kFlagNames[bit] : nullptr;
}

void rule_release(cached_rule_t *rule) {
    // A view owns only its text copy and its handle; deleting the handle drops one share of the
    // rule.
    if (rule->owner != nullptr) {
        free(rule->owned_text);
        delete rule->owner;
        *rule = {};
        return;
    }
    free(rule->shortcut);
    pcre2_code_free(rule->regex);
    rule_options_free(rule->options);
    free(rule->owned_text);
    free(rule->owned_pattern);
    *rule = {};
}

bool rule_view(const cached_rule_t *rule, cached_rule_t *view) {
    auto *text = static_cast<char *>(malloc(rule->text_len + 1));
    auto *owner = text != nullptr ? new (std::nothrow) rule_ptr(*rule->owner) : nullptr;
    if (owner == nullptr) {
        free(text);
        return false;
    }
    memcpy(text, rule->text, rule->text_len);
    text[rule->text_len] = '\0';
    *view = *rule;
    view->text = view->owned_text = text;
    // The pattern lies inside the text unless the rule rewrote its host.
    std::less_equal<const char *> before;
    // std::less_equal orders even pointers into unrelated buffers; a pattern outside the text is
    // the shared rule's rewritten one and stays borrowed.
    if (before(rule->text, rule->pattern) && before(rule->pattern, rule->text + rule->text_len)) {
        view->pattern = text + (rule->pattern - rule->text);
    }
    view->owned_pattern = nullptr;  // borrowed, as the rest
    view->owner = owner;
    return true;
}

rule_ptr rule_share(cached_rule_t *rule) {
    auto *copy = new (std::nothrow) cached_rule_t(*rule);
    if (copy == nullptr) {
        rule_release(rule);
        return nullptr;
    }
    *rule = {};
    try {
        // If allocating the control block throws, the shared_ptr constructor calls delete_rule on
        // `copy`.
        return rule_ptr(copy, delete_rule);
    } catch (const std::bad_alloc &) {
        return nullptr;  // the deleter has run
    }
}
