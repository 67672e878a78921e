#include "core/proxy/rule_api.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <memory>
#include <typeinfo>

#include "core/commons/c_owner.h"
#include "core/commons/host_text.h"
#include "core/commons/string_format.h"
#include "core/commons/strview.h"
#include "core/filtering/rulecommon/public_suffix.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/proxy/browserapi/browser_api_log.h"
#include "core/proxy/browserapi/change_time.h"
#include "core/proxy/directory_url.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/proxy_filter_factory.h"
#include "ovcore/ovcore.h"

namespace {

// What a document exception must switch off to count as "filtering is off"
// for the page: hiding, scripts, content, blocking and the extension.
constexpr uint32_t PAGE_OFF_FLAGS =
    RULE_ELEMHIDE | RULE_JSINJECT | RULE_CONTENT | RULE_URLBLOCK | RULE_EXTENSION;

// C callers cannot catch C++ exceptions: every exported function turns one
// into its documented failure code.
template <typename Body>
int guarded(const char *function, int failure, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::exception &error) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "%s(): %s", function, error.what());
    } catch (...) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "%s(): unknown exception", function);
    }
    return failure;
}

OvProxyFilter *facade_of(void *handle) {
    return handle ? static_cast<std::shared_ptr<OvProxyFilter> *>(handle)->get() : nullptr;
}

// Whatever is registered for the URL filter's type: switching a site needs
// only the rule slots.
OvFilter *url_filter(OvProxyFilter *facade) {
    return facade ? facade->getFilter(typeid(OvFilterUrl)) : nullptr;
}

// Matching needs the URL filter itself.
OvFilterUrl *url_matcher(OvProxyFilter *facade) {
    return dynamic_cast<OvFilterUrl *>(url_filter(facade));
}

void copy_rule(const cached_rule_t *rule, char **out) {
    if (out != nullptr) {
        *out = strndup(rule->text, rule->text_len);  // up to its length or first NUL
    }
}

using MatchResult = OvCRecord<urlfilter_multirules_t, urlfilter_multirules_free>;

// Whether `rule` is the user's site rule of `host` or of a domain `host`
// belongs to: "||domain^" covers the domain and every sub-domain of it.
bool is_site_rule(const cached_rule_t *rule, std::string_view host) {
    constexpr std::string_view prefix = "@@||", suffix = "^$important,document";
    std::string_view text(rule->text, rule->text_len);
    if (rule->user_tag > 0 || !strview::starts_with(text, prefix) ||
        !strview::ends_with(text, suffix) || text.size() <= prefix.size() + suffix.size()) {
        return false;
    }
    std::string_view domain =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return host == domain || (host.size() > domain.size() && strview::ends_with(host, domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

bool is_ip_address(const std::string &text) {
    uint8_t v4[4];
    unsigned char v6[16];
    return parse_ipv4(text, v4) == 0 || inet_pton(AF_INET6, text.c_str(), v6) == 1;
}

// One label of a host name: letters, digits and inner hyphens, 1 to 63 bytes.
bool is_host_label(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (char c : label) {
        if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '-') {
            return false;
        }
    }
    return true;
}

// A lower-cased host name that a site rule may name: ASCII labels (IDNA
// names in their punycode form) with a registrable domain.
bool is_site_host(const std::string &host) {
    if (host.size() > 253) {
        return false;
    }
    std::string_view rest = host;
    for (;;) {
        size_t dot = strview::find_char(rest, '.');
        if (!is_host_label(rest.substr(0, dot))) {
            return false;
        }
        if (dot == rest.size()) {
            // No top-level domain is numeric: "192.0.2.256" is no address
            // and no name either.
            return rest.find_first_not_of("0123456789") != std::string_view::npos &&
                   registrable_domain(host.c_str()) != nullptr;
        }
        rest.remove_prefix(dot + 1);
    }
}

// The domain a site rule is built for, lower-cased (an IPv6 address in
// brackets, as URLs write it); empty when `domain` is neither a host name
// with a registrable domain nor an IP address.
std::string site_domain(const char *domain) {
    std::string lower = strview::to_lower(domain);
    if (is_ip_address(lower)) {
        return host_for_url(lower);
    }
    return is_site_host(lower) ? lower : std::string();
}

// A rule text is one line: a line break would make it a rule that matches
// nothing, reported as added.
bool holds_line_break(const char *rule) {
    return strpbrk(rule, "\r\n") != nullptr;
}

int is_filtered(OvProxyFilter *facade, const char *url, const char *appName, char **ruleOut) {
    if (url == nullptr || *url == '\0') {
        return OVCORE_FILTERED_NO_DIRECTORY;
    }
    std::string directory = ov_directory_url(url);
    OvFilterUrl *filter = url_matcher(facade);
    if (directory.empty() || filter == nullptr) {
        return OVCORE_FILTERED_NO_DIRECTORY;
    }
    // Written as the site switch writes it: lower case, IPv6 in brackets.
    std::string host = host_for_url(strview::to_lower(ov_url_host(directory)));
    std::string siteRule = ov_site_rule(host);
    urlfilter_request_t request{};
    request.url_len = static_cast<uint32_t>(directory.size());
    request.url = directory.c_str();
    request.request_type = CONTENT_DOCUMENT;
    if (appName != nullptr) {
        request.app_name_len = static_cast<uint32_t>(strlen(appName));
        request.app_name = appName;
    }
    MatchResult matched{filter->matchUrl(request)};
    const urlfilter_rule_list_t &basic = matched.value.lists[URLFILTER_LIST_BASIC];
    if (basic.count > 0 && basic.items[0].kind == URLFILTER_ITEM_EXCEPTION &&
        (basic.items[0].rule->flags & PAGE_OFF_FLAGS) == PAGE_OFF_FLAGS) {
        copy_rule(basic.items[0].rule, ruleOut);
        return is_site_rule(basic.items[0].rule, host) ? OVCORE_UNFILTERED_SITE
                                                       : OVCORE_UNFILTERED_EXCEPTION;
    }
    MatchResult site{filter->matchRuleText(siteRule.data(), siteRule.size(), request)};
    const urlfilter_rule_list_t &badfilter = site.value.lists[URLFILTER_LIST_BADFILTER];
    if (badfilter.count > 0) {
        copy_rule(badfilter.items[0].rule, ruleOut);
        return OVCORE_FILTERED_BADFILTER;
    }
    return OVCORE_FILTERED;
}

int enable_site(OvFilter *filter, const std::string &siteRule, const char **error) {
    int status = filter->clearRule(siteRule);
    if (status != OV_FILTER_DONE) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "clearRule(%s) failed: %d",
                   siteRule.c_str(), status);
        *error = "Can't remove a rule";
        return -1;
    }
    if (logger_debug_enabled(ov_browser_api_log())) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_DEBUG, "clearRule(%s)", siteRule.c_str());
    }
    return 0;
}

int disable_site(OvFilter *filter, const std::string &siteRule, const char **error) {
    int status = filter->addRule(siteRule.data(), siteRule.size(), 0);
    if (status != OV_FILTER_DONE) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "addRule(%s): %d", siteRule.c_str(),
                   status);
        *error = "Can't add a rule";
        return -1;
    }
    logger_log(ov_browser_api_log(), LOG_LEVEL_DEBUG, "addRule(%s)", siteRule.c_str());
    return 0;
}

int change_filtering_state(OvProxyFilter *facade, const char *domain, bool enable,
                           const char **error, char **ruleOut) {
    std::string site = domain != nullptr ? site_domain(domain) : std::string();
    if (site.empty()) {
        *error = "Invalid domain";
        return -1;
    }
    std::string siteRule = ov_site_rule(site);
    OvFilter *filter = url_filter(facade);
    if (filter == nullptr) {
        *error = enable ? "Can't remove a rule" : "Can't add a rule";
        return -1;
    }
    int rc = enable ? enable_site(filter, siteRule, error) : disable_site(filter, siteRule, error);
    if (rc != 0) {
        return rc;
    }
    ov_rule_change_time_touch();
    if (ruleOut != nullptr) {
        *ruleOut = strdup(siteRule.c_str());
    }
    return 0;
}

}  // namespace

std::string ov_site_rule(std::string_view domain) {
    return string_format("@@||%.*s^$important,document", static_cast<int>(domain.size()),
                         domain.data());
}

void *ovcore_proxy_filter_new(void) {
    try {
        return new std::shared_ptr<OvProxyFilter>(ov_process_proxy_filter());
    } catch (const std::exception &) {
        return nullptr;
    }
}

void ovcore_proxy_filter_release(void *handle) {
    delete static_cast<std::shared_ptr<OvProxyFilter> *>(handle);
}

int OvCApiPFAddRule(void *handle, const char *rule) {
    return guarded(__func__, OVCORE_RULE_FAILED, [&] {
        OvProxyFilter *facade = facade_of(handle);
        if (facade == nullptr || rule == nullptr) {
            return OVCORE_RULE_FAILED;
        }
        if (holds_line_break(rule)) {
            return OVCORE_RULE_NOT_TAKEN;
        }
        // Hosts and pages add user rules here: nothing they add may put
        // content into pages, as written or once converted.
        int status = facade->addRule(rule, strlen(rule), 0, true);
        if (status == OV_PROXY_RULE_OK) {
            ov_rule_change_time_touch();
        }
        return ov_capi_status_from_proxy(status);
    });
}

int OvCApiPFClearRule(void *handle, const char *rule) {
    return guarded(__func__, OVCORE_RULE_FAILED, [&] {
        OvProxyFilter *facade = facade_of(handle);
        if (facade == nullptr || rule == nullptr) {
            return OVCORE_RULE_FAILED;
        }
        if (holds_line_break(rule)) {
            return OVCORE_RULE_NOT_TAKEN;
        }
        int status = facade->clearRule(rule);
        if (status == OV_PROXY_RULE_OK) {
            ov_rule_change_time_touch();
        }
        return ov_capi_status_from_proxy(status);
    });
}

int OvCApiPFIsFiltered(void *handle, const char *url, const char *app_name, char **rule_out) {
    if (rule_out != nullptr) {
        *rule_out = nullptr;
    }
    return guarded(__func__, OVCORE_FILTERED_NO_DIRECTORY,
                   [&] { return is_filtered(facade_of(handle), url, app_name, rule_out); });
}

int OvCApiPFChangeFilteringState(void *handle, const char *domain, bool enable,
                                 const char **error_out, char **rule_out) {
    const char *unused = nullptr;
    const char **error = error_out ? error_out : &unused;
    *error = nullptr;
    if (rule_out != nullptr) {
        *rule_out = nullptr;
    }
    int rc = guarded(__func__, -1, [&] {
        return change_filtering_state(facade_of(handle), domain, enable, error, rule_out);
    });
    if (rc == -1 && *error == nullptr) {
        *error = enable ? "Can't remove a rule" : "Can't add a rule";
    }
    return rc;
}
