/*
 * Adds a temporary rule to the URL filter reached through the provider and, when the filter
 * reports that the addition expires, sets a one-shot timer on the loop. The timer holds only a
 * record of the rule text and the provider, so the facade is fetched again at expiry. A missing
 * facade or URL filter at that point makes the expiry do nothing. A failed scheduling removes the
 * rule again at once.
 */
#include "core/proxy/browserapi/temporary_rule.h"

#include <memory>
#include <string>
#include <typeinfo>

#include "core/proxy/browserapi/browser_api_log.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/proxy_filter.h"

namespace {

// Copied when the timer is set: the rule text gets its own string because the caller's buffer is
// not kept.
struct ExpiryRecord {
    std::string rule;
    OvProxyFilterProvider provider;
};

// Null for a null facade; otherwise whatever getFilter returns for the OvFilterUrl type, cast to
// it.
OvFilterUrl *url_filter(const std::shared_ptr<OvProxyFilter> &facade) {
    return facade ? static_cast<OvFilterUrl *>(facade->getFilter(typeid(OvFilterUrl))) : nullptr;
}

// Runs on the loop thread when the lifetime has passed.
void on_expiry(const ExpiryRecord *record) {
    std::shared_ptr<OvProxyFilter> facade = record->provider.get(record->provider.arg);
    OvFilterUrl *filter = url_filter(facade);
    if (filter == nullptr) {
        return;
    }
    int status = filter->expireTemporary(record->rule);
    if (status != OV_FILTER_DONE) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "clearRule(%s) failed: %d",
                   record->rule.c_str(), status);
    }
    logger_log(ov_browser_api_log(), LOG_LEVEL_DEBUG, "clearRule(%s)", record->rule.c_str());
}

}  // namespace

int addTemporaryRule(const OvProxyFilterProvider &provider, OvEventLoop &loop, const char *prefix,
                     const char *rule, size_t length, uint64_t lifetime, const char **error) {
    logger_s *log = ov_browser_api_log();
    if (lifetime == 0 || lifetime > TEMPORARY_RULE_MAX_LIFETIME) {
        *error = "Invalid timeout";
        return -1;
    }
    std::shared_ptr<OvProxyFilter> facade = provider.get(provider.arg);
    OvFilterUrl *filter = url_filter(facade);
    bool expires = false;
    // A missing URL filter counts as status -1, so it takes the same "Can't add a rule" path as a
    // rule the filter rejects.
    int status = filter ? filter->addTemporary(rule, length, &expires) : -1;
    if (status != OV_FILTER_DONE) {
        logger_log(log, LOG_LEVEL_ERROR, "%saddRule(): %d", prefix, status);
        *error = "Can't add a rule";
        return -1;
    }
    // The rule is not NUL-terminated, so it is logged with %.*s, which takes an int length.
    int shown = static_cast<int>(length);
    logger_log(log, LOG_LEVEL_DEBUG, "%saddRule(%.*s)", prefix, shown, rule);
    if (!expires) {
        // The user's own rule: a page's temporary addition never removes it.
        logger_log(log, LOG_LEVEL_DEBUG, "%srule '%.*s' was already present: it does not expire",
                   prefix, shown, rule);
        return 0;
    }
    // The timer owns the record: it is freed after the expiry, or with the
    // loop when the loop goes first.
    auto record = std::make_shared<ExpiryRecord>(ExpiryRecord{std::string(rule, length), provider});
    // The lambda holds the shared_ptr by value, so the record lives as long as the loop keeps the
    // callback.
    int rc = loop.runAfter(lifetime, [record] { on_expiry(record.get()); });
    if (rc != 0) {
        logger_log(log, LOG_LEVEL_ERROR, "%sfailed to schedule notblock timeout event", prefix);
        *error = "Internal error";
        filter->expireTemporary(record->rule);
        return rc;
    }
    logger_log(log, LOG_LEVEL_DEBUG, "%srule '%.*s' expires after %us", prefix, shown, rule,
               static_cast<unsigned>(lifetime));
    return 0;
}
