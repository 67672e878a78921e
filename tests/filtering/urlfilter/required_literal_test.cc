#include "core/filtering/urlfilter/required_literal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/commons/c_owner.h"

#include "tests/support/pattern_reference.h"

namespace {

// Each row: an expression, the literal taken from it, and a URL that the
// expression matches as rules compile it (PCRE2, caseless), or null for an
// expression that matches nothing. The literal must be in every such URL: a
// literal that a matching URL lacks loses the rule's matches.
TEST(RequiredLiteral, TakesOnlyWhatEveryMatchHolds) {
    struct {
        const char *expr;
        const char *literal;
        const char *matching_url;
    } rows[] = {
        // Plain runs, optional and repeated characters.
        {R"((https?:\/\/)104\.154\..{100,})", "104.154.",
         "https://104.154.1.1/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {R"(^https?:\/\/146\.59\.211\.(\d){1,3}.*)", "://146.59.211.", "http://146.59.211.7/"},
        {R"(BannerAd\d+)", "bannerad", "https://x.org/bannerad12"},
        {R"(ads?/banner)", "/banner", "https://x.org/ad/banner"},  // 's' is optional
        {R"(abc*defgh)", "defgh", "https://x.org/abdefgh"},        // 'c' may be absent
        {R"(xy+zzz)", "zzz", "https://x.org/xyyyzzz"},             // "xy" and "zzz" are held
        {R"(ad+?s)", "ad", "https://x.org/adddds"},                // lazy: still one 'd'
        {R"(ab?+c)", "a", "https://x.org/ac"},                     // possessive: still optional
        {R"(a\/b\.c)", "a/b.c", "https://x.org/a/b.c"},
        {R"((?i)TRACKer)", "tracker", "https://x.org/TrAcKeR"},
        {R"(a#b c)", "a#b c", "https://x.org/a#b c"},  // no extended mode
        {R"(\\Qab)", "\\qab", "https://x.org/\\Qab"},  // an escaped backslash, not "\Q"
        {"", "", "https://x.org/"},
        // Braces: the digits of a quantifier are not text.
        {R"((ab){3})", "", "https://ababab.example/"},
        {R"((ex){1})", "", "https://ex.example/"},
        {R"(a{3}bc)", "aaabc", "https://x.org/aaabc"},
        {R"(track{1}er)", "tracker", "https://tracker.example/"},
        {R"(ab{2,}cd)", "abb", "https://x.org/abbbbcd"},
        {R"(xab{0,1}cdef)", "cdef", "https://x.org/xacdef"},
        {R"(xab{1,1}c)", "xabc", "https://x.org/xabc"},
        {R"(z{20})", "zzzzzzzzzzzzzzzz", "https://x.org/zzzzzzzzzzzzzzzzzzzz"},
        {R"(banner\d{2}x)", "banner", "https://x.org/banner12x"},
        {R"([a-z]{3}track)", "track", "https://x.org/abctrack"},
        {R"([a-z]{3}q)", "q", "https://x.org/abcq"},
        {R"(\.{2}zz)", "..zz", "https://x.org/..zz"},
        {R"(a{,3}b)", "", "https://x.org/a{,3}b"},  // literal or quantifier by version
        {R"(x{a}yz)", "", "https://x.org/x{a}yz"},  // a literal brace
        {R"(abc{2}{3})", "", nullptr},
        // Escapes with arguments: none of their bytes is text.
        {R"(\x{41}\x{42}qq)", "qq",
         "https://x.org/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxqq"},
        {R"(\x41bcd)", "bcd", "https://x.org/Abcd"},
        {R"(\u0041bc)", "bc", "https://x.org/Abc"},
        {R"(\101bcd)", "bcd", "https://x.org/Abcd"},
        {"\\cAzz", "zz", "https://x.org/\x01zz"},
        {R"(\pLabc)", "abc", "https://x.org/zabc"},
        {R"((a)\g1bc)", "bc", "https://x.org/aabc"},
        {R"((a)\g{-1}bc)", "bc", "https://x.org/aabc"},
        {R"((?<n>ab)\k<n>cd)", "cd", "https://x.org/ababcd"},
        {R"(a\Ebc)", "abc", "https://x.org/abc"},  // "\E" alone means nothing
        {R"(\Qa.b\E)", "", "https://x.org/a.b"},
        // Groups, classes, alternatives and verbs.
        {R"(foo|barbaz)", "", "https://x.org/foo"},
        {R"((a|b)cdef)", "cdef", "https://x.org/bcdef"},
        {R"([^]ab]cd)", "ab]cd", "https://x.org/Xab]cd"},  // "[^]" is any byte
        {R"([]ab]cd)", "ab]cd", nullptr},                  // "[]" matches nothing
        {R"([[:alpha:]|x]yz)", "yz", "https://x.org/|yz"},
        {R"([a[:x]|abc:]zzz)", "", "https://x.org/a"},  // not a POSIX class: "|" is top-level
        {R"((?#(()x\)yz)", "x)yz", "https://x.org/x)yz"},
        {R"((*CR)abc)", "abc", "https://x.org/abc"},
        {R"(ab(*ACCEPT)cd)", "", "https://x.org/ab"},
        {R"((a(*ACCEPT))bcd)", "", "https://x.org/a"},
        {R"((?x)a b c)", "", "https://x.org/abc"},
        {R"((?=.*ads)track)", "track", "https://x.org/track/ads"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expr);
        std::string literal = regex_required_literal(row.expr, strlen(row.expr));
        EXPECT_EQ(literal, row.literal);
        if (row.matching_url != nullptr) {
            std::string url = row.matching_url;
            ASSERT_EQ(pattern_reference_run("/" + std::string(row.expr) + "/", false, url), 1);
            EXPECT_NE(pattern_reference_lower(url).find(literal), std::string::npos);
        }
    }
}

// Rule texts are a list author's: any depth of nesting is read in a loop.
TEST(RequiredLiteral, DeepNestingIsReadWithoutRecursion) {
    std::string deep = std::string(200000, '(') + "a" + std::string(200000, ')') + "bcd";
    EXPECT_EQ(regex_required_literal(deep.data(), deep.size()), "bcd");
    std::string open = "xyz" + std::string(200000, '(');
    EXPECT_EQ(regex_required_literal(open.data(), open.size()), "");
}

// Expressions built at random from pieces that trouble a reader (groups,
// quantifiers, braces, escapes, classes, alternatives), each run by PCRE2
// against subjects made of the same bytes: every subject it matches holds the
// literal.
TEST(RequiredLiteral, RandomExpressionsAgreeWithPcre2) {
    const std::vector<std::string> pieces = {
        "a",         "b",       "ab",   "(",     ")",   "|",       "?",      "*",
        "+",         "{2}",     "{1,}", "{0,2}", "{",   "}",       "{a}",    "[ab]",
        "[]",        "[^]",     "]",    ".",     "^",   "$",       "\\d",    "\\.",
        "\\x61",     "\\u0061", "\\1",  "\\Q",   "\\E", "(?:",     "(?i)",   "(?#x)",
        "(*ACCEPT)", "\\g1",    "\\ca", "1",     ",",   "(?<n>a)", "\\k<n>", "[[:alpha:]]",
        "[a[:b]",    ":]",      "(?x)", " ",     "#",   "\\pL",    "\\p{L}", "\\0",
        "{1",        "{,2}"};
    const std::string alphabet = "abAB12{},.|]a# :[\x01";
    std::mt19937 random(20261213);
    size_t checked = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string expr;
        for (size_t n = random() % 8 + 1; n > 0; --n) {
            expr += pieces[random() % pieces.size()];
        }
        int error = 0;
        PCRE2_SIZE offset = 0;
        OvCPtr<pcre2_code, pcre2_code_free> code(
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expr.c_str()), expr.size(),
                          RULE_PATTERN_COMPILE_OPTIONS | PCRE2_CASELESS, &error, &offset, nullptr));
        if (code == nullptr) {
            continue;
        }
        std::string literal = regex_required_literal(expr.data(), expr.size());
        for (int s = 0; s < 40; ++s) {
            std::string subject;
            for (size_t n = random() % 12; n > 0; --n) {
                subject += alphabet[random() % alphabet.size()];
            }
            if (regex_match(code.get(), subject.data(), subject.size()) == 1) {
                ++checked;
                EXPECT_NE(pattern_reference_lower(subject).find(literal), std::string::npos)
                    << "expression " << expr << " literal " << literal << " subject " << subject;
            }
        }
    }
    EXPECT_GT(checked, 10000u);
}

}  // namespace
