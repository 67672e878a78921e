// The engine end to end on fuzzed input: the input's lines up to an empty
// line are rules, the next lines a URL and a referrer; the last byte picks
// the request type and flags. Rules are added, the request is matched, a rule
// is cleared and the request matched again. Then the properties every input
// must keep, aborting otherwise:
// - clearing every rule that was added leaves an empty engine: a count of
//   zero and no match;
// - a simple rule (`||host^`, a plain pattern, a bare expression) made from
//   each line, once
//   added, blocks a URL made from its pattern; with its `@@` exception
//   added the same URL is allowed; clearing both leaves an empty engine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/urlfilter.h"

namespace {

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

urlfilter_multirules_t match(urlfilter_s *engine, const std::string &url,
                             const std::string &referrer, uint8_t control) {
    urlfilter_request_t request{};
    request.url = url.c_str();
    request.url_len = static_cast<uint32_t>(url.size());
    request.referrer = referrer.c_str();
    request.referrer_len = static_cast<uint32_t>(referrer.size());
    request.request_type = control & 1 ? CONTENT_DOCUMENT : (1u << (control % CONTENT_TYPE_COUNT));
    request.request_flags = static_cast<uint8_t>(control >> 4);
    request.app_name = "app.exe";
    request.app_name_len = 7;
    return urlfilter_matchurl(engine, &request);
}

void match_and_free(urlfilter_s *engine, const std::string &url, const std::string &referrer,
                    uint8_t control) {
    urlfilter_multirules_t result = match(engine, url, referrer, control);
    urlfilter_multirules_free(&result);
}

bool is_empty(const urlfilter_multirules_t &result) {
    for (const urlfilter_rule_list_t &list : result.lists) {
        if (list.count != 0) {
            return false;
        }
    }
    return true;
}

// An engine whose every rule was cleared holds none and matches nothing.
void require_empty(urlfilter_s *engine, const std::string &url, const std::string &referrer,
                   uint8_t control) {
    if (urlfilter_rule_count(engine) != 0) {
        abort();
    }
    urlfilter_multirules_t result = match(engine, url, referrer, control);
    bool empty = is_empty(result);
    urlfilter_multirules_free(&result);
    if (!empty) {
        abort();
    }
}

// The kind of the item that decides the request: the first of the basic
// list, 0 when nothing matched.
int32_t verdict(urlfilter_s *engine, const std::string &url) {
    urlfilter_multirules_t result = match(engine, url, "", /*CONTENT_SCRIPT*/ 2);
    const urlfilter_rule_list_t &basic = result.lists[URLFILTER_LIST_BASIC];
    int32_t kind = basic.count != 0 ? basic.items[0].kind : 0;
    urlfilter_multirules_free(&result);
    return kind;
}

// Lower-case letters and digits from the line, at most 20: the name a simple
// rule is made of.
std::string simple_name(const std::string &line) {
    std::string name;
    for (char c : line) {
        if (name.size() == 20) {
            break;
        }
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            name += c;
        } else if (c >= 'A' && c <= 'Z') {
            name += static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

// The engine the simple rules are checked in, made once: every check leaves
// it empty (or aborts).
urlfilter_s *property_engine() {
    static urlfilter_s *engine = urlfilter_new(nullptr, 8);
    return engine;
}

// `rule` blocks `url` once added, `@@rule` then allows it, and clearing
// both leaves nothing. A rule the engine refuses (too short, too generic)
// proves nothing and is skipped.
void check_simple_rule(const std::string &rule, const std::string &url) {
    urlfilter_s *engine = property_engine();
    if (urlfilter_addrule(engine, rule.data(), rule.size(), 0) == URLFILTER_ADDED) {
        if (verdict(engine, url) != URLFILTER_ITEM_BLOCKING) {
            abort();
        }
        std::string exception = "@@" + rule;
        if (urlfilter_addrule(engine, exception.data(), exception.size(), 0) != URLFILTER_ADDED ||
            verdict(engine, url) != URLFILTER_ITEM_EXCEPTION) {
            abort();
        }
        if (urlfilter_clearrule(engine, rule.c_str()) != 0 ||
            urlfilter_clearrule(engine, exception.c_str()) != 0) {
            abort();
        }
        require_empty(engine, url, "", 2);
    }
}

void check_simple_rules(const std::string &line) {
    std::string name = simple_name(line);
    if (name.empty()) {
        return;
    }
    std::string host = name + ".example";
    check_simple_rule("||" + host + "^", "https://" + host + "/path/file.js");
    check_simple_rule("||" + host + "^", "https://sub." + host + ":8080/");
    check_simple_rule(name + "/b.js", "https://site.example/a/" + name + "/b.js");
    check_simple_rule("/" + name + "/", "https://site.example/a/" + name + "/b.js");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    uint8_t control = data[size - 1];
    std::vector<std::string> lines =
        split_lines(std::string(reinterpret_cast<const char *>(data), size - 1));
    urlfilter_s *engine = urlfilter_new(nullptr, 8);
    std::vector<std::string> added;
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        if (urlfilter_addrule(engine, lines[i].data(), lines[i].size(), static_cast<int32_t>(i)) ==
            URLFILTER_ADDED) {
            added.push_back(lines[i]);
        }
    }
    std::string url = i + 1 < lines.size() ? lines[i + 1] : "https://example.org/ads/banner.js";
    std::string referrer = i + 2 < lines.size() ? lines[i + 2] : "";
    match_and_free(engine, url, referrer, control);
    if (!lines.empty()) {
        urlfilter_clearrule(engine, lines[0].c_str());
    }
    match_and_free(engine, url, referrer, control);
    // A match may already have removed a broken rule: clearing it again
    // finds nothing, which is fine.
    for (const std::string &rule : added) {
        urlfilter_clearrule(engine, rule.c_str());
    }
    require_empty(engine, url, referrer, control);
    urlfilter_free(engine);
    for (size_t k = 0; k < i; ++k) {
        check_simple_rules(lines[k]);
    }
    return 0;
}
