// Why a parser refused a rule, handed back beside its status: a code that
// programs branch on and the text of the line the parser logged (without its
// "function(): " prefix), so that tools such as `ovcore lint` need not read
// log lines. The log lines themselves are exactly what they were.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/commons/logger.h"

enum : uint8_t {
    RULE_REASON_NONE = 0,
    RULE_REASON_MALFORMED,         // the rule's own syntax
    RULE_REASON_UNKNOWN_OPTION,    // an option no table knows
    RULE_REASON_BAD_VALUE,         // an option's or modifier's value
    RULE_REASON_CONFLICT,          // options or parts that do not go together
    RULE_REASON_DOMAINS,           // a domain list
    RULE_REASON_APPS,              // an application list
    RULE_REASON_PATH,              // a path modifier
    RULE_REASON_TOO_WIDE,          // a pattern that would match nearly everything
    RULE_REASON_EXPRESSION,        // a regular expression that does not compile
    RULE_REASON_UNKNOWN_RESOURCE,  // a redirect to a resource we do not ship
    RULE_REASON_NO_MEMORY,
    RULE_REASON_INTERNAL,  // one of the engine's own expressions failed
    // Beside an accepted rule: an unknown option after a URL with a path
    // ("||a.com/x.js$rewrite=...") was read as part of the pattern, which
    // then matches only URLs holding it literally.
    RULE_REASON_OPTION_IN_PATTERN,
};

struct rule_reason_t {
    uint8_t code;  // RULE_REASON_*
    int level;     // the level the text was logged at
    char text[LOGGER_MESSAGE_MAX + 1];
};

// "malformed", "unknown option", ... for each code; null for other values.
const char *rule_reason_name(uint8_t code);

// Empties a reason before a parse.
inline void rule_reason_clear(rule_reason_t *reason) {
    if (reason != nullptr) {
        reason->code = RULE_REASON_NONE;
        reason->level = 0;
        reason->text[0] = '\0';
    }
}

// Where a parser reports: its logger and the reason of the rule being
// parsed (null when the caller wants none).
struct rule_log_t {
    logger_s *logger;
    rule_reason_t *reason;
};

// Logs "<fn>(): <message>" at `level` through `logger` and records `code`
// and the message in `reason` (which may be null). The first line of a parse
// says why the rule went: later ones tell the consequences. A line logged at
// a more severe level replaces one recorded at a lower severity, so that a
// warning beats a trace of an unknown option. The message is formatted only
// when it is logged or recorded.
void rule_report(logger_s *logger, rule_reason_t *reason, int level, uint8_t code, const char *fn,
                 const char *format, ...) OV_PRINTF(6, 7);
void rule_report(const rule_log_t &log, int level, uint8_t code, const char *fn, const char *format,
                 ...) OV_PRINTF(5, 6);
