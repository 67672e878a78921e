// What the browser API tests play as the host: the facade provider, a
// recorder of the events the core sends, and calls as the userscript
// wrapper writes them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/proxy/host_interface.h"

class OvProxyFilter;

using ApiParams = std::vector<std::pair<std::string, std::string>>;

// One event the core sent to the host, with its parameters in order.
struct ApiHostEvent {
    std::string name;
    ApiParams params;
};

// The provider of OvHostInterface: `arg` is a std::shared_ptr<OvProxyFilter>.
std::shared_ptr<OvProxyFilter> api_host_provide(void *arg);
// The event callback: `arg` is a std::vector<ApiHostEvent> it appends to.
void api_host_record_event(void *arg, const OvHostEvent *event);

// A userscript call's target as the wrapper writes it: the members in
// order, "&sn=" over the signed ones, then "&ust=" with the capability.
std::string api_wrapper_target(const ApiParams &members, const std::string &ust);
