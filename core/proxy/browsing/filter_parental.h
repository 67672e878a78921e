// OvFilterParentalControl: keeps pages the parental-control service lists as
// unsuitable away, behind the parental page and its password. The lookup is
// the DNS hash-prefix client's parental zone (zone 1); a domain the user
// unlocked with the password (a valid parental whitelist cookie) passes.
// Lookup failures pass (fail open). The password check slows guessing down.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/commons/logger.h"
#include "core/proxy/browsing/browsing_common.h"
#include "core/proxy/rule_free_filter.h"

class OvFilterParentalControl final : public OvRuleFreeFilter {
  public:
    enum class PasswordCheck { CORRECT, WRONG, NOT_SET, THROTTLED };

    const char *name() const override { return "OvFilterParentalControl"; }
    // Takes the client, server, owner hook and password of
    // `config.browsing` (without it every page passes), and the two host
    // notifications onParentalBlocked and onParentalUnlocked.
    int init(const OvProxyFilterConfig &config) override;
    // Later lookup results are dropped.
    void shutdown() override { running.store(false); }
    OvFilterResult processHttpRequest(OvFilteringContext &context) override;

    // The correct password unlocked `host`: tells the host.
    void unlocked(std::string_view host) const;

    // An empty password unsets it.
    void setPassword(std::string_view password);
    // Compares SHA-256 digests in constant time. After kFreeFailures wrong
    // answers in a row, each further failure closes the door for twice as
    // long as the last (1 s, 2 s, ... at most kMaxDelaySeconds); an attempt
    // while it is closed is THROTTLED without a comparison. A correct
    // password opens it again. `now` is in seconds (any monotonic origin).
    PasswordCheck checkPassword(std::string_view given, int64_t now);

    static constexpr uint32_t kFreeFailures = 3;
    static constexpr int64_t kMaxDelaySeconds = 300;

    // The parental lookup of a page request.
    class ParentalControlFilter {
      public:
        // Verdict 1 (not listed, failed, excepted or no lookup possible), 2
        // with the parental page, or 4 with the lookup in context.pending and
        // the answer (1 or 2 as above) going to context.complete on
        // context.loop.
        static OvFilterResult requestApi(OvFilterParentalControl *filter,
                                         OvFilteringContext &context);
    };

  private:
    // The parental page, after telling the host.
    OvFilterResult blockedPage(std::string_view url);

    LogHandle log{"OvFilterParentalControl", -1};
    std::atomic<bool> running{true};
    OvBrowsingSetup setup;
    std::function<void(std::string_view host)> onBlocked;
    std::function<void(std::string_view host)> onUnlocked;
    std::mutex lock;  // guards everything below
    std::string password;
    uint32_t failures = 0;
    int64_t closedUntil = 0;
};
