/*
 * Shared pieces behind virtual sockets: failure texts for connect errors, text for socket
 * addresses, the process-wide registry that lets a connect handle withdraw its attempt, and the
 * process-wide default factory. A connector registers an attempt and gets an id that the handle
 * keeps; whichever comes first, the connector's claim or the handle's destruction, removes the
 * entry, and only the handle's path runs the withdrawal hook. Both process-wide objects are
 * function-local statics, each guarded by its own mutex and built on first use from any thread.
 */
#include "core/proxy/net/ov_vsocket.h"

#include <netdb.h>

#include <mutex>
#include <unordered_map>

#include "core/commons/string_format.h"
#include "core/proxy/net/dns_resolver.h"
#include "core/proxy/net/ov_tcp_connector.h"

std::string OvVSocketConnectError::description() const {
    // Each kind picks its own wording; the outbound-proxy kind names no host, and an unknown kind
    // gives the empty text.
    switch (kind) {
        case KIND_INTERNAL:
            return string_format("Error connecting to %s. Internal error.", host.c_str());
        case KIND_CONNECT:
            return string_format("Error connecting to %s. Error: %d(%s)", host.c_str(), code,
                                 message.c_str());
        case KIND_DNS:
            return string_format("Error connecting to %s. DNS error: %d(%s)", host.c_str(), code,
                                 message.c_str());
        case KIND_OUTBOUND_PROXY:
            return string_format("Error connecting to outbound proxy. Error: %d(%s)", code,
                                 message.c_str());
        case KIND_VIA_OUTBOUND_PROXY:
            return string_format("Error connecting via outbound proxy to %s. Error: %d(%s)",
                                 host.c_str(), code, message.c_str());
        case KIND_REFUSED:
            return string_format("Error connecting to %s. The address is not allowed.",
                                 host.c_str());
        default:
            return {};
    }
}

std::unique_ptr<OvVSocketConnectHandle> OvVSocketConnector::connectChecked(std::string_view,
                                                                           uint16_t,
                                                                           OvAddressPolicy,
                                                                           OnConnected) {
    // The base connector cannot judge resolved addresses, so it starts nothing, never calls the
    // callback and returns null.
    return nullptr;
}

std::string OvSocketAddress::text() const {
    // Anything neither IPv4 nor IPv6 is the unresolved form, printed as host and port with
    // "<unknown>" for an empty host.
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
        return string_format("%s:%u", host.empty() ? "<unknown>" : host.c_str(), port);
    }
    char hostText[256];
    char serviceText[16];
    // getnameinfo needs the size of the family's own structure, not that of the whole storage.
    socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    int error = getnameinfo(reinterpret_cast<const sockaddr *>(&address), length, hostText,
                            sizeof(hostText), serviceText, sizeof(serviceText),
                            NI_NUMERICHOST | NI_NUMERICSERV);
    if (error != 0) {
        // On failure the resolver's error text sits in brackets with port 0.
        return string_format("[%s]:0", ThreadPoolDnsResolver::errorText(error));
    }
    if (address.ss_family == AF_INET6) {
        return string_format("[%s]:%s", hostText, serviceText);
    }
    return string_format("%s:%s", hostText, serviceText);
}

namespace {

// The pending connects: an id is registered from the start of the attempt
// until the attempt claims it or its handle goes, whichever comes first.
struct ConnectRegistry {
    std::mutex lock;  // guards nextId, pending
    // Ids start at 1 and only count up under the lock, so each registration gets its own id.
    uint64_t nextId = 1;
    std::unordered_map<uint64_t, std::function<void(uint64_t)>> pending;  // id -> onWithdrawn

    // The entry's hook, taken out; empty when the id was not pending.
    std::optional<std::function<void(uint64_t)>> take(uint64_t id) {
        std::lock_guard<std::mutex> guard(lock);
        auto found = pending.find(id);
        if (found == pending.end()) {
            return std::nullopt;
        }
        // Moved out before erasing so the caller, not the map, destroys the hook, after the guard
        // is released.
        std::function<void(uint64_t)> hook = std::move(found->second);
        pending.erase(found);
        return hook;
    }
};

ConnectRegistry &connect_registry() {
    static ConnectRegistry registry;
    return registry;
}

struct DefaultFactory {
    std::mutex lock;  // guards factory
    // Starts as the direct TCP factory; only ov_vsocket_set_default_factory changes it.
    std::optional<OvVSocketFactory> factory = ov_tcp_socket_factory();
};

DefaultFactory &default_factory() {
    static DefaultFactory slot;
    return slot;
}

}  // namespace

uint64_t ov_vsocket_connect_register(std::function<void(uint64_t)> onWithdrawn) {
    ConnectRegistry &registry = connect_registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    uint64_t id = registry.nextId++;
    registry.pending.emplace(id, std::move(onWithdrawn));
    return id;
}

// The hook goes with the claim, destroyed outside the mutex.
bool ov_vsocket_connect_claim(uint64_t id) {
    // True only while the entry was still pending; the taken hook is dropped unrun, since a
    // claimed attempt is not withdrawn.
    return connect_registry().take(id).has_value();
}

OvVSocketConnectHandle::~OvVSocketConnectHandle() {
    // Once a claim has taken the entry nothing is found here, so the hook never runs after the
    // attempt ended; it runs after take has released the mutex, so it may itself register or
    // claim.
    std::optional<std::function<void(uint64_t)>> hook = connect_registry().take(id_);
    // A registration without a hook stores an empty function, hence the second test.
    if (hook && *hook) {
        (*hook)(id_);
    }
}

void ov_vsocket_set_default_factory(std::optional<OvVSocketFactory> factory) {
    DefaultFactory &slot = default_factory();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.factory = factory;
}

std::optional<OvVSocketFactory> ov_vsocket_default_factory() {
    DefaultFactory &slot = default_factory();
    std::lock_guard<std::mutex> guard(slot.lock);
    // Returned as a copy under the lock, so a later set does not alter a factory a caller already
    // holds.
    return slot.factory;
}
