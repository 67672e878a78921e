/*
 * Tests the C logger: the formatted line with its timestamp, thread id, logger name and level
 * name; filtering by a logger's own level or by the process default; deferral of lines meant for
 * the default sink; truncation of long messages; the LogHandle wrapper; replacing the default
 * callback; and which streams the file writer closes. Most tests inspect the logger, level and
 * message that LogCapture records. line_for instead logs through logger_file_writer into a tmpfile
 * to see the exact text.
 */
#include "core/commons/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <string>

#include "tests/support/log_capture.h"

namespace {

// Reads back everything a file-writer logger wrote to a temporary file.
std::string read_all(FILE *file) {
    // The stream is buffered, so it is flushed before rewinding and reading from the start.
    fflush(file);
    rewind(file);
    std::string text;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) {
        text.append(chunk, n);
    }
    return text;
}

// Logs one message through a file-writer logger and returns the line.
std::string line_for(const char *name, int level, const char *message) {
    FILE *file = tmpfile();
    // The tmpfile is not closed here; logger_close is expected to close it along with the logger,
    // as ClosingFileWriterClosesOnlyOwnStreams checks.
    logger_s *logger = logger_open_with_callback(name, 4, logger_file_writer, file);
    logger_log(logger, level, "%s", message);
    std::string line = read_all(file);
    EXPECT_EQ(logger_close(logger), 0);
    return line;
}

TEST(Logger, LineFormat) {
    struct Row {
        const char *name;
        int level;
        const char *expected_tail;
    } rows[] = {
        {"OvProxyFilter", LOG_LEVEL_ERROR, " OvProxyFilter ERROR hello\n"},
        {"urlfilter", LOG_LEVEL_WARN, " urlfilter WARN hello\n"},
        {"x", LOG_LEVEL_INFO, " x INFO hello\n"},
        {"x", LOG_LEVEL_DEBUG, " x DEBUG hello\n"},
        {"x", LOG_LEVEL_TRACE, " x TRACE hello\n"},
        {"x", -3, " x INFO hello\n"},  // out-of-range levels print as INFO
        {nullptr, LOG_LEVEL_DEBUG, " quillon_c_logger DEBUG hello\n"},
        {"", LOG_LEVEL_DEBUG, "  DEBUG hello\n"},  // an empty name stays empty
    };
    // Every line must begin with a date with a four-digit year, a time with six fractional digits
    // and a [tid=N] tag. Only the end of the line is compared exactly.
    const std::regex head(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{6} \[tid=\d+\])");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expected_tail);
        std::string line = line_for(row.name, row.level, "hello");
        EXPECT_TRUE(std::regex_search(line, head)) << line;
        ASSERT_GE(line.size(), strlen(row.expected_tail));
        EXPECT_EQ(line.substr(line.size() - strlen(row.expected_tail)), row.expected_tail);
    }
}

// A logger opened with level -1 follows the process default, and changes to that default apply to
// loggers that are already open. Setting the default to -1 restores DEBUG.
TEST(Logger, DefaultLevelFiltersAndResets) {
    LogCapture capture(LOG_LEVEL_DEBUG);
    logger_s *logger = logger_open("t", -1);
    logger_log(logger, LOG_LEVEL_TRACE, "dropped");
    logger_log(logger, LOG_LEVEL_DEBUG, "kept");
    EXPECT_FALSE(logger_trace_enabled(logger));
    EXPECT_TRUE(logger_debug_enabled(logger));

    logger_set_default_log_level(LOG_LEVEL_INFO);
    EXPECT_FALSE(logger_debug_enabled(logger));
    logger_log(logger, LOG_LEVEL_DEBUG, "dropped too");
    logger_set_default_log_level(-1);
    EXPECT_EQ(logger_get_default_log_level(), LOG_LEVEL_DEBUG);
    logger_log(logger, LOG_LEVEL_DEBUG, "kept again");

    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"kept", "kept again"}));
    EXPECT_EQ(capture.lines()[0].logger, "t");
    EXPECT_EQ(capture.lines()[0].level, LOG_LEVEL_DEBUG);
    logger_close(logger);
}

// Only the levels ERROR through TRACE and -1 are accepted. -1 resets the default to DEBUG, and any
// other value leaves the previous default in place. Each row first sets WARN, so every outcome is
// independent of the row before it.
TEST(Logger, DefaultLevelOutsideTheLevelsIsIgnored) {
    LogCapture capture(LOG_LEVEL_WARN);
    struct Row {
        int level;
        int expected;
    } rows[] = {
        {LOG_LEVEL_ERROR, LOG_LEVEL_ERROR},
        {LOG_LEVEL_TRACE, LOG_LEVEL_TRACE},
        {-1, LOG_LEVEL_DEBUG},
        {5, LOG_LEVEL_WARN},
        {100, LOG_LEVEL_WARN},
        {-2, LOG_LEVEL_WARN},
        {INT_MIN, LOG_LEVEL_WARN},
        {INT_MAX, LOG_LEVEL_WARN},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        logger_set_default_log_level(LOG_LEVEL_WARN);
        logger_set_default_log_level(row.level);
        EXPECT_EQ(logger_get_default_log_level(), row.expected);
    }
    // Errors still get through after a rejected negative level.
    logger_set_default_log_level(LOG_LEVEL_WARN);
    logger_set_default_log_level(-2);
    // With the default left at WARN, the ERROR line passes and is the only one captured.
    logger_s *logger = logger_open("t", -1);
    logger_log(logger, LOG_LEVEL_ERROR, "error");
    logger_close(logger);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"error"});
}

// Deferrals nest, and lines for the default sink are held until the outermost deferral ends, then
// delivered in their original order before any later line. Level filtering happens when a line is
// logged, so the TRACE line is never queued. A logger with its own callback writes immediately,
// and a null logger is ignored.
TEST(Logger, DeferredLinesArriveWhenTheOutermostDeferralEnds) {
    LogCapture capture(LOG_LEVEL_DEBUG);
    logger_s *logger = logger_open("t", -1);
    FILE *file = tmpfile();
    logger_s *own = logger_open_with_callback("own", 4, logger_file_writer, file);
    {
        LogDeferral outer;
        logger_log(logger, LOG_LEVEL_WARN, "first");
        {
            LogDeferral inner;
            logger_log(logger, LOG_LEVEL_DEBUG, "second");
            logger_log(logger, LOG_LEVEL_TRACE, "dropped");  // filtered when logged
        }
        logger_log(own, LOG_LEVEL_INFO, "at once");  // a sink of its own is not deferred
        EXPECT_NE(read_all(file).find(" own INFO at once\n"), std::string::npos);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{});
        logger_log(nullptr, LOG_LEVEL_ERROR, "ignored");
    }
    logger_log(logger, LOG_LEVEL_ERROR, "after");
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"first", "second", "after"}));
    EXPECT_EQ(capture.lines()[0].logger, "t");
    EXPECT_EQ(capture.lines()[0].level, LOG_LEVEL_WARN);
    EXPECT_EQ(capture.lines()[1].level, LOG_LEVEL_DEBUG);
    logger_close(own);
    logger_close(logger);
}

// The logger's own ERROR level applies even though the capture allows TRACE. Of the loop's levels,
// only "level 0", the ERROR line, arrives.
TEST(Logger, OwnLevelOverridesDefault) {
    LogCapture capture(LOG_LEVEL_TRACE);
    logger_s *logger = logger_open("strict", LOG_LEVEL_ERROR);
    for (int level = LOG_LEVEL_ERROR; level <= LOG_LEVEL_TRACE; ++level) {
        logger_log(logger, level, "level %d", level);
    }
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"level 0"}));
    logger_close(logger);
}

// A 5000-byte message is cut to 4095 bytes of text.
TEST(Logger, LongMessagesAreCut) {
    LogCapture capture;
    logger_s *logger = logger_open("long", -1);
    std::string message(5000, 'x');
    logger_log(logger, LOG_LEVEL_ERROR, "%s", message.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, std::string(4095, 'x'));
    logger_close(logger);
}

// A non-empty name is stored as given, while an empty name leaves the underlying logger's name
// null. Both handles still log, and their lines are checked after the handles leave scope.
TEST(Logger, LogHandleWithEmptyNameHasNoName) {
    LogCapture capture;
    {
        LogHandle named("OvThing", -1);
        LogHandle unnamed("", -1);
        named.log(LOG_LEVEL_INFO, "a %d", 1);
        unnamed.log(LOG_LEVEL_INFO, "b");
        EXPECT_EQ(named.get()->name, std::string("OvThing"));
        EXPECT_EQ(unnamed.get()->name, nullptr);
    }
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"a 1", "b"}));
}

// A null default callback discards lines: neither standard error nor the capture sees anything.
TEST(Logger, NullDefaultCallbackSilences) {
    LogCapture capture;
    logger_set_default_callback(nullptr, nullptr);
    logger_s *logger = logger_open("quiet", -1);
    testing::internal::CaptureStderr();
    logger_log(logger, LOG_LEVEL_ERROR, "nobody hears this");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(capture.lines().empty());
    logger_close(logger);
}

// The forwarder installed as the default would pass each line back to itself. The expected result
// is a single line written to standard error, so the test requires a standard-error writer to be
// put in its place.
TEST(Logger, ForwarderAsDefaultInstallsStandardErrorWriter) {
    LogCapture capture;
    logger_set_default_callback(logger_default_forwarder, nullptr);
    logger_s *logger = logger_open("loop", -1);
    testing::internal::CaptureStderr();
    logger_log(logger, LOG_LEVEL_ERROR, "no recursion");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" loop ERROR no recursion\n"), std::string::npos) << err;
    logger_close(logger);
}

// fd must be 3 or higher so that it is not a standard stream. After logger_close, fcntl on that
// descriptor fails because the FILE was closed, while standard error stays open. Closing a null
// logger returns 0.
TEST(Logger, ClosingFileWriterClosesOnlyOwnStreams) {
    FILE *file = tmpfile();
    int fd = fileno(file);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(logger_close(logger_open_with_callback("f", -1, logger_file_writer, file)), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the logger

    EXPECT_EQ(logger_close(logger_open_with_callback("e", -1, logger_file_writer, stderr)), 0);
    EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);  // standard error stays open
    EXPECT_EQ(logger_close(nullptr), 0);
}

TEST(LoggerDeathTest, AssertLogsAndAborts) {
    // A failing OV_ASSERT logs an ERROR line from a logger named "assert" that holds the file, a
    // line number and the expression text, and the process then dies.
    EXPECT_DEATH(OV_ASSERT(1 + 1 == 3),
                 R"(assert ERROR .*logger_test\.cc:[0-9]+ assertion \(1 \+ 1 == 3\) failed!)");
}

}  // namespace
