// Runs one option handler per table row on a newly built rule, then flattens whatever modifier
// record the rule's options hold into a ModifierRecord that compares with ==. Check ties the steps
// together: it captures log lines while the handler runs, compares status, record and WARN/ERROR
// messages, probes the record's compiled expression with sample strings, and releases the rule.
// SetUp must run first, because the engine context's logger comes from it. The width define must
// come before the PCRE2 header, which picks the 8-bit API from it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tests/support/modifier_fixture.h"

#include <pcre2.h>

#include "core/filtering/rulecommon/regex_limits.h"
#include "core/filtering/urlfilter/modifier_cookie.h"
#include "core/filtering/urlfilter/modifier_hls.h"
#include "core/filtering/urlfilter/modifier_removeheader.h"
#include "core/filtering/urlfilter/modifier_removeparam.h"
#include "tests/support/log_capture.h"

// The breakdown names only the fields each record has; the others keep
// their defaults, which GCC would otherwise report.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The compiled expression the record holds, if any.
const pcre2_code *record_regex(const rule_options_t *o) {
    if (o == nullptr) {
        return nullptr;
    }
    // The records are tried in a fixed order: removeparam, then cookie, then hls. A cookie's name
    // pointer holds compiled code only when COOKIE_RULE_REGEX is set.
    if (o->removeparam != nullptr && o->removeparam->is_regex) {
        return o->removeparam->regex;
    }
    if (o->cookie != nullptr && (o->cookie->flags & COOKIE_RULE_REGEX)) {
        return static_cast<const pcre2_code *>(o->cookie->name_or_regex);
    }
    if (o->hls != nullptr) {
        return o->hls->regex;
    }
    return nullptr;
}

}  // namespace

void PrintTo(const ModifierRecord &r, std::ostream *os) {
    *os << "{kind=" << r.kind << " negate=" << r.negate << " is_regex=" << r.is_regex
        << " regex_options=" << r.regex_options << " is_response=" << r.is_response
        << " max_age=" << r.max_age << " same_site=" << r.same_site
        << " flags=" << static_cast<int>(r.flags) << " t=" << r.t << " stealth=0x" << std::hex
        << r.stealth << std::dec << " text='" << r.text << "'}";
}

// Only the first non-null record is described, in this order: removeparam, removeheader, cookie,
// hls, stealth, replace, csp. Null options, or options with none of these, give the empty record
// with kind "".
ModifierRecord modifier_breakdown(const rule_options_t *o) {
    if (o == nullptr) {
        return {};
    }
    if (const removeparam_t *p = o->removeparam) {
        ModifierRecord r{
            .kind = "removeparam", .negate = p->negate != 0, .is_regex = p->is_regex != 0};
        // A regex removeparam reports its compile options and an empty text. A plain one reports
        // its name, copied by its stored length rather than up to a terminator.
        if (p->is_regex) {
            r.regex_options = p->regex_options;
        } else {
            r.text.assign(p->name, p->name_len);
        }
        return r;
    }
    if (const removeheader_t *h = o->removeheader) {
        return {.kind = "removeheader", .is_response = h->is_response != 0, .text = h->name};
    }
    if (const cookie_rule_t *c = o->cookie) {
        // A cookie's text stays empty when the name pointer holds a regex or is null, since in
        // both cases it is not a string.
        bool is_regex = c->flags & COOKIE_RULE_REGEX;
        return {.kind = "cookie",
                .is_regex = is_regex,
                .max_age = c->max_age,
                .same_site = c->same_site,
                .flags = c->flags,
                .text = is_regex || c->name_or_regex == nullptr
                            ? ""
                            : static_cast<const char *>(c->name_or_regex)};
    }
    if (const hls_rule_t *h = o->hls) {
        return {.kind = "hls", .t = h->t, .text = h->pattern};
    }
    if (o->stealth != 0) {
        return {.kind = "stealth", .stealth = o->stealth};
    }
    if (o->replace_text != nullptr) {
        return {.kind = "replace", .text = o->replace_text};
    }
    if (o->csp_text != nullptr) {
        return {.kind = "csp", .text = o->csp_text};
    }
    return {};
}

void NetworkModifiers::SetUp() {
    logger_ = logger_open("urlfilter", -1);
    ASSERT_NE(logger_, nullptr);
    engine_.logger = logger_;
}

void NetworkModifiers::TearDown() {
    logger_close(logger_);
}

// The rule points into `text` without copying it, so `text` must outlive the rule. rfind with
// position 0 matches only at the start, so "@@||a.com" gets RULE_WHITELIST and "a@@b" does not.
cached_rule_t NetworkModifiers::MakeRule(const std::string &text, uint32_t flags) {
    cached_rule_t rule{};
    rule.text = text.data();
    rule.text_len = static_cast<uint32_t>(text.size());
    rule.flags = flags | (text.rfind("@@", 0) == 0 ? uint32_t{RULE_WHITELIST} : 0u);
    return rule;
}

int NetworkModifiers::Run(ModifierHandler handler, cached_rule_t *rule, const std::string &value) {
    return handler(&engine_, rule, value.size(), value.data());
}

void NetworkModifiers::Check(const std::vector<ModifierRow> &rows) {
    for (const ModifierRow &row : rows) {
        SCOPED_TRACE(row.rule + "  value: " + row.value);
        // The capture is scoped to one row, so each row's messages start empty. Trace level lets
        // every line through, and the loop below keeps only levels numbered at or below
        // LOG_LEVEL_WARN.
        LogCapture capture(LOG_LEVEL_TRACE);
        cached_rule_t rule = MakeRule(row.rule, row.flags);
        EXPECT_EQ(Run(row.handler, &rule, row.value), row.status);
        EXPECT_EQ(modifier_breakdown(rule.options), row.record);
        Messages problems;
        for (const CapturedLine &line : capture.lines()) {
            if (line.level <= LOG_LEVEL_WARN) {
                problems.push_back(line.message);
            }
        }
        EXPECT_EQ(problems, row.problems);
        // A failing handler must leave rule.options null, so that no half-built record remains.
        if (row.status != 0) {
            EXPECT_EQ(rule.options, nullptr);  // nothing left behind
        }
        const pcre2_code *regex = record_regex(rule.options);
        // Rows that list samples require a compiled expression. A failed ASSERT returns from
        // Check, so the later rows do not run.
        if (!row.matching.empty() || !row.not_matching.empty()) {
            ASSERT_NE(regex, nullptr);
        }
        for (const std::string &s : row.matching) {
            EXPECT_EQ(regex_match(regex, s.data(), s.size()), 1) << s;
        }
        for (const std::string &s : row.not_matching) {
            EXPECT_EQ(regex_match(regex, s.data(), s.size()), 0) << s;
        }
        // The rule is released on every row, so the options a handler allocated do not carry into
        // the next row.
        rule_release(&rule);
    }
}
