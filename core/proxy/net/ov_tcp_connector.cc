#include "core/proxy/net/ov_tcp_connector.h"
#include "core/proxy/net/callback_guard.h"

#include <event2/event.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "core/commons/c_owner.h"
#include "core/proxy/net/address_policy.h"
#include "core/proxy/net/dns_resolver.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_tcp_socket.h"

// One connect in progress. Its events point at it, so they go with it.
struct OvTcpConnector::Attempt {
    ~Attempt() { closeCurrent(); }

    // Gives up the address being connected.
    void closeCurrent() {
        connectEvent.reset();
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    OvTcpConnector *connector;
    uint64_t id;
    std::string host;  // as given: the error texts name it
    uint16_t port;
    OnConnected onConnected;
    OvAddressPolicy policy;  // empty: every address may be tried
    size_t refused = 0;      // addresses the policy refused
    // The pending connect keeps its connector; given up when it ends.
    std::shared_ptr<OvTcpConnector> owner;
    uint64_t lookupId = 0;  // nonzero while the name lookup runs
    std::vector<OvSocketAddress> addresses;
    size_t next = 0;  // the address to try after the current one
    int fd = -1;      // the address being connected
    int lastError = 0;
    OvCPtr<event, event_free> connectEvent;  // fd writable, or the address timed out
    OvCPtr<event, event_free> deadline;      // the whole connect's time-out
};

namespace {

timeval to_timeval(uint64_t milliseconds) {
    return {static_cast<time_t>(milliseconds / 1000),
            static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
}

socklen_t address_length(const OvSocketAddress &address) {
    return address.address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// RFC 8305 section 4: the resolver's order (RFC 6724) within each family,
// the families alternating, starting with the family of the first address.
std::vector<OvSocketAddress> interleave_families(std::vector<OvSocketAddress> addresses) {
    if (addresses.empty()) {
        return addresses;
    }
    sa_family_t first = addresses.front().address.ss_family;
    std::vector<OvSocketAddress> firsts;
    std::vector<OvSocketAddress> others;
    for (OvSocketAddress &address : addresses) {
        (address.address.ss_family == first ? firsts : others).push_back(std::move(address));
    }
    std::vector<OvSocketAddress> ordered;
    for (size_t i = 0; i < firsts.size() || i < others.size(); ++i) {
        if (i < firsts.size()) {
            ordered.push_back(std::move(firsts[i]));
        }
        if (i < others.size()) {
            ordered.push_back(std::move(others[i]));
        }
    }
    return ordered;
}

std::vector<OvSocketAddress> stream_addresses(const addrinfo *list) {
    std::vector<OvSocketAddress> addresses;
    for (; list != nullptr; list = list->ai_next) {
        if ((list->ai_family != AF_INET && list->ai_family != AF_INET6) ||
            list->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        OvSocketAddress address;
        memcpy(&address.address, list->ai_addr, list->ai_addrlen);
        addresses.push_back(address);
    }
    return addresses;
}

class ResolverLookup : public OvTcpNameLookup {
  public:
    explicit ResolverLookup(OvEventLoop &loop) : resolver(loop) {}

    uint64_t lookup(const std::string &host, uint16_t port, Done done) override {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        return resolver.resolve(host.c_str(), std::to_string(port).c_str(), &hints,
                                [done = std::move(done)](int error, addrinfo *list) {
                                    done(error, stream_addresses(list));
                                });
    }
    void cancel(uint64_t id) override { resolver.cancel(id); }

  private:
    ThreadPoolDnsResolver resolver;
};

}  // namespace

std::unique_ptr<OvTcpNameLookup> ov_tcp_resolver_lookup(OvEventLoop &loop) {
    return std::make_unique<ResolverLookup>(loop);
}

OvTcpConnector::OvTcpConnector(OvEventLoop &loop, OvTcpConnectorOptions options,
                               std::unique_ptr<OvTcpNameLookup> lookup)
    : loop_(loop),
      options_(options),
      lookup_(lookup ? std::move(lookup) : ov_tcp_resolver_lookup(loop)) {}

OvTcpConnector::~OvTcpConnector() = default;

std::shared_ptr<OvTcpConnector> OvTcpConnector::create(OvEventLoop &loop,
                                                       OvTcpConnectorOptions options,
                                                       std::unique_ptr<OvTcpNameLookup> lookup) {
    return std::shared_ptr<OvTcpConnector>(new OvTcpConnector(loop, options, std::move(lookup)));
}

// Everything after registering runs as loop tasks and events, so the
// result never comes from inside this call, even for a numeric host.
std::unique_ptr<OvVSocketConnectHandle> OvTcpConnector::connect(std::string_view host,
                                                                uint16_t port,
                                                                OnConnected onConnected) {
    return startAttempt(host, port, {}, std::move(onConnected));
}

std::unique_ptr<OvVSocketConnectHandle> OvTcpConnector::connectChecked(std::string_view host,
                                                                       uint16_t port,
                                                                       OvAddressPolicy policy,
                                                                       OnConnected onConnected) {
    return startAttempt(host, port, std::move(policy), std::move(onConnected));
}

std::unique_ptr<OvVSocketConnectHandle> OvTcpConnector::startAttempt(std::string_view host,
                                                                     uint16_t port,
                                                                     OvAddressPolicy policy,
                                                                     OnConnected onConnected) {
    OV_ASSERT(OvEventLoop::running() == &loop_);
    auto attempt = std::make_unique<Attempt>();
    attempt->connector = this;
    attempt->host = std::string(host);
    attempt->port = port;
    attempt->onConnected = std::move(onConnected);
    attempt->policy = std::move(policy);
    attempt->owner = shared_from_this();
    attempt->deadline = loop_.newEvent(-1, 0, onDeadline, attempt.get());
    std::weak_ptr<OvTcpConnector> self = weak_from_this();
    OvEventLoop *loop = &loop_;
    // A handle destroyed on the loop thread stops the attempt at once; one
    // destroyed elsewhere leaves it to end by itself, its result dropped.
    uint64_t id = ov_vsocket_connect_register([self, loop](uint64_t withdrawn) {
        if (OvEventLoop::running() == loop) {
            if (auto connector = self.lock()) {
                connector->withdraw(withdrawn);
            }
        }
    });
    attempt->id = id;
    timeval deadline = to_timeval(options_.connectTimeoutMs);
    event_add(attempt->deadline.get(), &deadline);
    attempts_.emplace(id, std::move(attempt));
    loop_.submit([self, id] {
        if (auto connector = self.lock()) {
            connector->begin(id);
        }
    });
    return std::make_unique<OvVSocketConnectHandle>(id);
}

void OvTcpConnector::begin(uint64_t id) {
    auto found = attempts_.find(id);
    if (found == attempts_.end()) {
        return;
    }
    Attempt &attempt = *found->second;
    if (std::optional<OvSocketAddress> numeric = ov_address_parse(attempt.host, attempt.port)) {
        attempt.addresses.push_back(*numeric);
        tryNext(attempt);
        return;
    }
    // Neither is a name getaddrinfo() could be asked about.
    if (attempt.host.empty() || attempt.host.find('\0') != std::string::npos) {
        failWith(attempt, OvVSocketConnectError::KIND_DNS, EAI_NONAME,
                 ThreadPoolDnsResolver::errorText(EAI_NONAME));
        return;
    }
    std::weak_ptr<OvTcpConnector> self = weak_from_this();
    attempt.lookupId = lookup_->lookup(
        attempt.host, attempt.port, [self, id](int error, std::vector<OvSocketAddress> addresses) {
            if (auto connector = self.lock()) {
                connector->onLookup(id, error, std::move(addresses));
            }
        });
}

void OvTcpConnector::onLookup(uint64_t id, int error, std::vector<OvSocketAddress> addresses) {
    auto found = attempts_.find(id);
    if (found == attempts_.end()) {
        return;
    }
    Attempt &attempt = *found->second;
    attempt.lookupId = 0;
    if (error == 0 && addresses.empty()) {
        error = EAI_NONAME;
    }
    if (error != 0) {
        failWith(attempt, OvVSocketConnectError::KIND_DNS, error,
                 ThreadPoolDnsResolver::errorText(error));
        return;
    }
    attempt.addresses = interleave_families(std::move(addresses));
    tryNext(attempt);
}

void OvTcpConnector::tryNext(Attempt &attempt) {
    while (attempt.next < attempt.addresses.size()) {
        const OvSocketAddress &address = attempt.addresses[attempt.next++];
        if (attempt.policy && !attempt.policy(address)) {
            ++attempt.refused;
            if (log_.debugEnabled()) {
                log_.log(LOG_LEVEL_DEBUG, "Connect %llu to %s: refused by the address policy",
                         static_cast<unsigned long long>(attempt.id), address.text().c_str());
            }
            continue;
        }
        int error = startConnect(attempt, address);
        if (error == 0) {
            return;
        }
        attempt.lastError = error;
        attempt.closeCurrent();
        if (log_.debugEnabled()) {
            log_.log(LOG_LEVEL_DEBUG, "Connect %llu to %s: %s",
                     static_cast<unsigned long long>(attempt.id), address.text().c_str(),
                     strerror(error));
        }
    }
    // Refused addresses were never touched: when no address was tried, the
    // failure says so and nothing else (no connect error to learn from).
    if (attempt.refused == attempt.addresses.size()) {
        failWith(attempt, OvVSocketConnectError::KIND_REFUSED, 0, "address not allowed");
        return;
    }
    failWith(attempt, OvVSocketConnectError::KIND_CONNECT, attempt.lastError,
             strerror(attempt.lastError));
}

// Sockets are non-blocking from the start and never leak into children;
// requests are small writes that must not wait for Nagle's timer.
int OvTcpConnector::startConnect(Attempt &attempt, const OvSocketAddress &address) {
    attempt.fd =
        socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (attempt.fd < 0) {
        return errno;
    }
    int on = 1;
    if (setsockopt(attempt.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        return errno;
    }
    if (::connect(attempt.fd, reinterpret_cast<const sockaddr *>(&address.address),
                  address_length(address)) != 0 &&
        errno != EINPROGRESS) {
        return errno;
    }
    // Connected or not, the descriptor becomes writable when the outcome
    // is known. No exception here: this runs inside libevent callbacks.
    attempt.connectEvent.reset(
        event_new(loop_.eventBase(), attempt.fd, EV_WRITE, onConnectEvent, &attempt));
    if (!attempt.connectEvent) {
        return ENOMEM;
    }
    timeval limit = to_timeval(options_.addressTimeoutMs);
    bool more = attempt.next < attempt.addresses.size();
    event_add(attempt.connectEvent.get(), more ? &limit : nullptr);
    return 0;
}

void OvTcpConnector::onConnectEvent(int fd, short events, void *arg) {
    auto &attempt = *static_cast<Attempt *>(arg);
    int error = ETIMEDOUT;
    if ((events & EV_TIMEOUT) == 0) {
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
    }
    OvTcpConnector *connector = attempt.connector;
    if (error == 0) {
        connector->succeed(attempt);
        return;
    }
    // The failed address counts as tried; the loop goes on with the next.
    if (connector->log_.debugEnabled()) {
        connector->log_.log(LOG_LEVEL_DEBUG, "Connect %llu to %s: %s",
                            static_cast<unsigned long long>(attempt.id),
                            attempt.addresses[attempt.next - 1].text().c_str(), strerror(error));
    }
    attempt.lastError = error;
    attempt.closeCurrent();
    connector->tryNext(attempt);
}

void OvTcpConnector::onDeadline(int, short, void *arg) {
    auto &attempt = *static_cast<Attempt *>(arg);
    if (attempt.lookupId != 0) {
        attempt.connector->failWith(attempt, OvVSocketConnectError::KIND_DNS, EAI_AGAIN,
                                    ThreadPoolDnsResolver::errorText(EAI_AGAIN));
        return;
    }
    attempt.connector->failWith(attempt, OvVSocketConnectError::KIND_CONNECT, ETIMEDOUT,
                                strerror(ETIMEDOUT));
}

void OvTcpConnector::succeed(Attempt &attempt) {
    int fd = attempt.fd;
    attempt.connectEvent.reset();
    attempt.fd = -1;
    std::unique_ptr<OvVSocket> socket;
    try {
        socket = std::make_unique<OvTcpSocket>(loop_, fd, options_.outputBound);
    } catch (const std::bad_alloc &) {  // the socket closed the descriptor
        failWith(attempt, OvVSocketConnectError::KIND_INTERNAL, ENOMEM, strerror(ENOMEM));
        return;
    }
    finish(attempt.id, std::move(socket), std::nullopt);
}

void OvTcpConnector::failWith(Attempt &attempt, int kind, int code, std::string message) {
    OvVSocketConnectError error{code, attempt.host, std::move(message), kind};
    finish(attempt.id, nullptr, std::move(error));
}

std::unique_ptr<OvTcpConnector::Attempt> OvTcpConnector::takeAttempt(uint64_t id) {
    auto node = attempts_.extract(id);
    if (node.empty()) {
        return nullptr;
    }
    std::unique_ptr<Attempt> attempt = std::move(node.mapped());
    if (attempt->lookupId != 0) {
        lookup_->cancel(attempt->lookupId);
    }
    return attempt;
}

// The callback may destroy the connector (it may hold the last reference
// but one, `keep` the last): nothing of it is touched after the callback.
void OvTcpConnector::finish(uint64_t id, std::unique_ptr<OvVSocket> socket,
                            std::optional<OvVSocketConnectError> error) {
    std::unique_ptr<Attempt> attempt = takeAttempt(id);
    std::shared_ptr<OvTcpConnector> keep = std::move(attempt->owner);
    OnConnected onConnected = std::move(attempt->onConnected);
    attempt.reset();
    if (ov_vsocket_connect_claim(id)) {
        ov_callback_guard("OvTcpConnector", "A connect handler",
                          [&] { onConnected(std::move(socket), std::move(error)); });
    }
}

// The caller (the handle's hook) holds the connector while the attempt and
// its reference to the connector go.
void OvTcpConnector::withdraw(uint64_t id) {
    takeAttempt(id);
}

namespace {

// One connector per loop, held weakly: it lives while a request holds it
// or a connect of it is pending.
std::shared_ptr<OvVSocketConnector> tcp_connector_for(OvEventLoop *loop, bool, void *) {
    static std::mutex lock;
    static std::map<OvEventLoop *, std::weak_ptr<OvTcpConnector>> connectors;
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(connectors, [](const auto &entry) { return entry.second.expired(); });
    if (auto found = connectors.find(loop); found != connectors.end()) {
        if (std::shared_ptr<OvTcpConnector> connector = found->second.lock()) {
            return connector;
        }
    }
    std::shared_ptr<OvTcpConnector> connector = OvTcpConnector::create(*loop);
    connectors[loop] = connector;
    return connector;
}

}  // namespace

OvVSocketFactory ov_tcp_socket_factory() {
    return {tcp_connector_for, nullptr};
}
