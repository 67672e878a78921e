// What kind of line a filter-list text is, decided in one place for every
// reader: the facade, the rule converter, the network and cosmetic parsers,
// the script filter, the host interface's refusal of content-injecting rules
// and `ovcore lint`. Leading spaces and tabs are skipped; offsets are from
// the start of the text as given. Nothing here allocates or logs.
//
//   "! text", "# text"              RULE_KIND_COMMENT
//   "[Adblock Plus 2.0]", "a.b"     RULE_KIND_HEADER (so is any text under 4 bytes)
//   "@@||ads.example^$image"        RULE_KIND_NETWORK, exception
//   "[$path=/x]example.org#@#.ad"   RULE_KIND_COSMETIC, marker "#@#", exception
//
// A text is cosmetic when, after a bracketed modifier prefix, its first '#'
// starts a '#' marker or its first '$' starts "$$" or "$@$" (the earlier of
// the two when both do). A text starting with "[$" is always cosmetic: its
// prefix may be unclosed or followed by no marker, which the cosmetic parser
// reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum : uint8_t {
    RULE_KIND_COMMENT = 1,
    RULE_KIND_HEADER,
    RULE_KIND_NETWORK,
    RULE_KIND_COSMETIC,
    RULE_KIND_OTHER,  // starts with a line break: no filter reads it
};

// Cosmetic markers; `@` after the first '#' (or '$') makes an exception.
enum : uint8_t {
    RULE_MARKER_NONE = 0,
    RULE_MARKER_HIDE,            // "##", "#@#"
    RULE_MARKER_HIDE_EXTENDED,   // "#?#", "#@?#"
    RULE_MARKER_STYLE,           // "#$#", "#@$#"
    RULE_MARKER_STYLE_EXTENDED,  // "#?$#", "#@?$#" and the converter's "#$?#", "#@$?#"
    RULE_MARKER_SCRIPT,          // "#%#", "#@%#"
    RULE_MARKER_HTML_UBLOCK,     // "##^", "#@#^": judged by what the converter makes of them
    RULE_MARKER_HTML,            // "$$", "$@$"
};

// rule_class_t::flags
enum : uint8_t {
    // "@@" network rules and markers with '@'.
    RULE_CLASS_EXCEPTION = 1u << 0,
    // The rule's family puts content into pages, its exceptions included:
    // style, script and "$$" HTML rules, hiding rules whose selector holds
    // '{' (a style block) or '<', and network rules with "$replace".
    RULE_CLASS_INJECTS = 1u << 1,
    // A foreign form that no filter reads as written and the rule converter
    // rewrites: uBlock "+js(...)", "script:inject(...)", ":style(...)",
    // ":matches-path(...)", and an Adblock Plus "#$#" snippet (no braces).
    RULE_CLASS_FOREIGN = 1u << 2,
};

struct rule_class_t {
    uint8_t kind;        // RULE_KIND_*
    uint8_t marker;      // RULE_MARKER_*, cosmetic rules only
    uint8_t flags;       // RULE_CLASS_*
    uint8_t marker_len;  // bytes of the marker
    size_t start;        // the first byte after leading spaces and tabs
    // Cosmetic rules: where the bracketed modifier prefix ends (0 without a
    // prefix, and for an unclosed one) and where the marker starts.
    size_t modifiers_end;
    size_t marker_pos;
};

// Classifies `length` bytes of `text`.
rule_class_t rule_classify(const char *text, size_t length);
inline rule_class_t rule_classify(std::string_view text) {
    return rule_classify(text.data(), text.size());
}

// True for a cosmetic text whose modifier prefix is not closed, or that has
// no marker after its prefix.
inline bool rule_class_malformed_prefix(const rule_class_t &c) {
    return c.kind == RULE_KIND_COSMETIC && c.marker == RULE_MARKER_NONE;
}

// The marker's text, as the rule writes it.
inline std::string_view rule_class_marker(const rule_class_t &c, const char *text) {
    return {text + c.marker_pos, c.marker_len};
}

// The '$' that starts the options of a network rule body (the text after
// "@@"), scanning from its end: a '$' followed by a letter or ending the body
// is taken at once; any other '$' is only a candidate, dropped when the body
// is a "/regex$/" whose '$' it is. Returns the offset, or -1 without options.
ptrdiff_t rule_options_separator(const char *body, size_t length);

// The end of the option starting at `pos` in an option list: the next comma
// that no backslash escapes, or the end of the list.
size_t rule_option_end(std::string_view list, size_t pos);
