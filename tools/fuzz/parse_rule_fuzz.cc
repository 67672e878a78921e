// Network rule texts with options, as filter lists from anywhere carry them:
// parse, then compile the pattern and match it against a URL made from the
// input, then clone the rule. No crash, leak, hang or out-of-bounds read; and
// a rule whose pattern is plain text, or `||host^` with a plain host, must
// match a URL holding that text or on that host (abort otherwise).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/filtering/rulecommon/regex_limits.h"
#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/rule_parser.h"

namespace {

urlfilter_context_t *engine() {
    static urlfilter_context_t *context = [] {
        static urlfilter_context_t c;
        urlfilter_context_init(&c, nullptr, true);
        return &c;
    }();
    return context;
}

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits and `extra`: text no pattern syntax reads specially.
bool is_plain(std::string_view text, std::string_view extra) {
    for (char c : text) {
        if (!is_alnum(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A URL the pattern says the rule matches, or "" when the pattern is not one
// of the simple forms: plain text (not a /regex/), or ||host with an
// optional ^ after it.
std::string url_the_pattern_names(std::string_view pattern) {
    if (pattern.size() > 2 && pattern.substr(0, 2) == "||") {
        std::string_view host = pattern.substr(2);
        if (!host.empty() && host.back() == '^') {
            host.remove_suffix(1);
        }
        bool simple = !host.empty() && is_alnum(host.front()) && is_alnum(host.back()) &&
                      is_plain(host, ".-") && host.find("..") == std::string_view::npos;
        return simple ? "https://" + std::string(host) + "/x.js" : "";
    }
    bool regex = pattern.size() > 1 && pattern.front() == '/' && pattern.back() == '/';
    return !regex && is_plain(pattern, "._/-") ? "https://example.org/a" + std::string(pattern)
                                               : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    cached_rule_t rule{};
    if (parse_rule(engine(), text.data(), text.size(), 1, &rule) != RULE_PARSE_OK) {
        return 0;
    }
    bool in_text =
        rule.pattern >= rule.text && rule.pattern + rule.pattern_len <= rule.text + rule.text_len;
    if (!in_text && rule.pattern != rule.owned_pattern) {
        abort();
    }
    if (urlfilter_compile_rule(engine(), &rule) == 0) {
        std::string url = "https://example.org/" + text;
        regex_match(rule.regex, url.data(), url.size());
        std::string named = url_the_pattern_names(std::string_view(rule.pattern, rule.pattern_len));
        if (!named.empty() && regex_match(rule.regex, named.data(), named.size()) != 1) {
            abort();
        }
    }
    cached_rule_t clone{};
    if (rule_clone(&rule, &clone)) {
        rule_release(&clone);
    }
    rule_release(&rule);
    return 0;
}
