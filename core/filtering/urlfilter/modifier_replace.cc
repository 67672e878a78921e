#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/modifier_replace.h"

#include <pcre2.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

const char kReplaceFn[] = "extract_replace";

int rule_len(const cached_rule_t *rule) {
    return static_cast<int>(rule->text_len);
}

// Positions of the first three "/" that no backslash escapes (the first byte
// always counts); returns how many such slashes there are in all.
size_t find_slashes(std::string_view text, size_t slashes[3]) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && (i == 0 || text[i - 1] != '\\')) {
            if (count < 3) {
                slashes[count] = i;
            }
            ++count;
        }
    }
    return count;
}

// The options after the third slash: "i" and "s", each at most once.
int check_replace_options(rule_log_t diag, const cached_rule_t *rule, std::string_view flags) {
    std::string all(flags);  // the messages print them as a C string
    bool seen_i = false;
    bool seen_s = false;
    for (char c : flags) {
        bool *seen = c == 'i' ? &seen_i : c == 's' ? &seen_s : nullptr;
        if (seen == nullptr) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kReplaceFn,
                        "found unknown regex option ('%c' -- full regex options='%s', "
                        "rule='%.*s')",
                        c, all.c_str(), rule_len(rule), rule->text);
            return 1;
        }
        if (*seen) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kReplaceFn,
                        "found duplicated regex option ('%c' -- full regex options='%s', "
                        "rule='%.*s')",
                        c, all.c_str(), rule_len(rule), rule->text);
            return 1;
        }
        *seen = true;
    }
    return 0;
}

// Compiled only to refuse a broken expression at load time; the record keeps
// the text, and applying it compiles it again with its options.
int check_replace_regex(rule_log_t diag, const cached_rule_t *rule, std::string_view regex) {
    int error;
    PCRE2_SIZE offset;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(), 0,
                                     &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof(message));
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_EXPRESSION, kReplaceFn,
                    "failed to compile regex in replace rule: rule='%.*s' regex='%.*s' "
                    "error='%s' offset=%zu",
                    rule_len(rule), rule->text, static_cast<int>(regex.size()), regex.data(),
                    reinterpret_cast<const char *>(message), offset);
        return 1;
    }
    pcre2_code_free(code);
    return 0;
}

// Checks "/regex/replacement/options" (the text after "=").
int check_replace_text(rule_log_t diag, const cached_rule_t *rule, std::string_view text) {
    if (text.size() <= 2) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kReplaceFn,
                    "option is less than 3 characters (rule='%.*s')", rule_len(rule), rule->text);
        return 1;
    }
    size_t slashes[3];
    if (find_slashes(text, slashes) != 3) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kReplaceFn,
                    "rule has invalid number of slashes in option - must be 3 (rule='%.*s')",
                    rule_len(rule), rule->text);
        return 1;
    }
    if (check_replace_options(diag, rule, text.substr(slashes[2] + 1)) != 0) {
        return 1;
    }
    return check_replace_regex(diag, rule, text.substr(1, slashes[1] - 1));
}

// Checks "=/regex/replacement/options" and copies the text after "=" into
// `*out`.
int replace_extract(rule_log_t diag, const cached_rule_t *rule, std::string_view value,
                    char **out) {
    // The first byte, normally "=", is not examined.
    if (value.size() < 2 || value[1] != '/') {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kReplaceFn,
                    "option doesn't start with / (rule='%.*s')", rule_len(rule), rule->text);
        return 1;
    }
    std::string_view text = value.substr(1);
    if (check_replace_text(diag, rule, text) != 0) {
        return 1;
    }
    char *copy = strndup(text.data(), text.size());
    if (copy == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kReplaceFn,
                    "Couldn't allocate replace option storage");
        return -1;
    }
    *out = copy;
    return 0;
}

}  // namespace

int replace_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                  char **out) {
    logger_log(diag.logger, LOG_LEVEL_TRACE, "%s(): Called with rule: %.*s -- option replace=%.*s",
               kReplaceFn, rule_len(rule), rule->text, static_cast<int>(length), value);
    if (length != 0) {
        return replace_extract(diag, rule, {value, length}, out);
    }
    if (!(rule->flags & RULE_WHITELIST)) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kReplaceFn,
                    "option has no value (rule='%.*s')", rule_len(rule), rule->text);
        return 1;
    }
    *out = nullptr;  // an exception that cancels every replace rule
    return 0;
}
