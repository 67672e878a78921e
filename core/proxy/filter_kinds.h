// The facade's other filter kinds. Each is its own type, so that the
// registry can key it by type; until a kind takes rules of its own it answers
// OV_FILTER_NOT_MINE to every rule and passes every request on. The
// safebrowsing and parental-control filters live in core/proxy/browsing/.
#pragma once

#include <atomic>

#include "core/proxy/browsing/filter_parental.h"
#include "core/proxy/browsing/filter_safebrowsing.h"
#include "core/proxy/rule_free_filter.h"

#define OV_RULE_FREE_FILTER(Name)                           \
    class Name final : public OvRuleFreeFilter {            \
      public:                                               \
        const char *name() const override { return #Name; } \
    }

OV_RULE_FREE_FILTER(OvFilterHtml);
OV_RULE_FREE_FILTER(OvFilterNetwork);
OV_RULE_FREE_FILTER(OvFilterBrowserApi);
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
