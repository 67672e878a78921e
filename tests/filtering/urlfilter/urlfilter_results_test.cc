/*
 * Tests build_multirules, which takes the rules matched for a request and for its referrer page
 * and sorts each into a named list. It orders every list by precedence and drops the rules that
 * others cancel. The Multirules fixture parses rule texts in its own context and clones them into
 * urlfilter_item_t entries whose kind follows the whitelist flag. It builds the result, frees the
 * inputs before reading it, renders it with multirules_text and frees it. The tables cover
 * grouping, precedence, lists switched off by page-level exceptions, redirect and stealth pruning,
 * value-keyed exceptions and match order.
 */
#include "core/filtering/urlfilter/urlfilter_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/rule_parser.h"
#include "tests/support/log_capture.h"
#include "tests/support/multirules_text.h"

namespace {

using Texts = std::vector<std::string>;

// expected is multirules_text's rendering: each non-empty list as 'name=[rules]' in list index
// order, separated by spaces, and empty when every list is empty.
struct Row {
    std::string name;
    Texts request;   // request matches, in match order
    Texts referrer;  // referrer (page-level) matches
    std::string expected;
};

class Multirules : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(urlfilter_context_init(&engine_, log_.get(), true), 0); }
    void TearDown() override { urlfilter_context_release(&engine_); }

    // Matches as the engine hands them over: items holding rules that own
    // their text, the kind following the rule.
    std::vector<urlfilter_item_t> Items(const Texts &texts) {
        // Each text is parsed, copied into a heap clone that owns its text and options, and the
        // parsed rule is released at once, so items hold only clones. A text that does not parse
        // is reported and skipped rather than ending the test. The caller passes the vector to
        // Release.
        std::vector<urlfilter_item_t> items;
        for (const std::string &text : texts) {
            cached_rule_t parsed{};
            if (parse_rule(&engine_, text.data(), text.size(), 0, &parsed) != RULE_PARSE_OK) {
                ADD_FAILURE() << "does not parse: " << text;
                continue;
            }
            // Release pairs rule_release with delete for each clone made here.
            auto *clone = new cached_rule_t{};
            EXPECT_TRUE(rule_clone(&parsed, clone)) << text;
            rule_release(&parsed);
            // Only the whitelist flag decides the kind; Describe checks the same relation on the
            // output.
            int32_t kind =
                clone->flags & RULE_WHITELIST ? URLFILTER_ITEM_EXCEPTION : URLFILTER_ITEM_BLOCKING;
            items.push_back({kind, clone});
        }
        return items;
    }

    // Frees each clone's contents and then the clone, and empties the vector so nothing is freed
    // twice.
    static void Release(std::vector<urlfilter_item_t> *items) {
        for (urlfilter_item_t &item : *items) {
            rule_release(item.rule);
            delete item.rule;
        }
        items->clear();
    }

    // The result as one line; also checks that each item's kind follows
    // its rule.
    static std::string Describe(const urlfilter_multirules_t &result) {
        for (const urlfilter_rule_list_t &list : result.lists) {
            for (size_t i = 0; i < list.count; ++i) {
                bool exception = list.items[i].kind == URLFILTER_ITEM_EXCEPTION;
                EXPECT_EQ(exception, (list.items[i].rule->flags & RULE_WHITELIST) != 0);
            }
        }
        return multirules_text(result);
    }

    // Builds the result, releases the inputs first (the result must not
    // refer to them), describes it and frees it.
    std::string Build(const Texts &request, const Texts &referrer) {
        // Both input vectors and their clones are released before Describe reads the result, so
        // any pointer the result had kept into them would be read after being freed.
        std::vector<urlfilter_item_t> request_items = Items(request);
        std::vector<urlfilter_item_t> referrer_items = Items(referrer);
        urlfilter_rule_list_t request_list{request_items.data(), request_items.size()};
        urlfilter_rule_list_t referrer_list{referrer_items.data(), referrer_items.size()};
        urlfilter_multirules_t result = build_multirules(&request_list, &referrer_list);
        Release(&request_items);
        Release(&referrer_items);
        std::string description = Describe(result);
        // After freeing, every list must be back to a null array and a zero count.
        urlfilter_multirules_free(&result);
        for (const urlfilter_rule_list_t &list : result.lists) {
            EXPECT_EQ(list.items, nullptr);
            EXPECT_EQ(list.count, 0u);
        }
        return description;
    }

    // Each row builds its own inputs and result, so rows do not affect one another.
    void Check(const std::vector<Row> &rows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(Build(row.request, row.referrer), row.expected);
        }
    }

    LogHandle log_{"urlfilter", -1};
    urlfilter_context_t engine_{};
};

// urlfilter_list_name maps each index to its name in the order multirules_text prints lists, and
// -1 and URLFILTER_LIST_COUNT, just outside the range, give null. This order gives the numbers in
// the SwitchOff rows: 0 basic, 1 page, 2 replace, 3 csp, 4 cookie, 5 stealth, 6 badfilter, 7
// removeparam, 8 removeheader, 9 hls.
TEST_F(Multirules, ListNames) {
    const char *names[] = {"basic",   "page",      "replace",     "csp",          "cookie",
                           "stealth", "badfilter", "removeparam", "removeheader", "hls"};
    for (int i = 0; i < URLFILTER_LIST_COUNT; ++i) {
        EXPECT_STREQ(urlfilter_list_name(i), names[i]);
    }
    EXPECT_EQ(urlfilter_list_name(-1), nullptr);
    EXPECT_EQ(urlfilter_list_name(URLFILTER_LIST_COUNT), nullptr);
}

// A request match goes to the list of its special flag, or to basic without one. A rule with two
// special flags is placed by a fixed order of checks in which badfilter comes before csp, though
// csp's list prints earlier. A referrer match goes to the page list only when it has no special
// flag; otherwise it is dropped.
TEST_F(Multirules, Grouping) {
    Check({
        {"nothing matched", {}, {}, ""},
        {"each special flag has its list",
         {"||example.com^$hls=/ad/", "||example.com^$removeheader=x-ad",
          "||example.com^$removeparam=utm", "||example.com^$badfilter", "@@||example.com^$stealth",
          "||example.com^$cookie", "||example.com^$csp=frame-src 'none'",
          "||example.com^$replace=/ad/x/", "||example.com^"},
         {},
         "basic=[||example.com^] replace=[||example.com^$replace=/ad/x/] "
         "csp=[||example.com^$csp=frame-src 'none'] cookie=[||example.com^$cookie] "
         "stealth=[@@||example.com^$stealth] badfilter=[||example.com^$badfilter] "
         "removeparam=[||example.com^$removeparam=utm] "
         "removeheader=[||example.com^$removeheader=x-ad] hls=[||example.com^$hls=/ad/]"},
        {"the first special flag decides: badfilter before csp",
         {"||example.com^$csp=frame-src 'none',badfilter"},
         {},
         "badfilter=[||example.com^$csp=frame-src 'none',badfilter]"},
        {"referrer matches go to the page list",
         {"||example.com^"},
         {"@@||page.example^$generichide", "@@||page.example^$genericblock"},
         "basic=[||example.com^] "
         "page=[@@||page.example^$genericblock @@||page.example^$generichide]"},
        {"referrer matches with special flags are dropped",
         {"||example.com^$cookie"},
         {"||page.example^$csp=frame-src 'none'", "@@||page.example^$stealth",
          "||page.example^$badfilter", "@@||page.example^$generichide", "||page.example^$cookie"},
         "page=[@@||page.example^$generichide] cookie=[||example.com^$cookie]"},
    });
}

// Null inputs give a result with every list empty, and urlfilter_multirules_free accepts both that
// result and a null pointer.
TEST_F(Multirules, NullInputsAndNullFree) {
    urlfilter_multirules_t result = build_multirules(nullptr, nullptr);
    EXPECT_EQ(Describe(result), "");
    urlfilter_multirules_free(&result);
    urlfilter_multirules_free(nullptr);
}

// Levels taken from the row names are 0 plain blocking, 1 exception, 2 important, 3 important
// exception, 4 document exception and 5 important document exception; higher sorts first. Modifier
// exceptions such as generichide sort after all other rules and by level among themselves. Ties go
// generic before domain-specific (excluded-only domains stay generic, any-TLD ones count as
// specific), then typed before untyped, then text order, which puts a text before its longer
// extensions.
TEST_F(Multirules, Precedence) {
    Check({
        {"exception before blocking",
         {"||example.com^", "@@||example.com^"},
         {},
         "basic=[@@||example.com^ ||example.com^]"},
        {"important blocking over exception (2 over 1)",
         {"@@||example.com^", "||example.com^$important"},
         {},
         "basic=[||example.com^$important @@||example.com^]"},
        {"important exception first (3)",
         {"||example.com^$important", "@@||example.com^", "@@||example.com^$important"},
         {},
         "basic=[@@||example.com^$important ||example.com^$important @@||example.com^]"},
        {"document exception over important exception (4 over 3)",
         {"@@||example.com^$important", "@@||example.com^$document"},
         {},
         "basic=[@@||example.com^$document @@||example.com^$important]"},
        {"important document exception first (5)",
         {"@@||example.com^$document", "@@||example.com^$document,important"},
         {},
         "basic=[@@||example.com^$document,important @@||example.com^$document]"},
        {"modifier exception after every other rule",
         {"@@||example.com^$generichide", "||example.com^"},
         {},
         "basic=[||example.com^ @@||example.com^$generichide]"},
        {"modifier exceptions compare by level among themselves",
         {"@@||example.com^$generichide", "@@||example.com^$elemhide,important"},
         {},
         "basic=[@@||example.com^$elemhide,important @@||example.com^$generichide]"},
        {"equal rules in text order",
         {"||example.com/b", "||example.com/a"},
         {},
         "basic=[||example.com/a ||example.com/b]"},
        {"a text before its extensions",
         {"||example.com^$script,domain=a.org", "||example.com^$script"},
         {},
         "basic=[||example.com^$script ||example.com^$script,domain=a.org]"},
        {"generic before domain-specific",
         {"||example.com^$domain=example.org", "||example.com^"},
         {},
         "basic=[||example.com^ ||example.com^$domain=example.org]"},
        {"any-TLD domains are domain-specific too",
         {"||example.com^$domain=example.*", "||example.com^"},
         {},
         "basic=[||example.com^ ||example.com^$domain=example.*]"},
        {"restricted domains only: still generic",
         {"||example.com^$domain=~example.org", "||example.com^$script"},
         {},
         "basic=[||example.com^$script ||example.com^$domain=~example.org]"},
        {"generic before typed domain-specific",
         {"||example.com^$script,domain=example.org", "||example.com^"},
         {},
         "basic=[||example.com^ ||example.com^$script,domain=example.org]"},
        {"typed before untyped",
         {"||example.com^", "||example.com^$script"},
         {},
         "basic=[||example.com^$script ||example.com^]"},
        {"typed before untyped, both domain-specific",
         {"||example.com^$domain=example.org", "||example.com^$image,domain=example.org"},
         {},
         "basic=[||example.com^$image,domain=example.org ||example.com^$domain=example.org]"},
        {"the page list is sorted too",
         {},
         {"@@||page.example^$generichide", "@@||page.example^$urlblock,important",
          "@@||page.example^$document"},
         "page=[@@||page.example^$document @@||page.example^$urlblock,important "
         "@@||page.example^$generichide]"},
    });
}

// With redirects the scale is 0 plain blocking, 1 important, 2 redirect, 3 exception, 4 important
// redirect and 5 important exception, with a document exception above all of them. A redirect-rule
// also ranks above an important rule.
TEST_F(Multirules, RedirectPrecedence) {
    Check({
        {"redirect over plain important (2 over 1)",
         {"||example.com^$important", "||example.com^$redirect=noopjs"},
         {},
         "basic=[||example.com^$redirect=noopjs ||example.com^$important]"},
        {"redirect over plain blocking (2 over 0)",
         {"||example.com^", "||example.com^$redirect=noopjs"},
         {},
         "basic=[||example.com^$redirect=noopjs ||example.com^]"},
        {"exception over redirect (3 over 2)",
         {"||example.com^$redirect=noopjs", "@@||example.com^"},
         {},
         "basic=[@@||example.com^ ||example.com^$redirect=noopjs]"},
        {"important redirect over exception (4 over 3)",
         {"@@||example.com^", "||example.com^$important,redirect=noopjs"},
         {},
         "basic=[||example.com^$important,redirect=noopjs @@||example.com^]"},
        {"important exception over important redirect (5 over 4)",
         {"||example.com^$important,redirect=noopjs", "@@||example.com^$important"},
         {},
         "basic=[@@||example.com^$important ||example.com^$important,redirect=noopjs]"},
        {"redirect-rule lent to important",
         {"||example.com^$important", "||example.com^$redirect-rule=noopjs"},
         {},
         "basic=[||example.com^$redirect-rule=noopjs ||example.com^$important]"},
        // Exception over redirect, redirect over important, important over
        // exception: the important rule blocks, and the exception has
        // cancelled the redirect, whatever the match order.
        {"exception, redirect and important, exception matched first",
         {"@@||example.com^", "||example.com^$redirect=noopjs", "||example.com^$important"},
         {},
         "basic=[||example.com^$important @@||example.com^ ||example.com^$redirect=noopjs]"},
        {"exception, redirect and important, important matched first",
         {"||example.com^$important", "@@||example.com^", "||example.com^$redirect=noopjs"},
         {},
         "basic=[||example.com^$important @@||example.com^ ||example.com^$redirect=noopjs]"},
        {"a document exception outranks an important redirect",
         {"||example.com^$important,redirect=noopjs", "@@||example.com^$document"},
         {},
         "basic=[@@||example.com^$document ||example.com^$important,redirect=noopjs]"},
    });
}

// A page-level exception empties some lists. A document exception, met through the referrer or as
// the first basic match, empties 2 to 5 and 7 to 9. urlblock empties the same lists except 5,
// stealth, even when it is not first on the page. A content exception empties 2 and 9 even behind
// another exception. Lists 0, 1 and 6 are never emptied in these rows.
TEST_F(Multirules, SwitchOff) {
    // One rule for each list, with a plain blocking rule for basic, so each row shows which lists
    // a page-level exception leaves.
    const Texts special = {
        "||example.com^$replace=/ad/x/",
        "||example.com^$csp=frame-src 'none'",
        "||example.com^$cookie",
        "@@||example.com^$stealth",
        "||example.com^$badfilter",
        "||example.com^$removeparam=utm",
        "||example.com^$removeheader=x-ad",
        "||example.com^$hls=/ad/",
        "||example.com^",
    };
    Check({
        {"document exception through the referrer empties 2 to 5 and 7 to 9",
         special,
         {"@@||page.example^$document"},
         "basic=[||example.com^] page=[@@||page.example^$document] "
         "badfilter=[||example.com^$badfilter]"},
        {"urlblock through the referrer keeps stealth",
         special,
         {"@@||page.example^$urlblock"},
         "basic=[||example.com^] page=[@@||page.example^$urlblock] "
         "stealth=[@@||example.com^$stealth] badfilter=[||example.com^$badfilter]"},
        {"content exception as the only basic match empties 2 and 9 only",
         {"||example.com^$replace=/ad/x/", "||example.com^$csp=frame-src 'none'",
          "||example.com^$cookie", "@@||example.com^$stealth", "||example.com^$badfilter",
          "||example.com^$removeparam=utm", "||example.com^$removeheader=x-ad",
          "||example.com^$hls=/ad/", "@@||example.com^$content"},
         {},
         "basic=[@@||example.com^$content] csp=[||example.com^$csp=frame-src 'none'] "
         "cookie=[||example.com^$cookie] stealth=[@@||example.com^$stealth] "
         "badfilter=[||example.com^$badfilter] removeparam=[||example.com^$removeparam=utm] "
         "removeheader=[||example.com^$removeheader=x-ad]"},
        {"no page-level exception: nothing is switched off",
         special,
         {},
         "basic=[||example.com^] replace=[||example.com^$replace=/ad/x/] "
         "csp=[||example.com^$csp=frame-src 'none'] cookie=[||example.com^$cookie] "
         "stealth=[@@||example.com^$stealth] badfilter=[||example.com^$badfilter] "
         "removeparam=[||example.com^$removeparam=utm] "
         "removeheader=[||example.com^$removeheader=x-ad] hls=[||example.com^$hls=/ad/]"},
        {"document exception as the first basic match",
         {"||example.com^$cookie", "||example.com^", "@@||example.com^$document",
          "||example.com^$badfilter"},
         {},
         "basic=[@@||example.com^$document ||example.com^] "
         "badfilter=[||example.com^$badfilter]"},
        {"a document exception before an important redirect switches off",
         {"||example.com^$cookie", "||example.com^$important,redirect=noopjs",
          "@@||example.com^$document"},
         {},
         "basic=[@@||example.com^$document ||example.com^$important,redirect=noopjs]"},
        // Modifier exceptions sort last so that they never decide blocking;
        // their switch still applies when another rule sorts first.
        {"content exception behind another modifier exception",
         {"@@||example.com^$important,generichide", "@@||example.com^$content",
          "||example.com^$replace=/ad/x/", "||example.com^$hls=/ad/", "||example.com^$cookie"},
         {},
         "basic=[@@||example.com^$important,generichide @@||example.com^$content] "
         "cookie=[||example.com^$cookie]"},
        {"content exception behind a plain exception",
         {"@@||example.com^$content", "@@||example.com^", "||example.com^$replace=/ad/x/"},
         {},
         "basic=[@@||example.com^ @@||example.com^$content]"},
        {"urlblock behind genericblock on the page",
         {"||example.com^$cookie", "@@||example.com^$stealth"},
         {"@@||page.example^$genericblock", "@@||page.example^$urlblock"},
         "page=[@@||page.example^$genericblock @@||page.example^$urlblock] "
         "stealth=[@@||example.com^$stealth]"},
    });
}

// Redirect exceptions prune basic. A bare '@@$redirect' removes the blocking redirects. A named
// exception removes those naming the same resource, where an alias counts as the same, and goes
// with them. A named exception for another resource just goes. redirect and redirect-rule
// exceptions each cancel only their own kind. As the rows show, leading redirect-rules stay only
// when the rule right after them is a plain blocking one.
TEST_F(Multirules, Redirects) {
    Check({
        {"bare redirect exception removes the blocking redirect",
         {"||example.com^$redirect=noopjs", "@@||example.com^$redirect"},
         {},
         "basic=[@@||example.com^$redirect]"},
        {"then a plain blocking rule decides",
         {"||example.com^", "||example.com^$redirect=noopjs", "@@||example.com^$redirect"},
         {},
         "basic=[||example.com^]"},
        {"named exception for the same resource: both go",
         {"||example.com^$redirect=noopjs", "@@||example.com^$redirect=noopjs"},
         {},
         ""},
        {"an alias names the same resource",
         {"||example.com^$redirect=blank-js", "@@||example.com^$redirect=noopjs"},
         {},
         ""},
        {"named exception for another resource goes alone",
         {"||example.com^$redirect=noopjs", "@@||example.com^$redirect=noopcss"},
         {},
         "basic=[||example.com^$redirect=noopjs]"},
        {"redirect and redirect-rule records differ",
         {"||example.com^$redirect-rule=noopjs", "||example.com^",
          "@@||example.com^$redirect=noopjs"},
         {},
         "basic=[||example.com^$redirect-rule=noopjs ||example.com^]"},
        {"named redirect-rule exception cancels the redirect-rule",
         {"||example.com^$redirect-rule=noopjs", "||example.com^",
          "@@||example.com^$redirect-rule=noopjs"},
         {},
         "basic=[||example.com^]"},
        {"redirect-rule alone is removed", {"||example.com^$redirect-rule=noopjs"}, {}, ""},
        {"redirect-rule stays behind a plain blocking rule",
         {"||example.com^", "||example.com^$redirect-rule=noopjs"},
         {},
         "basic=[||example.com^$redirect-rule=noopjs ||example.com^]"},
        {"redirect-rule goes when an exception is the first plain rule",
         {"||example.com^$important,redirect-rule=noopjs", "@@||example.com^", "||example.com^"},
         {},
         "basic=[@@||example.com^ ||example.com^]"},
        {"only leading redirect-rules go",
         {"||example.com^$important,redirect=noopjs", "||example.com^$redirect-rule=noopjs",
          "@@||example.com^"},
         {},
         "basic=[||example.com^$important,redirect=noopjs @@||example.com^ "
         "||example.com^$redirect-rule=noopjs]"},
        {"redirect alone stays",
         {"||example.com^$redirect=noopjs"},
         {},
         "basic=[||example.com^$redirect=noopjs]"},
        {"leading redirect exceptions are removed",
         {"@@||example.com^$redirect", "@@||example.com^$redirect-rule", "||example.com^"},
         {},
         "basic=[||example.com^]"},
        {"two redirect exceptions alone: both go",
         {"@@||example.com^$redirect", "@@||example.org^$redirect"},
         {},
         ""},
        {"with no plain rule, a leading redirect-rule exception goes too",
         {"@@||example.com^$redirect", "@@||example.com^$redirect-rule"},
         {},
         "basic=[@@||example.com^$redirect]"},
    });
}

// A stealth exception is kept only if its option set adds something. Sets are sorted larger first,
// and a set inside an earlier kept one goes, with a bare '$stealth' covering every set. A second
// pass then drops a set covered by the union of the others.
TEST_F(Multirules, Stealth) {
    Check({
        {"{1,2} and {2}: the subset goes",
         {"@@||example.com^$stealth=3p-cookie", "@@||example.com^$stealth=1p-cookie|3p-cookie"},
         {},
         "stealth=[@@||example.com^$stealth=1p-cookie|3p-cookie]"},
        {"equal sets: the first stays",
         {"@@||a.example^$stealth=dpi|ip", "@@||b.example^$stealth=ip|dpi"},
         {},
         "stealth=[@@||a.example^$stealth=dpi|ip]"},
        {"all options cover every set",
         {"@@||example.com^$stealth=dpi", "@@||example.com^$stealth"},
         {},
         "stealth=[@@||example.com^$stealth]"},
        {"disjoint sets stay, larger first",
         {"@@||example.com^$stealth=dpi", "@@||example.com^$stealth=ip|push"},
         {},
         "stealth=[@@||example.com^$stealth=ip|push @@||example.com^$stealth=dpi]"},
        {"subsets of the first set go",
         {"@@||a.example^$stealth=ip", "@@||b.example^$stealth=dpi",
          "@@||c.example^$stealth=dpi|ip"},
         {},
         "stealth=[@@||c.example^$stealth=dpi|ip]"},
        {"second pass: a set covered by the union of two others",
         {"@@||a.example^$stealth=ip|push", "@@||b.example^$stealth=dpi|java",
          "@@||c.example^$stealth=ip|dpi"},
         {},
         "stealth=[@@||a.example^$stealth=ip|push @@||b.example^$stealth=dpi|java]"},
        // Every set here is covered by the other two; once one goes, the
        // other two are each needed, so the union of all sets is kept.
        {"second pass rechecks against the rules that remain",
         {"@@||a.example^$stealth=ip|dpi", "@@||b.example^$stealth=dpi|java",
          "@@||c.example^$stealth=ip|java"},
         {},
         "stealth=[@@||b.example^$stealth=dpi|java @@||c.example^$stealth=ip|java]"},
    });
}

// For csp, replace and hls the value is the key. An exception removes blocking rules with a
// byte-identical value and stays if it removed any; otherwise it goes. A bare exception removes
// every blocking rule, and only the first bare one stays. These lists are sorted by value, while
// cookie keeps text order.
TEST_F(Multirules, ValueKeyedExceptions) {
    Check({
        {"csp: same value removes the blocking rule, the exception stays",
         {"||example.com^$csp=script-src 'none'", "@@||example.com^$csp=script-src 'none'"},
         {},
         "csp=[@@||example.com^$csp=script-src 'none']"},
        {"csp: a bare exception is all that stays",
         {"||example.com^$csp=script-src 'none'", "||example.com^$csp=frame-src 'none'",
          "@@||example.com^$csp=frame-src 'none'", "@@||example.com^$csp"},
         {},
         "csp=[@@||example.com^$csp]"},
        {"csp: the first bare exception",
         {"@@||a.example^$csp", "@@||b.example^$csp"},
         {},
         "csp=[@@||a.example^$csp]"},
        {"csp: an exception with a different value is removed",
         {"||example.com^$csp=script-src 'none'", "@@||example.com^$csp=frame-src 'none'"},
         {},
         "csp=[||example.com^$csp=script-src 'none']"},
        {"csp: values compare byte for byte",
         {"||example.com^$csp=script-src 'none'", "@@||example.com^$csp=Script-src 'none'"},
         {},
         "csp=[||example.com^$csp=script-src 'none']"},
        {"csp: a second exception for the same value finds nothing left",
         {"@@||a.example^$csp=frame-src 'none'", "||example.com^$csp=frame-src 'none'",
          "@@||b.example^$csp=frame-src 'none'"},
         {},
         "csp=[@@||a.example^$csp=frame-src 'none']"},
        {"csp: sorted by value",
         {"||example.com^$csp=script-src 'none'", "||example.com^$csp=frame-src 'none'",
          "||example.com^$csp=child-src 'none'"},
         {},
         "csp=[||example.com^$csp=child-src 'none' ||example.com^$csp=frame-src 'none' "
         "||example.com^$csp=script-src 'none'"
         "]"},
        {"replace: same value",
         {"||example.com^$replace=/ad/x/", "||example.com^$replace=/banner/x/",
          "@@||example.com^$replace=/ad/x/"},
         {},
         "replace=[@@||example.com^$replace=/ad/x/ ||example.com^$replace=/banner/x/]"},
        {"replace: bare exception",
         {"||example.com^$replace=/ad/x/", "@@||example.com^$replace"},
         {},
         "replace=[@@||example.com^$replace]"},
        {"hls: keyed by the pattern text",
         {"||example.com^$hls=/banner/", "||example.com^$hls=/ad/t", "||example.com^$hls=/ad/",
          "@@||example.com^$hls=/ad/"},
         {},
         "hls=[@@||example.com^$hls=/ad/ ||example.com^$hls=/ad/t "
         "||example.com^$hls=/banner/]"},
        {"hls: bare exception",
         {"||example.com^$hls=/ad/", "@@||example.com^$hls"},
         {},
         "hls=[@@||example.com^$hls]"},
        {"cookie is not value-keyed: text order",
         {"||example.com^$cookie=b", "@@||example.com^$cookie=a"},
         {},
         "cookie=[@@||example.com^$cookie=a ||example.com^$cookie=b]"},
    });
}

// Every list comes out the same whatever order the matches came in.
TEST_F(Multirules, MatchOrderDoesNotMatter) {
    // Seven request matches spread over basic, cookie and stealth. The two stealth exceptions have
    // equal sets, and '@@/x$stealth=ip' stays in every order because it sorts first by text.
    Texts request = {
        "@@||example.com^",        "||example.com^$redirect=noopjs", "||example.com^$important",
        "||example.com^$cookie=b", "@@||example.com^$cookie=a",      "@@||example.com^$stealth=ip",
        "@@/x$stealth=ip"};
    Texts referrer = {"@@||page.example^$generichide", "@@||page.example^$genericblock",
                      "@@/page$genericblock"};
    const std::string expected =
        "basic=[||example.com^$important @@||example.com^ ||example.com^$redirect=noopjs] "
        "page=[@@/page$genericblock @@||page.example^$genericblock "
        "@@||page.example^$generichide] "
        "cookie=[@@||example.com^$cookie=a ||example.com^$cookie=b] stealth=[@@/x$stealth=ip]";
    // Sorting first makes next_permutation start from the lowest order, so the loop visits all
    // 5040 orders of the seven texts once.
    std::sort(request.begin(), request.end());
    do {
        // Rotating the three referrer texts on each pass moves each of them through every starting
        // position across the request orders.
        std::rotate(referrer.begin(), referrer.begin() + 1, referrer.end());
        SCOPED_TRACE(request.front() + " ... " + request.back());
        // ASSERT ends the test at the first failing order instead of reporting thousands.
        ASSERT_EQ(Build(request, referrer), expected);
    } while (std::next_permutation(request.begin(), request.end()));
}

// The result holds its own clones: the rule, text and options pointers differ from the input's,
// and the text and the permitted domain still read back after the input is released.
TEST_F(Multirules, ResultOwnsIndependentClones) {
    std::vector<urlfilter_item_t> items = Items({"||example.com^$domain=example.org"});
    urlfilter_rule_list_t input{items.data(), items.size()};
    urlfilter_multirules_t result = build_multirules(&input, nullptr);
    ASSERT_EQ(result.lists[URLFILTER_LIST_BASIC].count, 1u);
    const cached_rule_t *clone = result.lists[URLFILTER_LIST_BASIC].items[0].rule;
    EXPECT_NE(clone, items[0].rule);
    EXPECT_NE(clone->text, items[0].rule->text);
    EXPECT_NE(clone->options, items[0].rule->options);
    Release(&items);
    EXPECT_EQ(std::string(clone->text, clone->text_len), "||example.com^$domain=example.org");
    EXPECT_FALSE(rule_domains_generic(&clone->options->domains));
    urlfilter_multirules_free(&result);
}

// A record whose text no longer parses stands for a clone that fails (the
// same path as memory running out): the item is left out and logged, and a
// list left with nothing frees its array.
TEST_F(Multirules, ItemsThatCannotBeClonedAreLeftOut) {
    // A static array, so the rule's text outlives every call; only text and length are set on the
    // rule.
    static const char kBroken[] = "! not a rule";
    cached_rule_t broken{};
    broken.text = kBroken;
    broken.text_len = sizeof(kBroken) - 1;
    const std::vector<std::string> error = {
        "build_multirules(): Couldn't clone rule '! not a rule'"};

    std::vector<urlfilter_item_t> items = Items({"||example.com^"});
    // The broken item is copied into items and is also used alone through its own address.
    urlfilter_item_t broken_item{URLFILTER_ITEM_BLOCKING, &broken};
    items.push_back(broken_item);
    urlfilter_rule_list_t with_good{items.data(), items.size()};
    urlfilter_rule_list_t alone{&broken_item, 1};

    LogCapture capture;
    urlfilter_multirules_t result = build_multirules(&with_good, nullptr);
    EXPECT_EQ(multirules_text(result), "basic=[||example.com^]");
    EXPECT_EQ(capture.messages(LOG_LEVEL_ERROR), error);
    urlfilter_multirules_free(&result);

    capture.clear();
    result = build_multirules(&alone, nullptr);
    // With no item cloned, the basic list holds a null array rather than an empty allocation.
    EXPECT_EQ(result.lists[URLFILTER_LIST_BASIC].items, nullptr);
    EXPECT_EQ(multirules_text(result), "");
    EXPECT_EQ(capture.messages(LOG_LEVEL_ERROR), error);
    urlfilter_multirules_free(&result);

    // The broken rule was never allocated with new, so it is taken off before Release, which would
    // delete it.
    items.pop_back();
    Release(&items);
}

}  // namespace
