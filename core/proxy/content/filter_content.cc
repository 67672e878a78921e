/*
 * Implements the cosmetic content filter. A rule text goes first to the element-hiding filter and,
 * only when that filter calls it not its own, to the script filter, both under contentRulesLock.
 * composeInjection reads the page's decoded query and builds the domain script, optionally
 * followed by the rendered stealth script. It then builds the CSS texts chosen by the "css"
 * bitmask and the filtering-context JSON. Each build holds the lock only for its own filter call.
 */
#include "core/proxy/content/filter_content.h"

#include <charconv>
#include <cstring>
#include <new>

#include "core/commons/string_format.h"
#include "core/proxy/content/content_script_values.h"
#include "core/proxy/content/page_templates.h"

namespace {

// Only exactly "1" counts; "true" or "01" are false.
bool is_one(std::string_view value) {
    return value == "1";
}

}  // namespace

OvFilterContent::OvFilterContent()
    : log("OvFilterContent", -1),
      elemhide(cssfilter_create(log.get())),
      scripts(jsfilter_create(log.get())) {
    // Either C constructor may return null. Throwing here means every constructed object has both
    // filters, and the one already created is freed by its owning member as the constructor
    // unwinds.
    if (elemhide == nullptr || scripts == nullptr) {
        throw std::bad_alloc();
    }
}

// The tag is ignored. Only COSMETIC_FILTER_NOT_MINE from element hiding hands the text on to the
// script filter, and the last status is mapped to an OV_FILTER_* code.
int OvFilterContent::addRule(const char *rule, size_t length, int) {
    LogDeferral deferLogs;  // the filters' lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(contentRulesLock);
    int status = cssfilter_add_rule(elemhide.get(), rule, length);
    if (status == COSMETIC_FILTER_NOT_MINE) {
        status = jsfilter_add_rule(scripts.get(), rule, length);
    }
    return ov_filter_status_from_cosmetic(status);
}

int OvFilterContent::clearRule(std::string rule) {
    LogDeferral deferLogs;  // the filters' lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(contentRulesLock);
    // Same order as addRule, so a text is removed from the filter that would have taken it.
    int status = cssfilter_remove_rule(elemhide.get(), rule.data(), rule.size());
    if (status == COSMETIC_FILTER_NOT_MINE) {
        status = jsfilter_remove_rule(scripts.get(), rule.data(), rule.size());
    }
    return ov_filter_status_from_cosmetic(status);
}

size_t OvFilterContent::ruleCount() {
    LogDeferral deferLogs;  // the filters' lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(contentRulesLock);
    // Counts rules and exceptions of both filters; the lock is held because builds change the rule
    // records.
    return elemhide->storage.rules.size() + elemhide->storage.exceptions.size() +
           scripts->storage.rules.size() + scripts->storage.exceptions.size();
}

OvContentInjection OvFilterContent::composeInjection(const OvQueryParameters &query, bool stealth) {
    OvContentInjection injection;
    std::string domain(query.get("dmn"));
    // The query arrives decoded: a second decoding would turn a page's "%25"
    // into another escape.
    std::string path(query.get("pth"));
    std::string_view raw_app = query.get("app");
    std::string app(raw_app);
    // An empty app name is only logged; matching continues with the empty name.
    if (app.empty()) {
        log.log(LOG_LEVEL_DEBUG, "Failed to decode app name: %.*s -- matching without it",
                static_cast<int>(raw_app.size()), raw_app.data());
    }
    // The stealth script is appended only after a domain script, so with "js" absent no stealth is
    // injected even when `stealth` is true.
    if (is_one(query.get("js"))) {
        composeScript(injection, domain.c_str(), app, path);
        if (stealth) {
            appendStealth(injection, query);
        }
    }
    // A malformed "css" leaves all three CSS texts null but keeps the script and filtering
    // context.
    composeCss(injection, query.get("css"), domain.c_str(), app, path);
    // E.g. "rji=1" with "rel" absent gives
    // {"isReferrerRuleJsInject":true,"isReferrerRuleElemhide":false}.
    injection.filteringContext = string_format(
        "{\"isReferrerRuleJsInject\":%s,\"isReferrerRuleElemhide\":%s}",
        is_one(query.get("rji")) ? "true" : "false", is_one(query.get("rel")) ? "true" : "false");
    return injection;
}

void OvFilterContent::composeScript(OvContentInjection &injection, const char *domain,
                                    const std::string &app, const std::string &path) {
    LogDeferral deferLogs;  // the filters' lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(contentRulesLock);
    log.log(LOG_LEVEL_TRACE, "injecting domain-based js script");
    // The path goes with its explicit length; injection.script then takes ownership of the
    // returned buffer.
    js_buffer_t script = jsfilter_buildjs(scripts.get(), domain, true, app.c_str(),
                                          static_cast<uint32_t>(path.size()), path.c_str());
    injection.script.reset(script.data);
}

void OvFilterContent::appendStealth(OvContentInjection &injection, const OvQueryParameters &query) {
    log.log(LOG_LEVEL_TRACE, "injecting stealth script");
    std::vector<substitution_pair> pairs = composeStealthValues(query);
    // An empty pair list (stealth "0") appends nothing. renderTemplate may throw, and the
    // exception propagates to this method's caller.
    std::string stealth =
        pairs.empty() ? std::string() : renderTemplate(PAGE_TEMPLATE_STEALTH_SCRIPT, &pairs);
    std::string script = injection.script ? injection.script.get() : "";
    script += stealth;
    // The joined text is copied with strdup so the script stays a malloc'd buffer like the one the
    // script filter returned. On failure the script becomes null, losing the domain script too.
    char *joined = strdup(script.c_str());
    if (joined == nullptr) {
        log.log(LOG_LEVEL_ERROR, "failed to allocate buffer for stealth script injection");
    }
    injection.script.reset(joined);
}

// The "css" parameter must be a whole decimal integer, else no CSS at all: "3" builds all three
// texts, "2" only the specific and extended CSS, and "0", "" or "1x" none.
void OvFilterContent::composeCss(OvContentInjection &injection, std::string_view mask_text,
                                 const char *domain, const std::string &app,
                                 const std::string &path) {
    int mask = 0;
    auto [end, error] =
        std::from_chars(mask_text.data(), mask_text.data() + mask_text.size(), mask);
    if (error != std::errc()) {
        log.log(
            LOG_LEVEL_DEBUG, "Failed to parse css genericness parameter: %s",
            error == std::errc::result_out_of_range ? "result out of range" : "invalid argument");
        return;
    }
    if (end != mask_text.data() + mask_text.size()) {
        log.log(LOG_LEVEL_DEBUG, "Malformed css genericness parameter: %.*s",
                static_cast<int>(mask_text.size()), mask_text.data());
        return;
    }
    auto path_len = static_cast<uint32_t>(path.size());
    if ((mask & 1) != 0) {
        log.log(LOG_LEVEL_TRACE, "injecting common css");
        LogDeferral deferLogs;  // the filters' lines reach the sink after the unlock
        std::lock_guard<std::mutex> guard(contentRulesLock);
        injection.commonCss.reset(
            cssfilter_buildcommoncss(elemhide.get(), app.c_str(), path_len, path.c_str()));
    }
    if (mask != 0) {
        log.log(LOG_LEVEL_TRACE, "injecting specific and extended css");
        // Only the low 8 bits become flags: a mask of 257 gives flags 1.
        auto flags = static_cast<uint8_t>(mask);
        LogDeferral deferLogs;  // the filters' lines reach the sink after the unlock
        std::lock_guard<std::mutex> guard(contentRulesLock);
        injection.specificCss.reset(
            cssfilter_buildcss(elemhide.get(), domain, flags, app.c_str(), path_len, path.c_str()));
        injection.extendedCss.reset(cssfilter_buildextendedcss(
            elemhide.get(), domain, flags, app.c_str(), path_len, path.c_str()));
    }
}
