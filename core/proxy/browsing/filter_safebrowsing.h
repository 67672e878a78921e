// OvFilterSafebrowsing: is a page's domain dangerous? It asks the DNS
// hash-prefix client in its safebrowsing zone (zone 0) and the local Safe
// Browsing v2 database, and answers pages in two places:
// - the page-side check: the content script loads the "sfbr-script" command
//   with the page's URL ("u"); the answer is an empty script, or one that
//   reloads the page once the domain is known to be listed, so that the
//   reload meets the cached verdict in processHttpRequest();
// - processHttpRequest(): a page request whose domain the cache (or the local
//   database) knows to be listed gets the warning page.
// Domains the user chose to proceed to (a valid safebrowsing whitelist
// cookie) skip both, so a warning never loops. Everything fails open.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/commons/logger.h"
#include "core/proxy/browserapi/query_parameters.h"
#include "core/proxy/browsing/browsing_common.h"
#include "core/proxy/rule_free_filter.h"
#include "core/proxy/safebrowsing/safebrowsing_v2.h"

class OvEventLoop;

enum LookupMode {
    LOOKUP_CACHE_ONLY = 0,  // never ask the server
    LOOKUP_NETWORK = 1,     // the cache, then the server
};

struct CheckScriptResult {
    int verdict = OV_VERDICT_PASS;
    OvHttpHeaders head;
    std::string body;
    // The lookup of a deferred answer; dropping it abandons the lookup.
    std::unique_ptr<CheckHandle> handle;
};

class OvFilterSafebrowsing final : public OvRuleFreeFilter {
  public:
    // Receives the response of a deferred check, on its loop.
    using ResultCallback = std::function<void(OvFilterResult &)>;

    // Without a client (no setup given) every check passes.
    OvFilterSafebrowsing() = default;
    const char *name() const override { return "OvFilterSafebrowsing"; }
    // Takes the client, server and owner hook of `config.browsing`.
    int init(const OvProxyFilterConfig &config) override;
    // Later lookup results are dropped.
    void shutdown() override { running.store(false); }

    // Checks `domain` in the safebrowsing zone. Verdict 1 (not listed, failed,
    // the lookup server itself, or unknown in cache-only mode), 2 (listed) or
    // 4 (the handle is in the result; `callback` gets the response later).
    // Head and body are empty.
    CheckScriptResult checkLists(std::string_view domain, LookupMode mode, OvEventLoop *loop,
                                 ResultCallback callback);
    // Completes a lookup of checkLists(): nothing once shut down; else the
    // response for the status (the reload script for 2, the empty script
    // otherwise).
    void apiResponseHandler(const ResultCallback &callback, DomainCheckStatus status);
    // The "sfbr-script" answer for the page URL in the decoded parameter "u"
    // (the caller refuses a missing one). `cookies` is the request's Cookie
    // field: a domain the user proceeded to gets the empty script at once.
    CheckScriptResult scriptCheck(OvEventLoop *loop, const OvQueryParameters &query,
                                  std::string_view cookies, ResultCallback callback);
    // Cache-only: true unless the domain is known not to be listed, i.e. the
    // page needs the page-side check.
    bool needsPageCheck(std::string_view domain);

    // The warning page for a page request whose domain is known to be listed
    // (the lookup cache, then the local database, which may defer).
    OvFilterResult processHttpRequest(OvFilteringContext &context) override;

    // The response for a verdict: 4 stays deferred; 2 the 29-byte reload
    // script; any other the empty OK script.
    OvFilterResult responseFor(int verdict) const;

    // The check against the local Safe Browsing v2 database.
    class SafebrowsingFilter {
      public:
        explicit SafebrowsingFilter(OvFilterSafebrowsing &owner) : owner_(owner) {}
        // Verdict 1 when the database is absent or clears the domain, 2 with
        // the warning page, 4 while a full-hash request runs (the answer goes
        // to context.complete).
        OvFilterResult processHttpRequest(OvFilteringContext &context);

      private:
        OvFilterSafebrowsing &owner_;
    };

  private:
    // The page for a database answer: a warning for malware or phishing,
    // otherwise pass.
    OvFilterResult databaseAnswer(CheckStatus status, std::string_view url) const;

    LogHandle log{"OvFilterSafebrowsing", -1};
    std::atomic<bool> running{true};
    OvBrowsingSetup setup;
    std::string serverName;  // ov_browsing_server_name(setup.server.host)
    SafebrowsingFilter local{*this};
};
