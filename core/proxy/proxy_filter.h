// OvProxyFilter, the facade through which the rest of the system reaches the
// filtering core. It owns the filters (at most one per type, in a registry),
// the SSL domain and bypass filters, a rule converter, the whitelist cookie
// manager and the userscript slot. Rule texts are offered to the rule
// filters in a fixed order; a rule no filter takes as written is converted
// from foreign syntaxes and each conversion offered in turn, remembering
// which source text every accepted conversion came from.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/filtering/converter/rule_converter.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/filter_registry.h"
#include "core/proxy/rule_status.h"

class OvSslDomainFilter;
class OvSslBypassFilter;
class OvWhitelistCookieManager;

class OvProxyFilter {
  public:
    // Filters are registered afterwards (see proxy_filter_factory.h), before
    // any rule operation.
    OvProxyFilter();
    ~OvProxyFilter();
    OvProxyFilter(const OvProxyFilter &) = delete;
    OvProxyFilter &operator=(const OvProxyFilter &) = delete;

    // `tag` goes to the filters unchanged. Returns OV_PROXY_RULE_OK,
    // _REJECTED or _FAILED (rule_status.h). With `refuseInjecting`, a rule
    // that puts content into pages (rule_classify()), or that converts to
    // one, is refused with OV_PROXY_RULE_REFUSED before any filter takes
    // any of it. Throws std::system_error only when a lock cannot be taken.
    int addRule(const char *rule, size_t length, int tag, bool refuseInjecting = false);
    // Returns OV_PROXY_RULE_OK when removed or when no filter knew the rule,
    // OV_PROXY_RULE_FAILED when a filter failed; a foreign rule's conversions
    // are removed as well.
    int clearRule(const std::string &rule);

    // The filter registered for exactly this type, or null.
    OvFilter *getFilter(std::type_index type) const;
    OvSslBypassFilter &getSslBypassFilter() { return *sslBypassFilter; }
    OvSslDomainFilter &getSslDomainFilter() { return *sslDomainFilter; }
    OvWhitelistCookieManager &getCookieManager() { return *cookieManager; }
    OvFilterRegistry &getRegistry() { return *registry; }
    // The slot of the userscript registry the browser API serves; empty
    // until the host fills it.
    OvUserscriptSlot &userscripts() { return *userscriptSlot; }

    // The source text a converted rule that a filter accepted came from.
    bool convertedFrom(const std::string &converted, std::string *source);

    // Shuts the filters down and destroys them, flushes the SSL domain
    // filter, forgets the bypass handler and the userscripts. Called by the
    // destructor; may be called earlier, and again.
    void shutdown();

  private:
    int offerAdd(const char *rule, size_t length, int tag, bool *asked);
    int offerClear(const std::string &rule, bool *asked);
    int addConverted(const char *rule, size_t length, int tag, const conv_rules_t &converted,
                     int status);
    int clearConverted(const std::string &rule, int status);

    std::unique_ptr<OvUserscriptSlot> userscriptSlot;
    LogHandle log;
    std::unique_ptr<OvFilterRegistry> registry;
    std::unique_ptr<OvSslDomainFilter> sslDomainFilter;
    std::unique_ptr<OvSslBypassFilter> sslBypassFilter;
    OvCPtr<rule_converter_s, rule_converter_free> ruleConverter;
    std::unique_ptr<OvWhitelistCookieManager> cookieManager;
    std::mutex convertedRulesLock;  // guards convertedRules only
    // Converted rule text a filter accepted -> the source text.
    std::unordered_map<std::string, std::string> convertedRules;
};
