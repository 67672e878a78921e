// Builds and runs the path matchers of cosmetic rules. path_matcher_parse picks one of three
// kinds. An expression between slashes is compiled with PCRE2 directly, and a pattern containing
// '^' is first turned into an expression by pattern_to_regex. Any other pattern becomes a TEXT
// matcher whose '*'-separated parts are searched in order with memmem, and an empty one becomes an
// EXACT matcher for "/". Each matcher is one calloc'ed record whose buffers path_matcher_free
// releases, and path_matcher_match dispatches on its kind.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/rulecommon/path_matcher.h"

#include <pcre2.h>

#include <cstdlib>
#include <cstring>

#include "core/filtering/rulecommon/pattern_to_regex.h"
#include "core/filtering/rulecommon/regex_limits.h"

namespace {

path_matcher_t *new_matcher(path_matcher_kind_t kind) {
    // calloc zeroes the record, so fields the kind does not use stay null, zero or false, and
    // path_matcher_free can release every kind by the same steps.
    auto *m = static_cast<path_matcher_t *>(calloc(1, sizeof(path_matcher_t)));
    if (m != nullptr) {
        m->kind = kind;
    }
    return m;
}

path_matcher_t *parse_regex_match(logger_s *logger, rule_reason_t *reason, const char *expr,
                                  size_t length) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expr), length, 0, &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof(text));
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_PATH, "parse_regex_match",
                    "Failed to compile path regular expression: %s (offset=%zu) (expr='%.*s')",
                    reinterpret_cast<const char *>(text), offset, static_cast<int>(length), expr);
        return nullptr;
    }
    path_matcher_t *m = new_matcher(PATH_MATCHER_REGEX);
    if (m == nullptr) {
        // The compiled code is not yet owned by a matcher, so it must be freed here.
        pcre2_code_free(code);
        return nullptr;
    }
    m->regex = code;
    return m;
}

path_matcher_t *parse_text_with_spec_chars_match(logger_s *logger, rule_reason_t *reason,
                                                 const char *pattern, size_t length) {
    // For "/page^" this yields "/page" followed by the separator class; the header says null comes
    // only from running out of memory.
    char *expr = pattern_to_regex(pattern, length);
    if (expr == nullptr) {
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_PATH,
                    "parse_text_with_spec_chars_match",
                    "Failed to convert modifier to regular expression: %.*s",
                    static_cast<int>(length), pattern);
        return nullptr;
    }
    logger_log(logger, LOG_LEVEL_TRACE, "%s(): Generated regular expression: %s",
               "parse_text_with_spec_chars_match", expr);
    path_matcher_t *m = parse_regex_match(logger, reason, expr, strlen(expr));
    // The compiled code does not refer to the expression text, so it is freed whether or not
    // compilation succeeded.
    free(expr);
    return m;
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Splits m->text at '*' into trimmed, non-empty parts.
bool split_parts(path_matcher_t *m) {
    // Non-empty parts need one byte each plus a '*' between them, so text_length/2+1 slots
    // suffice: "a*b*c" (5 bytes) has 3 parts.
    m->parts = static_cast<path_part_t *>(calloc(m->text_length / 2 + 1, sizeof(path_part_t)));
    if (m->parts == nullptr) {
        return false;
    }
    const char *text = m->text;
    // Using <= gives the text after the last '*' its turn; empty or all-space parts are dropped,
    // so "/a * *b" yields "/a" and "b".
    for (size_t pos = 0; pos <= m->text_length;) {
        const void *star = memchr(text + pos, '*', m->text_length - pos);
        size_t end =
            star ? static_cast<size_t>(static_cast<const char *>(star) - text) : m->text_length;
        size_t first = pos, last = end;
        while (first < last && is_space(text[first])) {
            ++first;
        }
        while (last > first && is_space(text[last - 1])) {
            --last;
        }
        if (last > first) {
            m->parts[m->part_count++] = {text + first, last - first};
        }
        pos = end + 1;
    }
    return true;
}

path_matcher_t *parse_text_match(logger_s *logger, rule_reason_t *reason, const char *pattern,
                                 size_t length) {
    // An empty pattern, as from a bare "path" modifier, limits the rule to the root path "/".
    if (length == 0) {
        path_matcher_t *m = new_matcher(PATH_MATCHER_EXACT);
        if (m != nullptr && (m->text = strdup("/")) == nullptr) {
            free(m);
            return nullptr;
        }
        if (m != nullptr) {
            m->text_length = 1;
        }
        return m;
    }
    // A leading "||" is refused with a report; a single '|' is taken below as a start anchor.
    if (length >= 2 && pattern[0] == '|' && pattern[1] == '|') {
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_PATH, "parse_text_match",
                    "Modifier cannot start with `||`: %.*s", static_cast<int>(length), pattern);
        return nullptr;
    }
    path_matcher_t *m = new_matcher(PATH_MATCHER_TEXT);
    if (m == nullptr) {
        return nullptr;
    }
    if (pattern[0] == '|') {
        m->anchor_start = true;
        ++pattern, --length;
    }
    // For "|/a*b|" both anchors are set and "/a*b" remains; a lone "|" leaves empty text and no
    // parts.
    if (length > 0 && pattern[length - 1] == '|') {
        m->anchor_end = true;
        --length;
    }
    // Rule text may hold NUL bytes: copy by length, not as a C string.
    m->text = static_cast<char *>(malloc(length + 1));
    if (m->text != nullptr) {
        memcpy(m->text, pattern, length);
        m->text[length] = '\0';
    }
    m->text_length = length;
    // path_matcher_free copes with this partly built record, whose text or parts may still be
    // null.
    if (m->text == nullptr || !split_parts(m)) {
        path_matcher_free(m);
        return nullptr;
    }
    return m;
}

bool match_text(const path_matcher_t *m, size_t length, const char *path) {
    // With no parts, as for "*" or "|", any non-empty path matches; empty paths were refused
    // before this call.
    if (m->part_count == 0) {
        return true;
    }
    const path_part_t &first = m->parts[0];
    const path_part_t &last = m->parts[m->part_count - 1];
    // The anchors test the first part as a prefix and the last as a suffix before the ordered
    // search runs.
    if (m->anchor_start && (length < first.length || memcmp(path, first.text, first.length) != 0)) {
        return false;
    }
    if (m->anchor_end && (length < last.length ||
                          memcmp(path + length - last.length, last.text, last.length) != 0)) {
        return false;
    }
    // Each part is searched from the end of the previous hit, so parts must appear in order
    // without overlap: "/a*b" matches "/x/ab" but not "/b/a".
    size_t pos = 0;
    for (size_t i = 0; i < m->part_count; ++i) {
        const path_part_t &part = m->parts[i];
        const void *hit = memmem(path + pos, length - pos, part.text, part.length);
        if (hit == nullptr) {
            return false;
        }
        pos = static_cast<size_t>(static_cast<const char *>(hit) - path) + part.length;
    }
    return true;
}

}  // namespace

path_matcher_t *path_matcher_parse(logger_s *logger, size_t length, const char *pattern,
                                   rule_reason_t *reason) {
    if (length > 1 && pattern[0] == '/' && pattern[length - 1] == '/') {
        return parse_regex_match(logger, reason, pattern + 1, length - 2);
    }
    if (memchr(pattern, '^', length) != nullptr) {
        return parse_text_with_spec_chars_match(logger, reason, pattern, length);
    }
    return parse_text_match(logger, reason, pattern, length);
}

bool path_matcher_match(const path_matcher_t *m, size_t length, const char *path) {
    // An empty path is refused for every kind, even a matcher with no parts.
    if (m == nullptr || length == 0) {
        return false;
    }
    switch (m->kind) {
        case PATH_MATCHER_EXACT:
            // Bytes are compared over the whole length, so the "/" matcher accepts only "/".
            return length == m->text_length && memcmp(path, m->text, length) == 0;
        case PATH_MATCHER_REGEX:
            return regex_limited_match(m->regex, path, length);
        case PATH_MATCHER_TEXT:
            return match_text(m, length, path);
    }
    return false;
}

void path_matcher_free(path_matcher_t *m) {
    if (m == nullptr) {
        return;
    }
    // pcre2_code_free and free both ignore null, so the same steps release every kind.
    pcre2_code_free(m->regex);
    free(m->parts);
    free(m->text);
    free(m);
}
