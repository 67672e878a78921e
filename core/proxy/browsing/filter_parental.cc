/*
 * Runs the parental check. init stores the host notifications, the browsing setup and the
 * password. processHttpRequest passes each page to requestApi, which asks the client's zone 1 and
 * either answers at once or defers the answer to context.complete on context.loop. blockedPage
 * notifies the host and builds the parental page. `lock` is shared by setPassword, checkPassword
 * and blockedPage.
 */
#include "core/proxy/browsing/filter_parental.h"

#include <algorithm>

#include "core/proxy/browserapi/api_secret.h"
#include "core/proxy/browserapi/whitelist_cookie_manager.h"
#include "core/proxy/content/page_templates.h"
#include "core/proxy/filtering_context.h"

// Setting a password also clears the throttle, so it starts with kFreeFailures free attempts.
void OvFilterParentalControl::setPassword(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock);
    password = text;
    failures = 0;
    closedUntil = 0;
}

OvFilterParentalControl::PasswordCheck OvFilterParentalControl::checkPassword(
    std::string_view given, int64_t now) {
    std::lock_guard<std::mutex> guard(lock);
    // With no password set, the answer is NOT_SET even while the door is closed.
    if (password.empty()) {
        return PasswordCheck::NOT_SET;
    }
    if (now < closedUntil) {
        return PasswordCheck::THROTTLED;
    }
    if (ov_digests_equal(given, password)) {
        failures = 0;
        closedUntil = 0;
        return PasswordCheck::CORRECT;
    }
    if (++failures > kFreeFailures) {
        // Failures 1 to 3 cost nothing. The 4th gives doublings 0, a 1 s wait; the 5th gives 2 s;
        // the 12th gives 256 s; the 13th would give 512 s and is capped at 300. Capping doublings
        // at 16 keeps the shift small.
        uint32_t doublings = std::min<uint32_t>(failures - kFreeFailures - 1, 16);
        closedUntil = now + std::min<int64_t>(int64_t{1} << doublings, kMaxDelaySeconds);
    }
    return PasswordCheck::WRONG;
}

int OvFilterParentalControl::init(const OvProxyFilterConfig &config) {
    onBlocked = config.onParentalBlocked;
    onUnlocked = config.onParentalUnlocked;
    bool ok = ov_browsing_take_setup(config.browsing, &setup, log);
    if (config.browsing != nullptr) {
        // setPassword runs only when a browsing configuration is given; without one, the stored
        // password and throttle stay as they were.
        setPassword(setup.parentalPassword);
    }
    return ok ? 0 : -1;
}

void OvFilterParentalControl::unlocked(std::string_view host) const {
    if (onUnlocked) {
        onUnlocked(host);
    }
}

OvFilterResult OvFilterParentalControl::processHttpRequest(OvFilteringContext &context) {
    return ParentalControlFilter::requestApi(this, context);
}

OvFilterResult OvFilterParentalControl::ParentalControlFilter::requestApi(
    OvFilterParentalControl *filter, OvFilteringContext &context) {
    std::string host = ov_browsing_host_of(context.url);
    const OvBrowsingSetup &setup = filter->setup;
    // The page passes unchecked with no client, with no host, when it is the lookup server's own
    // host, or when a valid parental whitelist cookie excepts it.
    if (!setup.client || host.empty() || host == ov_browsing_server_name(setup.server.host) ||
        ov_browsing_excepted(WHITELIST_COOKIE_PARENTAL, host,
                             context.request.getFieldOrEmpty("Cookie"))) {
        return OvFilterResult{};
    }
    filter->log.log(LOG_LEVEL_TRACE, "checking %s", host.c_str());
    CheckDomainParam param;
    param.zone = 1;
    param.domain = host;
    param.serverHost = setup.server.host;
    param.serverPath = setup.server.path;
    param.loop = context.loop;
    // Without a completion or a loop, a deferred answer would have nowhere to go, so only the
    // cache is asked.
    param.cacheOnly = !context.complete || context.loop == nullptr;
    if (!param.cacheOnly) {
        // The lambda holds the owner's shared_ptr, which keeps it alive for as long as the
        // callback exists.
        std::shared_ptr<void> owner = setup.owner ? setup.owner() : nullptr;
        param.callback = [filter, owner, complete = context.complete,
                          url = context.url](DomainCheckStatus status) {
            if (!filter->running.load()) {
                return;
            }
            OvFilterResult result =
                status == DOMAIN_CHECK_BLOCKED ? filter->blockedPage(url) : OvFilterResult{};
            complete(result);
        };
    }
    std::unique_ptr<CheckHandle> handle = setup.client->checkDomain(std::move(param));
    if (handle->status == DOMAIN_CHECK_BLOCKED) {
        return filter->blockedPage(context.url);
    }
    // PENDING with no lookup is a cache-only check the cache could not decide; it passes like a
    // failure. Otherwise the handle moves into context.pending, and the lookup lives as long as
    // the context holds it.
    if (handle->status == DOMAIN_CHECK_PENDING && handle->lookup) {
        context.pending = std::shared_ptr<CheckHandle>(std::move(handle));
        OvFilterResult deferred;
        deferred.verdict = OV_VERDICT_DEFERRED;
        return deferred;
    }
    if (handle->status == DOMAIN_CHECK_FAILED) {
        filter->log.log(LOG_LEVEL_DEBUG, "checking %s failed", host.c_str());
    }
    return OvFilterResult{};
}

OvFilterResult OvFilterParentalControl::blockedPage(std::string_view url) {
    if (onBlocked) {
        onBlocked(ov_browsing_host_of(url));
    }
    bool passwordSet;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Read under `lock` because setPassword may run on another thread.
        passwordSet = !password.empty();
    }
    return ov_browsing_warning_page(OvWarning::PARENTAL, url, setup.api, passwordSet);
}
