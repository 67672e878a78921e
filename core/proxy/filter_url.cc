#include "core/proxy/filter_url.h"

#include <new>

OvFilterUrl::OvFilterUrl()
    : log("OvFilterUrl", -1), engine(urlfilter_new(log.get(), URLFILTER_DEFAULT_CACHE_CAPACITY)) {
    if (engine == nullptr) {
        throw std::bad_alloc();
    }
}

int OvFilterUrl::addRule(const char *rule, size_t length, int tag) {
    LogDeferral deferLogs;  // the engine's lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(lock);
    return ov_filter_status_from_urlfilter_add(urlfilter_addrule(engine.get(), rule, length, tag));
}

int OvFilterUrl::clearRule(std::string rule) {
    LogDeferral deferLogs;  // the engine's lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(lock);
    return ov_filter_status_from_urlfilter_clear(urlfilter_clearrule(engine.get(), rule.c_str()));
}

int OvFilterUrl::addTemporary(const char *rule, size_t length, bool *expires) {
    LogDeferral deferLogs;  // the engine's lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(lock);
    int status = urlfilter_addrule(engine.get(), rule, length, 0);
    std::string text(rule, length);
    auto counted = temporaries.find(text);
    *expires = status == URLFILTER_ADDED ||
               (status == URLFILTER_DUPLICATE && counted != temporaries.end());
    if (*expires) {
        ++temporaries[text];
    }
    return ov_filter_status_from_urlfilter_add(status);
}

int OvFilterUrl::expireTemporary(const std::string &rule) {
    LogDeferral deferLogs;  // the engine's lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(lock);
    auto counted = temporaries.find(rule);
    if (counted == temporaries.end() || --counted->second > 0) {
        return OV_FILTER_DONE;
    }
    temporaries.erase(counted);
    return ov_filter_status_from_urlfilter_clear(urlfilter_clearrule(engine.get(), rule.c_str()));
}

urlfilter_multirules_t OvFilterUrl::matchUrl(const urlfilter_request_t &request) {
    LogDeferral deferLogs;  // the engine's lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(lock);
    return urlfilter_matchurl(engine.get(), &request);
}

urlfilter_multirules_t OvFilterUrl::matchRuleText(const char *rule, size_t length,
                                                  const urlfilter_request_t &request) {
    LogDeferral deferLogs;  // the engine's lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(lock);
    return urlfilter_match_rule_text(engine.get(), rule, length, &request);
}

size_t OvFilterUrl::ruleCount() {
    LogDeferral deferLogs;  // the engine's lines reach the sink after the unlock
    std::lock_guard<std::mutex> guard(lock);
    return urlfilter_rule_count(engine.get());
}

const redirect_resources_t *OvFilterUrl::redirects() const {
    return urlfilter_redirects(engine.get());
}
