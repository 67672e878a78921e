// The fixture of the value modifiers' tests: runs an option's handler on a
// rule and breaks down what the rule's options hold afterwards, so that a row
// compares the whole record, the WARN and ERROR messages and what the
// record's expression matches in one go.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/commons/logger.h"
#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

using ModifierHandler = int (*)(urlfilter_context_t *, cached_rule_t *, size_t, const char *);
using Messages = std::vector<std::string>;

// What the options of a rule hold after one handler ran: which modifier's
// record (empty: none) and its fields; fields a modifier lacks stay zero.
struct ModifierRecord {
    std::string kind;
    bool negate = false;
    bool is_regex = false;
    uint32_t regex_options = 0;
    bool is_response = false;
    int32_t max_age = 0;
    int32_t same_site = 0;
    uint8_t flags = 0;
    bool t = false;
    uint16_t stealth = 0;
    std::string text;  // a name, the HLS pattern, the replace or csp text

    bool operator==(const ModifierRecord &) const = default;
};

void PrintTo(const ModifierRecord &r, std::ostream *os);

ModifierRecord modifier_breakdown(const rule_options_t *o);

struct ModifierRow {
    std::string rule;  // "@@" makes it an exception
    ModifierHandler handler;
    std::string value;  // what follows the option name
    int status;
    ModifierRecord record;
    Messages problems = {};  // WARN and ERROR messages, in order
    Messages matching = {};  // samples the record's expression matches
    Messages not_matching = {};
    uint32_t flags = 0;  // more rule flags
};

class NetworkModifiers : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    static cached_rule_t MakeRule(const std::string &text, uint32_t flags = 0);
    int Run(ModifierHandler handler, cached_rule_t *rule, const std::string &value);
    void Check(const std::vector<ModifierRow> &rows);

    logger_s *logger_ = nullptr;
    urlfilter_context_t engine_{};
};
