/*
 * Tests rule_report and rule_reason_name. Each report is logged as an "fn(): message" line with
 * its printf-style arguments filled in, and may also be recorded into a rule_reason_t that
 * rule_reason_clear resets before use. The tests read back the recorded code and text, compare the
 * captured log lines, and map reason codes to their names.
 */
#include "core/filtering/rulecommon/rule_reason.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"

namespace {

// The line is logged exactly as a plain "fn(): message" line would be; the
// first reason of a parse is kept unless a more severe line follows.
TEST(RuleReason, FirstLineWinsUnlessAMoreSevereOneFollows) {
    LogCapture log;
    logger_s *logger = logger_open("parser", LOG_LEVEL_TRACE);
    rule_reason_t reason;
    rule_reason_clear(&reason);
    // The reason is empty, so this TRACE report is recorded. The WARN report after it is more
    // severe and takes over both the code and the text "Rule '*' is too wide".
    rule_report(logger, &reason, LOG_LEVEL_TRACE, RULE_REASON_UNKNOWN_OPTION, "parse_option",
                "Got unknown option '%s'", "foo");
    rule_report(logger, &reason, LOG_LEVEL_WARN, RULE_REASON_TOO_WIDE, "parse_rule",
                "Rule '%s' is too wide", "*");
    // This has the same level as the recorded WARN, so it is logged but not recorded, and the code
    // stays RULE_REASON_TOO_WIDE.
    rule_report(logger, &reason, LOG_LEVEL_WARN, RULE_REASON_DOMAINS, "parse_rule", "later");
    EXPECT_EQ(int(reason.code), int(RULE_REASON_TOO_WIDE));
    EXPECT_STREQ(reason.text, "Rule '*' is too wide");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"parse_option(): Got unknown option 'foo'",
                                                        "parse_rule(): Rule '*' is too wide",
                                                        "parse_rule(): later"}));
    logger_close(logger);
}

TEST(RuleReason, RecordedEvenWhenTheLevelIsOffAndNeverWithoutAReason) {
    LogCapture log(LOG_LEVEL_ERROR);
    logger_s *logger = logger_open("parser", -1);
    rule_reason_t reason;
    rule_reason_clear(&reason);
    rule_report(logger, &reason, LOG_LEVEL_WARN, RULE_REASON_PATH, "f", "path %d", 7);
    // A null reason is accepted: the report is only logged, which here prints nothing, and the
    // recorded "path 7" is kept.
    rule_report(logger, nullptr, LOG_LEVEL_WARN, RULE_REASON_PATH, "f", "unrecorded");
    EXPECT_STREQ(reason.text, "path 7");
    EXPECT_STREQ(rule_reason_name(reason.code), "path");
    EXPECT_TRUE(log.messages().empty());
    logger_close(logger);
}

TEST(RuleReason, EveryCodeHasAName) {
    struct Row {
        uint8_t code;
        const char *name;
    } rows[] = {
        {RULE_REASON_NONE, "none"},
        {RULE_REASON_NO_MEMORY, "out of memory"},
        {RULE_REASON_INTERNAL, "internal"},
        {RULE_REASON_OPTION_IN_PATTERN, "option in pattern"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(rule_reason_name(row.code), row.name);
    }
    // One past the last code gives nullptr, so a caller printing a name has to check for it.
    EXPECT_EQ(rule_reason_name(RULE_REASON_OPTION_IN_PATTERN + 1), nullptr);
}

}  // namespace
