/*
 * Classifies one filter-list line. rule_classify skips leading blanks, then tries in turn comment,
 * header, line break, a "[$" modifier prefix and a cosmetic marker, and falls back to network.
 * Cosmetic detection looks only at the first '#' and the first '$' after the body start, matches
 * them against two ordered marker tables, and derives flags from the marker and the text after it.
 * Network rules are flagged by scanning their option list, which rule_options_separator locates
 * and rule_option_end splits at unescaped commas.
 */
#include "core/filtering/rulecommon/rule_kind.h"

#include "core/commons/strview.h"
#include "core/filtering/rulecommon/rule_syntax.h"

namespace {

// One marker spelling, the RULE_MARKER_* family it belongs to, and whether it is the exception
// form.
struct marker_t {
    std::string_view text;
    uint8_t marker;
    bool exception;
};

// A marker that starts with another one comes first ("##^" before "##").
constexpr marker_t kHashMarkers[] = {
    {"##^", RULE_MARKER_HTML_UBLOCK, false},
    {"#@#^", RULE_MARKER_HTML_UBLOCK, true},
    {"##", RULE_MARKER_HIDE, false},
    {"#@#", RULE_MARKER_HIDE, true},
    {"#?#", RULE_MARKER_HIDE_EXTENDED, false},
    {"#@?#", RULE_MARKER_HIDE_EXTENDED, true},
    {"#$#", RULE_MARKER_STYLE, false},
    {"#@$#", RULE_MARKER_STYLE, true},
    {"#?$#", RULE_MARKER_STYLE_EXTENDED, false},
    {"#@?$#", RULE_MARKER_STYLE_EXTENDED, true},
    // The converter writes uBlock's "#?#x:style(y)" with these spellings.
    {"#$?#", RULE_MARKER_STYLE_EXTENDED, false},
    {"#@$?#", RULE_MARKER_STYLE_EXTENDED, true},
    {"#%#", RULE_MARKER_SCRIPT, false},
    {"#@%#", RULE_MARKER_SCRIPT, true},
};

constexpr marker_t kDollarMarkers[] = {
    {"$$", RULE_MARKER_HTML, false},
    {"$@$", RULE_MARKER_HTML, true},
};

// Returns the first table entry that prefixes `rest`, so table order decides between markers that
// share a start. For example, "#@#^x" takes "#@#^" before "#@#".
template <size_t N>
const marker_t *marker_at(std::string_view rest, const marker_t (&table)[N]) {
    for (const marker_t &m : table) {
        if (strview::starts_with(rest, m.text)) {
            return &m;
        }
    }
    return nullptr;
}

// The marker that the first '#' or the first '$' of `body` starts (the
// earlier when both do), with its offset in `body`.
const marker_t *find_marker(std::string_view body, size_t *pos) {
    // A result equal to `body.size()` is treated as "not found".
    size_t hash = strview::find_char(body, '#');
    size_t dollar = strview::find_char(body, '$');
    const marker_t *by_hash =
        hash < body.size() ? marker_at(body.substr(hash), kHashMarkers) : nullptr;
    const marker_t *by_dollar =
        dollar < body.size() ? marker_at(body.substr(dollar), kDollarMarkers) : nullptr;
    // Only these two positions are tried. In "a#b##c" the first '#' starts no marker, and the
    // later "##" is not looked for.
    if (by_hash != nullptr && (by_dollar == nullptr || hash < dollar)) {
        *pos = hash;
        return by_hash;
    }
    *pos = dollar;
    return by_dollar;
}

bool is_line_break(char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Element-hiding and style contents that the converter rewrites.
bool is_foreign(const marker_t &m, std::string_view content) {
    // Only the hiding and style families can hold these foreign forms.
    if (m.marker != RULE_MARKER_HIDE && m.marker != RULE_MARKER_HIDE_EXTENDED &&
        m.marker != RULE_MARKER_STYLE && m.marker != RULE_MARKER_STYLE_EXTENDED) {
        return false;
    }
    content = strview::trim(content);
    // An Adblock Plus snippet: "#$#" followed by a call, not a style block.
    if (m.text == "#$#" && strview::find_char(content, '{') == content.size()) {
        return true;
    }
    // ":matches-path(" is found in any letter case, while the other forms must match exactly.
    return strview::starts_with(content, "+js(") ||
           strview::starts_with(content, "script:inject(") ||
           content.find(":style(") != std::string_view::npos ||
           strview::find_nocase(content, ":matches-path(") < content.size();
}

bool injects(const marker_t &m, std::string_view content) {
    switch (m.marker) {
        case RULE_MARKER_STYLE:
        case RULE_MARKER_STYLE_EXTENDED:
        case RULE_MARKER_SCRIPT:
        case RULE_MARKER_HTML:
            return true;
        case RULE_MARKER_HIDE:
        case RULE_MARKER_HIDE_EXTENDED:
            // A selector with a style block is read as a style rule.
            return content.find_first_of("{<") != std::string_view::npos;
        default:
            return false;
    }
}

// Finds the marker after `body_start`; false when there is none.
bool classify_cosmetic(std::string_view text, size_t body_start, rule_class_t *c) {
    size_t pos = 0;
    const marker_t *m = find_marker(text.substr(body_start), &pos);
    if (m == nullptr) {
        return false;
    }
    c->kind = RULE_KIND_COSMETIC;
    c->marker = m->marker;
    c->marker_pos = body_start + pos;
    // Every marker is at most 5 bytes, so the length fits.
    c->marker_len = static_cast<uint8_t>(m->text.size());
    // Everything after the marker is treated as the rule's content.
    std::string_view content = text.substr(c->marker_pos + m->text.size());
    c->flags = (m->exception ? RULE_CLASS_EXCEPTION : 0) |
               (injects(*m, content) ? RULE_CLASS_INJECTS : 0) |
               (is_foreign(*m, content) ? RULE_CLASS_FOREIGN : 0);
    return true;
}

// "[$...]" and what follows it. Paths are written between slashes inside
// the prefix: '/' opens nothing there.
void classify_prefixed(std::string_view text, size_t start, rule_class_t *c) {
    c->kind = RULE_KIND_COSMETIC;
    std::string_view inside = text.substr(start + 2);
    ptrdiff_t close = find_top_level(inside.data(), inside.size(), "]", 1, "/", 1);
    if (close >= 0) {
        // Adds 2 for "[$" and 1 to step past ']'. For "[$path=/x]a##b" the close is at 7 in
        // `inside`, giving 10, the offset of 'a'.
        c->modifiers_end = start + static_cast<size_t>(close) + 3;
        // The result is ignored. With no marker the kind stays cosmetic with RULE_MARKER_NONE,
        // which rule_class_malformed_prefix reports. An unclosed prefix leaves `modifiers_end` at
        // 0.
        classify_cosmetic(text, c->modifiers_end, c);
    }
}

// Network rules inject content through "$replace" (matched by prefix and in
// any letter case, as the option parser reads it).
bool network_injects(std::string_view body) {
    ptrdiff_t separator = rule_options_separator(body.data(), body.size());
    if (separator < 0) {
        return false;
    }
    std::string_view list = body.substr(static_cast<size_t>(separator) + 1);
    // Starts each option just past the comma that ended the previous one. An empty list runs no
    // iteration.
    for (size_t pos = 0, end = 0; end < list.size(); pos = end + 1) {
        end = rule_option_end(list, pos);
        if (strview::starts_with_nocase(list.substr(pos, end - pos), "replace")) {
            return true;
        }
    }
    return false;
}

void classify_network(std::string_view rule, rule_class_t *c) {
    c->kind = RULE_KIND_NETWORK;
    // "@@" is stripped first so the separator search sees only the body.
    bool exception = strview::starts_with(rule, "@@");
    std::string_view body = exception ? rule.substr(2) : rule;
    c->flags =
        (exception ? RULE_CLASS_EXCEPTION : 0) | (network_injects(body) ? RULE_CLASS_INJECTS : 0);
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

rule_class_t rule_classify(const char *data, size_t length) {
    std::string_view text(data, length);
    rule_class_t c{};
    c.start = text.find_first_not_of(" \t");
    // An all-blank text gets `start` equal to `length`.
    c.start = c.start == std::string_view::npos ? length : c.start;
    std::string_view rule = text.substr(c.start);
    if (is_comment_rule(rule.data(), rule.size())) {
        c.kind = RULE_KIND_COMMENT;
    } else if (is_list_header(rule.data(), rule.size())) {
        c.kind = RULE_KIND_HEADER;
    } else if (is_line_break(rule[0])) {
        c.kind = RULE_KIND_OTHER;
    } else if (strview::starts_with(rule, "[$")) {
        // Passes the whole text and `c.start` so that every offset counts from the start of the
        // text as given.
        classify_prefixed(text, c.start, &c);
    } else if (!classify_cosmetic(text, c.start, &c)) {
        classify_network(rule, &c);
    }
    return c;
}

ptrdiff_t rule_options_separator(const char *body, size_t length) {
    int state = 0;  // 0 start, 1 candidate seen, 2 '/' seen after a candidate
    ptrdiff_t candidate = -1;
    // Scans from the end, so the first '$' that qualifies at once is the rightmost one.
    for (size_t i = length; i > 0; --i) {
        size_t at = i - 1;
        char c = body[at];
        if (c == '/' && state == 1) {
            state = 2;
        } else if (c == '$' && (at == 0 || body[at - 1] != '\\')) {
            // A '$' followed by a letter, or ending the body, is taken only if no candidate has
            // been seen yet. In "||a.com^$image" this returns 8.
            if (state == 0 && (at + 1 == length || is_alpha(body[at + 1]))) {
                return static_cast<ptrdiff_t>(at);
            }
            // While a candidate is pending (state 1), further '$' are skipped. After a '/' (state
            // 2), the next '$' becomes the new candidate.
            if (state != 1) {
                candidate = static_cast<ptrdiff_t>(at);
                state = 1;
            }
        }
    }
    // For "/ab$/" the '$' at 3 becomes a candidate and the '/' at 0 moves to state 2. Since the
    // body is slash-enclosed, -1 is returned: the '$' belongs to the regex. "/ab$/$image" returns
    // 5 at once instead.
    if (state == 2 && length >= 2 && body[0] == '/' && body[length - 1] == '/') {
        return -1;
    }
    return candidate;
}

size_t rule_option_end(std::string_view list, size_t pos) {
    for (; pos < list.size(); ++pos) {
        // A backslash keeps the comma inside the option: "a\,b" is one option.
        if (list[pos] == ',' && (pos == 0 || list[pos - 1] != '\\')) {
            return pos;
        }
    }
    return pos;
}
