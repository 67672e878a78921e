/*
 * Exercises the URL filter engine through its C interface: rules go in as text, a request is
 * matched, and the result lists are flattened with multirules_text into strings like "basic=[...]
 * page=[...]" for comparison. The Engine fixture owns one engine and one log handle; Match builds
 * a urlfilter_request_t that only borrows the buffers of a Request, and Check rebuilds the engine
 * for every row so that no row sees another row's rules. Tests cover URL and host parsing, request
 * options, domain and party checks, exceptions and badfilter, insertion order, clearing, result
 * lifetime, and regular expressions that fail or hit a match limit.
 */
#include "core/filtering/urlfilter/urlfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "tests/support/log_capture.h"
#include "tests/support/multirules_text.h"

namespace {

// Field order matters: table rows use aggregate initialization, so {url, referrer, type, flags,
// excluded, app} must stay in this sequence. Defaults give an empty referrer, type 0, no flags, no
// excluded rules and no app name.
struct Request {
    std::string url;
    std::string referrer = "";
    uint32_t type = 0;
    uint8_t flags = 0;
    std::vector<std::string> excluded = {};
    const char *app = nullptr;
};

class Engine : public testing::Test {
  protected:
    // Every test starts with a fresh engine; TearDown frees whatever engine_ holds at the end, so
    // tests that replace engine_ must leave a live engine in it.
    void SetUp() override { engine_ = urlfilter_new(log_.get(), 64); }
    void TearDown() override { urlfilter_free(engine_); }

    // ASSERT_EQ inside a void helper returns from this helper only, so the first rule that is not
    // URLFILTER_ADDED stops the remaining rules from being added and marks the test failed, with
    // the rule text in the message.
    void AddRules(const std::vector<std::string> &rules) {
        for (const std::string &rule : rules) {
            ASSERT_EQ(urlfilter_addrule(engine_, rule.data(), rule.size(), 0), URLFILTER_ADDED)
                << rule;
        }
    }

    // The request only points into r's strings and into the local excluded vector, so both must
    // stay alive until urlfilter_matchurl returns; the result is turned into text and freed before
    // returning.
    std::string Match(const Request &r) {
        std::vector<urlfilter_text_t> excluded;
        for (const std::string &text : r.excluded) {
            // Each excluded entry borrows text.c_str() from r.excluded; the vector is not resized
            // after this loop, so the pointer handed over in request.excluded stays valid.
            excluded.push_back({static_cast<uint32_t>(text.size()), text.c_str()});
        }
        urlfilter_request_t request{};
        request.url = r.url.c_str();
        request.url_len = static_cast<uint32_t>(r.url.size());
        request.referrer = r.referrer.c_str();
        request.referrer_len = static_cast<uint32_t>(r.referrer.size());
        request.request_type = r.type;
        request.request_flags = r.flags;
        request.app_name = r.app;
        // A null app yields length 0 rather than calling strlen on null.
        request.app_name_len = r.app ? static_cast<uint32_t>(strlen(r.app)) : 0;
        request.excluded = excluded.data();
        request.excluded_count = static_cast<uint32_t>(excluded.size());
        urlfilter_multirules_t result = urlfilter_matchurl(engine_, &request);
        std::string text = multirules_text(result);
        urlfilter_multirules_free(&result);
        return text;
    }

    // One table case: the rules to load, the request, and the expected text of the result.
    struct Row {
        std::vector<std::string> rules;
        Request request;
        std::string expected;
    };

    // Each row frees the engine and builds a new one, so the rules of earlier rows cannot change a
    // later verdict; the trace names the first rule, URL and referrer to locate a failing row.
    void Check(const std::vector<Row> &rows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.rules.front() + " @ " + row.request.url + " from " +
                         row.request.referrer);
            urlfilter_free(engine_);
            engine_ = urlfilter_new(log_.get(), 64);
            AddRules(row.rules);
            EXPECT_EQ(Match(row.request), row.expected);
        }
    }

    LogHandle log_{"urlfilter", -1};
    urlfilter_s *engine_ = nullptr;
};

// Short names keep the table rows on one line each.
constexpr uint32_t kScript = CONTENT_SCRIPT, kImage = CONTENT_IMAGE, kDoc = CONTENT_DOCUMENT;
constexpr uint8_t k3p = URLFILTER_THIRD_PARTY, kGiven = URLFILTER_PARTY_GIVEN;

// Each URL here fails to parse: no scheme, an empty host, a scheme starting with a digit, a
// non-numeric port, and the empty string. The final check shows the same two rules do match a
// well-formed URL, so the empty results come from the URL, not from the rules.
TEST_F(Engine, UrlsThatDoNotParseGiveNothing) {
    AddRules({"||example.com^", "/ads/"});
    for (const std::string &url : {std::string("example.com/ads/"), std::string("https:///ads/"),
                                   std::string("1ttp://example.com/ads/"),
                                   std::string("http://example.com:x/ads/"), std::string("")}) {
        SCOPED_TRACE(url.substr(0, 40));
        EXPECT_EQ(Match({url}), "");
    }
    EXPECT_EQ(Match({"https://example.com/ads/"}), "basic=[/ads/ ||example.com^]");
}

// Rows show that without a referrer and without flags a third-party rule does not fire, while
// URLFILTER_THIRD_PARTY alone makes it fire; with URLFILTER_PARTY_GIVEN the flags decide the party
// even when a referrer says otherwise. Type 0 passes an $image restriction, an excluded rule text
// suppresses that rule, and URLFILTER_SKIP_APP_CHECK lets an $app rule match a different app.
TEST_F(Engine, RequestChecks) {
    Check({
        {{"||example.com^$third-party"}, {"https://example.com/x"}, ""},
        {{"||example.com^$third-party"},
         {"https://example.com/x", "", 0, k3p},
         "basic=[||example.com^$third-party]"},
        {{"||example.com^$third-party"}, {"https://example.com/x", "https://a.example.com/"}, ""},
        {{"||example.com^$third-party"},
         {"https://example.com/x", "https://other.org/"},
         "basic=[||example.com^$third-party]"},
        {{"||example.com^$first-party"}, {"https://example.com/x", "", 0, 0}, ""},
        {{"||example.com^$first-party"},
         {"https://example.com/x", "https://www.example.com/"},
         "basic=[||example.com^$first-party]"},
        // Hosts without a registrable domain are sites of their own.
        {{"||fastly-insights.com^$third-party"},
         {"https://www.fastly-insights.com/x.js", "http://localhost:3000/"},
         "basic=[||fastly-insights.com^$third-party]"},
        {{"||trk.com^$~third-party"}, {"https://trk.com/x", "http://localhost:8080/"}, ""},
        {{"||localhost^$~third-party"},
         {"http://localhost:8080/a.js", "http://localhost:3000/"},
         "basic=[||localhost^$~third-party]"},
        {{"||intranet^$third-party"},
         {"http://intranet/x", "http://wiki/"},
         "basic=[||intranet^$third-party]"},
        {{"||intranet^$third-party"}, {"http://intranet/x", "http://INTRANET:81/"}, ""},
        {{"||co.uk^$third-party"},
         {"https://co.uk/x", "https://bbc.co.uk/"},
         "basic=[||co.uk^$third-party]"},
        {{"||192.168.0.1^$third-party"},
         {"http://192.168.0.1/x", "http://10.0.0.1/"},
         "basic=[||192.168.0.1^$third-party]"},
        // A party the caller gives holds whatever the referrer says.
        {{"||b.com^$~third-party"},
         {"https://b.com/x", "", kScript, kGiven},
         "basic=[||b.com^$~third-party]"},
        {{"||b.com^$~third-party"},
         {"https://b.com/x", "https://other.org/", 0, kGiven},
         "basic=[||b.com^$~third-party]"},
        {{"||b.com^$~third-party"}, {"https://b.com/x", "", 0, kGiven | k3p}, ""},
        {{"||b.com^$third-party"},
         {"https://b.com/x", "https://b.com/", 0, kGiven | k3p},
         "basic=[||b.com^$third-party]"},
        {{"||b.com^$third-party"}, {"https://b.com/x", "https://other.org/", 0, kGiven}, ""},
        {{"||example.com^$image"},
         {"https://example.com/x", "", 0},
         "basic=[||example.com^$image]"},
        {{"||example.com^$image"}, {"https://example.com/x", "", kScript}, ""},
        {{"||example.com^$image"},
         {"https://example.com/x", "", kImage},
         "basic=[||example.com^$image]"},
        {{"||example.com^$~image"}, {"https://example.com/x", "", kImage}, ""},
        {{"@@||example.com^$elemhide"}, {"https://example.com/x", "", kScript}, ""},
        {{"||example.com^"}, {"https://example.com/x", "", 0, 0, {"||example.com^"}}, ""},
        {{"||example.com^$app=a.exe"},
         {"https://example.com/x", "", 0, 0, {}, "a.exe"},
         "basic=[||example.com^$app=a.exe]"},
        {{"||example.com^$app=a.exe"}, {"https://example.com/x", "", 0, 0, {}, "b.exe"}, ""},
        {{"||example.com^$app=a.exe"},
         {"https://example.com/x", "", 0, URLFILTER_SKIP_APP_CHECK, {}, "b.exe"},
         "basic=[||example.com^$app=a.exe]"},
        // match-case is about the rest of the URL: host names have no case.
        {{"||example.com/X$match-case"}, {"https://example.com/x"}, ""},
        {{"||example.com/X$match-case"},
         {"https://EXAMPLE.com/X"},
         "basic=[||example.com/X$match-case]"},
        {{"||ab.com^"}, {"http://ab.com"}, "basic=[||ab.com^]"},  // shorter than a key: leftovers
        // An expression without a shortcut is still tested against the URL.
        {{"/(https?:\\/\\/)104\\.154\\..{10,}/"},
         {"https://104.154.1.2/xxxxxxxxxxxx"},
         "basic=[/(https?:\\/\\/)104\\.154\\..{10,}/]"},
        {{"/(https?:\\/\\/)104\\.154\\..{10,}/"}, {"https://104.155.1.2/xxxxxxxxxxxx"}, ""},
        // The digits of a quantifier are not text the URL must hold.
        {{"/(ab){3}/"}, {"https://ababab.example/"}, "basic=[/(ab){3}/]"},
        {{"/(ex){1}/"}, {"https://ex.example/"}, "basic=[/(ex){1}/]"},
        {{"/track{2}er/"}, {"https://trackker.example/"}, "basic=[/track{2}er/]"},
    });
}

// Rules see the host a browser would connect to: userinfo and a trailing dot
// of the host are not part of it, for the URL and for the page alike.
TEST_F(Engine, HostsAsBrowsersSendThem) {
    // Each row pairs a URL carrying userinfo, a trailing dot or an empty userinfo with a rule
    // written for the bare host; the two rows with ads.example in the userinfo or the path must
    // not match, because the host connected to is evil.example.
    Check({
        {{"||ads.example^"}, {"https://user:pw@ads.example/"}, "basic=[||ads.example^]"},
        {{"||ads.example^"}, {"https://ads.example./"}, "basic=[||ads.example^]"},
        {{"||ads.example^"}, {"https://@ads.example.:8443/x"}, "basic=[||ads.example^]"},
        {{"|https://ads.example/x?q#f|"},
         {"https://u@ads.example./x?q#f"},
         "basic=[|https://ads.example/x?q#f|]"},
        {{"||ads.example^"}, {"https://ads.example@evil.example/"}, ""},
        {{"||ads.example^"}, {"https://evil.example/@ads.example/"}, ""},
        {{"||ads.example^$domain=page.example"},
         {"https://ads.example/x", "https://page.example./"},
         "basic=[||ads.example^$domain=page.example]"},
        {{"||ads.example^$domain=page.example"},
         {"https://ads.example/x", "https://u:p@page.example/"},
         "basic=[||ads.example^$domain=page.example]"},
        {{"||ads.example^$third-party"}, {"https://ads.example./x", "https://ads.example/"}, ""},
        {{"@@||page.example^$document", "||tracker.example^"},
         {"https://tracker.example/t.js", "https://me@page.example./"},
         "page=[@@||page.example^$document]"},
        // Host names compare ignoring case, for patterns, domains and party.
        {{"||ads.example^"}, {"https://ADS.Example/x"}, "basic=[||ads.example^]"},
        {{"||ads.example^$match-case"},
         {"https://Ads.EXAMPLE/x"},
         "basic=[||ads.example^$match-case]"},
        {{"/X.js$match-case"}, {"https://Ads.EXAMPLE/x.js"}, ""},
        {{"||ads.example^$domain=page.example"},
         {"https://ads.example/x", "https://WWW.Page.Example/"},
         "basic=[||ads.example^$domain=page.example]"},
        {{"||ads.example^$~third-party"},
         {"https://ads.example/x", "https://ADS.example/"},
         "basic=[||ads.example^$~third-party]"},
    });
}

// A page must not take its requests past the rules by padding their URLs.
TEST_F(Engine, LongUrlsMatchOnTheirFirstBytes) {
    // The rules cover a plain host rule, a page-level exception, a tracker rule and an
    // end-anchored pattern, so both the URL and the referrer cut can be seen.
    AddRules({"||example.com^", "@@||page.example^$document", "||tracker.example^", "/ads.js|"});
    LogCapture capture(LOG_LEVEL_DEBUG);
    std::string padding(40 * 1024, 'a');
    EXPECT_EQ(Match({"https://example.com/ad.js?" + padding}), "basic=[||example.com^]");
    EXPECT_EQ(capture.messages(LOG_LEVEL_DEBUG),
              (std::vector<std::string>{
                  "build_context(): url of 40986 bytes, matching its first 16384 bytes"}));
    capture.clear();
    EXPECT_EQ(Match({"https://tracker.example/t.js", "https://page.example/?" + padding}),
              "page=[@@||page.example^$document]");
    EXPECT_TRUE(capture.contains(
        "build_context(): referer of 40982 bytes, matching its first 16384 bytes"));
    // Exactly at the limit nothing is cut; past it, an end anchor meets the
    // end of the bytes matched.
    std::string at_limit = "https://x.org/" + std::string(16384 - 21, 'a') + "/ads.js";
    ASSERT_EQ(at_limit.size(), 16384u);
    capture.clear();
    EXPECT_EQ(Match({at_limit}), "basic=[/ads.js|]");
    // Adding "?" makes 16385 bytes, which is cut back to 16384 ending in "/ads.js", so the end
    // anchor still matches; the single debug message counted below comes from this call alone,
    // since the URL at the limit logs nothing.
    EXPECT_EQ(Match({at_limit + "?"}), "basic=[/ads.js|]");
    EXPECT_EQ(capture.messages(LOG_LEVEL_DEBUG).size(), 1u);
}

TEST_F(Engine, DomainRestrictions) {
    Check({
        {{"||ads.example^$domain=example.com"},
         {"https://ads.example/x", "https://sub.example.com/"},
         "basic=[||ads.example^$domain=example.com]"},
        {{"||ads.example^$domain=example.com"},
         {"https://ads.example/x", "https://example.net/"},
         ""},
        {{"||ads.example^$domain=example.com"}, {"https://ads.example/x", "", kDoc}, ""},
        {{"/banner/*$domain=example.com"},
         {"https://example.com/banner/x", "", kDoc},
         "basic=[/banner/*$domain=example.com]"},
        {{"/banner/*$domain=example.com"}, {"https://example.com/banner/x", "", kImage}, ""},
        {{"/banner/*$domain=~example.com"}, {"https://x.org/banner/x", "https://example.com/"}, ""},
        {{"/banner/*$domain=~example.com"},
         {"https://x.org/banner/x", "https://example.org/"},
         "basic=[/banner/*$domain=~example.com]"},
        {{"/banner/*$domain=example.*"},
         {"https://x.org/banner/x", "https://www.example.co.uk/"},
         "basic=[/banner/*$domain=example.*]"},
        {{"/ads/*$denyallow=cdn.example"}, {"https://cdn.example/ads/x"}, ""},
        {{"/ads/*$denyallow=cdn.example"},
         {"https://other.example/ads/x"},
         "basic=[/ads/*$denyallow=cdn.example]"},
        {{"/ads/*$domain=com"},
         {"https://x.org/ads/1", "https://news.example.com/"},  // bare suffix
         "basic=[/ads/*$domain=com]"},
        {{"||x.org^$domain=example.com|example.net"},
         {"https://x.org/a", "https://example.net/"},
         "basic=[||x.org^$domain=example.com|example.net]"},
    });
}

// Requests carry hosts in lower case and international names in their IDNA
// form; rules written with capitals or Unicode names match them, and results
// name the rules as written.
TEST_F(Engine, HostsWrittenInUnicodeOrCapitals) {
    // The expected strings keep the Unicode and capitals as written in the rules, while the
    // request URLs carry the encoded lower-case hosts. The Straße row shows the ß is not folded to
    // "ss" by the engine.
    Check({
        {{"||пример2.рф^"}, {"https://www.xn--2-itbiqngd.xn--p1ai/ad.js"}, "basic=[||пример2.рф^]"},
        {{"||Straße.de/Ad$match-case"},
         {"https://xn--strae-oqa.de/Ad"},
         "basic=[||Straße.de/Ad$match-case]"},
        {{"||Straße.de/Ad$match-case"}, {"https://strasse.de/Ad"}, ""},
        {{"/ads/*$domain=пример2.рф"},
         {"https://x.org/ads/1", "https://xn--2-itbiqngd.xn--p1ai/"},
         "basic=[/ads/*$domain=пример2.рф]"},
        {{"*$image,domain=例え.テスト"},  // found through the domain index
         {"https://x.org/a.png", "https://www.xn--r8jz45g.xn--zckzah/", kImage},
         "basic=[*$image,domain=例え.テスト]"},
        {{"/banner/*$domain=München.*"},
         {"https://x.org/banner/1", "https://xn--mnchen-3ya.co.uk/"},
         "basic=[/banner/*$domain=München.*]"},
        {{"||ads.example^$domain=EXAMPLE.ORG"},
         {"https://ads.example/x", "https://news.example.org/"},
         "basic=[||ads.example^$domain=EXAMPLE.ORG]"},
        {{"/ads/*$denyallow=CDN.Example"}, {"https://cdn.example/ads/x"}, ""},
    });
}

TEST_F(Engine, ExceptionsBadfilterAndPageRules) {
    // An exception and the rule it excepts both appear in the basic list. A badfilter rule cancels
    // its target only for the domain it names, so b.com still matches the two-domain rule.
    // $genericblock removes the generic tracker rule but keeps the one restricted to page.example.
    Check({
        {{"||example.com^", "@@||example.com^"},
         {"https://example.com/x"},
         "basic=[@@||example.com^ ||example.com^]"},
        {{"||example.com^$image", "||example.com^$image,badfilter"},
         {"https://example.com/x", "", kImage},
         "badfilter=[||example.com^$image,badfilter]"},
        {{"||x.org^$domain=a.com|b.com", "||x.org^$domain=a.com,badfilter"},
         {"https://x.org/1", "https://a.com/"},
         "badfilter=[||x.org^$domain=a.com,badfilter]"},
        {{"||x.org^$domain=a.com|b.com", "||x.org^$domain=a.com,badfilter"},
         {"https://x.org/1", "https://b.com/"},
         "basic=[||x.org^$domain=a.com|b.com]"},
        {{"@@||page.example^$urlblock", "||tracker.example^"},
         {"https://tracker.example/t.js", "https://page.example/"},
         "page=[@@||page.example^$urlblock]"},
        {{"@@||page.example^$document", "||tracker.example^"},
         {"https://tracker.example/t.js", "https://page.example/"},
         "page=[@@||page.example^$document]"},
        {{"@@||page.example^$genericblock", "||tracker.example^",
          "||tracker.example^$domain=page.example"},
         {"https://tracker.example/t.js", "https://page.example/"},
         "basic=[||tracker.example^$domain=page.example] page=[@@||page.example^$genericblock]"},
    });
}

// A verdict depends on the rules, not on the order they were added in: every
// order of each set gives the same result lists.
TEST_F(Engine, ResultsDoNotDependOnInsertionOrder) {
    // Each set is run in every order of its rules; the expected text fixes which rules survive,
    // such as the $cookie rule never appearing and $important or badfilter entries taking
    // precedence.
    const std::string url = "https://example.com/x.js";
    const std::vector<Row> sets = {
        {{"@@||example.com^", "||example.com^$redirect=noopjs", "||example.com^$important"},
         {url},
         "basic=[||example.com^$important @@||example.com^ ||example.com^$redirect=noopjs]"},
        {{"||example.com^$redirect=noopjs", "||example.com^$important", "||example.com^"},
         {url},
         "basic=[||example.com^$redirect=noopjs ||example.com^$important ||example.com^]"},
        {{"@@||example.com^$document", "||example.com^$important,redirect=noopjs",
          "@@||example.com^$important", "||example.com^$cookie", "||example.com/x.js"},
         {url},
         "basic=[@@||example.com^$document @@||example.com^$important "
         "||example.com^$important,redirect=noopjs ||example.com/x.js]"},
        {{"||example.com^$csp=script-src 'none'", "@@||example.com^$csp=script-src 'none'",
          "@@/x.js$csp=script-src 'none'", "||example.com^$csp=frame-src 'none'",
          "@@||example.com/x.js$csp=frame-src 'none'"},
         {url},
         "csp=[@@||example.com/x.js$csp=frame-src 'none' @@/x.js$csp=script-src 'none']"},
        {{"@@||example.com^$stealth=ip|dpi", "@@/x.js$stealth=dpi|ip", "@@||example.com^$csp",
          "@@/x.js$csp", "||example.com^$csp=frame-src 'none'"},
         {url},
         "csp=[@@/x.js$csp] stealth=[@@/x.js$stealth=dpi|ip]"},
        {{"||x.org^$domain=a.com|b.com", "||x.org^$domain=a.com,badfilter",
          "||x.org^$domain=a.com|c.com,badfilter", "||x.org^$image", "||x.org^$image,badfilter"},
         {"https://x.org/1", "https://a.com/", kImage},
         "badfilter=[||x.org^$domain=a.com,badfilter ||x.org^$image,badfilter]"},
        {{"||example.com^$redirect-rule=noopjs", "||example.com^", "@@||example.com^$redirect",
          "@@||example.com^$redirect-rule", "||example.com^$important"},
         {url},
         "basic=[||example.com^$important ||example.com^]"},
    };
    for (const Row &set : sets) {
        std::vector<std::string> rules = set.rules;
        // std::next_permutation visits every order only when it starts from the sorted one; five
        // rules give 120 orders, three give 6.
        std::sort(rules.begin(), rules.end());
        do {
            std::string order;
            for (const std::string &rule : rules) {
                order += rule + "  ";
            }
            SCOPED_TRACE(order);
            // Each order goes through Check, so each gets its own fresh engine.
            Check({{rules, set.request, set.expected}});
        } while (std::next_permutation(rules.begin(), rules.end()));
    }
}

// Two badfilter rules may cancel the same rule; the first in text order is
// reported, and the rule stays cancelled until both are gone.
TEST_F(Engine, BadfiltersOfTheSameRuleEachCount) {
    // Both addition orders must report the badfilter that comes first in text order,
    // "$badfilter,image" sorting before "$image,badfilter".
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "added in reverse" : "added in order");
        // The fixture's engine is replaced so that the second pass does not see rules from the
        // first.
        urlfilter_free(engine_);
        engine_ = urlfilter_new(log_.get(), 64);
        std::vector<std::string> rules = {"||x.org^$image", "||x.org^$badfilter,image",
                                          "||x.org^$image,badfilter"};
        if (reversed) {
            std::reverse(rules.begin(), rules.end());
        }
        AddRules(rules);
        Request request{"https://x.org/1", "", kImage};
        EXPECT_EQ(Match(request), "badfilter=[||x.org^$badfilter,image]");
        // urlfilter_clearrule returns 0 on success; with one badfilter gone the other still
        // cancels the target, and only after both are cleared does the image rule match again.
        EXPECT_EQ(urlfilter_clearrule(engine_, "||x.org^$badfilter,image"), 0);
        EXPECT_EQ(Match(request), "badfilter=[||x.org^$image,badfilter]");
        EXPECT_EQ(urlfilter_clearrule(engine_, "||x.org^$image,badfilter"), 0);
        EXPECT_EQ(Match(request), "basic=[||x.org^$image]");
    }
}

TEST_F(Engine, AddingAndClearing) {
    AddRules({"||example.com^", "/banner/*", "||x.org^$domain=a.com", "||tiny^"});
    // The length 14 is that of "||example.com^", and adding it again gives URLFILTER_DUPLICATE.
    EXPECT_EQ(urlfilter_addrule(engine_, "||example.com^", 14, 0), URLFILTER_DUPLICATE);
    // A rule of another kind is refused with 1, and is not counted by urlfilter_rule_count.
    EXPECT_EQ(urlfilter_addrule(engine_, "example.com##.ad", 16, 0), 1);
    // A NUL would cut the stored text short when it is parsed again.
    EXPECT_EQ(urlfilter_addrule(engine_, "||ads.example^\0$badfilter", 25, 0), 1);
    // Only the four rules added through AddRules are counted.
    EXPECT_EQ(urlfilter_rule_count(engine_), 4u);
    // Clearing a text that was never added gives 1 and changes nothing.
    EXPECT_EQ(urlfilter_clearrule(engine_, "||never.added^"), 1);
    for (const char *text : {"||example.com^", "/banner/*", "||x.org^$domain=a.com", "||tiny^"}) {
        EXPECT_EQ(urlfilter_clearrule(engine_, text), 0) << text;
    }
    EXPECT_EQ(urlfilter_rule_count(engine_), 0u);
    // With every rule cleared, neither the host rule, the wildcard rule nor the domain-restricted
    // rule may still match.
    EXPECT_EQ(Match({"https://example.com/banner/x"}), "");
    EXPECT_EQ(Match({"https://x.org/", "https://a.com/"}), "");
}

// A result is the caller's: its rules, texts and patterns stay readable
// after the rules are cleared and the engine is gone.
TEST_F(Engine, ResultsOutliveTheirRulesAndTheEngine) {
    // The rules give one URL a block, an exception and a regular expression, and the other a host
    // rule written in Unicode.
    AddRules({"||ads.example^", "@@||ads.example/ok^", "||Пример.рф^", "/banner\\d+/"});
    urlfilter_request_t request{};
    for (const char *url : {"https://ads.example/ok/banner12", "https://xn--e1afmkfd.xn--p1ai/"}) {
        SCOPED_TRACE(url);
        request.url = url;
        request.url_len = static_cast<uint32_t>(strlen(url));
        urlfilter_multirules_t result = urlfilter_matchurl(engine_, &request);
        std::string before = multirules_text(result);
        ASSERT_NE(before, "");
        for (const char *text :
             {"||ads.example^", "@@||ads.example/ok^", "||Пример.рф^", "/banner\\d+/"}) {
            EXPECT_EQ(urlfilter_clearrule(engine_, text), 0);
        }
        // After clearing every rule the engine is freed and replaced, so the result is then read
        // with neither its rules nor its engine present; TearDown later frees the new engine.
        urlfilter_free(engine_);
        engine_ = urlfilter_new(log_.get(), 64);
        EXPECT_EQ(multirules_text(result), before);
        // Each cached rule in the basic list must still hold a non-empty pattern of its own.
        const urlfilter_rule_list_t &basic = result.lists[URLFILTER_LIST_BASIC];
        for (size_t i = 0; i < basic.count; ++i) {
            const cached_rule_t *rule = basic.items[i].rule;
            EXPECT_FALSE(std::string(rule->pattern, rule->pattern_len).empty());
        }
        urlfilter_multirules_free(&result);
        // The new engine is empty, so the rules are added again for the next URL.
        AddRules({"||ads.example^", "@@||ads.example/ok^", "||Пример.рф^", "/banner\\d+/"});
    }
}

// "/ad(s/" is only compiled when first matched; its compilation fails there, it is removed, and
// matching goes on to "/ads/" in the same bucket, so the count drops from 2 to 1.
TEST_F(Engine, BrokenRuleRemovesItselfAndTheBucketGoesOn) {
    AddRules({"/ad(s/", "/ads/"});
    LogCapture capture;
    EXPECT_EQ(Match({"https://example.com/ads/x"}), "basic=[/ads/]");
    EXPECT_EQ(urlfilter_rule_count(engine_), 1u);
    EXPECT_TRUE(capture.contains("match_rule(): Delayed compilation of rule '/ad(s/' failed"));
}

TEST_F(Engine, MatchLimitKeepsTheRule) {
    // A nested quantifier against 40 'a's followed by '!' makes the expression hit its match limit
    // instead of matching.
    AddRules({"/(a+)+$/"});
    LogCapture capture;
    std::string url = "https://example.com/" + std::string(40, 'a') + "!";
    EXPECT_EQ(Match({url}), "");
    EXPECT_EQ(Match({url}), "");
    EXPECT_EQ(urlfilter_rule_count(engine_), 1u);
    // The rule stays loaded after the limit, and two matches give a single warning.
    EXPECT_EQ(capture.messages(LOG_LEVEL_WARN).size(), 1u);  // once per rule
    // A short URL that the expression can match in time still matches the same rule.
    EXPECT_EQ(Match({"https://example.com/aaa"}), "basic=[/(a+)+$/]");
}

TEST_F(Engine, MatchRuleText) {
    // The page exception applies through the referrer; the badfilter cancels the rule text given
    // to urlfilter_match_rule_text.
    AddRules({"@@||page.example^$document", "||x.org^$badfilter"});
    std::string text = "||x.org^";
    urlfilter_request_t request{};
    std::string url = "https://x.org/", referrer = "https://page.example/";
    request.url = url.c_str();
    request.url_len = static_cast<uint32_t>(url.size());
    request.referrer = referrer.c_str();
    request.referrer_len = static_cast<uint32_t>(referrer.size());
    // urlfilter_match_rule_text matches the rule given as text, alongside the engine's stored
    // rules, against the request.
    urlfilter_multirules_t result =
        urlfilter_match_rule_text(engine_, text.data(), text.size(), &request);
    EXPECT_EQ(multirules_text(result), "page=[@@||page.example^$document]");
    urlfilter_multirules_free(&result);

    // A zero length leaves the pointer set but makes the referrer empty, so the page exception no
    // longer applies and the badfilter is what remains.
    request.referrer_len = 0;
    result = urlfilter_match_rule_text(engine_, text.data(), text.size(), &request);
    EXPECT_EQ(multirules_text(result), "badfilter=[||x.org^$badfilter]");
    urlfilter_multirules_free(&result);
}

}  // namespace
