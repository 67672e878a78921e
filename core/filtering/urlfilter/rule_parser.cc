// Turns network rule text into a parsed rule. parse_rule classifies the text, resets the record
// and, with the caller's reason installed, runs parse_body: that step splits pattern from options,
// parses the options, refuses patterns that match everything unless the options narrow them,
// converts the pattern host to its IDNA form, then extracts the shortcut and the badfilter text.
// Any status other than OK releases the partly built record. urlfilter_compile_rule turns the
// pattern into a PCRE2 regex separately. rule_clone reparses a private copy of the text in a
// temporary context that shares one process-wide logger and one set of redirect resources.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/rule_parser.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/commons/host_idna.h"
#include "core/filtering/rulecommon/pattern_to_regex.h"
#include "core/filtering/rulecommon/rule_kind.h"
#include "core/filtering/urlfilter/redirect_resources.h"
#include "core/filtering/urlfilter/rule_badfilter.h"
#include "core/filtering/urlfilter/rule_option_parser.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/rule_shortcut.h"

// Ties the numeric constant in the header to the flags urlfilter_compile_rule passes; changing one
// without the other fails the build.
static_assert(RULE_PATTERN_COMPILE_OPTIONS == (PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                               PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_UTF));

namespace {

bool equals(const char *text, size_t length, const char *word) {
    return strlen(word) == length && memcmp(text, word, length) == 0;
}

// "*", "|", "||", "||*|" and the like: stars, with pipes only as anchors.
bool is_only_wildcards(const char *p, size_t length) {
    // Trace for "||*|": i=0 is the first byte, i=1 is a pipe after a leading pipe, i=2 is a star
    // and i=3 is the last byte, so it is true. For "*|*", the pipe at i=1 follows a star and is
    // not last, so it is false.
    for (size_t i = 0; i < length; ++i) {
        if (p[i] == '*') {
            continue;
        }
        bool anchor = i == 0 || (i == 1 && p[0] == '|') || i + 1 == length;
        if (p[i] != '|' || !anchor) {
            return false;
        }
    }
    return true;
}

bool is_scheme_only(const char *p, size_t length) {
    return equals(p, length, "|ws://") || equals(p, length, "|wss://") ||
           equals(p, length, "|http://") || equals(p, length, "|https://");
}

// An empty pattern counts as too wide.
bool pattern_too_wide(const char *p, size_t length) {
    return length == 0 || is_scheme_only(p, length) || is_only_wildcards(p, length);
}

// A rule limited to some domains, apps or to one modifier's job may have any
// pattern, even one that matches every URL.
bool skips_width_check(const cached_rule_t *rule) {
    // Only the permitted sets count: a rule whose domain or app lists only exclude still gets the
    // width check.
    const rule_options_t *o = rule->options;
    if (o != nullptr &&
        (!string_set_empty(o->domains.permitted) ||
         !string_set_empty(o->domains.permitted_any_tld) || !string_set_empty(o->apps.permitted))) {
        return true;
    }
    return (rule->flags & (RULE_COOKIE | RULE_REMOVEPARAM | RULE_REMOVEHEADER)) != 0;
}

bool is_scheme_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '*';
}

// Where the pattern writes a host: after "||", or after a scheme at its start
// ("|https://", "*://"). False for patterns that write none, regular
// expressions among them.
bool find_pattern_host(std::string_view p, size_t *start, size_t *end) {
    // "/ads/" is read as a regular expression and has no host; a lone "/" has size 1 and goes on
    // to the scheme test.
    if (p.size() >= 2 && p.front() == '/' && p.back() == '/') {
        return false;
    }
    if (p.substr(0, 2) == "||") {
        *start = 2;
    } else {
        size_t scheme = p.find("://");
        size_t first = p.substr(0, 1) == "|" ? 1 : 0;
        if (scheme == std::string_view::npos || scheme < first ||
            !std::all_of(p.begin() + first, p.begin() + scheme, is_scheme_byte)) {
            return false;
        }
        *start = scheme + 3;
    }
    *end = std::min(p.find_first_of("/^:?#|", *start), p.size());
    return true;
}

// The host with each run between wildcards converted ("*.Пример.рф" to
// "*.xn--e1afmkfd.xn--p1ai"). Returns 0, or -1 with libidn2's reason.
int wildcard_host_to_ascii(std::string_view host, std::string *out, const char **error) {
    // Each run between stars is converted on its own and the stars are copied back between the
    // results, so a star never reaches the IDNA conversion.
    std::string piece;
    for (size_t start = 0;;) {
        // Clamping npos to the host size makes the last run reach the end of the host and stop the
        // loop.
        size_t star = std::min(host.find('*', start), host.size());
        if (host_to_ascii(host.substr(start, star - start), &piece, error) != 0) {
            return -1;
        }
        out->append(piece);
        if (star == host.size()) {
            return 0;
        }
        out->push_back('*');
        start = star + 1;
    }
}

// Requests carry hosts in lower case and international ones in their IDNA
// form, so the host of a pattern is matched in that form; the rule text stays
// as written. A host without an IDNA form rejects the rule.
int pattern_host_to_ascii(urlfilter_context_t *engine, cached_rule_t *rule) {
    std::string_view p(rule->pattern, rule->pattern_len);
    size_t start = 0, end = 0;
    if (!find_pattern_host(p, &start, &end) || !host_needs_ascii(p.substr(start, end - start))) {
        return RULE_PARSE_OK;
    }
    // The bytes before the host are copied as written, the host is converted and the rest is
    // appended; the result becomes rule->owned_pattern, and rule->pattern points there instead of
    // into the text.
    std::string ascii(p.substr(0, start));
    const char *error = nullptr;
    if (wildcard_host_to_ascii(p.substr(start, end - start), &ascii, &error) != 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_MALFORMED, "parse_rule",
                    "Host '%.*s' of rule '%.*s' cannot be converted to its IDNA form: %s",
                    static_cast<int>(end - start), p.data() + start,
                    static_cast<int>(rule->text_len), rule->text, error);
        return RULE_PARSE_REJECTED;
    }
    ascii.append(p.substr(end));
    // Copied by length: a rule text may hold NUL bytes.
    rule->owned_pattern = static_cast<char *>(malloc(ascii.size() + 1));
    if (rule->owned_pattern == nullptr) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, "parse_rule",
                    "pattern allocation failure");
        return RULE_PARSE_FAILED;
    }
    // Copies size()+1 so the terminator from c_str() comes along.
    memcpy(rule->owned_pattern, ascii.c_str(), ascii.size() + 1);
    rule->pattern = rule->owned_pattern;
    rule->pattern_len = static_cast<uint32_t>(ascii.size());
    return RULE_PARSE_OK;
}

// Steps after the text is known to be a network rule. `*option_in_pattern`
// is set to the options text when an unknown option became part of the
// pattern.
int parse_body(urlfilter_context_t *engine, cached_rule_t *rule,
               std::string_view *option_in_pattern) {
    // Exception rules skip their two-byte marker ("@@" in "@@||example.org^") so that the pattern
    // starts at the URL part.
    const char *body = rule->text;
    size_t body_length = rule->text_len;
    if (rule->flags & RULE_WHITELIST) {
        body += 2, body_length -= 2;
    }
    rule->pattern = body;
    rule->pattern_len = static_cast<uint32_t>(body_length);
    // With no separator, the whole body stays the pattern; otherwise the pattern ends before the
    // separator and the options start one byte after it.
    ptrdiff_t separator = rule_options_separator(body, body_length);
    if (separator >= 0) {
        rule->pattern_len = static_cast<uint32_t>(separator);
        const char *options = body + separator + 1;
        size_t options_length = body_length - static_cast<size_t>(separator) - 1;
        int rc = parse_rule_options(engine, rule, options_length, options);
        // For "||a.com/x.js$strict3p" the pattern grows back to the whole body, '$' and option
        // included, and the option text is kept for the TRACE report once the rule is accepted.
        if (rc == RULE_PARSE_UNKNOWN) {
            rule->pattern_len = static_cast<uint32_t>(body_length);
            *option_in_pattern = {options, options_length};
        } else if (rc == RULE_PARSE_SILENT) {
            return rc;
        } else if (rc != RULE_PARSE_OK) {
            logger_log(engine->logger, LOG_LEVEL_TRACE, "%s(): Couldn't parse rule options: %.*s",
                       "parse_rule", static_cast<int>(options_length), options);
            return rc;
        }
    }
    // Runs after the options, because only they can exempt a rule. A "*" pattern passes only when
    // they filled a permitted domain or app list or set a cookie, removeparam or removeheader
    // flag.
    if (!skips_width_check(rule) && pattern_too_wide(rule->pattern, rule->pattern_len)) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_TOO_WIDE, "parse_rule",
                    "Rule '%.*s' is too wide, not adding it", static_cast<int>(rule->text_len),
                    rule->text);
        return RULE_PARSE_REJECTED;
    }
    // Comes after the width check and before the shortcut, so the steps after it get the rule with
    // the converted pattern.
    if (int rc = pattern_host_to_ascii(engine, rule); rc != RULE_PARSE_OK) {
        return rc;
    }
    if (extract_shortcut(engine, rule) != 0) {
        return RULE_PARSE_FAILED;
    }
    logger_log(engine->logger, LOG_LEVEL_TRACE, "%s(): extracted shortcut: %s", "parse_rule",
               rule->shortcut ? rule->shortcut : "(null)");
    if ((rule->flags & RULE_BADFILTER) && prepare_badfilter_ruletext(engine, rule) != 0) {
        return RULE_PARSE_FAILED;
    }
    return RULE_PARSE_OK;
}

}  // namespace

namespace {

// The engine reports into the caller's reason while it parses one rule.
class ReasonScope {
  public:
    // The destructor puts the previous reason back on every exit, early return and exception
    // alike, so the engine never keeps pointing at the caller's reason afterwards.
    ReasonScope(urlfilter_context_t *engine, rule_reason_t *reason)
        : engine_(engine), saved_(engine->reason) {
        rule_reason_clear(reason);
        engine->reason = reason;
    }
    ~ReasonScope() { engine_->reason = saved_; }
    ReasonScope(const ReasonScope &) = delete;
    ReasonScope &operator=(const ReasonScope &) = delete;

  private:
    urlfilter_context_t *engine_;
    rule_reason_t *saved_;
};

}  // namespace

int parse_rule(urlfilter_context_t *engine, const char *text, size_t length, int32_t user_tag,
               cached_rule_t *rule, rule_reason_t *reason) {
    ReasonScope scope(engine, reason);
    rule_class_t kind = rule_classify(text, length);
    // Returns before `*rule = {}`, so a non-network text leaves the record untouched. The length
    // limit exists because text_len is a uint32_t.
    if (kind.kind != RULE_KIND_NETWORK || length > UINT32_MAX) {
        return RULE_PARSE_REJECTED;
    }
    text += kind.start;
    length -= kind.start;
    *rule = {};
    rule->text = text;
    rule->text_len = static_cast<uint32_t>(length);
    rule->user_tag = user_tag;
    if (kind.flags & RULE_CLASS_EXCEPTION) {
        rule->flags |= RULE_WHITELIST;
    }
    int rc;
    std::string_view option_in_pattern;
    // An exception thrown inside parse_body still reaches the caller, but only after the partial
    // record has been released.
    try {
        rc = parse_body(engine, rule, &option_in_pattern);
    } catch (...) {
        rule_release(rule);  // what the parse had built before memory ran out
        throw;
    }
    if (rc != RULE_PARSE_OK) {
        rule_release(rule);
        return rc;
    }
    rule_reason_clear(reason);  // warnings that did not refuse the rule
    if (!option_in_pattern.empty()) {
        // Kept as the engine has always read such rules, but a list author
        // most likely meant an option this engine does not know.
        rule_report(urlfilter_log(engine), LOG_LEVEL_TRACE, RULE_REASON_OPTION_IN_PATTERN,
                    "parse_rule", "Unknown option '%.*s' read as part of the pattern",
                    static_cast<int>(option_in_pattern.size()), option_in_pattern.data());
    }
    return rc;
}

bool pattern_targets_domain(const cached_rule_t *rule) {
    const char *p = rule->pattern;
    size_t length = rule->pattern_len;
    if (pattern_too_wide(p, length)) {
        return false;
    }
    return p[0] == '|' || (length >= 3 && p[0] == '/' && p[length - 1] == '/');
}

// The regex text from pattern_to_regex is freed as soon as pcre2_compile returns, whether or not
// compiling succeeded.
int urlfilter_compile_rule(urlfilter_context_t *engine, cached_rule_t *rule) {
    char *expr = pattern_to_regex(rule->pattern, rule->pattern_len);
    if (expr == nullptr) {
        return -1;
    }
    uint32_t options =
        PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_UTF;
    if (!(rule->flags & RULE_CASE_SENSITIVE)) {
        options |= PCRE2_CASELESS;
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    rule->regex = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expr), PCRE2_ZERO_TERMINATED, options,
                                &error, &offset, nullptr);
    free(expr);
    if (rule->regex == nullptr) {
        // Longer PCRE2 messages are cut to fit this buffer.
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof(message));
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_EXPRESSION,
                    "urlfilter_compile_rule",
                    "Couldn't PCRE-compile rule '%.*s' -- %s (offset=%zu)",
                    static_cast<int>(rule->text_len), rule->text,
                    reinterpret_cast<const char *>(message), offset);
        return -1;
    }
    return 0;
}

namespace {

// The clone is parsed from its own NUL-terminated copy, so its pointers land in memory it owns.
// owned_text is set only after a successful parse; on failure the copy is freed here.
bool clone_with(urlfilter_context_t *context, const cached_rule_t *rule, cached_rule_t *clone) {
    char *copy = static_cast<char *>(malloc(rule->text_len + 1u));
    if (copy == nullptr) {
        return false;
    }
    memcpy(copy, rule->text, rule->text_len);
    copy[rule->text_len] = '\0';
    if (parse_rule(context, copy, rule->text_len, rule->user_tag, clone) != RULE_PARSE_OK) {
        free(copy);
        return false;
    }
    clone->owned_text = copy;
    return true;
}

// The logger clones report through, and the resources they resolve names in;
// both live as long as the process.
logger_s *clone_logger() {
    // A function-local static, created on the first call and shared by every clone after that.
    static LogHandle log("rule_clone", LOG_LEVEL_INFO);
    return log.get();
}

const redirect_resources_t *clone_redirects() {
    // Loaded once with the clone logger and never freed, so each rule_clone can lend it out.
    static redirect_resources_t *base = redirect_resources_new(clone_logger());
    return base;
}

}  // namespace

// Each call builds and releases its own context. Only redirect rules get the shared resources, so
// cloning any other rule never loads them.
bool rule_clone(const cached_rule_t *rule, cached_rule_t *clone) {
    urlfilter_context_t context;
    urlfilter_context_init(&context, clone_logger(), false);
    if (rule->flags & RULE_REDIRECT) {
        context.redirects = const_cast<redirect_resources_t *>(clone_redirects());
    }
    bool ok = clone_with(&context, rule, clone);
    // Cleared before the release so the context no longer refers to the shared copy when it is
    // released.
    context.redirects = nullptr;  // borrowed
    urlfilter_context_release(&context);
    return ok;
}

// Exposes the same check parse_body uses, so callers outside this file judge width the same way.
bool rule_pattern_too_wide(const char *pattern, size_t length) {
    return pattern_too_wide(pattern, length);
}
