// OvTcpConnector: the direct connector. It looks the host up (numeric IPv4
// and IPv6 hosts without a lookup), tries the addresses one at a time in the
// order RFC 8305 section 4 gives (families alternating, the resolver's first
// family first), and hands over an OvTcpSocket for the first address that
// accepts. Connects start, end and are withdrawn on the loop thread; the
// connector lives while it has a connect pending, and its loop must outlive
// it and every socket it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/net/ov_vsocket.h"

class OvEventLoop;

struct OvTcpConnectorOptions {
    // From connect() to the result, name lookup included. Past it the
    // connect fails with ETIMEDOUT (kind 1), or with EAI_AGAIN (kind 2)
    // while the name lookup is still running.
    uint64_t connectTimeoutMs = 30000;
    // How long one address may take before the next one is tried; the last
    // address has until the connect deadline. An address that times out
    // counts as ETIMEDOUT.
    uint64_t addressTimeoutMs = 10000;
    // Output queue bound of each socket (OvTcpSocket::send).
    size_t outputBound = 8 * 1024 * 1024;
};

// The name lookup step of the connector. The default one runs getaddrinfo()
// on a ThreadPoolDnsResolver; tests put in answers of their own.
class OvTcpNameLookup {
  public:
    // `error` is a getaddrinfo() code; on success the TCP addresses of the
    // host, port filled in, in the resolver's order.
    using Done = std::function<void(int error, std::vector<OvSocketAddress> addresses)>;

    virtual ~OvTcpNameLookup() = default;
    // Starts a lookup of `host` (a name, never empty); `done` runs later on
    // the loop thread, never inside this call. Returns an id for cancel().
    virtual uint64_t lookup(const std::string &host, uint16_t port, Done done) = 0;
    // `done` of that lookup will not run.
    virtual void cancel(uint64_t id) = 0;
};

// getaddrinfo() (any family, stream sockets, numeric service) on a
// ThreadPoolDnsResolver of its own.
std::unique_ptr<OvTcpNameLookup> ov_tcp_resolver_lookup(OvEventLoop &loop);

class OvTcpConnector : public OvVSocketConnector,
                       public std::enable_shared_from_this<OvTcpConnector> {
  public:
    // A null `lookup` means ov_tcp_resolver_lookup(loop).
    static std::shared_ptr<OvTcpConnector> create(
        OvEventLoop &loop, OvTcpConnectorOptions options = {},
        std::unique_ptr<OvTcpNameLookup> lookup = nullptr);
    ~OvTcpConnector() override;

    const char *name() const override { return "direct"; }
    // `host` is a name, or a bare numeric IPv4 or IPv6 address; an IPv6
    // address in brackets ("[::1]", as URLs write it) is taken too. Called
    // on the loop thread (checked). Errors: kind 1 with the errno of the
    // last address tried, kind 2 with the lookup's getaddrinfo() code and
    // ThreadPoolDnsResolver::errorText(), kind 0 when no socket could be
    // made of a connected descriptor.
    std::unique_ptr<OvVSocketConnectHandle> connect(std::string_view host, uint16_t port,
                                                    OnConnected onConnected) override;
    // The addresses are judged after the lookup, each right before it would
    // be tried; refused ones are skipped without a packet. Only when every
    // address is refused does the connect fail with KIND_REFUSED.
    std::unique_ptr<OvVSocketConnectHandle> connectChecked(std::string_view host, uint16_t port,
                                                           OvAddressPolicy policy,
                                                           OnConnected onConnected) override;

    struct Attempt;

  private:
    OvTcpConnector(OvEventLoop &loop, OvTcpConnectorOptions options,
                   std::unique_ptr<OvTcpNameLookup> lookup);

    std::unique_ptr<OvVSocketConnectHandle> startAttempt(std::string_view host, uint16_t port,
                                                         OvAddressPolicy policy,
                                                         OnConnected onConnected);
    void begin(uint64_t id);
    void onLookup(uint64_t id, int error, std::vector<OvSocketAddress> addresses);
    // Connects to the next address, or fails with the last address's error.
    void tryNext(Attempt &attempt);
    // Starts connecting the attempt's descriptor; 0, or the errno.
    int startConnect(Attempt &attempt, const OvSocketAddress &address);
    // libevent callbacks; `arg` is the attempt.
    static void onConnectEvent(int fd, short events, void *arg);
    static void onDeadline(int fd, short events, void *arg);
    void succeed(Attempt &attempt);
    void failWith(Attempt &attempt, int kind, int code, std::string message);
    // Takes the attempt out and, when its handle is still there, runs its
    // callback with the result.
    void finish(uint64_t id, std::unique_ptr<OvVSocket> socket,
                std::optional<OvVSocketConnectError> error);
    // Drops an attempt whose handle has gone.
    void withdraw(uint64_t id);
    std::unique_ptr<Attempt> takeAttempt(uint64_t id);

    OvEventLoop &loop_;
    OvTcpConnectorOptions options_;
    std::unique_ptr<OvTcpNameLookup> lookup_;
    LogHandle log_{"OvTcpConnector", -1};
    // Pending attempts by connect id; loop thread only.
    std::unordered_map<uint64_t, std::unique_ptr<Attempt>> attempts_;
};

// The direct TCP factory, installed as the process-wide default at start.
// It keeps one connector per loop while someone holds it (so that requests
// on a loop share its resolver threads); its flag is ignored.
OvVSocketFactory ov_tcp_socket_factory();
