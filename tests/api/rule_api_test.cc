// The exported rule functions, driven as a host drives them: through a
// facade handle, with C strings, reading results and malloc'ed rule texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/proxy/browserapi/change_time.h"
#include "core/proxy/content/filter_content.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/proxy_filter_factory.h"
#include "core/proxy/rule_api.h"
#include "ovcore/ovcore.h"
#include "tests/support/log_capture.h"

namespace {

// Stands in for the URL filter: records what the facade offers and answers
// with a fixed status, or throws.
class ScriptedFilter final : public OvFilter {
  public:
    const char *name() const override { return "ScriptedFilter"; }
    // The rule arrives as a pointer and a length, so the text is copied from exactly that span;
    // the third argument is ignored.
    int addRule(const char *rule, size_t length, int) override {
        return answer(std::string(rule, length));
    }
    // Clearing goes through the same answer() as adding, so both kinds of call are recorded and
    // answered alike.
    int clearRule(std::string rule) override { return answer(rule); }

    // Returned unchanged for every rule offered; tests set it to OV_FILTER_DONE,
    // OV_FILTER_NOT_MINE or OV_FILTER_FAILED to see which C code the facade turns each status
    // into.
    int status = OV_FILTER_DONE;
    // When set, every addRule and clearRule throws std::bad_alloc. Tests use this to check that
    // the C functions turn an exception into a failure code.
    bool throws = false;
    // Every rule text the facade handed over, in arrival order. Tests read front() to check the
    // text arrived unchanged, and empty() to check that a refused rule never arrived.
    std::vector<std::string> offered;

  private:
    // The throw comes before the push_back, so a throwing call leaves no entry in offered.
    int answer(std::string rule) {
        if (throws) {
            throw std::bad_alloc();
        }
        offered.push_back(std::move(rule));
        return status;
    }
};

// Pairs the C result code with the rule text that came back. The defaulted == lets one EXPECT_EQ
// check both at once.
struct Verdict {
    int result;
    std::string rule;  // "<none>" when no text came back
    bool operator==(const Verdict &) const = default;
};

// Lets gtest print a failing Verdict as code and text, for example "2
// @@||example.org^$important,document".
std::ostream &operator<<(std::ostream &out, const Verdict &verdict) {
    return out << verdict.result << " " << verdict.rule;
}

std::string take(char *text) {
    std::string out = text ? text : "<none>";
    free(text);
    return out;
}

// Each test gets its own facade from ov_make_proxy_filter, so rules added in one test are never
// seen by another.
class RuleApiTest : public testing::Test {
  protected:
    RuleApiTest() : facade(ov_make_proxy_filter({})) {}

    // The handle is the address of the shared_ptr, not of the facade. The C functions receive that
    // as void *, and it stays valid as long as the fixture lives.
    void *Handle() { return &facade; }
    Verdict IsFiltered(const char *url, const char *app = nullptr) {
        char *rule = nullptr;
        int result = OvCApiPFIsFiltered(Handle(), url, app, &rule);
        return {result, take(rule)};
    }
    Verdict ChangeState(const char *domain, bool enable, std::string *error = nullptr) {
        const char *message = nullptr;
        char *rule = nullptr;
        int result = OvCApiPFChangeFilteringState(Handle(), domain, enable, &message, &rule);
        if (error != nullptr) {
            *error = message ? message : "<none>";
        }
        return {result, take(rule)};
    }
    // Looks up the URL filter by its type in the facade's registry. Tests use it to check that a
    // site rule is gone again once the site is switched back on.
    size_t RuleCount() {
        return static_cast<OvFilterUrl *>(facade->getFilter(typeid(OvFilterUrl)))->ruleCount();
    }
    // Keeps only the lines of the "OvBrowserApi" logger, written as level then message, so a whole
    // call sequence compares in one vector.
    std::vector<std::string> ApiLines(const LogCapture &log) {
        std::vector<std::string> out;
        for (const CapturedLine &line : log.lines()) {
            if (line.logger == "OvBrowserApi") {
                out.push_back(std::to_string(line.level) + " " + line.message);
            }
        }
        return out;
    }

    std::shared_ptr<OvProxyFilter> facade;
};

// A facade whose only rule filter is a scripted one, registered in the URL
// filter's place.
struct ScriptedFacade {
    // Builds a bare facade and registers the scripted filter under typeid(OvFilterUrl), so
    // whatever the facade sends to the URL filter reaches the script instead.
    ScriptedFacade() : facade(std::make_shared<OvProxyFilter>()) {
        auto owned = std::make_unique<ScriptedFilter>();
        // The raw pointer must be taken before std::move empties the unique_ptr. It stays valid
        // while facade owns the registry entry.
        filter = owned.get();
        facade->getRegistry().add(typeid(OvFilterUrl), std::move(owned));
    }
    void *Handle() { return &facade; }

    std::shared_ptr<OvProxyFilter> facade;
    ScriptedFilter *filter;
};

// Refused rows show that nothing reaches the filter, whatever its status. The remaining rows map
// filter statuses for adding: DONE gives OK, NOT_MINE gives NOT_TAKEN and FAILED gives FAILED.
TEST(RuleApiAddTest, ContentInjectingRulesAreRefusedOthersReachTheFacade) {
    struct Row {
        const char *rule;
        int filterStatus;
        int result;
        bool offered;
    } rows[] = {
        {"example.org##.ad", OV_FILTER_DONE, OVCORE_RULE_OK, true},
        {"||ads.example^", OV_FILTER_DONE, OVCORE_RULE_OK, true},
        {"a<b{c", OV_FILTER_DONE, OVCORE_RULE_OK, true},  // no "##": not a cosmetic rule
        {"$", OV_FILTER_DONE, OVCORE_RULE_OK, true},      // too short for any marker
        {"example.org##.ad { color: red }", OV_FILTER_DONE, OVCORE_RULE_REFUSED, false},
        {"example.org##div[title='<b>']", OV_FILTER_DONE, OVCORE_RULE_REFUSED, false},
        {"example.org#%#alert(1)", OV_FILTER_DONE, OVCORE_RULE_REFUSED, false},
        {"example.org#@%#alert(1)", OV_FILTER_DONE, OVCORE_RULE_REFUSED, false},
        {"example.org#$#body { color: red }", OV_FILTER_DONE, OVCORE_RULE_REFUSED, false},
        {"example.org#@$#.ad { color: red }", OV_FILTER_DONE, OVCORE_RULE_REFUSED, false},
        {"example.org$$script[data-ad]", OV_FILTER_DONE, OVCORE_RULE_REFUSED, false},
        {"example.org$@$script[data-ad]", OV_FILTER_DONE, OVCORE_RULE_REFUSED, false},
        {"||nobody.example^", OV_FILTER_NOT_MINE, OVCORE_RULE_NOT_TAKEN, true},
        {"||broken.example^", OV_FILTER_FAILED, OVCORE_RULE_FAILED, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        // A fresh ScriptedFacade per row, so offered starts empty and front() is this row's rule.
        ScriptedFacade scripted;
        scripted.filter->status = row.filterStatus;
        EXPECT_EQ(OvCApiPFAddRule(scripted.Handle(), row.rule), row.result);
        // ASSERT rather than EXPECT, so front() is never read from an empty vector.
        ASSERT_EQ(!scripted.filter->offered.empty(), row.offered);
        if (row.offered) {
            EXPECT_EQ(scripted.filter->offered.front(), row.rule);
        }
    }
}

// The refusal holds for every form that puts content into pages, whether
// written natively or in a foreign syntax the converter rewrites into one;
// nothing of a refused rule reaches any filter.
TEST_F(RuleApiTest, InjectingRulesAreRefusedAsWrittenAndOnceConverted) {
    struct Row {
        const char *rule;
        int result;
    } rows[] = {
        {"example.org#?$#body { color: red }", OVCORE_RULE_REFUSED},
        {"example.org#$?#body { color: red }", OVCORE_RULE_REFUSED},
        {"example.org#@?$#body { color: red }", OVCORE_RULE_REFUSED},
        {"example.org#@$?#body { color: red }", OVCORE_RULE_REFUSED},
        {"example.org#?#div { color: red }", OVCORE_RULE_REFUSED},
        {"[$path=/page]example.org#%#alert(1)", OVCORE_RULE_REFUSED},
        {"example.org##+js(set-constant, foo, true)", OVCORE_RULE_REFUSED},
        {"example.org#@#+js(set-constant, foo, true)", OVCORE_RULE_REFUSED},
        {"example.org#?#+js(set-constant, foo, true)", OVCORE_RULE_REFUSED},
        {"example.org##script:inject(set-constant.js, foo, true)", OVCORE_RULE_REFUSED},
        {"example.org##div:style(color: red)", OVCORE_RULE_REFUSED},
        {"example.org#?#div:has(p):style(color: red)", OVCORE_RULE_REFUSED},
        {"example.org#$#log hello", OVCORE_RULE_REFUSED},
        {"example.org##^script:has-text(ad)", OVCORE_RULE_REFUSED},
        {"||bank.example^$replace=/<\\/head>/<script>alert(1)<\\/script><\\/head>/",
         OVCORE_RULE_REFUSED},
        {"||bank.example^$script,REPLACE=/a/b/", OVCORE_RULE_REFUSED},
        {"@@||bank.example^$replace", OVCORE_RULE_REFUSED},
        // Neither as written nor converted do these put content into pages.
        {"example.org##.ad", OVCORE_RULE_OK},
        {"example.org##div:matches-path(/news)", OVCORE_RULE_OK},
        {"example.org##^responseheader(set-cookie)", OVCORE_RULE_OK},
        {"||ads.example^$inline-font", OVCORE_RULE_OK},
        {"||ads.example^$csp=script-src 'none'", OVCORE_RULE_OK},
    };
    // A rule that passes may land in the content filter rather than the URL filter, so both counts
    // are watched.
    auto *content = static_cast<OvFilterContent *>(facade->getFilter(typeid(OvFilterContent)));
    // Captures warnings so the two refusal messages can be checked after the loop.
    LogCapture log(LOG_LEVEL_WARN);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        // Counts taken before each add. A row counts as added if either count changed, which must
        // happen exactly for the OVCORE_RULE_OK rows.
        size_t network = RuleCount(), cosmetic = content->ruleCount();
        EXPECT_EQ(OvCApiPFAddRule(Handle(), row.rule), row.result);
        bool added = RuleCount() != network || content->ruleCount() != cosmetic;
        EXPECT_EQ(added, row.result == OVCORE_RULE_OK);
    }
    // The two messages tell the cases apart: "#$?#" is refused as written, while
    // "##div:style(...)" is refused only after conversion.
    EXPECT_TRUE(log.contains("Rule injects content, refused: example.org#$?#body { color: red }"));
    EXPECT_TRUE(log.contains(
        "Rule injects content once converted, refused: example.org##div:style(color: red)"));
}

// For clearing, OV_FILTER_NOT_MINE still gives OVCORE_RULE_OK, unlike adding, where it gives
// OVCORE_RULE_NOT_TAKEN.
TEST(RuleApiClearTest, FilterStatusesBecomeCCodes) {
    struct Row {
        int filterStatus;
        int result;
    } rows[] = {{OV_FILTER_DONE, OVCORE_RULE_OK},
                {OV_FILTER_NOT_MINE, OVCORE_RULE_OK},
                {OV_FILTER_FAILED, OVCORE_RULE_FAILED}};
    LogCapture log(LOG_LEVEL_ERROR);  // the facade reports the failure itself
    for (const Row &row : rows) {
        SCOPED_TRACE(row.filterStatus);
        ScriptedFacade scripted;
        scripted.filter->status = row.filterStatus;
        EXPECT_EQ(OvCApiPFClearRule(scripted.Handle(), "||ads.example^"), row.result);
        // front() exists here because the script never throws in this test, so each clear is
        // recorded.
        EXPECT_EQ(scripted.filter->offered.front(), "||ads.example^");
    }
}

// A refused add leaves ov_rule_change_time() as it was. A successful add stores a time of at least
// the wall-clock milliseconds read just before the call.
TEST_F(RuleApiTest, SuccessfulChangesStoreTheChangeTime) {
    int64_t earlier = ov_rule_change_time();
    EXPECT_EQ(OvCApiPFAddRule(Handle(), "example.org#%#alert(1)"), OVCORE_RULE_REFUSED);
    EXPECT_EQ(ov_rule_change_time(), earlier);
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Read before the add, so the time the add stores can only be equal or larger.
    int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    EXPECT_EQ(OvCApiPFAddRule(Handle(), "||ads.example^"), OVCORE_RULE_OK);
    EXPECT_GE(ov_rule_change_time(), before);
}

TEST_F(RuleApiTest, SwitchingASiteOffAndOnAgain) {
    LogCapture log(LOG_LEVEL_DEBUG);
    const std::string site = "@@||example.org^$important,document";
    std::string error;
    // Both the empty and the null domain fail with -1, no rule text and "Invalid domain".
    EXPECT_EQ(ChangeState("", false, &error), (Verdict{-1, "<none>"}));
    EXPECT_EQ(error, "Invalid domain");
    EXPECT_EQ(ChangeState(nullptr, true, &error), (Verdict{-1, "<none>"}));
    EXPECT_EQ(error, "Invalid domain");

    // Switching a site off adds "@@||example.org^$important,document", returns that text and
    // leaves the message unset.
    EXPECT_EQ(ChangeState("example.org", false, &error), (Verdict{0, site}));
    EXPECT_EQ(error, "<none>");
    EXPECT_EQ(IsFiltered("https://example.org/news/today.html?id=1"),
              (Verdict{OVCORE_UNFILTERED_SITE, site}));
    // The port is not part of the match: a URL with port 8443 still hits the site rule.
    EXPECT_EQ(IsFiltered("https://example.org:8443/"), (Verdict{OVCORE_UNFILTERED_SITE, site}));
    EXPECT_EQ(IsFiltered("https://other.example/"), (Verdict{OVCORE_FILTERED, "<none>"}));

    // Switching the site on again removes the same rule and returns its text; the URL filter is
    // then empty.
    EXPECT_EQ(ChangeState("example.org", true, &error), (Verdict{0, site}));
    EXPECT_EQ(RuleCount(), 0u);
    EXPECT_EQ(IsFiltered("https://example.org/news/today.html"),
              (Verdict{OVCORE_FILTERED, "<none>"}));
    // A second switch-on finds no rule to remove, so it fails with "Can't remove a rule" and no
    // text.
    EXPECT_EQ(ChangeState("example.org", true, &error), (Verdict{-1, "<none>"}));
    EXPECT_EQ(error, "Can't remove a rule");

    // Each add and clear is logged at level 3; the failed clear is logged again at level 0 with ":
    // 2" appended.
    EXPECT_EQ(ApiLines(log), (std::vector<std::string>{
                                 "3 addRule(@@||example.org^$important,document)",
                                 "3 clearRule(@@||example.org^$important,document)",
                                 "0 clearRule(@@||example.org^$important,document) failed: 2",
                             }));
}

// The rows share one facade. Each accepted domain is switched off and on again, so the rule count
// is back to 0 before the next row.
TEST_F(RuleApiTest, OnlyDomainsSwitchSites) {
    struct Row {
        const char *domain;
        const char *site;  // the site rule's domain; null: "Invalid domain"
    } rows[] = {
        {"news.example", "news.example"},
        {"NEWS.Example", "news.example"},
        {"www.news.example", "www.news.example"},
        {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
        {"my-site.co.uk", "my-site.co.uk"},
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8::1", "[2001:db8::1]"},
        {"*", nullptr},
        {"com", nullptr},
        {"co.uk", nullptr},
        {"localhost", nullptr},
        {"a b.example", nullptr},
        {"x^$third-party", nullptr},
        {"https://news.example/", nullptr},
        {"news.example/path", nullptr},
        {"news.example\nexample.org", nullptr},
        {"-news.example", nullptr},
        {"news..example", nullptr},
        {".news.example", nullptr},
        {"news.example.", nullptr},
        {"\xd0\xbf\xd1\x80.example", nullptr},  // Unicode: pass the punycode form
        {"192.0.2.256", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.domain);
        std::string error;
        Verdict verdict = ChangeState(row.domain, false, &error);
        if (row.site == nullptr) {
            EXPECT_EQ(verdict, (Verdict{-1, "<none>"}));
            EXPECT_EQ(error, "Invalid domain");
            EXPECT_EQ(RuleCount(), 0u);
            continue;
        }
        // Built from the site column, for example "2001:db8::1" gives
        // "@@||[2001:db8::1]^$important,document", and "NEWS.Example" gives
        // "@@||news.example^...".
        std::string site = std::string("@@||") + row.site + "^$important,document";
        EXPECT_EQ(verdict, (Verdict{0, site}));
        EXPECT_EQ(ChangeState(row.domain, true, &error), (Verdict{0, site}));
        EXPECT_EQ(RuleCount(), 0u);
    }
}

TEST_F(RuleApiTest, SiteSwitchCoversSubDomainsIgnoringCase) {
    const std::string site = "@@||news.example^$important,document";
    const std::string v4 = "@@||192.0.2.7^$important,document";
    const std::string v6 = "@@||[2001:db8::1]^$important,document";
    ASSERT_EQ(ChangeState("news.example", false), (Verdict{0, site}));
    ASSERT_EQ(ChangeState("192.0.2.7", false), (Verdict{0, v4}));
    // An upper-case IPv6 address still yields the lower-case, bracketed rule.
    ASSERT_EQ(ChangeState("2001:DB8::1", false), (Verdict{0, v6}));
    struct Row {
        const char *url;
        Verdict verdict;
    } rows[] = {
        {"https://news.example/", {OVCORE_UNFILTERED_SITE, site}},
        {"https://NEWS.EXAMPLE/", {OVCORE_UNFILTERED_SITE, site}},
        {"https://www.news.example/a/b", {OVCORE_UNFILTERED_SITE, site}},
        {"https://a.b.News.Example/", {OVCORE_UNFILTERED_SITE, site}},
        {"https://example/", {OVCORE_FILTERED, "<none>"}},
        {"https://othernews.example/", {OVCORE_FILTERED, "<none>"}},
        {"http://192.0.2.7/a/b", {OVCORE_UNFILTERED_SITE, v4}},
        {"http://[2001:db8::1]:8080/a", {OVCORE_UNFILTERED_SITE, v6}},
        {"http://192.0.2.8/", {OVCORE_FILTERED, "<none>"}},
    };
    // The matches cover sub-domains at any depth and ignore case, but not "othernews.example" or
    // the bare "example".
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(IsFiltered(row.url), row.verdict);
    }
}

// A CR or LF anywhere, including at the start or end, makes both add and clear answer NOT_TAKEN,
// and nothing is stored.
TEST_F(RuleApiTest, RulesWithLineBreaksAreNotTaken) {
    for (const char *rule : {"||a.example^\n||b.example^", "||a.example^\r", "\n||a.example^",
                             "example.org##.ad\r\nexample.org##.b"}) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(OvCApiPFAddRule(Handle(), rule), OVCORE_RULE_NOT_TAKEN);
        EXPECT_EQ(OvCApiPFClearRule(Handle(), rule), OVCORE_RULE_NOT_TAKEN);
        EXPECT_EQ(RuleCount(), 0u);
    }
}

TEST_F(RuleApiTest, VerdictsForUrls) {
    for (const char *rule : {"@@||example.net^$important,document", "||ads.example^",
                             "@@||other.example^$important,document,script",
                             "@@||listed.example^$important,document,badfilter"}) {
        // The four rules are the site rule, a blocking rule, an important document exception with
        // an extra option, and one carrying badfilter; each yields a different verdict below.
        ASSERT_EQ(OvCApiPFAddRule(Handle(), rule), OVCORE_RULE_OK) << rule;
    }
    // Past the engine's URL limit the verdict is the short URL's.
    const std::string long_path =
        "/" + std::string(40 * 1024, 'p') + "/b.html?" + std::string(100, 'q');
    const std::string long_site = "http://example.net" + long_path;
    const std::string long_listed = "http://listed.example" + long_path;
    const std::string long_plain = "http://plain.example" + long_path;
    struct Row {
        const char *url;
        Verdict verdict;
    } rows[] = {
        {nullptr, {OVCORE_FILTERED_NO_DIRECTORY, "<none>"}},
        {"", {OVCORE_FILTERED_NO_DIRECTORY, "<none>"}},
        {"example.org/a/b", {OVCORE_FILTERED_NO_DIRECTORY, "<none>"}},  // no scheme
        {"about:blank", {OVCORE_FILTERED_NO_DIRECTORY, "<none>"}},      // no host
        {"file:///etc/hosts", {OVCORE_FILTERED_NO_DIRECTORY, "<none>"}},
        {"http://plain.example/a/b.html", {OVCORE_FILTERED, "<none>"}},
        {"http://ads.example/", {OVCORE_FILTERED, "<none>"}},  // blocking rules do not count
        // The user's own rule for the site counts as the site switch; any
        // other important document exception does not.
        {"http://example.net/a/b.html",
         {OVCORE_UNFILTERED_SITE, "@@||example.net^$important,document"}},
        // The site rule covers sub-domains; host names ignore case.
        {"http://www.example.net/a/b.html",
         {OVCORE_UNFILTERED_SITE, "@@||example.net^$important,document"}},
        {"http://WWW.Example.NET/",
         {OVCORE_UNFILTERED_SITE, "@@||example.net^$important,document"}},
        {"http://notexample.net/", {OVCORE_FILTERED, "<none>"}},
        {"http://other.example/",
         {OVCORE_UNFILTERED_EXCEPTION, "@@||other.example^$important,document,script"}},
        {"http://listed.example/",
         {OVCORE_FILTERED_BADFILTER, "@@||listed.example^$important,document,badfilter"}},
        {long_site.c_str(), {OVCORE_UNFILTERED_SITE, "@@||example.net^$important,document"}},
        {long_listed.c_str(),
         {OVCORE_FILTERED_BADFILTER, "@@||listed.example^$important,document,badfilter"}},
        {long_plain.c_str(), {OVCORE_FILTERED, "<none>"}},
    };
    for (const Row &row : rows) {
        // Cut to 60 characters so the 40 KiB URLs do not flood the trace; a null URL is traced as
        // "(null)".
        SCOPED_TRACE(row.url ? std::string(row.url).substr(0, 60) : "(null)");
        EXPECT_EQ(IsFiltered(row.url), row.verdict);
    }
    // With a null rule pointer and an app name, the code still comes back; only the text is
    // skipped.
    EXPECT_EQ(OvCApiPFIsFiltered(Handle(), "http://www.example.net/", "browser.exe", nullptr),
              OVCORE_UNFILTERED_SITE);
}

// No exception may reach a C caller: each function answers its failure code
// instead (3 for add and clear, -1 with a message for the state change, 4
// for the verdict, which has no failure code of its own).
TEST(RuleApiBoundaryTest, ExceptionsBecomeFailureCodes) {
    ScriptedFacade scripted;
    // From here every rule the facade passes on throws std::bad_alloc inside the scripted filter.
    scripted.filter->throws = true;
    LogCapture log(LOG_LEVEL_ERROR);
    EXPECT_EQ(OvCApiPFAddRule(scripted.Handle(), "||ads.example^"), OVCORE_RULE_FAILED);
    EXPECT_EQ(OvCApiPFClearRule(scripted.Handle(), "||ads.example^"), OVCORE_RULE_FAILED);
    // Switching off fails as "Can't add a rule" and switching on as "Can't remove a rule", since
    // each uses its own rule operation.
    const char *error = nullptr;
    EXPECT_EQ(
        OvCApiPFChangeFilteringState(scripted.Handle(), "example.org", false, &error, nullptr), -1);
    EXPECT_STREQ(error, "Can't add a rule");
    EXPECT_EQ(OvCApiPFChangeFilteringState(scripted.Handle(), "example.org", true, &error, nullptr),
              -1);
    EXPECT_STREQ(error, "Can't remove a rule");
    // One error line per call, named after the C function that caught the exception.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "OvCApiPFAddRule(): std::bad_alloc",
                                  "OvCApiPFClearRule(): std::bad_alloc",
                                  "OvCApiPFChangeFilteringState(): std::bad_alloc",
                                  "OvCApiPFChangeFilteringState(): std::bad_alloc",
                              }));
}

TEST(RuleApiBoundaryTest, MissingHandleOrTexts) {
    // A handle to an empty shared_ptr must behave like a null handle: the same failure codes and
    // the same message.
    std::shared_ptr<OvProxyFilter> none;
    const char *error = nullptr;
    for (void *handle : {static_cast<void *>(nullptr), static_cast<void *>(&none)}) {
        SCOPED_TRACE(handle ? "empty handle" : "null handle");
        EXPECT_EQ(OvCApiPFAddRule(handle, "||ads.example^"), OVCORE_RULE_FAILED);
        EXPECT_EQ(OvCApiPFClearRule(handle, "||ads.example^"), OVCORE_RULE_FAILED);
        EXPECT_EQ(OvCApiPFIsFiltered(handle, "http://example.org/", nullptr, nullptr),
                  OVCORE_FILTERED_NO_DIRECTORY);
        EXPECT_EQ(OvCApiPFChangeFilteringState(handle, "example.org", false, &error, nullptr), -1);
        EXPECT_STREQ(error, "Can't add a rule");
    }
    ScriptedFacade scripted;
    // A null rule text fails before any filter sees it, so offered stays empty.
    EXPECT_EQ(OvCApiPFAddRule(scripted.Handle(), nullptr), OVCORE_RULE_FAILED);
    EXPECT_EQ(OvCApiPFClearRule(scripted.Handle(), nullptr), OVCORE_RULE_FAILED);
    EXPECT_TRUE(scripted.filter->offered.empty());
}

TEST(RuleApiHandleTest, HandleSharesTheProcessFacade) {
    // Unlike the fixture, this handle comes from the library's own constructor and is given back
    // with ovcore_proxy_filter_release.
    void *handle = ovcore_proxy_filter_new();
    ASSERT_NE(handle, nullptr);
    // The first word behind the handle is the facade.
    EXPECT_EQ(*static_cast<OvProxyFilter **>(handle), ov_process_proxy_filter().get());
    // The process facade has a URL filter registered, so rule calls through this handle have
    // somewhere to go.
    EXPECT_NE(ov_process_proxy_filter()->getFilter(typeid(OvFilterUrl)), nullptr);
    ovcore_proxy_filter_release(handle);
}

}  // namespace
