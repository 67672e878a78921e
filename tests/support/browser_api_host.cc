/*
 * Gives the browser API tests their side of the host interface. A provider returns the filter held
 * behind its argument, and a recorder copies each event the core sends into a caller's vector. A
 * builder writes call targets the way the userscript wrapper signs them.
 */
#include "tests/support/browser_api_host.h"

#include "core/commons/encoding.h"
#include "core/proxy/browserapi/api_secret.h"
#include "core/proxy/proxy_filter.h"

std::shared_ptr<OvProxyFilter> api_host_provide(void *arg) {
    return *static_cast<std::shared_ptr<OvProxyFilter> *>(arg);
}

void api_host_record_event(void *arg, const OvHostEvent *event) {
    ApiHostEvent seen{event->name, {}};
    for (size_t i = 0; i < event->paramCount; ++i) {
        seen.params.emplace_back(event->params[i].name, event->params[i].value);
    }
    static_cast<std::vector<ApiHostEvent> *>(arg)->push_back(std::move(seen));
}

std::string api_wrapper_target(const ApiParams &members, const std::string &ust) {
    std::string signed_text = "L", query;
    // The signed text takes the values of these five members in this fixed order, whatever their
    // order in `members`. Other members add nothing, and a repeated member adds each of its
    // values.
    for (const char *name : {"type", "unique_name", "variable_key", "variable_value", "url"}) {
        for (const auto &[member, value] : members) {
            signed_text += member == name ? value : "";
        }
    }
    for (const auto &[member, value] : members) {
        query += (query.empty() ? "" : "&") + member + "=" + percent_encode(value);
    }
    return "/orvane-ajax-api/api?" + query + "&sn=" + ov_sha256_hex(signed_text + "R") +
           "&ust=" + percent_encode(ust);
}
