// The cosmetic side of `ovcore lint`: element-hiding, style and script
// rules checked by the content filter's own parsers, and foreign rules
// checked in the forms the rule converter gives them.
#pragma once

#include <string>
#include <vector>

#include "core/commons/logger.h"

struct cosmetic_linter_s;

// What lint makes of one text.
struct lint_verdict_t {
    // WARNED: taken as written, but not as its author most likely meant.
    enum Kind { NOT_COSMETIC, ACCEPTED, REJECTED, WARNED } kind = NOT_COSMETIC;
    std::string reason;  // for REJECTED and WARNED
};

// The linter's parsers log to `logger` (borrowed); lint reads their reasons.
cosmetic_linter_s *cosmetic_linter_create(logger_s *logger);
void cosmetic_linter_free(cosmetic_linter_s *linter);

// Checks one cosmetic rule text. An unknown scriptlet name is a rejection:
// the script filter would drop the rule on its first build.
lint_verdict_t cosmetic_lint_rule(cosmetic_linter_s *linter, const std::string &text);

// The texts the rule converter makes of a foreign rule (none for a rule
// the converter leaves alone or refuses; a refusal sets `*refusal` to why,
// which is otherwise left empty).
std::vector<std::string> cosmetic_lint_convert(cosmetic_linter_s *linter, const std::string &text,
                                               std::string *refusal);
