// Turns an "$hls" value into a record that holds its original text, a compiled PCRE2 expression
// and the "t" flag. hls_rule_parse treats an empty value as an exception, which only whitelist
// rules may use, and passes any other value to hls_extract. hls_extract checks for the leading
// "=", then takes the regex form when the text starts with "/" and the URL-pattern form otherwise.
// Both forms fill an HlsRegex with expression text and compile options, which compile() turns into
// pcre2 code, and only then is the record allocated. The code-unit width must be defined before
// pcre2.h is included to select its 8-bit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/modifier_hls.h"

#include <pcre2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/commons/strview.h"
#include "core/filtering/rulecommon/pattern_to_regex.h"
#include "core/filtering/urlfilter/rule_parser.h"

namespace {

const char kFn[] = "hls_extract";

// Rule lists escape these in the value: "$" would start the rule's options,
// "," would end this one and "/" would end an expression.
constexpr std::string_view kEscapes = "$/,";

int rule_len(const cached_rule_t *rule) {
    return static_cast<int>(rule->text_len);
}

// The expression and compile options a value stands for, and its "t" flag.
struct HlsRegex {
    std::string expression;
    uint32_t options = 0;
    bool t = false;
};

// "/body/options": the options are "t" and "i", each at most once.
int parse_regex_form(rule_log_t diag, const cached_rule_t *rule, std::string_view text,
                     HlsRegex *out) {
    // The text starts with '/', so the last '/' is at index 0 only when there is no closing slash;
    // "/abc" and a lone "/" both stop here.
    size_t close = strview::find_last_char(text, '/');
    if (close == 0) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Invalid regex syntax: no terminating '/', rule='%.*s'", rule_len(rule),
                    rule->text);
        return 1;
    }
    // Everything after the closing slash is options: for "/ad\,seg/ti" close is 8 and flags is
    // "ti".
    std::string_view flags = text.substr(close + 1);
    for (char c : flags) {
        if (c != 't' && c != 'i') {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "Unrecognized regex option: '%c', options='%.*s', rule='%.*s')", c,
                        static_cast<int>(flags.size()), flags.data(), rule_len(rule), rule->text);
            return 1;
        }
        // A repeated letter is refused, so in "tt" the second 't' finds out->t already set.
        if (c == 't' ? out->t : (out->options & PCRE2_CASELESS) != 0) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "Duplicate regex option: '%c', options='%.*s', rule='%.*s'", c,
                        static_cast<int>(flags.size()), flags.data(), rule_len(rule), rule->text);
            return 1;
        }
        if (c == 't') {
            out->t = true;
        } else {
            out->options |= PCRE2_CASELESS;
        }
    }
    // The body between the slashes has its list escapes undone. The regex form's compile options
    // come only from its own flags, unlike the plain form's.
    out->expression = strview::unescape(text.substr(1, close - 1), '\\', kEscapes);
    return 0;
}

// A URL pattern; returns 0, or -1 when memory ran out.
int parse_plain_form(rule_log_t diag, const cached_rule_t *rule, std::string_view text,
                     HlsRegex *out) {
    std::string pattern = strview::unescape(text, '\\', kEscapes);
    // The result is released with free() right after being copied into the std::string, so
    // HlsRegex owns no raw memory.
    char *expression = pattern_to_regex(pattern.data(), pattern.size());
    if (expression == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Couldn't allocate rule options storage");
        return -1;
    }
    out->expression = expression;
    free(expression);
    // A plain pattern ignores case unless the rule has match-case, while a regex chooses this with
    // its own "i" option.
    out->options =
        RULE_PATTERN_COMPILE_OPTIONS | (rule->flags & RULE_CASE_SENSITIVE ? 0 : PCRE2_CASELESS);
    return 0;
}

pcre2_code *compile(rule_log_t diag, const cached_rule_t *rule, const HlsRegex &regex) {
    int error;
    PCRE2_SIZE offset;
    pcre2_code *code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.expression.data()),
                      regex.expression.size(), regex.options, &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof(message));
        // The caret lines up under the failing byte of the expression line.
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_EXPRESSION, kFn,
                    "Failed to compile regex: rule='%.*s'\n%s\n%*s^\n%s", rule_len(rule),
                    rule->text, regex.expression.c_str(), static_cast<int>(offset), "",
                    reinterpret_cast<const char *>(message));
    }
    return code;
}

// Parses "=pattern" or "=/regex/options" into a new record in `*out`.
int hls_extract(rule_log_t diag, const cached_rule_t *rule, std::string_view value,
                hls_rule_t **out) {
    if (value[0] != '=') {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Expected '=' after the modifier name, rule='%.*s'", rule_len(rule),
                    rule->text);
        return 1;
    }
    std::string_view text = value.substr(1);
    if (text.empty()) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Modifier value is empty, rule='%.*s'", rule_len(rule), rule->text);
        return 1;
    }
    HlsRegex regex;
    int status = text[0] == '/' ? parse_regex_form(diag, rule, text, &regex)
                                : parse_plain_form(diag, rule, text, &regex);
    if (status != 0) {
        return status;
    }
    pcre2_code *code = compile(diag, rule, regex);
    if (code == nullptr) {
        return 1;
    }
    // Allocation waits until compilation has succeeded. Both allocations are tried before the
    // single check, and on failure all three are released together; free() of null does nothing.
    auto *record = static_cast<hls_rule_t *>(calloc(1, sizeof(hls_rule_t)));
    char *pattern = strndup(text.data(), text.size());
    if (record == nullptr || pattern == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Couldn't allocate rule options storage");
        pcre2_code_free(code);
        free(record);
        free(pattern);
        return -1;
    }
    // The stored pattern is the text after "=" as written, slashes, options and escapes included,
    // not the compiled expression.
    record->pattern = pattern;
    record->regex = code;
    record->t = regex.t;
    *out = record;
    return 0;
}

}  // namespace

int hls_rule_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                   hls_rule_t **out) {
    static const char kExtractFn[] = "extract_hls";
    logger_log(diag.logger, LOG_LEVEL_TRACE, "%s(): Called with rule: %.*s -- option hls%.*s",
               kExtractFn, rule_len(rule), rule->text, static_cast<int>(length), value);
    if (length != 0) {
        return hls_extract(diag, rule, {value, length}, out);
    }
    // An empty value is only accepted on an exception rule, and it is the only case that yields a
    // null record.
    if (!(rule->flags & RULE_WHITELIST)) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kExtractFn,
                    "Non-exception HLS rule must have a modifier value, rule='%.*s'",
                    rule_len(rule), rule->text);
        return 1;
    }
    *out = nullptr;  // an exception for every HLS rule
    return 0;
}

// Releases the pattern text and the compiled code that hls_extract stored, then the record itself.
void hls_rule_free(hls_rule_t *record) {
    if (record == nullptr) {
        return;
    }
    free(record->pattern);
    pcre2_code_free(record->regex);
    free(record);
}
