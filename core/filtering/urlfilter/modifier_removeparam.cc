// Turns a "$removeparam" value into a record naming one query parameter, either as literal bytes
// or as a compiled PCRE2 expression, optionally negated by a leading "~". removeparam_parse maps
// an empty value to a null record meaning every parameter, with no whitelist requirement, and
// otherwise calls removeparam_extract. The extractor allocates a zeroed record first and lets
// add_regex_param or add_text_param fill it. On any failure removeparam_free can then release
// whatever was set, using is_regex to decide which field to free.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/modifier_removeparam.h"

#include <pcre2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/commons/strview.h"

namespace {

// Rule lists escape these inside the expression: "$" would start the rule's
// options and "," would end this one; "/" would end the expression.
constexpr char kRegexEscapes[] = "$,/";

// Finds a '/' whose preceding byte is not a backslash: in "a\/b" the slash counts as escaped, in
// "a/b" it does not. Only the one byte before each slash is examined.
bool has_unescaped_slash(std::string_view body) {
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '/' && (i == 0 || body[i - 1] != '\\')) {
            return true;
        }
    }
    return false;
}

// Fills `record` from "/body/options"; returns 0 or 1.
int add_regex_param(rule_log_t diag, std::string_view param, removeparam_t *record) {
    static const char kFn[] = "add_regex_param";
    // Fewer than three bytes cannot hold two slashes and a body, so "/" and "//" stop here.
    if (param.size() < 3) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Too short or empty regex parameter: %.*s", static_cast<int>(param.size()),
                    param.data());
        return 1;
    }
    // param starts with '/', so close is 0 only when there is no other slash, as in "/abc".
    size_t close = strview::find_last_char(param, '/');
    if (close == 0) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Regex parameter should end with '/': %.*s", static_cast<int>(param.size()),
                    param.data());
        return 1;
    }
    uint32_t options = 0;
    // Only "i" is allowed, and only once: "/x/ii" fails on the second letter because CASELESS is
    // already set.
    for (char c : param.substr(close + 1)) {
        if (c != 'i') {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "Unknown regex option: %c", c);
            return 1;
        }
        if (options & PCRE2_CASELESS) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "Duplicate regex option: %c", c);
            return 1;
        }
        options |= PCRE2_CASELESS;
    }
    // For "/a\/b/i" close is 5 and raw is "a\/b". An unescaped slash in raw means extra slashes in
    // the value: "/a/b/" gives raw "a/b" and is refused.
    std::string_view raw = param.substr(1, close - 1);
    if (has_unescaped_slash(raw)) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn, "Regex is malformed: %.*s",
                    static_cast<int>(param.size()), param.data());
        return 1;
    }
    std::string body = strview::unescape(raw, '\\', kRegexEscapes);
    int error;
    PCRE2_SIZE offset;
    pcre2_code *regex = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(body.data()), body.size(),
                                      options, &error, &offset, nullptr);
    if (regex == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof(message));
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_EXPRESSION, kFn,
                    "Couldn't compile regexp '%.*s': %s (offset=%zu)",
                    static_cast<int>(body.size()), body.data(),
                    reinterpret_cast<const char *>(message), offset);
        return 1;
    }
    // Setting is_regex is what makes removeparam_free release regex instead of name.
    record->is_regex = 1;
    record->regex = regex;
    record->regex_options = options;
    return 0;
}

// Fills `record` with a parameter name; returns 0, 1 or -1.
int add_text_param(rule_log_t diag, std::string_view param, removeparam_t *record) {
    static const char kFn[] = "add_text_param";
    // find_char returns param.size() when no '=' is present, so "a=b" is refused.
    if (strview::find_char(param, '=') != param.size()) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Parameter must not contain '=' characters: %.*s",
                    static_cast<int>(param.size()), param.data());
        return 1;
    }
    // The copy has no terminating NUL, and its length is kept in name_len. param is never empty
    // here, because "=" and "=~" were rejected earlier.
    record->name = static_cast<char *>(malloc(param.size()));
    if (record->name == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Couldn't allocate rule options storage");
        return -1;
    }
    memcpy(record->name, param.data(), param.size());
    record->name_len = param.size();
    return 0;
}

// Parses "=[~]name" or "=[~]/regex/i" into a new record in `*out`.
int removeparam_extract(rule_log_t diag, const cached_rule_t *rule, std::string_view value,
                        removeparam_t **out) {
    static const char kFn[] = "removeparam_extract";
    if (value[0] != '=') {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Unexpected character: %c, expected '=' (rule: %.*s)", value[0],
                    static_cast<int>(rule->text_len), rule->text);
        return 1;
    }
    std::string_view param = value.substr(1);
    // A lone "~" would leave nothing after the negation, so it is refused along with the empty
    // value.
    if (param.empty() || param == "~") {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Rule has malformed syntax: there must be some expression specified after "
                    "equal sign");
        return 1;
    }
    auto *record = static_cast<removeparam_t *>(calloc(1, sizeof(removeparam_t)));
    if (record == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Couldn't allocate rule options storage");
        return -1;
    }
    // The tilde is removed before the form is chosen, so "~/x/" becomes a negated regex.
    if (param[0] == '~') {
        record->negate = 1;
        param.remove_prefix(1);
    }
    int status = param[0] == '/' ? add_regex_param(diag, param, record)
                                 : add_text_param(diag, param, record);
    if (status != 0) {
        // The zeroed record makes this free correct after a partial fill: a failed text param
        // leaves name null, and a failed regex param never set is_regex.
        removeparam_free(record);
        return status;
    }
    *out = record;
    return 0;
}

}  // namespace

int removeparam_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                      removeparam_t **out) {
    logger_log(diag.logger, LOG_LEVEL_TRACE,
               "%s(): Called with rule: %.*s -- option removeparam=%.*s", "extract_removeparam",
               static_cast<int>(rule->text_len), rule->text, static_cast<int>(length), value);
    // Unlike "$hls" and "$removeheader", an empty value here needs no whitelist flag.
    if (length == 0) {
        *out = nullptr;  // every parameter
        return 0;
    }
    return removeparam_extract(diag, rule, {value, length}, out);
}

// is_regex picks the one field that was filled: the compiled code or the name bytes.
void removeparam_free(removeparam_t *record) {
    if (record == nullptr) {
        return;
    }
    if (record->is_regex) {
        pcre2_code_free(record->regex);
    } else {
        free(record->name);
    }
    free(record);
}
