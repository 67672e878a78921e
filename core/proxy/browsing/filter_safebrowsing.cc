/*
 * Checks domains against the safebrowsing lists in two ways. The page script check (scriptCheck)
 * uses checkLists with a network lookup in zone 0; responseFor turns the verdict into the script's
 * reply, and a late answer arrives through apiResponseHandler. A page request (processHttpRequest)
 * asks only the DNS cache, then hands the request to `local`, while SafebrowsingFilter consults
 * the local safebrowsing database and posts its deferred answer back to the request's loop.
 * Deferred answers check `running`, so after shutdown they reach nobody.
 */
#include "core/proxy/browsing/filter_safebrowsing.h"

#include "core/proxy/browserapi/browser_api.h"
#include "core/proxy/browserapi/whitelist_cookie_manager.h"
#include "core/proxy/content/page_templates.h"
#include "core/proxy/filtering_context.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/safebrowsing/safebrowsing_url_transport.h"
#include "core/proxy/safebrowsing/safebrowsing_v2.h"

namespace {

// The content type of the empty OK reply to the page script.
constexpr const char kScriptType[] = "text/javascript; charset=utf-8";

}  // namespace

int OvFilterSafebrowsing::init(const OvProxyFilterConfig &config) {
    bool ok = ov_browsing_take_setup(config.browsing, &setup, log);
    // serverName is set even when the setup was not taken; checkLists compares it with each host
    // so that the lookup server's own host is never checked.
    serverName = ov_browsing_server_name(setup.server.host);
    return ok ? 0 : -1;
}

// DEFERRED comes back with no response. Every other verdict becomes RESPOND, so the script request
// is always answered: RESPOND with the reload script, anything else (such as PASS) with an empty
// 200 OK.
OvFilterResult OvFilterSafebrowsing::responseFor(int verdict) const {
    OvFilterResult result;
    result.verdict = verdict;
    if (verdict == OV_VERDICT_DEFERRED) {
        return result;
    }
    result.verdict = OV_VERDICT_RESPOND;
    if (verdict == OV_VERDICT_RESPOND) {
        log.log(LOG_LEVEL_TRACE, "responding with reloading page script");
        OvBrowserApi::reloadResponse(result.response, result.body);
    } else {
        log.log(LOG_LEVEL_TRACE, "responding with empty OK response");
        OvBrowserApi::setResponseHeaders(result.response, 200, "OK", "keep-alive", kScriptType, 0);
    }
    return result;
}

CheckScriptResult OvFilterSafebrowsing::checkLists(std::string_view domain, LookupMode mode,
                                                   OvEventLoop *loop, ResultCallback callback) {
    CheckScriptResult result;
    int length = static_cast<int>(domain.size());
    // The lookup and the server-name test use the normalised host, lower-cased and without a
    // trailing dot.
    std::string host = dns_api_normalise(domain);
    if (!setup.client || host.empty() || host == serverName) {
        log.log(LOG_LEVEL_TRACE, "ignoring browsing security domain %.*s", length, domain.data());
        return result;
    }
    if (mode == LOOKUP_NETWORK && !callback) {
        // The completion would call it inside a loop task, where an empty
        // one throws: ask the cache alone.
        log.log(LOG_LEVEL_ERROR, "checkLists(): a network check needs a callback");
        mode = LOOKUP_CACHE_ONLY;
    }
    log.log(LOG_LEVEL_TRACE, "checking %.*s", length, domain.data());
    // The completion holds the owner's shared_ptr and `this`, so the owner stays alive while the
    // completion exists.
    std::shared_ptr<void> owner = setup.owner ? setup.owner() : nullptr;
    auto completion = [this, owner, callback = std::move(callback)](DomainCheckStatus status) {
        apiResponseHandler(callback, status);
    };
    CheckDomainParam param;
    param.zone = 0;
    param.domain = host;
    param.serverHost = setup.server.host;
    param.serverPath = setup.server.path;
    param.loop = loop;
    param.cacheOnly = mode == LOOKUP_CACHE_ONLY;
    // Only a network check gets the completion; in cache-only mode the verdict comes from the
    // status alone.
    if (!param.cacheOnly) {
        param.callback = std::move(completion);
    }
    std::unique_ptr<CheckHandle> handle = setup.client->checkDomain(std::move(param));
    switch (handle->status) {
        case DOMAIN_CHECK_PENDING:
            // In network mode the handle moves into the result and keeps the lookup alive; in
            // cache-only mode PENDING is final and the verdict is left as constructed.
            if (mode == LOOKUP_NETWORK) {
                result.verdict = OV_VERDICT_DEFERRED;
                result.handle = std::move(handle);
            } else {
                log.log(LOG_LEVEL_TRACE,
                        "status for domain %.*s was not found in cache in cache-only mode", length,
                        domain.data());
            }
            break;
        case DOMAIN_CHECK_BLOCKED:
            // BLOCKED is RESPOND: scriptCheck turns it into the reload script, and
            // processHttpRequest into the warning page.
            result.verdict = OV_VERDICT_RESPOND;
            break;
        case DOMAIN_CHECK_FAILED:
            log.log(LOG_LEVEL_DEBUG, "checking %.*s failed", length, domain.data());
            break;
        default:
            break;
    }
    return result;
}

void OvFilterSafebrowsing::apiResponseHandler(const ResultCallback &callback,
                                              DomainCheckStatus status) {
    // After shutdown the answer is dropped and the callback is never called.
    if (!running.load()) {
        return;
    }
    if (status == DOMAIN_CHECK_FAILED) {
        log.log(LOG_LEVEL_DEBUG, "%s: request failed, returning PASS", "apiResponseHandler");
    }
    OvFilterResult result =
        responseFor(status == DOMAIN_CHECK_BLOCKED ? OV_VERDICT_RESPOND : OV_VERDICT_PASS);
    // Both NOT_BLOCKED and FAILED become PASS, so a failed lookup lets the page through.
    callback(result);
}

CheckScriptResult OvFilterSafebrowsing::scriptCheck(OvEventLoop *loop,
                                                    const OvQueryParameters &query,
                                                    std::string_view cookies,
                                                    ResultCallback callback) {
    CheckScriptResult result;
    // The page to check comes from the script query's "u" parameter.
    std::string_view url = query.get("u");
    std::string domain = ov_browsing_host_of(url);
    if (url.empty()) {
        log.log(LOG_LEVEL_TRACE, "there is no page url parameter in request url");
        return result;
    }
    if (ov_browsing_excepted(WHITELIST_COOKIE_SAFEBROWSING, domain, cookies)) {
        // The user chose to proceed: a reload would only meet the warning
        // again.
        log.log(LOG_LEVEL_TRACE, "domain %s is excepted by the user", domain.c_str());
        // Clearing the domain skips the lookup entirely.
        domain.clear();
    }
    if (!domain.empty()) {
        result = checkLists(domain, LOOKUP_NETWORK, loop, std::move(callback));
    }
    // A pending check stays DEFERRED with no head or body; every other verdict turns into RESPOND
    // with the reload script or the empty OK.
    OvFilterResult response = responseFor(result.verdict);
    result.verdict = response.verdict;
    result.head = std::move(response.response);
    result.body = std::move(response.body);
    return result;
}

bool OvFilterSafebrowsing::needsPageCheck(std::string_view domain) {
    if (!setup.client) {
        return false;
    }
    CheckDomainParam param;
    param.zone = 0;
    param.domain = domain;
    param.cacheOnly = true;
    // Cache only, with no loop or callback: true unless the cache already says NOT_BLOCKED, so a
    // listed, undecided or failed domain all count.
    return setup.client->checkDomain(std::move(param))->status != DOMAIN_CHECK_NOT_BLOCKED;
}

OvFilterResult OvFilterSafebrowsing::processHttpRequest(OvFilteringContext &context) {
    std::string host = ov_browsing_host_of(context.url);
    if (host.empty() || ov_browsing_excepted(WHITELIST_COOKIE_SAFEBROWSING, host,
                                             context.request.getFieldOrEmpty("Cookie"))) {
        return OvFilterResult{};
    }
    // Cache only, at request time: the warning page is shown only when the cache already knows the
    // host is listed; anything else goes on to `local`.
    if (checkLists(host, LOOKUP_CACHE_ONLY, nullptr, nullptr).verdict == OV_VERDICT_RESPOND) {
        return ov_browsing_warning_page(OvWarning::MALWARE, context.url, setup.api);
    }
    return local.processHttpRequest(context);
}

OvFilterResult OvFilterSafebrowsing::SafebrowsingFilter::processHttpRequest(
    OvFilteringContext &context) {
    std::shared_ptr<OvSafeBrowsingV2> database = ov_safebrowsing_current();
    // Without a database, a completion or a loop, the page passes unchecked.
    if (!database || !context.complete || context.loop == nullptr) {
        return OvFilterResult{};
    }
    std::string host = ov_browsing_host_of(context.url);
    // The context owns the token; a full-hash answer that comes after the
    // context dropped it finds it gone and answers nobody.
    auto token = std::make_shared<int>(0);
    // The callback holds only a weak reference, so it does not keep the token alive.
    std::weak_ptr<int> alive = token;
    OvFilterSafebrowsing &filter = owner_;
    std::shared_ptr<void> owner = filter.setup.owner ? filter.setup.owner() : nullptr;
    OvEventLoop *loop = context.loop;
    auto complete = context.complete;
    std::string url = context.url;
    OvSafeBrowsingUrlTransport transport(loop, filter.setup.hashTimeout,
                                         filter.setup.hashTrustStore);
    CheckStatus status = database->lookup(
        host, transport, [&filter, owner, alive, loop, complete, url](CheckStatus answer) {
            // The database answer is posted to the request's loop, so databaseAnswer and complete
            // run there.
            loop->submit([&filter, owner, alive, complete, url, answer] {
                if (alive.expired() || !filter.running.load()) {
                    return;
                }
                OvFilterResult result = filter.databaseAnswer(answer, url);
                complete(result);
            });
        });
    // An immediate answer is returned directly; the token is never stored, so no deferred answer
    // can reach anyone.
    if (status != CheckStatus::pending) {
        return filter.databaseAnswer(status, context.url);
    }
    context.pending = token;
    OvFilterResult deferred;
    deferred.verdict = OV_VERDICT_DEFERRED;
    return deferred;
}

OvFilterResult OvFilterSafebrowsing::databaseAnswer(CheckStatus status,
                                                    std::string_view url) const {
    // Only malware and phishing produce a warning page; every other status passes.
    if (status != CheckStatus::malware && status != CheckStatus::phishing) {
        return OvFilterResult{};
    }
    return ov_browsing_warning_page(
        status == CheckStatus::phishing ? OvWarning::PHISHING : OvWarning::MALWARE, url, setup.api);
}
