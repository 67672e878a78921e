// Tests parse_rule, which turns one line of filter text into a cached_rule_t, together with
// urlfilter_compile_rule, rule_clone, pattern_targets_domain and rule_breakdown on its result. The
// 8-bit code unit width is defined first because pcre2.h needs it before it is included. The
// RuleParser fixture owns one urlfilter context for each test. Its Parse method runs a rule
// through that context with user tag 7 while capturing the log, and Check compares each Row's
// status, breakdown, warnings and the reason parse_rule hands back. Most tests are tables of rule
// texts; the rest parse, then compile, clone or inspect the rule directly and release it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/rule_parser.h"

#include <gtest/gtest.h>
#include <pcre2.h>

#include <string>
#include <vector>

#include "core/filtering/rulecommon/regex_limits.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "tests/support/log_capture.h"
#include "tests/support/rule_breakdown.h"

namespace {

using Messages = std::vector<std::string>;

// One table row for Check: the rule text, the status parse_rule should return, rule_breakdown's
// text when that status is RULE_PARSE_OK (empty otherwise), and the WARN messages followed by the
// ERROR ones, each with its 'function(): ' prefix.
struct Row {
    std::string text;
    int status;
    std::string breakdown;  // when it parses
    Messages warnings = {};
    // Beside an accepted rule: the unknown option read as part of its pattern.
    std::string option_in_pattern = "";
};

class RuleParser : public testing::Test {
  protected:
    // Each test gets a fresh context, released in TearDown, so nothing parsed in one test carries
    // into the next.
    void SetUp() override { urlfilter_context_init(&engine_, log_.get(), true); }
    void TearDown() override { urlfilter_context_release(&engine_); }

    // Parses `text`; returns the status, fills `breakdown` when it parsed and
    // `warnings` with what was logged at WARN and ERROR.
    int Parse(const std::string &text, std::string *breakdown, Messages *warnings,
              rule_reason_t *reason = nullptr) {
        // The capture covers this parse only. WARN and ERROR messages are read separately and
        // joined, so a row lists every warning before any error, whatever order they were logged
        // in.
        LogCapture capture;
        cached_rule_t rule{};
        // A non-zero user tag lets the success branch below confirm that the tag passed in reaches
        // the rule.
        int rc = parse_rule(&engine_, text.data(), text.size(), 7, &rule, reason);
        *breakdown = rc == RULE_PARSE_OK ? rule_breakdown(rule) : "";
        *warnings = capture.messages(LOG_LEVEL_WARN);
        Messages errors = capture.messages(LOG_LEVEL_ERROR);
        warnings->insert(warnings->end(), errors.begin(), errors.end());
        // On success the tag must have been stored. Any other status must leave options and
        // shortcut null. The one exception is RULE_PARSE_REJECTED with an empty rule_breakdown,
        // which is not checked further.
        if (rc == RULE_PARSE_OK) {
            EXPECT_EQ(rule.user_tag, 7);
        } else if (rc != RULE_PARSE_REJECTED || !rule_breakdown(rule).empty()) {
            EXPECT_EQ(rule.options, nullptr);  // released and emptied
            EXPECT_EQ(rule.shortcut, nullptr);
        }
        // rule_release runs on every path, including failures, so it must accept a rule that the
        // parser emptied or never filled.
        rule_release(&rule);
        return rc;
    }

    void Check(const std::vector<Row> &rows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.text);
            std::string breakdown;
            Messages warnings;
            rule_reason_t reason;
            EXPECT_EQ(Parse(row.text, &breakdown, &warnings, &reason), row.status);
            EXPECT_EQ(breakdown, row.breakdown);
            EXPECT_EQ(warnings, row.warnings);
            // The reason handed back is the first warning, without its
            // function; without one, at most the unknown option that the
            // trace names. An accepted rule has none, unless an unknown
            // option became part of its pattern.
            if (row.status == RULE_PARSE_OK && row.option_in_pattern.empty()) {
                EXPECT_EQ(int(reason.code), int(RULE_REASON_NONE));
            } else if (row.status == RULE_PARSE_OK) {
                EXPECT_EQ(int(reason.code), int(RULE_REASON_OPTION_IN_PATTERN));
                EXPECT_EQ(reason.text, "Unknown option '" + row.option_in_pattern +
                                           "' read as part of the pattern");
            } else if (row.warnings.empty()) {
                EXPECT_TRUE(reason.code == RULE_REASON_NONE ||
                            reason.code == RULE_REASON_UNKNOWN_OPTION);
            } else {
                const std::string &first = row.warnings.front();
                // The reason text is the first warning cut after its first '(): ', so
                // 'extract_domains(): Empty domains list' gives 'Empty domains list'.
                EXPECT_EQ(reason.text, first.substr(first.find("(): ") + 4));
            }
        }
    }

    LogHandle log_{"urlfilter", -1};
    urlfilter_context_t engine_{};
};

// Every row returns 1 with no warnings and so no breakdown: comments, list headers, element-hiding
// and other '#'-separated rules, a '$$' rule, a bare word, text starting with a line break, and
// the empty string.
TEST_F(RuleParser, NonNetworkTextsAreRejectedSilently) {
    Check({
        {"! comment", 1, ""},
        {"# x", 1, ""},
        {"[Adblock Plus 2.0]", 1, ""},
        {"abc", 1, ""},
        {"example.org##.ad", 1, ""},
        {"example.org#@#.ad", 1, ""},
        {"example.org#$#body { color: red }", 1, ""},
        {"example.org#%#window.x = 1", 1, ""},
        {"example.org#?#div:has(> .ad)", 1, ""},
        {"example.org$$script[data-ad]", 1, ""},
        {"[$path=/x]##.ad", 1, ""},
        {"\r\n||x.com^", 1, ""},
        {"", 1, ""},
    });
}

// Shows where the option part starts. A '$' inside a /regex/ or escaped with a backslash belongs
// to the pattern, and a trailing '$' with nothing after it is allowed. An unknown option standing
// alone after a URL with a path becomes part of the pattern. After '^', or beside another option,
// it rejects the rule instead. Host names are lowered in the pattern.
TEST_F(RuleParser, PatternsAndOptionSeparator) {
    // The regex rows show how the shortcut is picked: 'foo\dbarbaz' gives 'barbaz', 'a(bcdef)gh'
    // gives 'gh', '[a-z]+banner{2}' gives 'banner', and 'banner(s)?\d+' gives none.
    Check({
        {"@@||example.org^$document", 0,
         "flags=WHITELIST|ELEMHIDE|JSINJECT|CONTENT|URLBLOCK|DOCUMENT|EXTENSION "
         "pattern=||example.org^ shortcut=example.org types=+DOCUMENT"},
        {"  \t||ads.example.com^", 0, "flags= pattern=||ads.example.com^ shortcut=ads.example.com"},
        {"/ad$/", 0, "flags= pattern=/ad$/ shortcut=ad"},
        {"/banner$/$domain=example.com", 0,
         "flags= pattern=/banner$/ shortcut=banner domains=example.com"},
        {"||example.com^$", 0, "flags= pattern=||example.com^ shortcut=example.com"},
        // An unknown option alone after a URL with a path is read as part of
        // the pattern, and said so beside the accepted status.
        {"||example.org/page$foo",
         0,
         "flags= pattern=||example.org/page$foo shortcut=example.org/page$foo",
         {},
         "foo"},
        {"||rw.com/x.js$rewrite=abp-resource:blank-js",
         0,
         "flags= pattern=||rw.com/x.js$rewrite=abp-resource:blank-js "
         "shortcut=rw.com/x.js$rewrite=abp-resource:blank-js",
         {},
         "rewrite=abp-resource:blank-js"},
        {"@@|https://a.com/x$strict3p",
         0,
         "flags=WHITELIST pattern=|https://a.com/x$strict3p shortcut=https://a.com/x$strict3p",
         {},
         "strict3p"},
        {"/x.js$to=a.com",
         0,
         "flags= pattern=/x.js$to=a.com shortcut=/x.js$to=a.com",
         {},
         "to=a.com"},
        {"||example.org^$foo", 1, ""},
        {"||example.org/x$network", 1, ""},
        {"||example.org/x$image,foo", 1, ""},
        {"/a\\$b/$image", 0, "flags= pattern=/a\\$b/ shortcut=a types=+IMAGE"},
        {"||Ads.Example.org^*banner", 0,
         "flags= pattern=||ads.example.org^*banner shortcut=ads.example.org"},
        {"/banner(s)?\\d+/", 0, "flags= pattern=/banner(s)?\\d+/ shortcut="},
        {"/foo\\dbarbaz/", 0, "flags= pattern=/foo\\dbarbaz/ shortcut=barbaz"},
        {"/a(bcdef)gh/", 0, "flags= pattern=/a(bcdef)gh/ shortcut=gh"},
        {"/[a-z]+banner{2}/", 0, "flags= pattern=/[a-z]+banner{2}/ shortcut=banner"},
        {"-ad-banner-", 0, "flags= pattern=-ad-banner- shortcut=-ad-banner-"},
        {"aa|bb*cc", 0, "flags= pattern=aa|bb*cc shortcut=cc"},  // last of equal length
    });
}

// Requests carry hosts in lower case, international ones in their IDNA
// form: the hosts a rule writes are matched in that form, its text stays.
TEST_F(RuleParser, HostNames) {
    using namespace std::string_literals;
    // Hosts after '||' or a scheme, and those in domain and denyallow lists, are stored in
    // lower-case IDNA form, keeping a port or a '.*' TLD. The path keeps its case in the pattern,
    // while the shortcut is lower case in every row, even with match-case. The NUL row shows the
    // shortcut ending at the NUL while the pattern keeps it. A host the conversion refuses fails
    // the rule, with the conversion's error appended to the warning.
    Check({
        {"||пример2.рф^", 0,
         "flags= pattern=||xn--2-itbiqngd.xn--p1ai^ shortcut=xn--2-itbiqngd.xn--p1ai"},
        {"|https://Straße.DE/Path", 0,
         "flags= pattern=|https://xn--strae-oqa.de/Path shortcut=https://xn--strae-oqa.de/path"},
        {"@@||*.例え.テスト:8080^$domain=ПРИМЕР.рф|~ü.de", 0,
         "flags=WHITELIST pattern=||*.xn--r8jz45g.xn--zckzah:8080^ "
         "shortcut=.xn--r8jz45g.xn--zckzah:8080 domains=xn--e1afmkfd.xn--p1ai|~xn--tda.de"},
        {"*://München.de/ad", 0,
         "flags= pattern=*://xn--mnchen-3ya.de/ad shortcut=://xn--mnchen-3ya.de/ad"},
        {"||EXAMPLE.org/Ads$match-case", 0,
         "flags=CASE_SENSITIVE pattern=||example.org/Ads shortcut=example.org/ads"},
        {"/ads/*$denyallow=Пример.рф", 0,
         "flags= pattern=/ads/* shortcut=/ads/ denyallow=xn--e1afmkfd.xn--p1ai"},
        {"||пример.*^$domain=ПРИМЕР.*", 0,
         "flags= pattern=||xn--e1afmkfd.*^ shortcut=xn--e1afmkfd. domains=xn--e1afmkfd.*"},
        // No host there: regular expressions and patterns without an anchor
        // or scheme are matched as written.
        {"/пример\\.рф/", 0, "flags= pattern=/пример\\.рф/ shortcut=пример"},
        {"пример.рф/Ads", 0, "flags= pattern=пример.рф/Ads shortcut=пример.рф/ads"},
        {"/go?to=https://пример.рф/x", 0,
         "flags= pattern=/go?to=https://пример.рф/x shortcut=/go?to=https://пример.рф/x"},
        // A NUL byte stays in the rewritten pattern.
        {"||A\0B.example^"s, 0, "flags= pattern=||a\0b.example^ shortcut=a"s},
        {"||-пример.рф^",
         1,
         "",
         {"parse_rule(): Host '-пример.рф' of rule '||-пример.рф^' cannot be converted to its "
          "IDNA form: string start/ends with forbidden hyphen"}},
        {"||example.com^$domain=a.com|\xff.рф",
         1,
         "",
         {"extract_rule_domains_with_delim(): Domain '\xff.рф' cannot be converted to its IDNA "
          "form: string encoding error",
          "extract_domains(): Failed to extract domains"}},
    });
}

// Rules whose pattern matches nearly anything are refused with a single 'too wide' warning unless
// an option narrows them: with domain, app, cookie or removeparam a bare '*' is accepted, with
// denyallow it is not, and '|*|x' passes on its literal 'x'.
TEST_F(RuleParser, OverBroadRules) {
    // Builds the one warning expected for a refused over-broad rule from its text.
    auto wide = [](const std::string &text) {
        return Messages{"parse_rule(): Rule '" + text + "' is too wide, not adding it"};
    };
    Check({
        {"****", 1, "", wide("****")},
        {"||$third-party", 1, "", wide("||$third-party")},
        {"||||$image", 0,
         "flags= pattern=|||| shortcut= types=+IMAGE"},  // pipes inside are literal
        {"|https://", 1, "", wide("|https://")},
        {"||*|", 1, "", wide("||*|")},
        {"$image", 1, "", wide("$image")},
        {"@@*$image", 1, "", wide("@@*$image")},
        {"*$denyallow=example.com", 1, "", wide("*$denyallow=example.com")},
        {"*$domain=example.com", 0, "flags= pattern=* shortcut= domains=example.com"},
        {"*$app=a.exe", 0, "flags= pattern=* shortcut= apps=a.exe"},
        {"*$cookie=x", 0, "flags=COOKIE pattern=* shortcut="},
        {"*$removeparam=utm", 0, "flags=REMOVEPARAM pattern=* shortcut= types=+DOCUMENT"},
        {"|*|x", 0, "flags= pattern=|*|x shortcut=x"},
    });
}

// Option names are matched without regard to case. elemhide and jsinject are refused on blocking
// rules even when negated, and '~match-case' still sets CASE_SENSITIVE. A later party option
// overrides an earlier one, and '~important' undoes 'important'. Empty entries between or after
// commas reject the rule. '_' entries are skipped, while 'all' and '_all' both return status 3
// with nothing logged.
TEST_F(RuleParser, Options) {
    // Builds the expected warning for an option a blocking rule may not carry: the lowered name
    // without '~', then the rule quoted as written.
    auto blocking = [](const char *name, const std::string &text) {
        return Messages{std::string("parse_rule_option(): rule with '") + name +
                        "' modifier can't be blocking (" + text + ")"};
    };
    // Domain lists print permitted entries before excluded ones. A trailing '|' is dropped, but an
    // empty entry in the middle fails both extractors. denyallow is refused when the pattern
    // itself targets a domain, and it takes neither '~' nor '.*' entries. Redirect resource names
    // are compared with case, so 'NoopJS' is unknown.
    Check({
        {"||example.com^$ELEMHIDE", 1, "", blocking("elemhide", "||example.com^$ELEMHIDE")},
        {"||example.com^$~jsinject", 1, "", blocking("jsinject", "||example.com^$~jsinject")},
        {"@@||example.com^$ehide", 0,
         "flags=WHITELIST|ELEMHIDE pattern=||example.com^ shortcut=example.com"},
        {"@@||example.com^$ghide,shide,urlblock", 0,
         "flags=WHITELIST|GENERICHIDE|URLBLOCK|SPECIFICHIDE pattern=||example.com^ "
         "shortcut=example.com"},
        {"||example.com^$document", 0,
         "flags=DOCUMENT pattern=||example.com^ shortcut=example.com types=+DOCUMENT"},
        {"||example.com^$~match-case", 0,
         "flags=CASE_SENSITIVE pattern=||example.com^ shortcut=example.com"},
        {"||example.com^$important,~important", 0,
         "flags= pattern=||example.com^ shortcut=example.com"},
        {"||example.com^$image,,script", 1, ""},
        {"||example.com^$image,", 1, ""},
        {"||example.com^$all", 3, ""},
        {"||example.com^$image,all", 3, ""},
        {"||example.com^$_", 0, "flags= pattern=||example.com^ shortcut=example.com"},
        {"||example.com^$___,css", 0,
         "flags= pattern=||example.com^ shortcut=example.com types=+STYLESHEET"},
        {"||example.com^$_all", 3, ""},
        // A negated option no table knows is as unknown as a positive one.
        {"||example.com^$~important-x", 1, ""},
        {"||example.com^$~importantfoo,image", 1, ""},
        {"||example.com^$image,~IMPORTANTX", 1, ""},
        {"||example.com^$third-party,first-party", 0,
         "flags= pattern=||example.com^ shortcut=example.com party=first"},
        {"||example.com^$~3p", 0, "flags= pattern=||example.com^ shortcut=example.com party=first"},
        {"||example.com^$3p", 0, "flags= pattern=||example.com^ shortcut=example.com party=third"},
        {"||example.com^$~popup", 1, ""},
        {"||example.com^$~1p", 1, ""},
        {"||example.com^$~domain=a.com", 1, ""},
        {"||example.com^$image,~script,XHR,frame,~doc", 0,
         "flags= pattern=||example.com^ shortcut=example.com "
         "types=+IMAGE-SCRIPT+XMLHTTPREQUEST-DOCUMENT+SUBDOCUMENT"},
        {"||example.com^$popup", 0,
         "flags=POPUP pattern=||example.com^ shortcut=example.com types=+DOCUMENT"},
        {"||example.com^$document,popup", 0,
         "flags=POPUP|DOCUMENT pattern=||example.com^ shortcut=example.com"},
        {"||example.com^$document,redirect=noopjs", 0,
         "flags=REDIRECT pattern=||example.com^ shortcut=example.com types=+DOCUMENT"},
        {"||example.com^$replace=/a/b/", 0,
         "flags=REPLACE pattern=||example.com^ shortcut=example.com "
         "types=+OTHER+SCRIPT+STYLESHEET+OBJECT+XMLHTTPREQUEST+DOCUMENT+SUBDOCUMENT"},
        {"||example.com^$removeparam=x", 0,
         "flags=REMOVEPARAM pattern=||example.com^ shortcut=example.com types=+DOCUMENT"},
        {"||example.com^$domain=a.com|~b.com|c.*,app=x.exe|~y.exe", 0,
         "flags= pattern=||example.com^ shortcut=example.com domains=a.com|c.*|~b.com "
         "apps=x.exe|~y.exe"},
        {"||example.com^$domain=", 1, "", {"extract_domains(): Empty domains list"}},
        {"||example.com^$domain=a.com|", 0,
         "flags= pattern=||example.com^ shortcut=example.com domains=a.com"},
        {"||example.com^$domain=a.com||b.com",
         1,
         "",
         {"extract_rule_domains_with_delim(): Empty domain: |b.com",
          "extract_domains(): Failed to extract domains"}},
        {"/ads/*$denyallow=example.com|example.net", 0,
         "flags= pattern=/ads/* shortcut=/ads/ denyallow=example.com|example.net"},
        {"||example.com^$denyallow=example.net",
         1,
         "",
         {"extract_denyallow(): Rule's matching pattern cannot target any domain"}},
        {"/ads/*$denyallow=~example.net",
         1,
         "",
         {"extract_denyallow(): $denyallow modifier can't have excluded domains"}},
        {"/ads/*$denyallow=b.*",
         1,
         "",
         {"extract_denyallow(): $denyallow modifier can't have any-TLD domains"}},
        {"/ads/*$denyallow=", 1, "", {"extract_denyallow(): Empty domains list"}},
        {"||example.com^$redirect=noopjs", 0,
         "flags=REDIRECT pattern=||example.com^ shortcut=example.com"},
        {"||example.com^$redirect=NoopJS",
         1,
         "",
         {"redirect_rule_parse(): there is no resource with such name (NoopJS) in the "
          "redirect resources base"}},
        {"@@||example.com^$redirect", 0,
         "flags=WHITELIST|REDIRECT pattern=||example.com^ shortcut=example.com"},
    });
}

// validate_option rejects combinations after the options are read, quoting the whole rule in each
// warning. It refuses two page-level exception flags together, content types beside cookie,
// replace, hls or elemhide (elemhide still takes xhr and subdocument), cookie with redirect, and
// document with csp. cookie with important is accepted.
TEST_F(RuleParser, Validation) {
    auto msg = [](const std::string &text) { return text; };
    Check({
        {"@@||example.com^$elemhide,generichide",
         1,
         "",
         {msg("validate_option(): detected incompatible options: ELEMHIDE -- GENERICHIDE "
              "(rule='@@||example.com^$elemhide,generichide')")}},
        {"||example.com^$cookie,image",
         1,
         "",
         {msg("validate_option(): rule with 'COOKIE' modifier may not contain any content "
              "type modifiers (rule='||example.com^$cookie,image')")}},
        {"||example.com^$replace=/a/b/,image",
         1,
         "",
         {msg("validate_option(): detected incompatible content type: IMAGE "
              "(rule='||example.com^$replace=/a/b/,image')")}},
        {"||example.com^$cookie,important", 0,
         "flags=IMPORTANT|COOKIE pattern=||example.com^ shortcut=example.com"},
        {"||example.com^$cookie,redirect=noopjs",
         1,
         "",
         {msg("validate_option(): detected incompatible options: COOKIE -- REDIRECT "
              "(rule='||example.com^$cookie,redirect=noopjs')")}},
        {"@@||example.com^$document,csp",
         1,
         "",
         {msg("validate_option(): detected incompatible options: DOCUMENT -- CSP "
              "(rule='@@||example.com^$document,csp')")}},
        {"@@||example.com^$elemhide,image",
         1,
         "",
         {msg("validate_option(): detected incompatible content type: IMAGE "
              "(rule='@@||example.com^$elemhide,image')")}},
        {"@@||example.com^$elemhide,xhr,subdocument", 0,
         "flags=WHITELIST|ELEMHIDE pattern=||example.com^ shortcut=example.com "
         "types=+XMLHTTPREQUEST+SUBDOCUMENT"},
        {"||example.com^$hls=/x/,image",
         1,
         "",
         {msg("validate_option(): detected incompatible content type: IMAGE "
              "(rule='||example.com^$hls=/x/,image')")}},
    });
}

// Maps one failure of each kind to the code parse_rule reports, without checking warnings.
// generichide on a blocking rule counts as a conflict, a bad cookie maxAge as a bad value, and an
// unbalanced removeparam expression as an expression error.
TEST_F(RuleParser, ReasonCodes) {
    struct CodeRow {
        const char *text;
        uint8_t code;
    } rows[] = {
        {"||example.com^$no-such-option", RULE_REASON_UNKNOWN_OPTION},
        {"||example.com^$~important-x", RULE_REASON_UNKNOWN_OPTION},
        {"*$image", RULE_REASON_TOO_WIDE},
        {"||example.com^$domain=a.com||b.com", RULE_REASON_DOMAINS},
        {"||example.com^$app=~", RULE_REASON_APPS},
        {"@@||example.com^$elemhide,generichide", RULE_REASON_CONFLICT},
        {"||example.com^$generichide", RULE_REASON_CONFLICT},
        {"||example.com^$removeparam=/(/", RULE_REASON_EXPRESSION},
        {"||example.com^$cookie=a;maxAge=x", RULE_REASON_BAD_VALUE},
        {"||example.com^$redirect=no-such-resource", RULE_REASON_UNKNOWN_RESOURCE},
        {"||example.com^$all", RULE_REASON_NONE},  // rejected silently
        {"||example.com^$image", RULE_REASON_NONE},
        {"||example.com/x$strict3p", RULE_REASON_OPTION_IN_PATTERN},  // accepted
    };
    for (const CodeRow &row : rows) {
        SCOPED_TRACE(row.text);
        std::string breakdown;
        Messages warnings;
        rule_reason_t reason;
        // Parse's own checks on the rule still run for each row; only the code is compared here,
        // with the reason text printed on a mismatch.
        Parse(row.text, &breakdown, &warnings, &reason);
        EXPECT_EQ(int(reason.code), int(row.code)) << reason.text;
    }
}

// An unknown option is reported the same way whether it is negated or not:
// one trace line naming it, and the same line as the reason.
TEST_F(RuleParser, UnknownOptionsNegatedOrNot) {
    // Two of the negated forms start with a known name, 'important', yet are still unknown
    // options.
    for (const std::string option : {"foo", "~foo", "~important-x", "~importantfoo"}) {
        std::string text = "||example.com^$" + option;
        SCOPED_TRACE(text);
        // The rejection is logged at TRACE, not WARN, and reason.level records that. reason.text
        // is the logged line without its 'parse_rule_option(): ' prefix.
        std::string message = "Got unknown option '" + option + "', ignoring rule " + text;
        LogCapture capture;
        cached_rule_t rule{};
        rule_reason_t reason;
        EXPECT_EQ(parse_rule(&engine_, text.data(), text.size(), 0, &rule, &reason),
                  RULE_PARSE_REJECTED);
        EXPECT_EQ(capture.contains("parse_rule_option(): " + message), true);
        EXPECT_EQ(int(reason.code), int(RULE_REASON_UNKNOWN_OPTION));
        EXPECT_EQ(reason.text, message);
        EXPECT_EQ(int(reason.level), int(LOG_LEVEL_TRACE));
    }
}

// badfilter_text is the rule text with the badfilter option taken out, in any case or position,
// together with the comma that joined it. With no other option left, the '$' goes too.
TEST_F(RuleParser, BadfilterText) {
    struct {
        const char *text;
        const char *badfilter;
    } rows[] = {
        {"||example.com^$image,badfilter", "||example.com^$image"},
        {"||example.com^$badfilter", "||example.com^"},
        {"||example.com^$badfilter,image", "||example.com^$image"},
        {"||example.com^$image,BadFilter", "||example.com^$image"},
        {"@@||example.com^$badfilter,domain=a.com", "@@||example.com^$domain=a.com"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        cached_rule_t rule{};
        ASSERT_EQ(parse_rule(&engine_, row.text, strlen(row.text), 0, &rule), 0);
        EXPECT_TRUE(rule.flags & RULE_BADFILTER);
        ASSERT_NE(rule.options, nullptr);
        EXPECT_STREQ(rule.options->badfilter_text, row.badfilter);
        rule_release(&rule);
    }
}

// parse_rule leaves rule.regex null, and urlfilter_compile_rule builds it later. The rows check
// that '||' matches a host in any case unless match-case is set, that a regex rule compiles as
// written, and that a pattern with '*' and both '|' anchors matches a URL it spans fully.
TEST_F(RuleParser, CompilesPatternOnDemand) {
    struct {
        const char *text;
        const char *url;
        bool matches;
    } rows[] = {
        {"||example.org^", "https://EXAMPLE.org/x", true},
        {"||example.org^$match-case", "https://EXAMPLE.org/x", false},
        {"/ban+er\\d/", "http://x/bannner7", true},
        {"|http://x/*.js|", "http://x/a/b.js", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        cached_rule_t rule{};
        ASSERT_EQ(parse_rule(&engine_, row.text, strlen(row.text), 0, &rule), 0);
        EXPECT_EQ(rule.regex, nullptr);
        ASSERT_EQ(urlfilter_compile_rule(&engine_, &rule), 0);
        EXPECT_EQ(regex_limited_match(rule.regex, row.url, strlen(row.url)), row.matches);
        rule_release(&rule);
    }

    // An unbalanced expression still parses because nothing is compiled then. Compiling returns -1
    // and logs PCRE2's message and offset at WARN.
    LogCapture capture;
    cached_rule_t broken{};
    ASSERT_EQ(parse_rule(&engine_, "/a(b/", 5, 0, &broken), 0);
    EXPECT_EQ(urlfilter_compile_rule(&engine_, &broken), -1);
    EXPECT_EQ(capture.messages(LOG_LEVEL_WARN),
              Messages{"urlfilter_compile_rule(): Couldn't PCRE-compile rule '/a(b/' -- missing "
                       "closing parenthesis (offset=3)"});
    rule_release(&broken);
}

TEST_F(RuleParser, CloneOwnsItsText) {
    std::string text = "||example.com^$redirect=noopjs,domain=a.com";
    cached_rule_t rule{}, clone{};
    ASSERT_EQ(parse_rule(&engine_, text.data(), text.size(), 42, &rule), 0);
    ASSERT_TRUE(rule_clone(&rule, &clone));
    std::string expected = rule_breakdown(rule);
    rule_release(&rule);
    // The original rule is already released and its buffer is now overwritten, so the clone's text
    // and options can come only from its own copies.
    text.assign(text.size(), 'x');  // the source text is gone
    EXPECT_EQ(rule_breakdown(clone), expected);
    EXPECT_EQ(clone.user_tag, 42);
    EXPECT_EQ(std::string(clone.text, clone.text_len),
              "||example.com^$redirect=noopjs,domain=a.com");
    rule_release(&clone);
}

// The shortcut substitutions run rule-supplied text through expressions that
// backtrack. Long runs are matched from their start only, and what is still
// quadratic stops at the match limit: no rule can hang loading.
TEST_F(RuleParser, PathologicalRegexRulesStillParse) {
    // shortcut is the expected shortcut, empty when there is none; limit_hit says whether exactly
    // one ERROR about the match limit is logged.
    struct {
        std::string text;
        std::string shortcut;
        bool limit_hit;
    } rows[] = {
        {"/" + std::string(20000, 'a') + "(" + std::string(20000, 'b') + "\\)/",
         std::string(20000, 'a'), false},
        {"/" + std::string(20000, '(') + "x/", "", true},
        {"/" + std::string(20000, '(') + ")/", "", false},
    };
    // Row one yields the 20000-character run of 'a' as its shortcut with no error. Row two's 20000
    // open parentheses before 'x' hit the match limit, leaving no shortcut and one ERROR. Row
    // three, ended by a single ')', stays within the limit.
    for (const auto &row : rows) {
        // Only 40 characters go into the trace, keeping failure output short for these 20000- and
        // 40000-byte rules.
        SCOPED_TRACE(row.text.substr(0, 40));
        LogCapture capture;
        cached_rule_t rule{};
        EXPECT_EQ(parse_rule(&engine_, row.text.data(), row.text.size(), 0, &rule), 0);
        // A null shortcut compares as the empty string.
        EXPECT_EQ(rule.shortcut ? rule.shortcut : "", row.shortcut);
        Messages errors = capture.messages(LOG_LEVEL_ERROR);
        EXPECT_EQ(errors.size(), row.limit_hit ? 1u : 0u);
        if (!errors.empty()) {
            // rfind from position 0 can only match at the start, so this checks the prefix; the
            // rest of the message quotes the long rule.
            EXPECT_EQ(errors[0].rfind("extract_regex_shortcut(): Couldn't remove special "
                                      "characters from rule ",
                                      0),
                      0u);
        }
        rule_release(&rule);
    }
}

// True here for a '||' host, a scheme with a host and a regular expression; false for an
// unanchored text, a '*' and a scheme with no host, even with a domain option.
TEST_F(RuleParser, PatternTargetsDomain) {
    struct {
        const char *text;
        bool targets;
    } rows[] = {
        {"||example.org^", true}, {"|http://x", true},       {"/re/$image", true},
        {"example.org", false},   {"*$domain=a.com", false}, {"|https://$domain=a.com", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        cached_rule_t rule{};
        ASSERT_EQ(parse_rule(&engine_, row.text, strlen(row.text), 0, &rule), 0);
        EXPECT_EQ(pattern_targets_domain(&rule), row.targets);
        rule_release(&rule);
    }
}

}  // namespace
