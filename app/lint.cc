// `ovcore lint FILE...`: parses every line of filter lists and reports the
// network and cosmetic rules the filters reject, with the parser's own
// reason; foreign rules are checked in the forms the converter gives them.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/lint_cosmetic.h"
#include "app/tool_io.h"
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
    size_t option_in_pattern = 0;  // network rules warned about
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

// "*", "||", "@@|": too short for the parser to read as a network rule,
// but too wide by the rule grammar all the same.
bool too_wide_short_text(const std::string &text, const rule_class_t &kind) {
    std::string_view rule = std::string_view(text).substr(kind.start);
    std::string_view pattern = rule.starts_with("@@") ? rule.substr(2) : rule;
    return kind.kind == RULE_KIND_HEADER && !rule.empty() && rule.size() < 4 &&
           rule_pattern_too_wide(pattern.data(), pattern.size());
}

lint_verdict_t lint_network(const Linters &linters, const std::string &text) {
    lint_verdict_t verdict;
    rule_class_t kind = rule_classify(text);
    if (too_wide_short_text(text, kind)) {
        verdict.kind = lint_verdict_t::REJECTED;
        verdict.reason = "Rule '" + text.substr(kind.start) + "' is too wide, not adding it";
        return verdict;
    }
    if (kind.kind != RULE_KIND_NETWORK) {
        return verdict;
    }
    cached_rule_t rule{};
    rule_reason_t reason;
    int rc = parse_rule(linters.engine, text.data(), text.size(), 0, &rule, &reason);
    rule_release(&rule);
    verdict.kind = rc == RULE_PARSE_OK ? lint_verdict_t::ACCEPTED : lint_verdict_t::REJECTED;
    verdict.reason = reason.code == RULE_REASON_NONE ? "rejected" : reason.text;
    if (rc == RULE_PARSE_OK && reason.code == RULE_REASON_OPTION_IN_PATTERN) {
        verdict.kind = lint_verdict_t::WARNED;
    }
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

void lint_line(const Linters &linters, const std::string &file, size_t number,
               const std::string &line, LintCounts *counts) {
    ++counts->lines;
    bool cosmetic = false;
    lint_verdict_t verdict = lint_text(linters, line, &cosmetic);
    if (verdict.kind == lint_verdict_t::ACCEPTED) {
        ++(cosmetic ? counts->cosmetic : counts->accepted);
    } else if (verdict.kind == lint_verdict_t::WARNED) {
        // The filter takes it as written: the converter never sees it.
        printf("%s:%zu: warning: %s: %s\n", file.c_str(), number, verdict.reason.c_str(),
               line.c_str());
        ++counts->option_in_pattern;
    } else if (!lint_converted(linters, file, number, line, counts)) {
        if (verdict.kind == lint_verdict_t::REJECTED) {
            report(file, number, verdict.reason, line, line, counts);
        } else {
            ++counts->other;
        }
    }
}

// Every line of one file; false when it cannot be read.
bool lint_file(const Linters &linters, const char *path, LintCounts *counts) {
    ToolLines lines(path);
    std::string line;
    for (tool_line got; lines.ok() && (got = lines.next(&line)) != tool_line::END;) {
        if (got == tool_line::TEXT) {
            lint_line(linters, path, lines.number(), line, counts);
        } else if (got == tool_line::TOO_LONG) {
            ++counts->lines;
            std::string reason =
                "line longer than " + std::to_string(TOOL_MAX_LINE_BYTES) + " bytes";
            report(path, lines.number(), reason, "", line.substr(0, 64) + "...", counts);
        }
    }
    if (!lines.ok()) {
        fprintf(stderr, "ovcore lint: %s\n", lines.error().c_str());
    }
    return lines.ok();
}

void print_summary(const LintCounts &counts) {
    printf(
        "\nlines read: %zu\nnetwork rules accepted: %zu\ncosmetic rules accepted: %zu\n"
        "foreign rules accepted after conversion: %zu\n"
        "network rules with an unknown option read as part of the pattern: %zu\n"
        "other lines (comments, headers, rules no filter takes): %zu\nrules rejected: %zu\n",
        counts.lines, counts.accepted, counts.cosmetic, counts.converted, counts.option_in_pattern,
        counts.other, counts.rejected);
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
        return ovcore_usage_error("lint");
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
        if (!lint_file(linters, argv[i], &counts)) {
            status = 2;
        }
    }
    print_summary(counts);
    return status != 0 ? status : counts.rejected == 0 ? 0 : 1;
}
