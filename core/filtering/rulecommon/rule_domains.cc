/*
 * Parses a rule's domain list into four sets and checks request hosts against them.
 * add_domain_item handles each item in order: it strips a '~', bounds the length, and turns a
 * trailing ".*" into an any-TLD entry. It converts the name to its IDNA form when needed, rejects
 * a name already in the opposite set of the same kind, and inserts the name into a lazily created
 * set. extract_rule_domains wraps this for cosmetic prefixes. match_rule_domains drops any port,
 * then runs suffix lookups on the whole host for plain entries and on the host without its public
 * suffix for any-TLD entries.
 */
#include "core/filtering/rulecommon/rule_domains.h"

#include <cstring>
#include <string>

#include "core/commons/host_idna.h"
#include "core/filtering/rulecommon/list_items.h"
#include "core/filtering/rulecommon/public_suffix.h"
#include "core/filtering/rulecommon/rule_reason.h"

namespace {

const char kParseFn[] = "extract_rule_domains_with_delim";

// Called with `!restricted` by add_domain_item to reach the opposite set of the same kind (plain
// or any-TLD).
string_set_t **set_for(rule_domains_t *d, bool restricted, bool any_tld) {
    if (any_tld) {
        return restricted ? &d->restricted_any_tld : &d->permitted_any_tld;
    }
    return restricted ? &d->restricted : &d->permitted;
}

// Hosts reach the checks in lower case and in their IDNA form, so entries are
// stored that way ("Пример.рф" as "xn--e1afmkfd.xn--p1ai"). Returns 0 or -1.
int to_ascii(const char *name, size_t length, std::string *ascii, logger_s *logger,
             rule_reason_t *reason) {
    const char *error = nullptr;
    if (host_to_ascii({name, length}, ascii, &error) != 0) {
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kParseFn,
                    "Domain '%.*s' cannot be converted to its IDNA form: %s",
                    static_cast<int>(length), name, error);
        return -1;
    }
    return 0;
}

// Adds one item (already trimmed) to its set. Returns 0 or -1.
int add_domain_item(const char *item, size_t length, const char *list_rest, size_t rest_length,
                    rule_domains_t *out, logger_s *logger, rule_reason_t *reason) {
    bool restricted = length > 0 && item[0] == '~';
    if (restricted) {
        ++item, --length;
    }
    if (length == 0) {
        // "~" alone names no domain: it is as empty as ",,".
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kParseFn,
                    "Empty domain: %.*s", static_cast<int>(rest_length), list_rest);
        return -1;
    }
    // Checked on the text as written, before the ".*" strip and the IDNA conversion.
    if (length > RULE_DOMAIN_MAX_LENGTH) {
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kParseFn,
                    "Specified domain '%.*s' is too long (maximum allowed length=%u)",
                    static_cast<int>(length), item, static_cast<unsigned>(RULE_DOMAIN_MAX_LENGTH));
        return -1;
    }
    // Requiring 3 bytes keeps at least one byte of name: "a.*" becomes the any-TLD entry "a",
    // while ".*" alone stays a plain entry.
    bool any_tld = length >= 3 && item[length - 2] == '.' && item[length - 1] == '*';
    if (any_tld) {
        length -= 2;
    }
    std::string ascii;
    if (host_needs_ascii({item, length})) {
        if (to_ascii(item, length, &ascii, logger, reason) != 0) {
            return -1;
        }
        // From here `item` points into `ascii`, which must stay alive until the put below.
        item = ascii.data(), length = ascii.size();
    }
    // Only the same kind conflicts, so "a.com" and "~a.*" can sit in one list.
    if (string_set_contains(*set_for(out, !restricted, any_tld), item, length)) {
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_DOMAINS, kParseFn,
                    "Domain can't be both enabled and excluded: %.*s", static_cast<int>(length),
                    item);
        return -1;
    }
    string_set_t **set = set_for(out, restricted, any_tld);
    if ((*set == nullptr && (*set = string_set_new()) == nullptr) ||
        string_set_put(*set, item, length) < 0) {
        rule_report(logger, reason, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kParseFn,
                    "Failed to put domain into table: %.*s", static_cast<int>(length), item);
        return -1;
    }
    return 0;
}

}  // namespace

int extract_rule_domains_with_delim(const char *text, size_t length, char delimiter,
                                    rule_domains_t *out, logger_s *logger, rule_reason_t *reason) {
    *out = {};
    list_item_t item;
    for (size_t pos = 0; next_list_item(text, length, delimiter, &pos, &item);) {
        // The text from the item's start onward goes to the empty-domain message.
        if (add_domain_item(item.text, item.length, text + item.start, length - item.start, out,
                            logger, reason) != 0) {
            // Undoes the items added before the failing one, leaving `out` empty.
            rule_domains_release(out);
            return -1;
        }
    }
    return 0;
}

int extract_rule_domains(const char *prefix, size_t length, rule_domains_t *domains, bool *generic,
                         logger_s *logger, rule_reason_t *reason) {
    // A prefix of "*" means "every domain", which is the same as no prefix.
    if (length == 1 && prefix[0] == '*') {
        length = 0;
    }
    if (length > 0 && !rule_domains_empty(domains)) {
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_CONFLICT, "extract_rule_domains",
                    "Rule already has domain restrictions");
        return -1;
    }
    // Parsed into a local record so that a failure leaves `domains` untouched.
    rule_domains_t parsed;
    if (extract_rule_domains_with_delim(prefix, length, ',', &parsed, logger, reason) != 0) {
        return -1;
    }
    // An empty prefix keeps the domains the rule already has, for example from a bracketed
    // "domain=" modifier.
    if (length > 0) {
        rule_domains_release(domains);
        *domains = parsed;
    }
    // Judged on the list the rule ends up with, so that domains given by a
    // bracketed "domain=" modifier keep an unprefixed rule specific.
    *generic = rule_domains_generic(domains);
    return 0;
}

namespace {

// Carries the destination slot through string_set_foreach's void argument, so copy_key can create
// the set on its first key.
struct CopyTarget {
    string_set_t **set;
};

// Returns -1 only when creating the set or inserting the key fails. The caller treats a nonzero
// foreach result as failure.
int copy_key(void *arg, const char *key, size_t length) {
    string_set_t **set = static_cast<CopyTarget *>(arg)->set;
    if (*set == nullptr && (*set = string_set_new()) == nullptr) {
        return -1;
    }
    return string_set_put(*set, key, length) < 0 ? -1 : 0;
}

}  // namespace

int copy_domains_as_restrictions(rule_domains_t *target, const rule_domains_t *source) {
    CopyTarget plain{&target->restricted};
    CopyTarget any_tld{&target->restricted_any_tld};
    // Short-circuits, so the any-TLD copy is skipped when the plain copy fails.
    if (string_set_foreach(source->permitted, copy_key, &plain) != 0 ||
        string_set_foreach(source->permitted_any_tld, copy_key, &any_tld) != 0) {
        return -1;
    }
    return 0;
}

size_t any_tld_key_length(const char *host, size_t length) {
    size_t suffix = registry_length(host, length);
    // The `suffix + 1 > length` test guards the subtraction. For example, with "ads.example.co.uk"
    // (17 bytes) and a listed suffix "co.uk" (5), the key is 17 - 5 - 1 = 11 bytes, "ads.example",
    // whose suffix lookup finds the any-TLD entry "example".
    return suffix == 0 || suffix + 1 > length ? 0 : length - suffix - 1;
}

rule_domains_match_t match_rule_domains(const char *host, size_t length, const rule_domains_t *d) {
    if (d == nullptr || rule_domains_empty(d)) {
        return {true, false};
    }
    // With no host, only a generic rule applies.
    if (length == 0) {
        return {rule_domains_generic(d), false};
    }
    // The host part: a bracketed IPv6 literal whole, otherwise without a port.
    if (!(length >= 3 && host[0] == '[' && host[length - 1] == ']')) {
        // Cuts at the last ':', so "example.org:8080" becomes 11 bytes. A bracketed literal keeps
        // its colons.
        for (size_t i = length; i > 0; --i) {
            if (host[i - 1] == ':') {
                length = i - 1;
                break;
            }
        }
    }
    // The public-suffix lookup runs only when some any-TLD set has entries.
    bool any_tld =
        !string_set_empty(d->permitted_any_tld) || !string_set_empty(d->restricted_any_tld);
    size_t key_length = any_tld ? any_tld_key_length(host, length) : 0;

    // Starts from the rule's generic state: a rule with no permitted entries allows every host
    // until a restriction hits.
    rule_domains_match_t result{rule_domains_generic(d), false};
    if (!string_set_empty(d->permitted)) {
        result.allowed = string_set_contains_suffix(d->permitted, host, length);
    }
    // Any-TLD entries are consulted only when the plain ones did not allow the host, and never
    // when the key is 0.
    if (!result.allowed && !string_set_empty(d->permitted_any_tld) && key_length > 0) {
        result.allowed = string_set_contains_suffix(d->permitted_any_tld, host, key_length);
    }
    // Restrictions apply only to a host that is still allowed. `restricted_hit` records that one
    // of them decided the result.
    if (result.allowed && !string_set_empty(d->restricted)) {
        result.restricted_hit = string_set_contains_suffix(d->restricted, host, length);
        result.allowed = !result.restricted_hit;
    }
    if (result.allowed && !string_set_empty(d->restricted_any_tld) && key_length > 0) {
        result.restricted_hit = string_set_contains_suffix(d->restricted_any_tld, host, key_length);
        result.allowed = !result.restricted_hit;
    }
    return result;
}

bool rule_domains_generic(const rule_domains_t *d) {
    // Restricted-only lists stay generic: "~example.org" applies everywhere except there.
    return d == nullptr ||
           (string_set_empty(d->permitted) && string_set_empty(d->permitted_any_tld));
}

bool rule_domains_empty(const rule_domains_t *d) {
    return d == nullptr || (rule_domains_generic(d) && string_set_empty(d->restricted) &&
                            string_set_empty(d->restricted_any_tld));
}

void rule_domains_release(rule_domains_t *d) {
    string_set_free(d->permitted);
    string_set_free(d->restricted);
    string_set_free(d->permitted_any_tld);
    string_set_free(d->restricted_any_tld);
    *d = {};
}
