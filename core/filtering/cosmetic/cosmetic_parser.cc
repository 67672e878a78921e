#include "core/filtering/cosmetic/cosmetic_parser.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/commons/strview.h"
#include "core/filtering/cosmetic/cosmetic_content.h"
#include "core/filtering/cosmetic/scriptlet_call.h"
#include "core/filtering/rulecommon/rule_kind.h"

namespace {

const char kFn[] = "cosmetic_parse_rule";

// Rules of no family a parser can take.
constexpr uint8_t kHtmlFamily = 0;

constexpr std::string_view kScriptletPrefix = "//scriptlet";

// Where the parts of a rule text are, and what its marker makes of it.
struct rule_layout_t {
    size_t start;          // the first byte after leading blanks
    size_t modifiers_end;  // 0 without a modifier prefix
    size_t marker_pos;
    size_t marker_len;
    uint8_t family;
    uint8_t kind;   // COSMETIC_STYLE, COSMETIC_EXTENDED
    uint8_t flags;  // COSMETIC_EXCEPTION
    bool foreign;   // a form the rule converter rewrites
};

uint8_t family_of(uint8_t marker) {
    switch (marker) {
        case RULE_MARKER_HIDE:
        case RULE_MARKER_HIDE_EXTENDED:
        case RULE_MARKER_STYLE:
        case RULE_MARKER_STYLE_EXTENDED:
            return COSMETIC_FAMILY_CSS;
        case RULE_MARKER_SCRIPT:
            return COSMETIC_FAMILY_SCRIPT;
        default:
            return kHtmlFamily;
    }
}

uint8_t kind_of(uint8_t marker) {
    switch (marker) {
        case RULE_MARKER_HIDE_EXTENDED:
            return COSMETIC_EXTENDED;
        case RULE_MARKER_STYLE:
            return COSMETIC_STYLE;
        case RULE_MARKER_STYLE_EXTENDED:
            return COSMETIC_STYLE | COSMETIC_EXTENDED;
        default:
            return 0;
    }
}

enum locate_status_t {
    LOCATED,
    NO_MARKER,          // not a cosmetic rule
    PREFIX_NOT_CLOSED,  // "[$" without its ']'
    PREFIX_ALONE,       // a modifier prefix not followed by a cosmetic rule
};

locate_status_t locate_marker(std::string_view text, rule_layout_t *layout) {
    rule_class_t c = rule_classify(text);
    *layout = {};
    layout->start = c.start;
    layout->modifiers_end = c.modifiers_end;
    if (c.kind != RULE_KIND_COSMETIC) {
        return NO_MARKER;
    }
    if (rule_class_malformed_prefix(c)) {
        return c.modifiers_end == 0 ? PREFIX_NOT_CLOSED : PREFIX_ALONE;
    }
    layout->marker_pos = c.marker_pos;
    layout->marker_len = c.marker_len;
    layout->family = family_of(c.marker);
    layout->kind = kind_of(c.marker);
    layout->flags = (c.flags & RULE_CLASS_EXCEPTION) ? COSMETIC_EXCEPTION : 0;
    layout->foreign = (c.flags & RULE_CLASS_FOREIGN) != 0;
    return LOCATED;
}

// Where a parse reports to: the parser's logger and the caller's reason.
struct report_t {
    logger_s *logger;
    rule_reason_t *reason;
};

void reject(const report_t &r, uint8_t code, const char *why, std::string_view text) {
    rule_report(r.logger, r.reason, LOG_LEVEL_WARN, code, kFn, "%s: %.*s", why,
                static_cast<int>(text.size()), text.data());
}

// Reads the modifier prefix (when there is one; `modifiers` is null only
// without one) into `modifiers`, then the
// domain prefix, into `domains` and `*generic`. Returns 0, or -1 after
// logging why.
int parse_restrictions(std::string_view text, const rule_layout_t *layout,
                       cosmetic_modifiers_t *modifiers, rule_domains_t *domains, bool *generic,
                       const report_t &r) {
    size_t prefix_start = layout->start;
    if (layout->modifiers_end > 0) {
        cosmetic_modifier_target_t target{modifiers, domains, generic, r.reason};
        size_t consumed;
        if (cosmetic_modifiers_parse(text.data() + layout->start,
                                     layout->modifiers_end - layout->start, &consumed, &target,
                                     r.logger) != 0) {
            reject(r, RULE_REASON_MALFORMED, "Invalid modifier prefix", text);
            return -1;
        }
        // The modifier list ends at its first unescaped ']', the prefix at
        // the first one outside brackets: they differ when a value holds
        // brackets that are not escaped.
        if (consumed != layout->modifiers_end - layout->start) {
            reject(r, RULE_REASON_MALFORMED, "Unescaped ']' inside the modifier prefix", text);
            return -1;
        }
        prefix_start = layout->modifiers_end;
    }
    std::string_view prefix =
        strview::trim(text.substr(prefix_start, layout->marker_pos - prefix_start));
    if (extract_rule_domains(prefix.data(), prefix.size(), domains, generic, r.logger, r.reason) !=
        0) {
        reject(r, RULE_REASON_DOMAINS, "Invalid domain list", text);
        return -1;
    }
    return 0;
}

// Parses the content of a script rule into `rule`. Returns a status.
int parse_script(cosmetic_parser_t *parser, const report_t &r, std::string_view text,
                 std::string_view content, cosmetic_rule_t *rule) {
    if (strview::trim(content).empty()) {
        reject(r, RULE_REASON_MALFORMED, "Empty script", text);
        return COSMETIC_PARSE_REJECTED;
    }
    if (!strview::starts_with(content, kScriptletPrefix)) {
        rule->script_kind = COSMETIC_SCRIPT_PLAIN;
        return COSMETIC_PARSE_OK;
    }
    rule->script_kind = COSMETIC_SCRIPT_SCRIPTLET;
    std::string_view call = content.substr(kScriptletPrefix.size());
    const char *reason = nullptr;
    int status = scriptlet_call_parse(call.data(), call.size(), &rule->call, &reason);
    if (status == SCRIPTLET_CALL_MALFORMED) {
        rule_report(r.logger, r.reason, LOG_LEVEL_WARN, RULE_REASON_MALFORMED, kFn,
                    "Malformed scriptlet call, %s: %.*s", reason, static_cast<int>(text.size()),
                    text.data());
        return COSMETIC_PARSE_REJECTED;
    }
    if (status != SCRIPTLET_CALL_OK) {
        return COSMETIC_PARSE_NO_MEMORY;
    }
    if (parser->lookup != nullptr) {
        rule->call->base_index =
            parser->lookup(parser->lookup_arg, rule->call->name.text, rule->call->name.length);
    }
    return COSMETIC_PARSE_OK;
}

char *copy_text(std::string_view text) {
    auto *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy != nullptr) {
        memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// Builds the rule of a located, checked text. Returns a status.
int build_rule(cosmetic_parser_t *parser, const report_t &r, std::string_view text,
               const rule_layout_t *layout, std::string_view content, uint8_t kind,
               cosmetic_rule_t *rule) {
    rule->text = copy_text(text);
    rule->content = copy_text(content);
    if (layout->modifiers_end > 0) {
        rule->modifiers = static_cast<cosmetic_modifiers_t *>(calloc(1, sizeof *rule->modifiers));
    }
    if (rule->text == nullptr || rule->content == nullptr ||
        (layout->modifiers_end > 0 && rule->modifiers == nullptr)) {
        return COSMETIC_PARSE_NO_MEMORY;
    }
    rule->kind = kind;
    rule->marker_pos = static_cast<uint32_t>(layout->marker_pos);
    bool generic = true;
    if (parse_restrictions(text, layout, rule->modifiers, &rule->domains, &generic, r) != 0) {
        return COSMETIC_PARSE_REJECTED;
    }
    rule->flags = layout->flags | (generic ? COSMETIC_GENERIC : 0);
    if (layout->family != COSMETIC_FAMILY_SCRIPT) {
        return COSMETIC_PARSE_OK;
    }
    int status = parse_script(parser, r, text, content, rule);
    if (status == COSMETIC_PARSE_OK) {
        rule->order = parser->script_count++;
    }
    return status;
}

// Checks the content after the marker and narrows it: a selector or style
// block loses its surrounding blanks. Returns a status; `*kind` is set on
// COSMETIC_PARSE_OK.
int check_content(const report_t &r, std::string_view text, const rule_layout_t *layout,
                  std::string_view *content, uint8_t *kind) {
    *kind = layout->kind;
    if (layout->family == COSMETIC_FAMILY_SCRIPT) {
        return COSMETIC_PARSE_OK;
    }
    *content = strview::trim(*content);
    if (layout->foreign) {
        return COSMETIC_PARSE_NOT_COSMETIC;
    }
    const char *reason = css_content_check(*content, kind);
    if (reason != nullptr) {
        reject(r, RULE_REASON_MALFORMED, reason, text);
        return COSMETIC_PARSE_REJECTED;
    }
    return COSMETIC_PARSE_OK;
}

// Locates the marker; returns COSMETIC_PARSE_OK when the text is a rule of
// the parser's families.
int locate_rule(cosmetic_parser_t *parser, const report_t &r, std::string_view text,
                rule_layout_t *layout) {
    switch (locate_marker(text, layout)) {
        case NO_MARKER:
            return COSMETIC_PARSE_NOT_COSMETIC;
        case PREFIX_NOT_CLOSED:
            reject(r, RULE_REASON_MALFORMED, "Modifier prefix is not closed", text);
            return COSMETIC_PARSE_REJECTED;
        case PREFIX_ALONE:
            reject(r, RULE_REASON_MALFORMED, "No cosmetic rule after the modifier prefix", text);
            return COSMETIC_PARSE_REJECTED;
        case LOCATED:
            break;
    }
    if ((layout->family & parser->families) == 0) {
        return COSMETIC_PARSE_NOT_COSMETIC;
    }
    // The text is the rule's key and is handed on NUL-terminated.
    if (memchr(text.data(), '\0', text.size()) != nullptr) {
        reject(r, RULE_REASON_MALFORMED, "Rule holds a NUL byte", text);
        return COSMETIC_PARSE_REJECTED;
    }
    return COSMETIC_PARSE_OK;
}

}  // namespace

int cosmetic_parse_rule(cosmetic_parser_t *parser, const char *text, size_t length,
                        cosmetic_rule_t **out, rule_reason_t *reason) {
    *out = nullptr;
    rule_reason_clear(reason);
    report_t r{parser->logger, reason};
    std::string_view rule_text(text, length);
    rule_layout_t layout;
    int status = locate_rule(parser, r, rule_text, &layout);
    if (status != COSMETIC_PARSE_OK) {
        return status;
    }
    std::string_view content = rule_text.substr(layout.marker_pos + layout.marker_len);
    uint8_t kind;
    status = check_content(r, rule_text, &layout, &content, &kind);
    if (status != COSMETIC_PARSE_OK) {
        return status;
    }
    auto *rule = static_cast<cosmetic_rule_t *>(calloc(1, sizeof(cosmetic_rule_t)));
    status = rule == nullptr ? COSMETIC_PARSE_NO_MEMORY
                             : build_rule(parser, r, rule_text, &layout, content, kind, rule);
    if (status == COSMETIC_PARSE_NO_MEMORY) {
        rule_report(r.logger, r.reason, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Out of memory for rule: %.*s", static_cast<int>(length), text);
    }
    if (status != COSMETIC_PARSE_OK) {
        cosmetic_rule_free(rule);
        return status;
    }
    *out = rule;
    rule_reason_clear(reason);  // warnings that did not refuse the rule
    return COSMETIC_PARSE_OK;
}

int cosmetic_parse_domains(const cosmetic_rule_t *rule, rule_domains_t *out, bool *generic,
                           logger_s *logger) {
    *out = {};
    *generic = true;
    std::string_view text(rule->text);
    rule_layout_t layout;
    if (locate_marker(text, &layout) != LOCATED) {
        return -1;
    }
    cosmetic_modifiers_t modifiers{};
    int status = parse_restrictions(text, &layout, &modifiers, out, generic, {logger, nullptr});
    cosmetic_modifiers_release(&modifiers);
    return status;
}
