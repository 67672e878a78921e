/*
 * Tests the filter facade. It skips comments, hands each rule to its registered filters, and when
 * no filter takes a rule as written, converts it into one or more other rules and records which
 * source text each converted rule came from, so that clearRule can undo them. The fixture builds
 * the facade through the factory, which registers a URL filter; the other tests build a bare
 * facade and register a ScriptedFilter that answers from a map and records every call, which shows
 * the exact order of calls.
 */
#include "core/proxy/proxy_filter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/proxy/content/filter_content.h"
#include "core/proxy/filter_kinds.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/proxy_filter_factory.h"
#include "core/proxy/tls/ssl_domain_filter.h"
#include "tests/support/log_capture.h"

namespace {

// Facade messages at WARN and ERROR (the engine's own parse warnings come
// from other loggers).
std::vector<std::string> facade_warnings(const LogCapture &log) {
    std::vector<std::string> out;
    for (const CapturedLine &line : log.lines()) {
        // Lower levels are more severe, so <= WARN keeps WARN and ERROR lines from the facade's
        // own logger.
        if (line.logger == "OvProxyFilter" && line.level <= LOG_LEVEL_WARN) {
            out.push_back(line.message);
        }
    }
    return out;
}

class ProxyFilterTest : public testing::Test {
  protected:
    // The factory is given no options, so the facade starts with its default filters.
    ProxyFilterTest() : facade(ov_make_proxy_filter({})) {}

    int Add(const std::string &rule) { return facade->addRule(rule.data(), rule.size(), 0); }
    // The lookup returns null when no filter of that type is registered; the cast assumes the URL
    // filter is present.
    OvFilterUrl &Url() {
        return *static_cast<OvFilterUrl *>(facade->getFilter(typeid(OvFilterUrl)));
    }
    std::string Source(const std::string &converted) {
        std::string source;
        return facade->convertedFrom(converted, &source) ? source : "<none>";
    }

    std::shared_ptr<OvProxyFilter> facade;
};

// All rows share one facade, so the counts accumulate. Adding the same rule again leaves the count
// at 2, and a rejected rule warns while adding nothing.
TEST_F(ProxyFilterTest, RulesAsWritten) {
    struct Row {
        const char *rule;
        int result;
        size_t rules_after;
        std::vector<std::string> warnings;
    } rows[] = {
        {"! a comment", OV_PROXY_RULE_OK, 0, {}},
        {"# a comment too", OV_PROXY_RULE_OK, 0, {}},
        // Only "# " starts a comment: this is a URL pattern.
        {"#not-a-comment", OV_PROXY_RULE_OK, 1, {}},
        {"||ads.example^", OV_PROXY_RULE_OK, 2, {}},
        {"||ads.example^", OV_PROXY_RULE_OK, 2, {}},
        {"||bad.example^$no-such-option",
         OV_PROXY_RULE_REJECTED,
         2,
         {"Rule rejected by all filters: ||bad.example^$no-such-option"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        LogCapture log;
        EXPECT_EQ(Add(row.rule), row.result);
        EXPECT_EQ(Url().ruleCount(), row.rules_after);
        EXPECT_EQ(facade_warnings(log), row.warnings);
    }
    // A rule taken as written leaves no conversion record.
    EXPECT_EQ(Source("||ads.example^"), "<none>");
}

TEST_F(ProxyFilterTest, ForeignRuleIsConvertedAndRemembered) {
    const std::string foreign = "||ads.example^$empty";
    const std::string converted = "||ads.example^$redirect=nooptext";
    LogCapture log(LOG_LEVEL_DEBUG);
    EXPECT_EQ(Add(foreign), OV_PROXY_RULE_OK);
    // The debug line shows the source, the number of rules it converted to (1 here) and the
    // converted text.
    EXPECT_TRUE(log.contains("addRule: rule was converted from '" + foreign + "' to (num=1):\n" +
                             converted));
    EXPECT_EQ(Url().ruleCount(), 1u);
    EXPECT_EQ(Source(converted), foreign);
    // The same conversion from another source text: the record follows.
    EXPECT_EQ(Add("||ads.example^$empty=1"), OV_PROXY_RULE_OK);
    // A second source text that converts to the same rule moves the record to the newer source.
    EXPECT_EQ(Source(converted), "||ads.example^$empty=1");
    log.clear();
    // Clearing by the first source text still removes the converted rule and its record, even
    // though the record now names the second source.
    EXPECT_EQ(facade->clearRule(foreign), OV_PROXY_RULE_OK);
    EXPECT_EQ(Url().ruleCount(), 0u);
    EXPECT_EQ(Source(converted), "<none>");
    EXPECT_TRUE(log.contains("clearRule: rule was converted from '" + foreign + "' to: (num=1)"));
    EXPECT_TRUE(log.contains(converted));
}

// Clearing rules that were never added, or the same rule twice, returns OK without warnings; only
// the one rule that was added changes the count.
TEST_F(ProxyFilterTest, ClearingUnknownRulesIsHarmless) {
    ASSERT_EQ(Add("||ads.example^"), OV_PROXY_RULE_OK);
    LogCapture log;
    for (const char *rule : {"https://*$media", "https://*$media", "@@||localhost^",
                             "example.org##+js(no-such)", "||ads.example^"}) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(facade->clearRule(rule), OV_PROXY_RULE_OK);
    }
    EXPECT_EQ(Url().ruleCount(), 0u);
    EXPECT_EQ(facade_warnings(log), std::vector<std::string>{});
}

// A filter that answers from a script and records what it was asked.
class ScriptedFilter final : public OvFilter {
  public:
    explicit ScriptedFilter(std::map<std::string, int> script) : answers(std::move(script)) {}
    const char *name() const override { return "ScriptedFilter"; }
    int addRule(const char *rule, size_t length, int) override {
        return answer("add " + std::string(rule, length));
    }
    int clearRule(std::string rule) override { return answer("clear " + rule); }

    std::vector<std::string> asked;

  private:
    // Each call is recorded first. An unscripted call answers OV_FILTER_NOT_MINE, so a filter
    // built from an empty map declines everything.
    int answer(const std::string &call) {
        asked.push_back(call);
        auto found = answers.find(call);
        return found == answers.end() ? OV_FILTER_NOT_MINE : found->second;
    }
    std::map<std::string, int> answers;
};

// kAll is not scripted, so the filter declines it as written and the facade tries its conversions,
// kScriptCsp and kFontCsp among them.
const std::string kAll = "||ads.example^$all";
const std::string kScriptCsp =
    "||ads.example^$csp=script-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: "
    "filesystem:";
const std::string kFontCsp =
    "||ads.example^$csp=font-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: "
    "filesystem:";

// The first conversion is taken and the second is not, so the third and later conversions are
// never asked. The overall result follows the second answer: NOT_MINE gives REJECTED, FAILED gives
// FAILED. The record of the first conversion stays even though the rule as a whole did not go in.
TEST(ProxyFilter, ConversionsStopAtTheFirstOneNotTaken) {
    struct Row {
        const char *name;
        int second;  // the filter's answer for the second conversion
        int result;
        std::string warning;
    } rows[] = {
        {"rejected", OV_FILTER_NOT_MINE, OV_PROXY_RULE_REJECTED,
         "Rule rejected by all filters: " + kAll},
        {"filter failure", OV_FILTER_FAILED, OV_PROXY_RULE_FAILED, "Rule isn't added: " + kAll},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OvProxyFilter facade;
        auto filter = std::make_unique<ScriptedFilter>(std::map<std::string, int>{
            {"add " + kScriptCsp, OV_FILTER_DONE}, {"add " + kFontCsp, row.second}});
        ScriptedFilter *scripted = filter.get();
        facade.getRegistry().add(typeid(OvFilterNetwork), std::move(filter));
        LogCapture log;
        EXPECT_EQ(facade.addRule(kAll.data(), kAll.size(), 0), row.result);
        EXPECT_EQ(scripted->asked, (std::vector<std::string>{"add " + kAll, "add " + kScriptCsp,
                                                             "add " + kFontCsp}));
        EXPECT_EQ(
            facade_warnings(log),
            (std::vector<std::string>{"Converted rule was rejected: " + kFontCsp, row.warning}));
        std::string source;
        EXPECT_TRUE(facade.convertedFrom(kScriptCsp, &source));
        EXPECT_EQ(source, kAll);
        EXPECT_FALSE(facade.convertedFrom(kFontCsp, &source));
    }
}

TEST(ProxyFilter, CommentsReachNoFilter) {
    OvProxyFilter facade;
    auto filter = std::make_unique<ScriptedFilter>(std::map<std::string, int>{});
    ScriptedFilter *scripted = filter.get();
    facade.getRegistry().add(typeid(OvFilterContent), std::move(filter));
    // Only "! " and "# " comments, and a bare "!", are kept from the filter; "#x" has no space
    // after '#' and is passed on as a rule.
    for (const std::string rule : {"! comment", "# comment", "!", "#x"}) {
        facade.addRule(rule.data(), rule.size(), 0);
    }
    EXPECT_EQ(scripted->asked, std::vector<std::string>{"add #x"});
}

// Clearing a foreign rule removes the record of every conversion, even
// when a filter fails on one of them.
TEST(ProxyFilter, ClearingAForeignRuleForgetsAllItsConversions) {
    OvProxyFilter facade;
    auto filter = std::make_unique<ScriptedFilter>(
        std::map<std::string, int>{{"add " + kScriptCsp, OV_FILTER_DONE},
                                   {"add " + kFontCsp, OV_FILTER_DONE},
                                   {"add ||ads.example^$document,popup", OV_FILTER_DONE},
                                   {"add ||ads.example^", OV_FILTER_DONE},
                                   {"clear " + kScriptCsp, OV_FILTER_DONE},
                                   {"clear " + kFontCsp, OV_FILTER_FAILED},
                                   {"clear ||ads.example^$document,popup", OV_FILTER_DONE},
                                   {"clear ||ads.example^", OV_FILTER_DONE}});
    facade.getRegistry().add(typeid(OvFilterNetwork), std::move(filter));
    ASSERT_EQ(facade.addRule(kAll.data(), kAll.size(), 0), OV_PROXY_RULE_OK);
    LogCapture log;
    // The result is OK and no warning is logged even though clearing kFontCsp fails, and all four
    // records are removed.
    EXPECT_EQ(facade.clearRule(kAll), OV_PROXY_RULE_OK);
    std::string source;
    for (const std::string &converted :
         {kScriptCsp, kFontCsp, std::string("||ads.example^$document,popup"),
          std::string("||ads.example^")}) {
        EXPECT_FALSE(facade.convertedFrom(converted, &source)) << converted;
    }
    EXPECT_EQ(facade_warnings(log), std::vector<std::string>{});
}

// Even without filters, a rule is still converted, and each converted rule is rejected before the
// rule itself is reported as rejected. Clearing a rule that was never added returns OK, and no
// filter can be found.
TEST(ProxyFilter, WithoutFilters) {
    OvProxyFilter facade;
    LogCapture log;
    const std::string convertible = "example.org##+js(foo)";
    EXPECT_EQ(facade.addRule(convertible.data(), convertible.size(), 0), OV_PROXY_RULE_REJECTED);
    const std::string plain = "||ads.example^";
    EXPECT_EQ(facade.addRule(plain.data(), plain.size(), 0), OV_PROXY_RULE_REJECTED);
    EXPECT_EQ(facade.clearRule(convertible), OV_PROXY_RULE_OK);
    EXPECT_EQ(facade_warnings(log),
              (std::vector<std::string>{
                  "Converted rule was rejected: example.org#%#//scriptlet('ubo-foo')",
                  "Rule rejected by all filters: example.org##+js(foo)",
                  "Rule rejected by all filters: ||ads.example^"}));
    EXPECT_EQ(facade.getFilter(typeid(OvFilterUrl)), nullptr);
}

// Lookup is by exact type: the factory's URL filter is found, while an HTML filter and the base
// OvFilter are not. After shutdown no filter is found, and a second shutdown is allowed.
TEST_F(ProxyFilterTest, FiltersByType) {
    EXPECT_NE(facade->getFilter(typeid(OvFilterUrl)), nullptr);
    EXPECT_EQ(facade->getFilter(typeid(OvFilterHtml)), nullptr);
    EXPECT_EQ(facade->getFilter(typeid(OvFilter)), nullptr);
    facade->shutdown();
    EXPECT_EQ(facade->getFilter(typeid(OvFilterUrl)), nullptr);
    facade->shutdown();
}

// An EV host added through one facade is found by a new facade over the same directory, so it must
// be stored in the database file there.
TEST(ProxyFilterFactory, EvHostsSurviveARestart) {
    char dir[] = "/tmp/ovcore-facade-XXXXXX";
    // mkdtemp replaces the X's in place, giving a fresh directory that later runs do not share.
    ASSERT_NE(mkdtemp(dir), nullptr);
    {
        auto facade = ov_make_proxy_filter({dir});
        facade->getSslDomainFilter().addEvHost("bank.example");
    }
    {
        auto facade = ov_make_proxy_filter({dir});
        EXPECT_TRUE(facade->getSslDomainFilter().isEvHost("bank.example"));
        EXPECT_FALSE(facade->getSslDomainFilter().isEvHost("other.example"));
    }
    // The database file is removed first because rmdir only removes an empty directory.
    unlink((std::string(dir) + "/" + OV_PROXY_DATABASE_NAME).c_str());
    rmdir(dir);
}

}  // namespace
