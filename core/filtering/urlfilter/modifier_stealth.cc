/*
 * Turns a "$stealth" option into a 16-bit set in which bit i stands for kStealthNames[i].
 * stealth_parse refuses blocking rules first. A bare option then yields STEALTH_ALL, and a value
 * goes to stealth_extract. That function splits the value on "|", trims each name, looks it up and
 * refuses unknown or repeated names.
 */
#include "core/filtering/urlfilter/modifier_stealth.h"

#include <string_view>

#include "core/commons/strview.h"

namespace {

// The table must stay in the order of the STEALTH_* bits, since a name's index is its bit; 16
// names fill a uint16_t.
constexpr unsigned kStealthOptionCount = 16;

// Indexed by bit; the names are the ones filter lists write (case-sensitive).
const char *const kStealthNames[kStealthOptionCount] = {
    "1p-cookie", "3p-cookie",     "3p-cache", "xclientdata", "donottrack", "ip",
    "3p-auth",   "searchqueries", "referrer", "useragent",   "webrtc",     "push",
    "location",  "flash",         "java",     "dpi",
};

// The bit named `name`, or kStealthOptionCount when there is none.
unsigned find_stealth_option(std::string_view name) {
    unsigned bit = 0;
    // A linear, exact comparison, so "IP" or "Ip" is not found and comes back as
    // kStealthOptionCount.
    while (bit < kStealthOptionCount && name != kStealthNames[bit]) {
        ++bit;
    }
    return bit;
}

// Parses "=name|name" into the set of bits in `*bits`.
int stealth_extract(rule_log_t diag, std::string_view value, uint16_t *bits) {
    static const char kFn[] = "stealth_extract";
    // "=" alone also fails here, being shorter than two bytes.
    if (value.size() < 2 || value[0] != '=') {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Rule has wrong syntax: expected set of disabled options");
        return 1;
    }
    std::string_view list = value.substr(1);
    uint16_t set = 0;
    for (;;) {
        size_t bar = strview::find_char(list, '|');
        // Spaces around a name are trimmed, so "= ip | dpi" reads as "ip" and "dpi".
        std::string_view name = strview::trim(list.substr(0, bar));
        unsigned bit = find_stealth_option(name);
        if (bit == kStealthOptionCount) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "Unexpected stealth rule option: %.*s", static_cast<int>(name.size()),
                        name.data());
            return 1;
        }
        if (set & (1u << bit)) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "Duplicated stealth rule option: %.*s", static_cast<int>(name.size()),
                        name.data());
            return 1;
        }
        // For "=ip|dpi", bits 5 and 15 are set, giving 0x8020.
        set = static_cast<uint16_t>(set | (1u << bit));
        // An empty name after a trailing "|" is refused above like any other.
        if (bar == list.size()) {
            break;
        }
        list.remove_prefix(bar + 1);
    }
    *bits = set;
    return 0;
}

}  // namespace

const char *stealth_option_name(unsigned bit) {
    // Bits 16 and above have no name.
    return bit < kStealthOptionCount ? kStealthNames[bit] : nullptr;
}

int stealth_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                  uint16_t *out) {
    static const char kFn[] = "extract_stealth";
    logger_log(diag.logger, LOG_LEVEL_TRACE, "%s(): Called with rule: %.*s -- option stealth%.*s",
               kFn, static_cast<int>(rule->text_len), rule->text, static_cast<int>(length), value);
    // This check runs before the value is read, so a blocking rule fails even when its value is
    // well formed.
    if (!(rule->flags & RULE_WHITELIST)) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kFn,
                    "Rule with 'stealth' modifier can't be blocking (%.*s)",
                    static_cast<int>(rule->text_len), rule->text);
        return 1;
    }
    if (length != 0) {
        return stealth_extract(diag, {value, length}, out);
    }
    *out = STEALTH_ALL;
    return 0;
}
