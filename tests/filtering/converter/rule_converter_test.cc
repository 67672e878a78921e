/*
 * Exercises the rule converter, which rewrites one filter rule written in another syntax into zero
 * or more rules of the module's own syntax through a table of PCRE2 patterns. The fixture
 * allocates a converter per test; Convert runs convert_rule, checks the layout of each returned
 * string, copies it and frees the result. Tables of rows cover cosmetic, scriptlet, CSP, redirect,
 * header and path conversions plus rules left alone, and further tests check reasons and log lines
 * for refused rules, the per-rule output cap, freeing, and altered table entries: a runaway
 * pattern, a group past the last one, or no compiled code.
 */
#include "core/filtering/converter/rule_converter.h"

// pcre2.h needs this macro before it is included to choose the 8-bit API, which the direct
// pcre2_compile call in MatchFailureRefusesTheRule uses.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/filtering/converter/rule_converter_internal.h"
#include "core/filtering/cosmetic/scriptlet_call.h"
#include "tests/support/log_capture.h"

namespace {

// The option text that $inline-script turns into; kFontCsp below is the same policy for fonts and
// comes from $inline-font.
const std::string kScriptCsp =
    "csp=script-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: filesystem:";
const std::string kFontCsp =
    "csp=font-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: filesystem:";

// Each test gets its own converter from SetUp, so a table entry or limit one test changes reaches
// no other test.
class Converter : public testing::Test {
  protected:
    void SetUp() override { converter_ = rule_converter_alloc(); }
    void TearDown() override { rule_converter_free(converter_); }

    // The rules `rule` converts to, after checking that each is a proper
    // module string: NUL-terminated, capacity on the 1, 3, 7, ... sequence.
    std::vector<std::string> Convert(const std::string &rule, rule_reason_t *reason = nullptr) {
        // reason may stay nullptr; the Conversions rows pass one to check that even unconverted
        // rules report RULE_REASON_NONE.
        conv_rules_t rules = convert_rule(converter_, rule.data(), rule.size(), reason);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < rules.count; ++i) {
            const conv_str_t &s = rules.rules[i];
            // Capacity above length leaves room for the terminator checked next, and rules out a
            // capacity of 0, which the following check alone would let through.
            EXPECT_GT(s.capacity, s.length);
            // Only a capacity of the form 2^k - 1 shares no bit with its successor: 7 & 8 is 0 and
            // passes, while 6 & 7 is 6 and fails.
            EXPECT_EQ(s.capacity & (s.capacity + 1), 0u) << s.capacity;
            EXPECT_EQ(s.data[s.length], '\0');
            out.emplace_back(s.data, s.length);
        }
        // Freeing must zero the result in place, which the two checks after it confirm.
        conv_rules_free(&rules);
        EXPECT_EQ(rules.count, 0u);
        EXPECT_EQ(rules.rules, nullptr);
        return out;
    }

    rule_converter_s *converter_ = nullptr;
};

// Options written around $all stay on the side where they were written in each of the four rules
// it expands to, and every output is converted again, so $inline-script,inline-font ends as one
// rule carrying both policies.
TEST_F(Converter, Conversions) {
    struct Row {
        std::string rule;
        // The expected strings in order; an empty list means the converter leaves the rule as it
        // is.
        std::vector<std::string> expected;
    } rows[] = {
        // ##^script:has-text()
        {"example.org##^script:has-text(abc)",
         {R"(example.org$$script[tag-content="abc"][max-length="262144"])"}},
        {"example.org#@#^script:has-text(abc)",
         {R"(example.org$@$script[tag-content="abc"][max-length="262144"])"}},
        {R"(example.org##^script:has-text(a"b))",
         {R"(example.org$$script[tag-content="a""b"][max-length="262144"])"}},
        // :style()
        {"example.org##div:style(color: red)", {"example.org#$#div { color: red }"}},
        {"example.org#@#div:style(color: red)", {"example.org#@$#div { color: red }"}},
        {"example.org#?#div:has(p):style(color: red)",
         {"example.org#$?#div:has(p) { color: red }"}},
        {"example.org#@?#div:style(color: red)", {"example.org#@$?#div { color: red }"}},
        {"example.org##div:style(color: red) \t", {"example.org#$#div { color: red }"}},
        {"example.org##div:style(color: red) span", {}},
        // +js() and script:inject()
        {"example.org##+js(set-constant, foo, true)",
         {"example.org#%#//scriptlet('ubo-set-constant', 'foo', 'true')"}},
        {"example.org##+js(nano-sib)", {"example.org#%#//scriptlet('ubo-nano-sib')"}},
        {"example.org##+js()", {"example.org#%#//scriptlet('ubo-')"}},
        {"example.org##+js(  )", {"example.org#%#//scriptlet('ubo-')"}},
        {"example.org#@#+js(foo, a,)", {"example.org#@%#//scriptlet('ubo-foo', 'a', '')"}},
        {"example.org##+js(foo, 'a,b')", {R"(example.org#%#//scriptlet('ubo-foo', '\'a,b\''))"}},
        {R"(example.org##+js(foo, "a,b", c))",
         {R"(example.org#%#//scriptlet('ubo-foo', '"a,b"', 'c'))"}},
        {"example.org##+js(foo,,b)", {"example.org#%#//scriptlet('ubo-foo', '', 'b')"}},
        // Quotes and backslashes are escaped, so the call reads back as written.
        {R"(example.org##+js(foo, a\))", {R"(example.org#%#//scriptlet('ubo-foo', 'a\\'))"}},
        {R"(example.org##+js(set-constant, x, /\d+'/))",
         {R"(example.org#%#//scriptlet('ubo-set-constant', 'x', '/\\d+\'/'))"}},
        {R"(example.org##+js(f'oo))", {R"(example.org#%#//scriptlet('ubo-f\'oo'))"}},
        {"example.org##script:inject(foo.js, x)", {"example.org#%#//scriptlet('ubo-foo.js', 'x')"}},
        {"example.org#@#script:inject(foo.js)", {"example.org#@%#//scriptlet('ubo-foo.js')"}},
        {"example.org#?#+js(foo)", {"example.org#%#//scriptlet('ubo-foo')"}},
        {"example.org#@?#+js(foo)", {"example.org#@%#//scriptlet('ubo-foo')"}},
        // Adblock Plus snippets; CSS injection keeps its own syntax.
        {"example.org#$#log hello", {"example.org#%#//scriptlet('abp-log', 'hello')"}},
        {"example.org#$#log  hello  ", {"example.org#%#//scriptlet('abp-log', 'hello')"}},
        // Quotes group an argument; a backslash takes the next byte.
        {"example.org#$#abort-on-property-read 'a b'",
         {"example.org#%#//scriptlet('abp-abort-on-property-read', 'a b')"}},
        {R"(example.org#$#log it\'s a\\b 'c\' d')",
         {R"(example.org#%#//scriptlet('abp-log', 'it\'s', 'a\\b', 'c\' d'))"}},
        {"example.org#$#log ''", {"example.org#%#//scriptlet('abp-log', '')"}},
        {"example.org#$#div { color: red }", {}},
        // CSP options.
        {"||example.org^$inline-script", {"||example.org^$" + kScriptCsp}},
        {"||example.org^$inline-font", {"||example.org^$" + kFontCsp}},
        {"||example.org^$third-party,inline-script,important",
         {"||example.org^$third-party," + kScriptCsp + ",important"}},
        {"||example.org^$INLINE-SCRIPT", {}},  // the pre-check ignores case, the pattern not
        {"||example.org^$inline-script=x,important", {"||example.org^$" + kScriptCsp}},
        {"||example.org^$all",
         {"||example.org^$" + kScriptCsp, "||example.org^$" + kFontCsp,
          "||example.org^$document,popup", "||example.org^"}},
        {"||example.org^$all,third-party",
         {"||example.org^$" + kScriptCsp + ",third-party",
          "||example.org^$" + kFontCsp + ",third-party",
          "||example.org^$document,popup,third-party", "||example.org^$third-party"}},
        {"||example.org^$third-party,all",
         {"||example.org^$third-party," + kScriptCsp, "||example.org^$third-party," + kFontCsp,
          "||example.org^$third-party,document,popup", "||example.org^$third-party"}},
        // A repeated option counts once.
        {"||a.com^$all,all,all,all,all,all,all,all,all,all,all,all,all,all,all,all,all,all",
         {"||a.com^$" + kScriptCsp, "||a.com^$" + kFontCsp, "||a.com^$document,popup", "||a.com^"}},
        {"||a.com^$all,third-party,all=x",
         {"||a.com^$third-party," + kScriptCsp, "||a.com^$third-party," + kFontCsp,
          "||a.com^$third-party,document,popup", "||a.com^$third-party"}},
        {"||a.com^$inline-script,inline-script,important,inline-script",
         {"||a.com^$important," + kScriptCsp}},
        {"||a.com^$mp4,mp4,mp4", {"||a.com^$redirect=noopmp4-1s,media"}},
        {"||a.com^$empty,xhr,empty", {"||a.com^$xhr,redirect=nooptext"}},
        // Every output is converted again.
        {"||example.org^$inline-script,inline-font",
         {"||example.org^$" + kScriptCsp + "," + kFontCsp}},
        // Redirects.
        {"||example.org^$script,rewrite=abp-resource:blank-js",
         {"||example.org^$script,redirect=blank-js"}},
        {"||example.org^$mp4", {"||example.org^$redirect=noopmp4-1s,media"}},
        {"||example.org^$xhr,empty,important", {"||example.org^$xhr,redirect=nooptext,important"}},
        // ##^responseheader()
        {"example.org##^responseheader(refresh)", {"||example.org^$removeheader=refresh"}},
        {"example.org#@#^responseheader(refresh)", {"@@||example.org^$removeheader=refresh"}},
        // :matches-path() and its negation.
        {"example.org##.ad:matches-path(/shop)", {"[$path=/shop]example.org##.ad"}},
        {"example.org##:matches-path(/shop) .ad", {"[$path=/shop]example.org## .ad"}},
        {"example.org##.ad:not(:matches-path(/shop))",
         {"[$path=/^((?!/shop).)*$/]example.org##.ad"}},
        {R"(example.org##.ad:not(:matches-path(/^\/shop/)))",
         {R"([$path=/^((?!^\/shop).)*$/]example.org##.ad)"}},
        {"example.org##.ad:not(:matches-path(/a*b^))",
         {"[$path=/^((?!/a.*b([^ a-zA-Z0-9.%_-]|$)).)*$/]example.org##.ad"}},
        // Nothing to convert.
        {"abc", {}},
        {"[Adblock Plus 2.0]", {}},
        {"[Adblock##+js(foo)", {}},
        {"! ||example.org^$all", {}},
        {"# example.org##+js(foo)", {}},
        {"||example.org^$third-party", {}},
        {"example.org##.ad", {}},
        {"example.org#@#.ad", {}},
        {"##.small", {}},
        {"||example.org^$script,domain=mall.com", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        // Whether a row converts or not, it must log nothing this capture keeps.
        LogCapture capture(LOG_LEVEL_DEBUG);
        rule_reason_t reason;
        EXPECT_EQ(Convert(row.rule, &reason), row.expected);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{});
        // An unconverted row is not a refusal: its reason stays RULE_REASON_NONE.
        EXPECT_EQ(reason.code, RULE_REASON_NONE);
    }
}

// Converts rules holding quotes and backslashes, then parses the generated call with the cosmetic
// scriptlet parser, which must give back the name and arguments as the source rule meant them:
// escapes undone, and quotes kept where they belonged to the argument.
TEST_F(Converter, ScriptletCallsReadBackAsWritten) {
    struct Row {
        std::string rule;
        std::vector<std::string> args;  // as the call parser reads them, name first
    } rows[] = {
        {R"(example.org##+js(foo, a\))", {"ubo-foo", R"(a\)"}},
        {R"(example.org##+js(foo, "a,b", 'c'))", {"ubo-foo", R"("a,b")", "'c'"}},
        {R"(example.org##+js(set-constant, x, /\d+'\\/))",
         {"ubo-set-constant", "x", R"(/\d+'\\/)"}},
        {R"(example.org#$#log it\'s 'a b' c\\)", {"abp-log", "it's", "a b", R"(c\)"}},
        {R"(example.org#$#log "x")", {"abp-log", R"("x")"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        std::vector<std::string> converted = Convert(row.rule);
        ASSERT_EQ(converted.size(), 1u);
        // Offset just past //scriptlet, so the parser starts at the opening parenthesis.
        size_t call = converted[0].find("//scriptlet") + strlen("//scriptlet");
        scriptlet_call_t *parsed = nullptr;
        const char *why = nullptr;
        // why is shown in the failure message only when parsing fails.
        ASSERT_EQ(scriptlet_call_parse(converted[0].data() + call, converted[0].size() - call,
                                       &parsed, &why),
                  SCRIPTLET_CALL_OK)
            << converted[0] << ": " << why;
        std::vector<std::string> args{std::string(parsed->name.text, parsed->name.length)};
        for (size_t i = 0; i < parsed->arg_count; ++i) {
            args.emplace_back(parsed->args[i].text, parsed->args[i].length);
        }
        scriptlet_call_free(parsed);
        EXPECT_EQ(args, row.args);
    }
}

TEST_F(Converter, RefusedRulesSayWhy) {
    std::string run(3000, 'a');
    struct Row {
        std::string rule;
        uint8_t code;
        std::string message;
    } rows[] = {
        // A long run before a trailing tab once cost the snippet pattern its
        // match limit; now the pattern is linear and the tab refuses the rule.
        {"example.org#$#" + run + "\t", RULE_REASON_MALFORMED,
         "Snippet holds whitespace other than spaces: 'example.org#$#" + run + "\t'"},
        {"example.org#$#log a\tb", RULE_REASON_MALFORMED,
         "Snippet holds whitespace other than spaces: 'example.org#$#log a\tb'"},
        {"example.org#$#log a\nb", RULE_REASON_MALFORMED,
         "Snippet holds whitespace other than spaces: 'example.org#$#log a\nb'"},
    };
    for (const Row &row : rows) {
        // Only the first 40 bytes, which keeps the 3000-byte rule out of the failure output.
        SCOPED_TRACE(row.rule.substr(0, 40));
        LogCapture capture(LOG_LEVEL_WARN);
        rule_reason_t reason;
        EXPECT_EQ(Convert(row.rule, &reason), std::vector<std::string>{});
        EXPECT_EQ(reason.code, row.code);
        EXPECT_EQ(reason.text, row.message);
        // The warning is the reason text with the function name in front, and it is the only
        // warning logged.
        EXPECT_EQ(capture.messages(LOG_LEVEL_WARN),
                  std::vector<std::string>{"convert_rule(): " + row.message});
    }
}

TEST_F(Converter, OutputIsCappedPerRule) {
    converter_->max_strings = 3;  // $all yields four
    LogCapture capture(LOG_LEVEL_WARN);
    rule_reason_t reason;
    // Over the cap the rule yields nothing at all, not its first three outputs.
    EXPECT_EQ(Convert("||a.com^$all", &reason), std::vector<std::string>{});
    std::string message = "Rule converts to more than 3 rules or 65536 bytes";
    EXPECT_EQ(reason.code, RULE_REASON_MALFORMED);
    EXPECT_EQ(reason.text, message);
    EXPECT_EQ(capture.messages(LOG_LEVEL_WARN),
              std::vector<std::string>{"convert_rule(): " + message});
    // Back at the default limit, $all again gives all four rules.
    converter_->max_strings = CONV_MAX_STRINGS;
    EXPECT_EQ(Convert("||a.com^$all").size(), 4u);
}

// Freeing nothing, or a result twice, leaves an empty result and says
// nothing.
TEST_F(Converter, NullIsIgnored) {
    LogCapture capture(LOG_LEVEL_INFO);  // the conversion's own trace is not in question
    // A null converter is accepted and does nothing.
    rule_converter_free(nullptr);
    conv_rules_t empty{};
    conv_rules_free(&empty);
    // 21 is the length of the rule text: 11 for the host, 2 for ## and 8 for +js(foo).
    conv_rules_t rules = convert_rule(converter_, "example.org##+js(foo)", 21);
    EXPECT_EQ(rules.count, 1u);
    conv_rules_free(&rules);
    // The second free meets a result the first one already zeroed.
    conv_rules_free(&rules);
    // rules is copied here after both frees, so the checks see its reset state.
    for (const conv_rules_t &freed : {empty, rules}) {
        EXPECT_EQ(freed.count, 0u);
        EXPECT_EQ(freed.rules, nullptr);
    }
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

TEST_F(Converter, LoggerFollowsTheDefaultLevel) {
    {
        LogCapture capture(LOG_LEVEL_TRACE);
        EXPECT_EQ(Convert("example.org##+js(foo)").size(), 1u);
        // Entry 6 has four groups; then nothing matches the output.
        EXPECT_EQ(capture.messages(LOG_LEVEL_TRACE),
                  std::vector<std::string>{"convert_rule(): got retval = 5"});
        ASSERT_EQ(capture.lines().size(), 1u);
        // The trace comes from a logger named for the converter.
        EXPECT_EQ(capture.lines()[0].logger, "rule converter");
    }
    // At ERROR the capture keeps neither the success trace nor the warning the tab refusal logs.
    LogCapture capture(LOG_LEVEL_ERROR);
    EXPECT_EQ(Convert("example.org##+js(foo)").size(), 1u);
    EXPECT_EQ(Convert("example.org#$#log a\tb"), std::vector<std::string>{});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
}

TEST_F(Converter, MatchFailureRefusesTheRule) {
    // An entry whose pattern backtracks exponentially: the match limit stops
    // it, and the rule is refused rather than passed on to later entries.
    const char *hostile = "^(?:a|aa)*c";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(hostile), PCRE2_ZERO_TERMINATED,
                                     0, &error, &offset, nullptr);
    ASSERT_NE(code, nullptr);
    // The entry is saved whole so the converter's own entry is back in place before TearDown; the
    // swapped-in code is freed by the test itself at the end.
    conv_pattern_t saved = converter_->table[CONV_HAS_TEXT];
    converter_->table[CONV_HAS_TEXT].code = code;
    // A zero pre-check length leaves nothing to screen this rule out before the pattern runs.
    converter_->table[CONV_HAS_TEXT].precheck_len = 0;
    converter_->table[CONV_HAS_TEXT].pattern = hostile;
    // Sixty a's with no c: the pattern can split them into ones and twos in a vast number of ways,
    // each failing at the end. The $inline-script tail would be converted by its own entry if the
    // rule were passed on, so an empty result shows the rule was refused.
    std::string rule = std::string(60, 'a') + "$inline-script";
    LogCapture capture;
    rule_reason_t reason;
    EXPECT_EQ(Convert(rule, &reason), std::vector<std::string>{});
    // The reason quotes the rule, the pattern and the code pcre2_match returned.
    std::string message = "Matching '" + rule + "' failed against pattern '" + hostile + "': -47";
    EXPECT_EQ(reason.code, RULE_REASON_INTERNAL);
    EXPECT_EQ(reason.text, message);
    EXPECT_EQ(capture.messages(LOG_LEVEL_WARN),
              std::vector<std::string>{"convert_rule(): " + message});
    pcre2_code_free(code);
    converter_->table[CONV_HAS_TEXT] = saved;
}

TEST_F(Converter, TooFewOffsetsSkipTheEntry) {
    // Four groups plus the whole match fill 5 offset pairs, 10 offsets; reading group 5 needs
    // offset index 2 * 5 + 1 = 11, so the entry is passed over with an error and the rule yields
    // nothing.
    converter_->table[CONV_JS].group = 5;  // the pattern has four groups
    LogCapture capture;
    EXPECT_EQ(Convert("example.org##+js(foo)"), std::vector<std::string>{});
    EXPECT_EQ(capture.messages(LOG_LEVEL_ERROR),
              std::vector<std::string>{
                  "convert_rule(): Rule matched against pattern, but vector of offsets is too "
                  "small (expected at least 11, got 10 offsets)"});
}

// Walks the whole table: each entry has compiled code, and its stored lengths match its pattern
// and pre-check strings.
TEST_F(Converter, EveryPatternCompiles) {
    for (const conv_pattern_t &e : converter_->table) {
        SCOPED_TRACE(e.pattern);
        EXPECT_NE(e.code, nullptr);
        EXPECT_EQ(e.pattern_len, strlen(e.pattern));
        EXPECT_EQ(e.precheck_len, strlen(e.precheck));
    }
}

TEST_F(Converter, EntryWithoutCodeIsSkipped) {
    // As after a failed compilation: the entry is passed over, the next
    // applicable one still runs.
    conv_pattern_t saved = converter_->table[CONV_INLINE_SCRIPT];
    converter_->table[CONV_INLINE_SCRIPT].code = nullptr;
    // With its code gone the $inline-script entry yields nothing, yet the $inline-font entry still
    // converts.
    EXPECT_EQ(Convert("||example.org^$inline-script"), std::vector<std::string>{});
    EXPECT_EQ(Convert("||example.org^$inline-font"),
              std::vector<std::string>{"||example.org^$" + kFontCsp});
    converter_->table[CONV_INLINE_SCRIPT] = saved;
}

TEST_F(Converter, RuleWithNulByte) {
    // The case-insensitive pre-check stops at the NUL; the rest is bytes.
    std::string hidden("||example.org^$x\0,inline-script", 31);
    // The $inline-script option lies past the NUL, so the pre-check never sees it and the rule is
    // left alone.
    EXPECT_EQ(Convert(hidden), std::vector<std::string>{});
    std::string kept("exa\0mple.org##div:style(color: red)", 35);
    // The NUL in the host passes through the :style() conversion as an ordinary byte: 35 bytes in,
    // 33 out, as :style(...) becomes { ... } behind #$#.
    EXPECT_EQ(Convert(kept),
              std::vector<std::string>{std::string("exa\0mple.org#$#div { color: red }", 33)});
}

}  // namespace
