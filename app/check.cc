// `ovcore check --rules FILE... --rule TEXT...`: loads the rules through the
// facade, as a host does (so foreign rules arrive converted), and answers
// requests read as JSON lines from standard input with the URL filter's
// decision and matched rules.
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/request_reader.h"
#include "app/tool_io.h"
#include "app/tool_rules.h"
#include "core/commons/c_owner.h"
#include "core/filtering/urlfilter/redirect_resources.h"
#include "core/filtering/urlfilter/rule_options.h"

namespace {

std::string quoted(const cached_rule_t *rule) {
    return tool_json_quote(rule->text, rule->text_len);
}

// The resource a blocking redirect rule serves, as a JSON value.
std::string redirect_title(const redirect_resources_t *base, const urlfilter_item_t &item) {
    const cached_rule_t *rule = item.rule;
    if (item.kind != URLFILTER_ITEM_BLOCKING || !(rule->flags & RULE_REDIRECT) || base == nullptr ||
        rule->options == nullptr || rule->options->redirect == nullptr ||
        !rule->options->redirect->has_resource) {
        return "null";
    }
    const redirect_view_t &title = base->array[rule->options->redirect->resource].names[0];
    return tool_json_quote(title.pointer, title.length);
}

std::string answer(const redirect_resources_t *base, const urlfilter_multirules_t &result) {
    const urlfilter_rule_list_t &basic = result.lists[URLFILTER_LIST_BASIC];
    std::string decision = "\"none\"", rule = "null", redirect = "null";
    if (basic.count > 0) {
        const urlfilter_item_t &first = basic.items[0];
        decision = first.kind == URLFILTER_ITEM_BLOCKING ? "\"block\"" : "\"allow\"";
        rule = quoted(first.rule);
        redirect = redirect_title(base, first);
    }
    std::string lists;
    for (int i = 0; i < URLFILTER_LIST_COUNT; ++i) {
        const urlfilter_rule_list_t &list = result.lists[i];
        if (list.count == 0) {
            continue;
        }
        lists += (lists.empty() ? "\"" : ",\"") + std::string(urlfilter_list_name(i)) + "\":[";
        for (size_t k = 0; k < list.count; ++k) {
            lists += (k ? "," : "") + std::string("{\"rule\":") + quoted(list.items[k].rule) +
                     ",\"kind\":" +
                     (list.items[k].kind == URLFILTER_ITEM_BLOCKING ? "\"block\"" : "\"allow\"") +
                     "}";
        }
        lists += "]";
    }
    return "{\"decision\":" + decision + ",\"rule\":" + rule + ",\"redirect\":" + redirect +
           ",\"lists\":{" + lists + "}}";
}

// Answers each line of standard input; a line that is no request gets
// {"error": ...}, so that answers and requests stay line for line.
// Returns false when standard input cannot be read.
bool answer_requests(OvFilterUrl &filter) {
    ToolLines lines;
    std::string line, error;
    for (tool_line got; (got = lines.next(&line)) != tool_line::END && got != tool_line::FAILED;) {
        tool_request_t request;
        if (got == tool_line::TOO_LONG) {
            error = "line longer than " + std::to_string(TOOL_MAX_LINE_BYTES) + " bytes";
        } else if (read_tool_request(line, &request, &error)) {
            OvCRecord<urlfilter_multirules_t, urlfilter_multirules_free> result{
                filter.matchUrl(request.request)};
            printf("%s\n", answer(filter.redirects(), result.value).c_str());
            continue;
        }
        printf("{\"error\":%s}\n", tool_json_quote(error).c_str());
    }
    if (!lines.error().empty()) {
        fprintf(stderr, "ovcore check: %s\n", lines.error().c_str());
        return false;
    }
    return true;
}

}  // namespace

int ovcore_check(int argc, char **argv) {
    tool_rules rules = tool_rules_make("check");
    for (int i = 0; i < argc; i += 2) {
        int taken = i + 1 < argc ? tool_rules_argument(rules, argv[i], argv[i + 1]) : 0;
        if (taken != 1) {
            return taken == 0 ? ovcore_usage_error("check") : taken;
        }
    }
    OvFilterUrl &filter = tool_rules_url_filter(rules);
    if (filter.ruleCount() == 0) {
        fprintf(stderr, "ovcore check: no network rules loaded: every decision is \"none\"\n");
    }
    return answer_requests(filter) ? 0 : 2;
}
