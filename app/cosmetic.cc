// `ovcore cosmetic --rules FILE... --domain D [--path P] [--app A]
// [--verbose]`: loads filter lists through the facade (so foreign rules
// arrive converted) and prints, as one JSON object, what the content script
// of a page on D receives: the common CSS, the specific and extended CSS
// (generic and specific rules alike) and the script; null where nothing
// applies. The page's document request is matched first, so that its
// page-level exceptions narrow what the content script asks for, as a
// host's would. With --verbose the script is built as under a debug log
// level: scriptlet calls carry verbose:true and their rule text.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "app/tool_io.h"
#include "app/tool_rules.h"
#include "core/commons/c_owner.h"
#include "core/commons/strview.h"
#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/proxy/content/filter_content.h"

namespace {

struct CosmeticArgs {
    std::string domain;  // lower case: hosts compare ignoring case
    std::string path;
    std::string app;
    bool verbose = false;
};

// What the content script of a page asks for: the CSS genericness mask
// (bit 0 common CSS and generic rules, bit 1 specific rules) and scripts.
struct PageMask {
    int css = 3;
    bool js = true;
};

std::string json_text(const OvMallocText &text) {
    return text ? tool_json_quote(text.get(), strlen(text.get())) : "null";
}

// The flags of every exception the page's document request matches. A
// page-level exception sorts after the rules it does not decide against, so
// the whole list counts, not only its first item.
uint32_t document_exception_flags(OvFilterUrl &filter, const CosmeticArgs &args) {
    std::string url =
        "https://" + args.domain + (args.path.starts_with("/") ? "" : "/") + args.path;
    urlfilter_request_t request{};
    request.url = url.c_str();
    request.url_len = static_cast<uint32_t>(url.size());
    request.referrer = "";
    request.request_type = CONTENT_DOCUMENT;
    request.app_name = args.app.empty() ? nullptr : args.app.c_str();
    request.app_name_len = static_cast<uint32_t>(args.app.size());
    OvCRecord<urlfilter_multirules_t, urlfilter_multirules_free> result{filter.matchUrl(request)};
    const urlfilter_rule_list_t &basic = result.value.lists[URLFILTER_LIST_BASIC];
    uint32_t flags = 0;
    for (size_t i = 0; i < basic.count; ++i) {
        if (basic.items[i].kind == URLFILTER_ITEM_EXCEPTION) {
            flags |= basic.items[i].rule->flags;
        }
    }
    return flags;
}

// $elemhide (and $document, which implies it) leaves no CSS, $generichide
// drops the common CSS and generic rules, $specifichide the specific rules,
// $jsinject the script.
PageMask page_mask(uint32_t flags) {
    PageMask mask;
    if (flags & RULE_ELEMHIDE) {
        mask.css = 0;
    }
    if (flags & RULE_GENERICHIDE) {
        mask.css &= ~1;
    }
    if (flags & RULE_SPECIFICHIDE) {
        mask.css &= ~2;
    }
    mask.js = !(flags & RULE_JSINJECT);
    return mask;
}

// The query the page's content script request would carry.
OvQueryParameters page_query(const CosmeticArgs &args, const PageMask &mask) {
    OvQueryParameters query;
    query.add("dmn", args.domain);
    query.add("pth", args.path);
    query.add("app", args.app);
    if (mask.js) {
        query.add("js", "1");
    }
    query.add("css", std::to_string(mask.css));
    return query;
}

int parse_args(int argc, char **argv, tool_rules &rules, CosmeticArgs *args) {
    for (int i = 0; i < argc; i += 2) {
        if (strcmp(argv[i], "--verbose") == 0) {
            args->verbose = true;
            --i;  // a flag without a value
            continue;
        }
        if (i + 1 >= argc) {
            return ovcore_usage_error("cosmetic");
        }
        const char *name = argv[i], *value = argv[i + 1];
        if (int taken = tool_rules_argument(rules, name, value); taken != 0) {
            if (taken != 1) {
                return taken;
            }
        } else if (strcmp(name, "--domain") == 0) {
            args->domain = strview::to_lower(value);
        } else if (strcmp(name, "--path") == 0) {
            args->path = value;
        } else if (strcmp(name, "--app") == 0) {
            args->app = value;
        } else {
            return ovcore_usage_error("cosmetic");
        }
    }
    return args->domain.empty() ? ovcore_usage_error("cosmetic") : 0;
}

}  // namespace

int ovcore_cosmetic(int argc, char **argv) {
    tool_rules rules = tool_rules_make("cosmetic");
    CosmeticArgs args;
    if (int status = parse_args(argc, argv, rules, &args); status != 0) {
        return status;
    }
    if (args.verbose) {
        // Scriptlet calls read the level when the script is built.
        logger_set_default_log_level(LOG_LEVEL_DEBUG);
    }
    PageMask mask = page_mask(document_exception_flags(tool_rules_url_filter(rules), args));
    auto *content =
        static_cast<OvFilterContent *>(rules.facade->getFilter(typeid(OvFilterContent)));
    OvContentInjection injection = content->composeInjection(page_query(args, mask));
    printf("{\"commonCss\":%s,\"specificCss\":%s,\"extendedCss\":%s,\"script\":%s}\n",
           json_text(injection.commonCss).c_str(), json_text(injection.specificCss).c_str(),
           json_text(injection.extendedCss).c_str(), json_text(injection.script).c_str());
    return 0;
}
