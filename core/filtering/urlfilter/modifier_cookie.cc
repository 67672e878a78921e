// Parses the value of a network rule's cookie option into a heap-allocated cookie_rule_t.
// cookie_rule_parse() allocates a zeroed record. When a value follows the option,
// cookierule_extract_modifiers() picks a cookie name, a /regex/ or no name, then hands the rest to
// parse_attributes() for maxAge and sameSite. Each helper returns 0 on success, 1 when the syntax
// is rejected and -1 when memory runs out, reporting through rule_report() with a RULE_REASON_*
// code. The COOKIE_RULE_REGEX flag tells cookie_rule_free() whether name_or_regex holds a compiled
// PCRE2 pattern or a malloc'd name.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/modifier_cookie.h"

#include <pcre2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/commons/c_owner.h"
#include "core/commons/integer_text.h"
#include "core/commons/strview.h"

namespace {

// Function name printed before every parse error of the helpers below, in place of their own
// names.
const char kFn[] = "cookierule_extract_modifiers";

// Rule lists escape these inside the expression: "$" would start the rule's
// options, "," would end this one and "/" would end the expression.
constexpr std::string_view kRegexEscapes = "$,/";

// RFC 6265 forbids these in a cookie name (the RFC 2616 separators).
constexpr std::string_view kNameSeparators = " ()<>@,;:\\\"/[]?={}";

// Position of the first "/" that no backslash escapes, or text.size().
size_t find_closing_slash(std::string_view text) {
    // Only the byte just before counts as an escape. In "a\/b/;maxAge=1" the slash at offset 2 is
    // skipped and 4 is returned.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && (i == 0 || text[i - 1] != '\\')) {
            return i;
        }
    }
    return text.size();
}

// `text` follows "=/": "regex/" and optionally ";modifiers". Leaves the
// modifiers in `*rest`.
int parse_regex(rule_log_t diag, std::string_view text, cookie_rule_t *record,
                std::string_view *rest) {
    size_t close = find_closing_slash(text);
    if (close == text.size()) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_EXPRESSION, kFn,
                    "rule has wrong syntax: regular expression should end with '/'");
        return 1;
    }
    std::string_view after = text.substr(close + 1);
    // Text after the closing slash must be empty or open the modifier list with ';', so flags as
    // in "/x/i" are rejected.
    if (!after.empty() && after[0] != ';') {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_EXPRESSION, kFn,
                    "rule has wrong syntax: regular expression should be in the </regexp/> "
                    "format");
        return 1;
    }
    std::string_view raw = text.substr(0, close);
    // The closing slash is the first unescaped one, so this loop can only meet an unescaped '$' or
    // ','. Each of them needs a backslash.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (kRegexEscapes.find(raw[i]) != std::string_view::npos &&
            (i == 0 || raw[i - 1] != '\\')) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_EXPRESSION, kFn,
                        "rule has wrong syntax: '%c' character should be escaped with '\\' in "
                        "regexp",
                        raw[i]);
            return 1;
        }
    }
    std::string body = strview::unescape(raw, '\\', kRegexEscapes);
    int error;
    PCRE2_SIZE offset;
    // The length is passed, so body needs no terminator. No compile options are given, so matching
    // is case-sensitive unless the expression itself says otherwise.
    pcre2_code *regex = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(body.data()), body.size(), 0,
                                      &error, &offset, nullptr);
    if (regex == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof(message));
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_EXPRESSION, kFn,
                    "Failed to compile regular expression (%s): %s (offset=%zu)", body.c_str(),
                    reinterpret_cast<const char *>(message), offset);
        return 1;
    }
    // The compiled pattern now belongs to the record. The flag set with it makes
    // cookie_rule_free() call pcre2_code_free().
    record->name_or_regex = regex;
    record->flags |= COOKIE_RULE_REGEX;
    *rest = after.empty() ? after : after.substr(1);
    return 0;
}

// `text` follows "=": "name" and optionally ";modifiers". Leaves the
// modifiers in `*rest`.
int parse_name(rule_log_t diag, std::string_view text, cookie_rule_t *record,
               std::string_view *rest) {
    size_t end = strview::find_char(text, ';');
    std::string_view name = text.substr(0, end);
    // "=;maxAge=1" names no cookie; every cookie is written ";maxAge=1".
    if (name.empty()) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "rule has wrong syntax: after 'cookie' option is expected '=<NAME>', or "
                    "';<modifier>'");
        return 1;
    }
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and the separators are refused; bytes at or above 0x80 pass.
        if (byte < 0x20 || byte == 0x7f || kNameSeparators.find(c) != std::string_view::npos) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "rule has wrong syntax: cookie name should not contain '%c'", c);
            return 1;
        }
    }
    char *copy = strndup(name.data(), name.size());
    if (copy == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Couldn't allocate cookie name storage");
        // -1 keeps running out of memory apart from the syntax failures, which return 1.
        return -1;
    }
    record->name_or_regex = copy;
    *rest = end == text.size() ? std::string_view() : text.substr(end + 1);
    return 0;
}

int parse_max_age(rule_log_t diag, std::string_view value, cookie_rule_t *record) {
    // A second maxAge, as in "maxAge=1;maxAge=2", is rejected rather than overriding the first.
    if (record->flags & COOKIE_RULE_MAX_AGE) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "rule has wrong syntax: found second 'maxAge' attribute");
        return 1;
    }
    for (size_t i = 0; i < value.size(); ++i) {
        // A minus sign is allowed only as the first byte: "-1" passes this loop, "1-2" does not.
        if (!(value[i] >= '0' && value[i] <= '9') && !(i == 0 && value[i] == '-')) {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "rule has wrong syntax: maxAge value should not contain '%c'", value[i]);
            return 1;
        }
    }
    // Only an empty value, a lone "-" or one outside 32 bits gets here.
    if (value.empty() ||
        parse_integer(value, 4 | PARSE_INT_SIGNED, &record->max_age) != value.size()) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "rule has wrong syntax: wrong maxAge value (%.*s)",
                    static_cast<int>(value.size()), value.data());
        return 1;
    }
    record->flags |= COOKIE_RULE_MAX_AGE;
    return 0;
}

int parse_same_site(rule_log_t diag, std::string_view value, cookie_rule_t *record) {
    // A second sameSite is rejected. same_site itself marks presence, so no flag is needed.
    if (record->same_site != COOKIE_SAME_SITE_UNSET) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "rule has wrong syntax: found second 'sameSite' attribute");
        return 1;
    }
    if (strview::equals_nocase(value, "strict")) {
        record->same_site = COOKIE_SAME_SITE_STRICT;
    } else if (strview::equals_nocase(value, "lax")) {
        record->same_site = COOKIE_SAME_SITE_LAX;
    } else {
        // Any other value, "none" included, is rejected. The comparison ignores case, so "Lax" is
        // accepted.
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "rule has wrong syntax: wrong sameSite value (%.*s)",
                    static_cast<int>(value.size()), value.data());
        return 1;
    }
    return 0;
}

// "maxAge=3600; sameSite=lax": attributes separated by ";".
int parse_attributes(rule_log_t diag, std::string_view list, cookie_rule_t *record) {
    while (!list.empty()) {
        std::string_view modifier;
        // Each pass takes one ';'-separated attribute off the front of list.
        list.remove_prefix(strview::next_token(list, &modifier, ';'));
        auto [attribute, value] = strview::split_once(modifier, '=', false);
        int status;
        if (strview::equals_nocase(attribute, "maxAge")) {
            status = parse_max_age(diag, value, record);
        } else if (strview::equals_nocase(attribute, "sameSite")) {
            status = parse_same_site(diag, value, record);
        } else {
            rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                        "rule has wrong syntax: found unknown attribute (%.*s)",
                        static_cast<int>(attribute.size()), attribute.data());
            status = 1;
        }
        // The first bad attribute ends the parse with its status.
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

// Parses "=name;modifiers", "=/regex/;modifiers" or ";modifiers" into
// `record`; the caller frees the record when this fails.
int cookierule_extract_modifiers(rule_log_t diag, std::string_view value, cookie_rule_t *record) {
    // value is never empty here, because cookie_rule_parse() calls only with a nonzero length.
    // Rejecting a lone "=" also guarantees value[1] exists when value[0] is '='.
    if ((value[0] != '=' && value[0] != ';') || value == "=") {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "rule has wrong syntax: after 'cookie' option is expected '=<NAME>', or "
                    "';<modifier>'");
        return 1;
    }
    // Checked up front for every form, so "=name;" and ";maxAge=1;" are both refused here.
    if (value.back() == ';') {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "rule has wrong syntax: modifiers string should not end with ';'");
        return 1;
    }
    // For ";maxAge=1" no name or expression is set. name_or_regex stays null from calloc, and the
    // rule covers every cookie.
    std::string_view modifiers = value.substr(1);
    int status = 0;
    // '=/' selects the expression form: "=/^_ga/;maxAge=0" passes "^_ga/;maxAge=0" to
    // parse_regex().
    if (value[0] == '=' && value[1] == '/') {
        status = parse_regex(diag, value.substr(2), record, &modifiers);
    } else if (value[0] == '=') {
        status = parse_name(diag, value.substr(1), record, &modifiers);
    }
    return status != 0 ? status : parse_attributes(diag, modifiers, record);
}

}  // namespace

int cookie_rule_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                      cookie_rule_t **out) {
    static const char kExtractFn[] = "extract_cookie";
    logger_log(diag.logger, LOG_LEVEL_TRACE, "%s(): Called with rule: %.*s -- option cookie%.*s",
               kExtractFn, static_cast<int>(rule->text_len), rule->text, static_cast<int>(length),
               value);
    // An empty value only logs a trace and still yields a zeroed record with no name, expression
    // or attributes.
    if (length == 0) {
        logger_log(diag.logger, LOG_LEVEL_TRACE, "%s(): option has no value", kExtractFn);
    }
    // cookie_rule_free is the owner's deleter, so each failure return below also frees a name copy
    // or compiled pattern already stored. release() hands the record to *out only on success.
    OvCPtr<cookie_rule_t, cookie_rule_free> record(
        static_cast<cookie_rule_t *>(calloc(1, sizeof(cookie_rule_t))));
    if (record == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kExtractFn,
                    "Couldn't allocate rule options storage");
        return -1;
    }
    if (length != 0) {
        int status = cookierule_extract_modifiers(diag, {value, length}, record.get());
        if (status != 0) {
            return status;
        }
    }
    *out = record.release();
    return 0;
}

void cookie_rule_free(cookie_rule_t *record) {
    if (record == nullptr) {
        return;
    }
    // The flag, not the pointer, decides which free to use, since name_or_regex holds either kind.
    // A null one from the ';' form goes to free().
    if (record->flags & COOKIE_RULE_REGEX) {
        pcre2_code_free(static_cast<pcre2_code *>(record->name_or_regex));
    } else {
        free(record->name_or_regex);
    }
    free(record);
}
