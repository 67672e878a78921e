#include "core/filtering/urlfilter/modifier_csp.h"

#include <cstring>
#include <string_view>

#include "core/commons/strview.h"

namespace {

const char kCspFn[] = "extract_csp";

int rule_len(const cached_rule_t *rule) {
    return static_cast<int>(rule->text_len);
}

// A directive's name: up to the white space before its value. Browsers
// trim each directive and compare names ignoring ASCII case.
std::string_view directive_name(std::string_view directive) {
    directive = strview::trim(directive);
    return directive.substr(0, strview::find_first_of(directive, " \t\n\f\r"));
}

// A list rule must not make pages send violation reports (and with them the
// pages' addresses) to an endpoint the list author chose.
bool has_report_directive(std::string_view policy) {
    for (size_t start = 0; start <= policy.size();) {
        std::string_view rest = policy.substr(start);
        std::string_view piece = rest.substr(0, strview::find_char(rest, ';'));
        std::string_view name = directive_name(piece);
        if (strview::equals_nocase(name, "report-uri") ||
            strview::equals_nocase(name, "report-to")) {
            return true;
        }
        start += piece.size() + 1;
    }
    return false;
}

// Checks "=policy" and copies the policy into `*out`.
int csp_extract(rule_log_t diag, std::string_view value, char **out) {
    if (value[0] != '=') {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kCspFn,
                    "$csp%.*s is not a valid $csp option", static_cast<int>(value.size()),
                    value.data());
        return 1;
    }
    std::string_view policy = value.substr(1);
    if (policy.empty()) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kCspFn,
                    "$csp= option must have value");
        return 1;
    }
    if (has_report_directive(policy)) {
        return 1;
    }
    char *copy = strndup(policy.data(), policy.size());
    if (copy == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kCspFn,
                    "Couldn't allocate csp option storage");
        return -1;
    }
    *out = copy;
    return 0;
}

}  // namespace

int csp_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
              char **out) {
    logger_log(diag.logger, LOG_LEVEL_TRACE, "%s(): Called with rule: %.*s -- option $csp%.*s",
               kCspFn, rule_len(rule), rule->text, static_cast<int>(length), value);
    if (length != 0) {
        return csp_extract(diag, {value, length}, out);
    }
    logger_log(diag.logger, LOG_LEVEL_TRACE, "%s(): $csp without any options", kCspFn);
    if (!(rule->flags & RULE_WHITELIST)) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_CONFLICT, kCspFn,
                    "$csp without any options must be a whitelist rule: %.*s", rule_len(rule),
                    rule->text);
        return 1;
    }
    *out = nullptr;  // an exception that cancels every csp rule
    return 0;
}
