// `ovcore lint FILE...`: parses every line of filter lists and reports the
// network and cosmetic rules the filters reject, with the parser's own
// reason; foreign rules are checked in the forms the converter gives them.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/lint_cosmetic.h"
#include "core/commons/c_owner.h"
#include "core/filtering/rulecommon/rule_kind.h"
#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/rule_parser.h"

namespace {

struct LintCounts {
    size_t lines = 0;
    size_t accepted = 0;
    size_t cosmetic = 0;
    size_t converted = 0;
    size_t other = 0;
    size_t rejected = 0;
    std::map<std::string, size_t> reasons;
};

// Reasons that quote the rule are grouped with the rule left out.
std::string reason_group(std::string reason, const std::string &rule) {
    for (size_t at; !rule.empty() && (at = reason.find(rule)) != std::string::npos;) {
        reason.replace(at, rule.size(), "RULE");
    }
    return reason;
}

struct Linters {
    urlfilter_context_t *engine;
    cosmetic_linter_s *cosmetic;
};

// The parsers' own lines are not lint's output: their reasons are.
void drop_line(void *, const char *, int, const char *) {}

lint_verdict_t lint_network(const Linters &linters, const std::string &text) {
    lint_verdict_t verdict;
    if (rule_classify(text).kind != RULE_KIND_NETWORK) {
        return verdict;
    }
    cached_rule_t rule{};
    rule_reason_t reason;
    int rc = parse_rule(linters.engine, text.data(), text.size(), 0, &rule, &reason);
    rule_release(&rule);
    verdict.kind = rc == RULE_PARSE_OK ? lint_verdict_t::ACCEPTED : lint_verdict_t::REJECTED;
    verdict.reason = reason.code == RULE_REASON_NONE ? "rejected" : reason.text;
    return verdict;
}

// A network rule, else a cosmetic rule, else nothing a filter reads.
lint_verdict_t lint_text(const Linters &linters, const std::string &text, bool *cosmetic) {
    lint_verdict_t verdict = lint_network(linters, text);
    *cosmetic = verdict.kind == lint_verdict_t::NOT_COSMETIC;
    if (*cosmetic) {
        verdict = cosmetic_lint_rule(linters.cosmetic, text);
    }
    return verdict;
}

void report(const std::string &file, size_t number, const std::string &reason,
            const std::string &rule, const std::string &line, LintCounts *counts) {
    printf("%s:%zu: %s: %s\n", file.c_str(), number, reason.c_str(), line.c_str());
    ++counts->rejected;
    ++counts->reasons[reason_group(reason, rule)];
}

// A text no filter takes as written is checked in the forms the converter
// gives it, as the facade would offer them. Returns false when the
// converter leaves the text alone (a text it refuses is reported).
bool lint_converted(const Linters &linters, const std::string &file, size_t number,
                    const std::string &line, LintCounts *counts) {
    std::string refusal;
    std::vector<std::string> converted = cosmetic_lint_convert(linters.cosmetic, line, &refusal);
    if (!refusal.empty()) {
        report(file, number, refusal, line, line, counts);
        return true;
    }
    if (converted.empty()) {
        return false;
    }
    for (const std::string &text : converted) {
        bool cosmetic = false;
        lint_verdict_t verdict = lint_text(linters, text, &cosmetic);
        if (verdict.kind != lint_verdict_t::ACCEPTED) {
            std::string reason = verdict.kind == lint_verdict_t::REJECTED
                                     ? verdict.reason
                                     : "converted rule is not a rule";
            report(file, number, reason + " (converted to " + text + ")", text, line, counts);
            return true;
        }
    }
    ++counts->converted;
    return true;
}

void lint_line(const Linters &linters, const std::string &file, size_t number, std::string line,
               LintCounts *counts) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    ++counts->lines;
    bool cosmetic = false;
    lint_verdict_t verdict = lint_text(linters, line, &cosmetic);
    if (verdict.kind == lint_verdict_t::ACCEPTED) {
        ++(cosmetic ? counts->cosmetic : counts->accepted);
    } else if (!lint_converted(linters, file, number, line, counts)) {
        if (verdict.kind == lint_verdict_t::REJECTED) {
            report(file, number, verdict.reason, line, line, counts);
        } else {
            ++counts->other;
        }
    }
}

void print_summary(const LintCounts &counts) {
    printf(
        "\nlines read: %zu\nnetwork rules accepted: %zu\ncosmetic rules accepted: %zu\n"
        "foreign rules accepted after conversion: %zu\n"
        "other lines (comments, headers, rules no filter takes): %zu\nrules rejected: %zu\n",
        counts.lines, counts.accepted, counts.cosmetic, counts.converted, counts.other,
        counts.rejected);
    std::vector<std::pair<std::string, size_t>> groups(counts.reasons.begin(),
                                                       counts.reasons.end());
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    for (const auto &[reason, count] : groups) {
        printf("  %6zu  %s\n", count, reason.c_str());
    }
}

}  // namespace

int ovcore_lint(int argc, char **argv) {
    if (argc == 0) {
        fprintf(stderr, "usage: ovcore lint FILE...\n");
        return 2;
    }
    OvCPtr<logger_s, logger_close> logger(
        logger_open_with_callback("lint", LOG_LEVEL_ERROR, drop_line, nullptr));
    OvCRecord<urlfilter_context_t, urlfilter_context_release> engine;
    urlfilter_context_init(&engine.value, logger.get(), true);
    OvCPtr<cosmetic_linter_s, cosmetic_linter_free> cosmetic(cosmetic_linter_create(logger.get()));
    if (cosmetic == nullptr) {
        fprintf(stderr, "ovcore lint: out of memory\n");
        return 2;
    }
    Linters linters{&engine.value, cosmetic.get()};
    LintCounts counts;
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            fprintf(stderr, "ovcore lint: cannot read %s\n", argv[i]);
            status = 2;
            continue;
        }
        size_t number = 0;
        for (std::string line; std::getline(in, line);) {
            lint_line(linters, argv[i], ++number, std::move(line), &counts);
        }
    }
    print_summary(counts);
    return status != 0 ? status : counts.rejected == 0 ? 0 : 1;
}
