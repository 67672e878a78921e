/*
 * Bundles the CSS filter, the JS filter and the rule converter that lint checks rules with, all
 * made by one create call and freed together. cosmetic_lint_rule tries the CSS parser first and
 * the JS parser only when the CSS parser finds no cosmetic rule, then turns the status into a
 * verdict. cosmetic_lint_convert hands back the converter's output texts together with its refusal
 * reason.
 */
#include "app/lint_cosmetic.h"

#include <memory>

#include "core/commons/c_owner.h"
#include "core/filtering/converter/rule_converter.h"
#include "core/filtering/cosmetic/cssfilter.h"
#include "core/filtering/cosmetic/jsfilter.h"

struct cosmetic_linter_s {
    OvCPtr<cssfilter_s, cssfilter_free> css;
    OvCPtr<jsfilter_s, jsfilter_free> js;
    OvCPtr<rule_converter_s, rule_converter_free> converter;
};

cosmetic_linter_s *cosmetic_linter_create(logger_s *logger) {
    auto linter = std::make_unique<cosmetic_linter_s>();
    linter->css.reset(cssfilter_create(logger));
    linter->js.reset(jsfilter_create(logger));
    linter->converter.reset(rule_converter_alloc());
    // If any one of the three fails to be made, null is returned and the unique_ptr frees whatever
    // parts were already made.
    if (!linter->css || !linter->js || !linter->converter) {
        return nullptr;
    }
    return linter.release();
}

void cosmetic_linter_free(cosmetic_linter_s *linter) {
    delete linter;
}

lint_verdict_t cosmetic_lint_rule(cosmetic_linter_s *linter, const std::string &text) {
    cosmetic_rule_t *rule = nullptr;
    rule_reason_t reason;
    int status =
        cosmetic_parse_rule(&linter->css->parser, text.data(), text.size(), &rule, &reason);
    if (status == COSMETIC_PARSE_NOT_COSMETIC) {
        status = cosmetic_parse_rule(&linter->js->parser, text.data(), text.size(), &rule, &reason);
    }
    // The parsed rule is owned before any return, so it is freed on every path.
    OvCPtr<cosmetic_rule_t, cosmetic_rule_free> owned(rule);
    lint_verdict_t verdict;
    if (status == COSMETIC_PARSE_NOT_COSMETIC) {
        return verdict;
    }
    if (status != COSMETIC_PARSE_OK) {
        verdict.kind = lint_verdict_t::REJECTED;
        verdict.reason = reason.code == RULE_REASON_NONE ? "rejected" : reason.text;
    } else if (rule->call != nullptr && rule->call->base_index < 0) {
        verdict.kind = lint_verdict_t::REJECTED;
        verdict.reason =
            "Unknown scriptlet: " + std::string(rule->call->name.text, rule->call->name.length);
    } else {
        verdict.kind = lint_verdict_t::ACCEPTED;
    }
    return verdict;
}

std::vector<std::string> cosmetic_lint_convert(cosmetic_linter_s *linter, const std::string &text,
                                               std::string *refusal) {
    rule_reason_t reason;
    OvCRecord<conv_rules_t, conv_rules_free> rules{
        convert_rule(linter->converter.get(), text.data(), text.size(), &reason)};
    *refusal = reason.code == RULE_REASON_NONE ? std::string() : std::string(reason.text);
    std::vector<std::string> converted;
    // A count of zero leaves the vector empty, which lint reads as the converter leaving the text
    // alone.
    for (uint32_t i = 0; i < rules.value.count; ++i) {
        converted.emplace_back(rules.value.rules[i].data, rules.value.rules[i].length);
    }
    return converted;
}
