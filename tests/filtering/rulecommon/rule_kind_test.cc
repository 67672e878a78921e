/*
 * Checks the rule classifier. rule_classify reads one rule line and returns its kind, the marker
 * it found and that marker's position, flags for exceptions, injected content and forms that need
 * converting, and offsets for leading whitespace and a bracketed modifier prefix. classify
 * flattens that result into Answer so a row can state every answer at once and gtest can print it
 * on mismatch. rule_options_separator is checked separately on network rule bodies.
 */
#include "core/filtering/rulecommon/rule_kind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

// What the classifier answers, in one comparable record.
struct Answer {
    // Fields follow the order rows list them in, and the defaults let a row give only the kind.
    uint8_t kind;
    uint8_t marker = RULE_MARKER_NONE;
    bool exception = false;
    bool injects = false;
    bool foreign = false;
    std::string marker_text = "";  // as the rule writes it
    bool operator==(const Answer &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Answer &a) {
    return out << "{kind " << int(a.kind) << ", marker " << int(a.marker) << " '" << a.marker_text
               << "', exception " << a.exception << ", injects " << a.injects << ", foreign "
               << a.foreign << "}";
}

// Each flag is tested as a bit of c.flags. Marker text is read from the original text only when a
// marker was found, and stays empty otherwise.
Answer classify(const std::string &text) {
    rule_class_t c = rule_classify(text);
    Answer a{c.kind, c.marker, (c.flags & RULE_CLASS_EXCEPTION) != 0,
             (c.flags & RULE_CLASS_INJECTS) != 0, (c.flags & RULE_CLASS_FOREIGN) != 0};
    if (c.marker != RULE_MARKER_NONE) {
        a.marker_text = std::string(rule_class_marker(c, text.data()));
    }
    return a;
}

// Short name for rows that have no marker but still set later fields.
constexpr uint8_t kNone = RULE_MARKER_NONE;

// Every marker, every foreign form and every option that matters, against
// every question: kind, marker, exception, injects, foreign.
TEST(RuleKind, EveryFormAgainstEveryQuestion) {
    // Comment lines start with '!' or '#' after optional spaces. Plain text such as "abc", and
    // even an empty line, counts as a header, while a line opening with "\r\n" is neither. An '@'
    // in a marker makes the rule an exception. injects is set by style blocks, '<' in a selector,
    // scripts, HTML rules, style markers and a $replace option, but not by $csp or $redirect.
    struct Row {
        const char *text;
        Answer answer;
    } rows[] = {
        // Comments, headers, lines no filter reads.
        {"! Title: EasyList", {RULE_KIND_COMMENT}},
        {"# comment", {RULE_KIND_COMMENT}},
        {"  ! indented comment", {RULE_KIND_COMMENT}},
        {"!", {RULE_KIND_COMMENT}},
        {"[Adblock Plus 2.0]", {RULE_KIND_HEADER}},
        {"abc", {RULE_KIND_HEADER}},
        {"", {RULE_KIND_HEADER}},
        {"\r\nexample.org##.ad", {RULE_KIND_OTHER}},
        // Element hiding.
        {"example.org##.ad", {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, false, false, "##"}},
        {"example.org#@#.ad", {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, true, false, false, "#@#"}},
        {"example.org#?#div:has(.ad)",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE_EXTENDED, false, false, false, "#?#"}},
        {"example.org#@?#div:has(.ad)",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE_EXTENDED, true, false, false, "#@?#"}},
        // A hiding rule with a style block is a style rule; '<' counts too.
        {"example.org##.ad { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, true, false, "##"}},
        {"example.org#?#div { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE_EXTENDED, false, true, false, "#?#"}},
        {"example.org#@#.ad { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, true, true, false, "#@#"}},
        {"example.org##div[title='<b>']",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, true, false, "##"}},
        // Style rules, extended ones in both spellings.
        {"example.org#$#body { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_STYLE, false, true, false, "#$#"}},
        {"example.org#@$#body { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_STYLE, true, true, false, "#@$#"}},
        {"example.org#?$#body { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_STYLE_EXTENDED, false, true, false, "#?$#"}},
        {"example.org#@?$#body { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_STYLE_EXTENDED, true, true, false, "#@?$#"}},
        {"example.org#$?#body { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_STYLE_EXTENDED, false, true, false, "#$?#"}},
        {"example.org#@$?#body { color: red }",
         {RULE_KIND_COSMETIC, RULE_MARKER_STYLE_EXTENDED, true, true, false, "#@$?#"}},
        // Scripts.
        {"example.org#%#alert(1)",
         {RULE_KIND_COSMETIC, RULE_MARKER_SCRIPT, false, true, false, "#%#"}},
        {"example.org#@%#alert(1)",
         {RULE_KIND_COSMETIC, RULE_MARKER_SCRIPT, true, true, false, "#@%#"}},
        // HTML filtering.
        {"example.org$$script[tag-content=\"ad\"]",
         {RULE_KIND_COSMETIC, RULE_MARKER_HTML, false, true, false, "$$"}},
        {"example.org$@$script[tag-content=\"ad\"]",
         {RULE_KIND_COSMETIC, RULE_MARKER_HTML, true, true, false, "$@$"}},
        // uBlock's HTML forms are judged by what they convert to.
        {"example.org##^script:has-text(ad)",
         {RULE_KIND_COSMETIC, RULE_MARKER_HTML_UBLOCK, false, false, false, "##^"}},
        {"example.org#@#^responseheader(set-cookie)",
         {RULE_KIND_COSMETIC, RULE_MARKER_HTML_UBLOCK, true, false, false, "#@#^"}},
        // Foreign forms the converter rewrites.
        {"example.org##+js(set-constant, foo, true)",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, false, true, "##"}},
        {"example.org#@#script:inject(noeval.js)",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, true, false, true, "#@#"}},
        {"example.org##div:style(color: red)",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, false, true, "##"}},
        {"example.org##div:MATCHES-PATH(/news)",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, false, true, "##"}},
        {"example.org#$#log hello",
         {RULE_KIND_COSMETIC, RULE_MARKER_STYLE, false, true, true, "#$#"}},
        // A bracketed prefix, with '/' opening nothing inside it.
        {"[$path=/a/b]example.org##.ad",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, false, false, "##"}},
        {"[$app=x.exe]#%#alert(1)",
         {RULE_KIND_COSMETIC, RULE_MARKER_SCRIPT, false, true, false, "#%#"}},
        {"[$path=/a", {RULE_KIND_COSMETIC, kNone}},
        {"[$path=/a]example.org", {RULE_KIND_COSMETIC, kNone}},
        // The first '#' or the first '$' decides, the earlier one first.
        {"a$$b##c", {RULE_KIND_COSMETIC, RULE_MARKER_HTML, false, true, false, "$$"}},
        {"a##b$$c", {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, false, false, "##"}},
        {"||example.org/#!/page##.ad", {RULE_KIND_NETWORK}},
        {"||example.org^$domain=a.com##",
         {RULE_KIND_COSMETIC, RULE_MARKER_HIDE, false, false, false, "##"}},
        // Network rules.
        {"||ads.example^", {RULE_KIND_NETWORK}},
        {"  ||ads.example^", {RULE_KIND_NETWORK}},
        {"@@||ads.example^$document", {RULE_KIND_NETWORK, kNone, true}},
        {"/banner[0-9]+/", {RULE_KIND_NETWORK}},
        {"a<b{c", {RULE_KIND_NETWORK}},
        {"||bank.example^$replace=/<\\/head>/<script>x<\\/script><\\/head>/",
         {RULE_KIND_NETWORK, kNone, false, true}},
        {"||bank.example^$script,REPLACE=/a/b/", {RULE_KIND_NETWORK, kNone, false, true}},
        {"@@||bank.example^$replace", {RULE_KIND_NETWORK, kNone, true, true}},
        {"||bank.example^$replace=/a\\,b/c/,script", {RULE_KIND_NETWORK, kNone, false, true}},
        {"||bank.example^$csp=script-src 'none'", {RULE_KIND_NETWORK}},
        {"||bank.example^$redirect=noopjs", {RULE_KIND_NETWORK}},
        {"||bank.example/replace$image", {RULE_KIND_NETWORK}},
        {"/replace$/", {RULE_KIND_NETWORK}},
    };
    // Only the first '#' and the first '$' can start a marker. "||example.org/#!/page##.ad" stays
    // a network rule because its first '#' forms no marker. In "||example.org^$domain=a.com##" the
    // first '$' forms none, but the first '#' does. REPLACE and MATCHES-PATH are recognised in
    // upper case as well.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(classify(row.text), row.answer);
    }
}

// start skips leading spaces and tabs. modifiers_end is the absolute index just past the ']' that
// closes a bracketed prefix, or 0 without one. An escaped "\]" does not close the prefix: in
// "[$path=/a\]b]#@#.ad" the closing ']' at 12 gives 13. marker_pos is also absolute, so "
// \t[$app=x]##.ad" gives 10 for both values. A network rule with no marker gets 0.
TEST(RuleKind, Offsets) {
    struct Row {
        const char *text;
        size_t start;
        size_t modifiers_end;
        size_t marker_pos;
    } rows[] = {
        {"example.org##.ad", 0, 0, 11},
        {"  example.org##.ad", 2, 0, 13},
        {"[$path=/a]example.org##.ad", 0, 10, 21},
        {" \t[$app=x]##.ad", 2, 10, 10},
        {"[$path=/a\\]b]#@#.ad", 0, 13, 13},
        {"\t||ads.example^", 1, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        rule_class_t c = rule_classify(row.text);
        EXPECT_EQ(c.start, row.start);
        EXPECT_EQ(c.modifiers_end, row.modifiers_end);
        EXPECT_EQ(c.marker_pos, row.marker_pos);
    }
}

// The result is the index of the '$' that opens options, or -1 when there is none. A '$' just
// before a regular expression's closing '/' or after a backslash does not count, but a trailing
// '$' does. In "||a.example/page$1$image" the '$' at 16 is passed over for the one at 18.
TEST(RuleKind, OptionsSeparator) {
    struct Row {
        const char *body;
        ptrdiff_t separator;
    } rows[] = {
        {"||ads.example^$image", 14},
        {"||ads.example^", -1},
        {"/ads$/", -1},       // the '$' of a regular expression
        {"/ads$/$image", 6},  // options after it
        {"||a.example/page$1$image", 18},
        {"||a.example/x\\$y", -1},  // an escaped '$'
        {"||a.example/x$", 13},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(rule_options_separator(row.body, strlen(row.body)), row.separator);
    }
}

}  // namespace
