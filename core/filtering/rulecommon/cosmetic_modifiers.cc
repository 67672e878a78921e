/*
 * Parses the "[$...]" prefix of a cosmetic rule. cosmetic_modifiers_parse finds the closing ']'
 * with scan_to. parse_list then splits the list into names and values, looks each name up in
 * COSMETIC_MODIFIERS and runs its handler. Handlers write into a scratch target built on local
 * records, so a refused list leaves the caller's target untouched. Only after the whole list
 * succeeds are the modifiers moved into the real target, and the domains and generic flag too when
 * a domain list was produced.
 */
#include "core/filtering/rulecommon/cosmetic_modifiers.h"

#include <cstring>
#include <string>

#include "core/commons/strview.h"

namespace {

const char kFn[] = "cosmetic_modifiers_parse";
const char kSpecialChars[] = "[]\\,";

int handle_app(const char *value, size_t length, cosmetic_modifier_target_t *target,
               logger_s *logger) {
    // Releasing first keeps the handler from leaking whatever the record already holds before the
    // new list is extracted into it.
    rule_apps_release(&target->modifiers->apps);
    return rulecommon_extract_apps(value, length, &target->modifiers->apps, logger, target->reason);
}

int handle_domain(const char *value, size_t length, cosmetic_modifier_target_t *target,
                  logger_s *logger) {
    rule_domains_release(target->domains);
    if (extract_rule_domains_with_delim(value, length, '|', target->domains, logger,
                                        target->reason) != 0) {
        return -1;
    }
    *target->generic = rule_domains_generic(target->domains);
    return 0;
}

int handle_path(const char *value, size_t length, cosmetic_modifier_target_t *target,
                logger_s *logger) {
    path_matcher_free(target->modifiers->path);
    target->modifiers->path = path_matcher_parse(logger, length, value, target->reason);
    // A null matcher means the pattern was refused or memory ran out, so the whole prefix is
    // refused.
    return target->modifiers->path == nullptr ? -1 : 0;
}

// Finds the end of a name or value: the first unescaped ',' or ']' (or '=' for
// a name). Returns `length` when there is none.
size_t scan_to(const char *text, size_t length, size_t pos, const char *stops) {
    for (; pos < length; ++pos) {
        // A backslash before one of the special bytes is skipped together with that byte, so an
        // escaped ']' or ',' never ends a name, value or list; a backslash before any other byte
        // is an ordinary byte.
        if (text[pos] == '\\' && pos + 1 < length && strchr(kSpecialChars, text[pos + 1])) {
            ++pos;
        } else if (strchr(stops, text[pos]) != nullptr) {
            return pos;
        }
    }
    return length;
}

const cosmetic_modifier_desc_t *find_modifier(std::string_view name) {
    for (size_t i = 0; i < COSMETIC_MODIFIER_COUNT; ++i) {
        if (name == COSMETIC_MODIFIERS[i].name) {
            return &COSMETIC_MODIFIERS[i];
        }
    }
    return nullptr;
}

// Modifiers that share a handler ("path" and "path=") fill the same field, so
// they share the bit that catches a second use.
unsigned handler_bit(const cosmetic_modifier_desc_t *desc) {
    size_t i = 0;
    // Stops at the first entry with the same handler, so "path=" (index 2) and "path" (index 3)
    // both get bit 1<<2; desc comes from the table, so a match is found.
    while (COSMETIC_MODIFIERS[i].handler != desc->handler) {
        ++i;
    }
    return 1u << i;
}

// Parses the modifiers between "[$" and "]" into the scratch target.
int parse_list(const char *text, size_t end, cosmetic_modifier_target_t *scratch,
               logger_s *logger) {
    unsigned seen = 0;  // one bit per handler: "path" and "path=" share one
    // pos starts after "[$" and end is the index of the closing ']'. For "[$path]" end is 6: the
    // name spans 2..6, value_end is 6, pos becomes 7 and the loop ends. A trailing comma leaves an
    // empty name at end, which is reported as unknown.
    for (size_t pos = 2; pos <= end;) {
        size_t name_end = scan_to(text, end, pos, "=,");
        bool has_value = name_end < end && text[name_end] == '=';
        // Keeping the '=' in the name lets "path=" and "path" select different table entries.
        std::string_view name(text + pos, name_end - pos + (has_value ? 1 : 0));
        const cosmetic_modifier_desc_t *desc = find_modifier(name);
        if (desc == nullptr) {
            rule_report(logger, scratch->reason, LOG_LEVEL_WARN, RULE_REASON_MALFORMED, kFn,
                        "Unknown modifier: %.*s", static_cast<int>(name.size()), name.data());
            return -1;
        }
        size_t value_end = has_value ? scan_to(text, end, name_end + 1, ",") : name_end;
        // Unescaping uses the descriptor's special bytes, so a backslash before 'd' in a path
        // stays while one before ',' is dropped.
        std::string value = has_value
                                ? strview::unescape({text + name_end + 1, value_end - name_end - 1},
                                                    '\\', desc->special_chars)
                                : std::string();
        // A bare "app" or "domain" is not in the table and has already failed as unknown; this
        // catches "app=" with nothing after the '='.
        if (desc->value_required && value.empty()) {
            rule_report(logger, scratch->reason, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "Modifier '%s' requires a value", desc->name);
            return -1;
        }
        unsigned bit = handler_bit(desc);
        if (seen & bit) {
            rule_report(logger, scratch->reason, LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                        "Duplicate modifier: %.*s", static_cast<int>(name.size()), name.data());
            return -1;
        }
        seen |= bit;
        if (desc->handler(value.data(), value.size(), scratch, logger) != 0) {
            return -1;
        }
        // Steps over the ',' that ended the value, or past end after the last modifier.
        pos = value_end + 1;
    }
    return 0;
}

}  // namespace

const cosmetic_modifier_desc_t COSMETIC_MODIFIERS[] = {
    {"app=", true, kSpecialChars, handle_app},
    {"domain=", true, kSpecialChars, handle_domain},
    {"path=", true, kSpecialChars, handle_path},
    {"path", false, kSpecialChars, handle_path},
};
const size_t COSMETIC_MODIFIER_COUNT = sizeof(COSMETIC_MODIFIERS) / sizeof(COSMETIC_MODIFIERS[0]);

int cosmetic_modifiers_parse(const char *text, size_t length, size_t *consumed,
                             cosmetic_modifier_target_t *target, logger_s *logger) {
    *consumed = 0;
    if (length < 2 || text[0] != '[' || text[1] != '$') {
        return 0;
    }
    // end is the index of the first unescaped ']'. For "[$path=/page]##.ad" it is 12, and on
    // success 13 bytes, the ']' included, are reported as consumed.
    size_t end = scan_to(text, length, 2, "]");
    if (end == length) {
        rule_report(logger, target->reason, LOG_LEVEL_WARN, RULE_REASON_MALFORMED, kFn,
                    "Modifier list is not closed: %.*s", static_cast<int>(length), text);
        return -1;
    }
    if (end == 2) {
        rule_report(logger, target->reason, LOG_LEVEL_WARN, RULE_REASON_MALFORMED, kFn,
                    "Empty modifier list");
        return -1;
    }
    // The local records start empty, and generic starts as the rule's own flag, so it is unchanged
    // when no domain modifier runs.
    cosmetic_modifiers_t modifiers{};
    rule_domains_t domains{};
    bool generic = *target->generic;
    cosmetic_modifier_target_t scratch{&modifiers, &domains, &generic, target->reason};
    if (parse_list(text, end, &scratch, logger) != 0) {
        cosmetic_modifiers_release(&modifiers);
        rule_domains_release(&domains);
        return -1;
    }
    // The target's previous modifiers are released and replaced by the parsed record as a whole.
    cosmetic_modifiers_release(target->modifiers);
    *target->modifiers = modifiers;
    // Domains are taken over only when the list produced some, so a rule's own domains survive a
    // prefix without "domain=".
    if (!rule_domains_empty(&domains)) {
        rule_domains_release(target->domains);
        *target->domains = domains;
        *target->generic = generic;
    }
    *consumed = end + 1;
    return 0;
}

void cosmetic_modifiers_release(cosmetic_modifiers_t *modifiers) {
    rule_apps_release(&modifiers->apps);
    path_matcher_free(modifiers->path);
    // Nulling the pointer lets the record be released again, or refilled by a later parse, without
    // freeing the matcher twice.
    modifiers->path = nullptr;
}
