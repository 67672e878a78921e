/*
 * Checks parsing of '|'-separated app lists, where '~' marks an excluded app, and matching an app
 * name against the result. Each extraction is paired with rule_apps_release, even after a failed
 * parse.
 */
#include "core/filtering/rulecommon/rule_apps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

TEST(RuleApps, Matching) {
    rule_apps_t apps;
    // Length 14 covers the whole text, and the spaces around "b.exe" are trimmed. With a permitted
    // list, only listed names pass: comparison is case-sensitive, and null or empty names fail.
    ASSERT_EQ(rulecommon_extract_apps("~a.exe| b.exe ", 14, &apps, nullptr), 0);
    struct Row {
        const char *app;
        bool passes;
    } rows[] = {{"b.exe", true},  {"a.exe", false}, {"c.exe", false},
                {"B.exe", false}, {nullptr, false}, {"", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.app ? row.app : "(null)");
        EXPECT_EQ(match_rule_apps(row.app, &apps), row.passes);
    }
    rule_apps_release(&apps);

    // With exclusions alone, every other name passes, null included; a null list passes any app.
    ASSERT_EQ(rulecommon_extract_apps("~a.exe", 6, &apps, nullptr), 0);
    EXPECT_FALSE(match_rule_apps("a.exe", &apps));
    EXPECT_TRUE(match_rule_apps("c.exe", &apps));
    EXPECT_TRUE(match_rule_apps(nullptr, &apps));
    rule_apps_release(&apps);
    EXPECT_TRUE(match_rule_apps("x", nullptr));
}

// A duplicate only warns and still succeeds. An empty or conflicting name fails with -1 and leaves
// both lists null.
TEST(RuleApps, Messages) {
    struct Row {
        const char *text;
        int status;
        std::vector<std::string> messages;
    } rows[] = {
        {"a.exe|a.exe", 0, {"rulecommon_extract_apps(): Found duplicate app name: a.exe"}},
        {"a.exe|~|b.exe", -1, {"rulecommon_extract_apps(): Found empty app name: |b.exe"}},
        {"a.exe|~a.exe",
         -1,
         {"rulecommon_extract_apps(): App can't be both enabled and excluded: a.exe"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        LogCapture capture;
        logger_s *logger = logger_open("test", -1);
        rule_apps_t apps;
        EXPECT_EQ(rulecommon_extract_apps(row.text, strlen(row.text), &apps, logger), row.status);
        EXPECT_EQ(capture.messages(LOG_LEVEL_WARN), row.messages);
        if (row.status != 0) {
            EXPECT_EQ(apps.permitted, nullptr);
            EXPECT_EQ(apps.restricted, nullptr);
        }
        rule_apps_release(&apps);
        logger_close(logger);
    }
}

}  // namespace
