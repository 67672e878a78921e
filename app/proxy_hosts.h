// Name lookups of `ovcore proxy` with a test map in front: names under a
// mapped domain resolve to its address without asking DNS (as a browser's
// host-resolver rules do), so that tests reach local sites by name.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/proxy/net/ov_tcp_connector.h"

// DOMAIN and IPV4 of "--map-host DOMAIN=IPV4"; false when it is not one.
bool proxy_host_map_entry(std::string_view text, std::pair<std::string, std::string> *entry);

// The system resolver, except for the names the map covers: the domain
// itself and every name under it.
std::unique_ptr<OvTcpNameLookup> proxy_mapped_lookup(
    OvEventLoop &loop, std::vector<std::pair<std::string, std::string>> map);
