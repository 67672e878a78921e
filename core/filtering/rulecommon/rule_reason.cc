/*
 * Turns a parser's failure report into a log line and, when it should win, a recorded
 * rule_reason_t. Both rule_report() overloads hand their variadic arguments to vreport().
 * vreport() asks replaces() whether the code outranks what the reason already holds, formats once,
 * and logs with the "fn(): " prefix. It then copies only the unprefixed message into the reason.
 */
#include "core/filtering/rulecommon/rule_reason.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char *const kNames[] = {
    "none",
    "malformed",
    "unknown option",
    "bad value",
    "conflict",
    "domains",
    "apps",
    "path",
    "too wide",
    "expression",
    "unknown resource",
    "out of memory",
    "internal",
    "option in pattern",
};
static_assert(sizeof kNames / sizeof kNames[0] == RULE_REASON_OPTION_IN_PATTERN + 1,
              "one name for each reason code");

// A lower level value wins. An equal level keeps the first report, and RULE_REASON_NONE never
// records.
bool replaces(const rule_reason_t *reason, int level, uint8_t code) {
    return reason != nullptr && code != RULE_REASON_NONE &&
           (reason->code == RULE_REASON_NONE || level < reason->level);
}

}  // namespace

const char *rule_reason_name(uint8_t code) {
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : nullptr;
}

namespace {

OV_PRINTF(6, 0)
void vreport(logger_s *logger, rule_reason_t *reason, int level, uint8_t code, const char *fn,
             const char *format, va_list args) {
    bool record = replaces(reason, level, code);
    // Returning here skips vsnprintf when the line would be neither logged nor recorded.
    if (!record && !logger_level_enabled(logger, level)) {
        return;
    }
    char message[LOGGER_MESSAGE_MAX + 1];
    vsnprintf(message, sizeof message, format, args);
    logger_log(logger, level, "%s(): %s", fn, message);
    if (record) {
        reason->code = code;
        reason->level = level;
        // vsnprintf truncates to a buffer the size of reason->text, so the copy with its NUL
        // always fits.
        memcpy(reason->text, message, strlen(message) + 1);
    }
}

}  // namespace

void rule_report(logger_s *logger, rule_reason_t *reason, int level, uint8_t code, const char *fn,
                 const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(logger, reason, level, code, fn, format, args);
    va_end(args);
}

void rule_report(const rule_log_t &log, int level, uint8_t code, const char *fn, const char *format,
                 ...) {
    va_list args;
    va_start(args, format);
    vreport(log.logger, log.reason, level, code, fn, format, args);
    va_end(args);
}
