// The facade's other filter kinds. Each is its own type, so that the
// registry can key it by type; until a kind takes rules of its own it answers
// OV_FILTER_NOT_MINE to every rule and passes every request on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/proxy/filter.h"

class OvRuleFreeFilter : public OvFilter {
  public:
    int addRule(const char *, size_t, int) override { return OV_FILTER_NOT_MINE; }
    int clearRule(std::string) override { return OV_FILTER_NOT_MINE; }
};

#define OV_RULE_FREE_FILTER(Name)                           \
    class Name final : public OvRuleFreeFilter {            \
      public:                                               \
        const char *name() const override { return #Name; } \
    }

OV_RULE_FREE_FILTER(OvFilterHtml);
OV_RULE_FREE_FILTER(OvFilterNetwork);
OV_RULE_FREE_FILTER(OvFilterBrowserApi);
OV_RULE_FREE_FILTER(OvFilterSafebrowsing);
OV_RULE_FREE_FILTER(OvFilterHeaders);
OV_RULE_FREE_FILTER(OvHarWriter);

#undef OV_RULE_FREE_FILTER

// The stealth mode filter: takes no rules; while enabled (off until the host
// switches it on), pages whose content script asks for scripts also get the
// stealth script.
class OvFilterStealthmode final : public OvRuleFreeFilter {
  public:
    const char *name() const override { return "OvFilterStealthmode"; }
    bool enabled() const { return on.load(std::memory_order_relaxed); }
    void setEnabled(bool enable) { on.store(enable, std::memory_order_relaxed); }

  private:
    std::atomic<bool> on{false};
};

// The parental-control filter: takes no rules yet; holds the password that
// lets the user through a parental block, and slows down guessing it.
class OvFilterParentalControl final : public OvRuleFreeFilter {
  public:
    enum class PasswordCheck { CORRECT, WRONG, NOT_SET, THROTTLED };

    const char *name() const override { return "OvFilterParentalControl"; }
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

  private:
    std::mutex lock;  // guards everything below
    std::string password;
    uint32_t failures = 0;
    int64_t closedUntil = 0;
};
