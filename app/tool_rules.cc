/*
 * Builds a facade for the checking tools and feeds it the rules of --rules files and --rule texts
 * one line at a time through offer, which drops a trailing '\r' and ignores empty lines.
 */
#include "app/tool_rules.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/tool_io.h"
#include "core/commons/logger.h"
#include "core/proxy/proxy_filter_factory.h"

namespace {

void offer(tool_rules &rules, std::string_view text) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    if (!text.empty()) {
        rules.facade->addRule(text.data(), text.size(), 0);
    }
}

bool load_list(tool_rules &rules, const char *path) {
    ToolLines lines(path);
    std::string line;
    // Stops at END, or once a failed open or read leaves the reader not ok; rules added before a
    // read error stay in the facade.
    for (tool_line got; lines.ok() && (got = lines.next(&line)) != tool_line::END;) {
        if (got == tool_line::TEXT) {
            offer(rules, line);
        } else if (got == tool_line::TOO_LONG) {
            // The long line is left out and reading goes on with the next line.
            fprintf(stderr, "ovcore %s: %s:%zu: line longer than %zu bytes, skipped\n", rules.tool,
                    path, lines.number(), TOOL_MAX_LINE_BYTES);
        }
    }
    if (!lines.ok()) {
        fprintf(stderr, "ovcore %s: %s\n", rules.tool, lines.error().c_str());
        return false;
    }
    return true;
}

// A text holding line breaks is several rules, as in a list.
void add_text(tool_rules &rules, std::string_view text) {
    // "a\nb\n" offers "a" and "b"; the empty text after the last break is ignored.
    for (size_t end; (end = text.find('\n')) != std::string_view::npos;) {
        offer(rules, text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    offer(rules, text);
}

}  // namespace

tool_rules tool_rules_make(const char *tool, const OvProxyFilterSetup &setup) {
    // Set before the facade is made.
    logger_set_default_log_level(LOG_LEVEL_ERROR);
    return {tool, ov_make_proxy_filter(setup)};
}

int tool_rules_argument(tool_rules &rules, const char *name, const char *value) {
    if (strcmp(name, "--rules") == 0) {
        // 1 when the whole file was read, 2 after its error was printed.
        return load_list(rules, value) ? 1 : 2;
    }
    if (strcmp(name, "--rule") == 0) {
        add_text(rules, value);
        return 1;
    }
    return 0;
}

OvFilterUrl &tool_rules_url_filter(const tool_rules &rules) {
    return *static_cast<OvFilterUrl *>(rules.facade->getFilter(typeid(OvFilterUrl)));
}
