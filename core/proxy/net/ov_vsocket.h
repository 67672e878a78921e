// Virtual sockets: how the network runtime's clients reach a host without
// opening operating-system sockets themselves. A client asks a socket
// factory for a connector, asks the connector to connect to a host name and
// port, and receives an OvVSocket whose events reach its OvVSocketHandler on
// the event loop thread. Where the bytes really go (a direct TCP connection,
// an outbound proxy) is the connector's business.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class OvEventLoop;
class OvVSocket;

// Why a connect attempt failed; its description is the failure text a
// request reports.
struct OvVSocketConnectError {
    enum Kind : int {
        KIND_INTERNAL = 0,
        KIND_CONNECT = 1,
        KIND_DNS = 2,
        KIND_OUTBOUND_PROXY = 3,      // reaching the outbound proxy failed
        KIND_VIA_OUTBOUND_PROXY = 4,  // the proxy could not reach the host
        KIND_REFUSED = 5,             // the address policy refused every address
    };

    int code = 0;         // errno, getaddrinfo() code or proxy code of the failed step
    std::string host;     // the host being connected to
    std::string message;  // the text of `code`
    int kind = KIND_INTERNAL;

    // "Error connecting to HOST. Error: CODE(MESSAGE)" and its siblings, by
    // kind; the empty text for an unknown kind.
    std::string description() const;
};

// The other end of a socket: a resolved IPv4 or IPv6 address, or (family
// AF_UNSPEC) a host name and port not resolved here.
struct OvSocketAddress {
    sockaddr_storage address{};  // ss_family AF_INET, AF_INET6 or AF_UNSPEC
    std::string host;            // unresolved form only
    uint16_t port = 0;           // unresolved form only

    // "1.2.3.4:443", "[::1]:443", "host:443" or "<unknown>:443" (empty host),
    // or "[TEXT]:0" with the resolver's text when the address cannot be
    // turned into text.
    std::string text() const;
};

// Which resolved addresses a connect may reach (address_policy.h has the
// judgement most callers want): asked for each address right before it is
// connected to; false skips it untouched.
using OvAddressPolicy = std::function<bool(const OvSocketAddress &address)>;

// Events of one socket, delivered on the loop thread. A handler may destroy
// the socket from inside any of them.
class OvVSocketHandler {
  public:
    virtual ~OvVSocketHandler() = default;
    // Received bytes; a length of 0 means the peer closed the connection.
    virtual void onRead(OvVSocket *socket, const uint8_t *data, size_t length) = 0;
    // A socket error, with its errno and text.
    virtual void onError(OvVSocket *socket, int code, const char *message) = 0;
    // No byte moved either way for the socket's time-out.
    virtual void onTimeout(OvVSocket *socket) = 0;
    // The output queue drained below the socket's bound after send() refused
    // bytes; sending may go on.
    virtual void onWritable(OvVSocket *socket) = 0;
};

// One byte-stream connection, owned by whoever connected it; destroying it
// closes the connection at once (queued output is dropped).
class OvVSocket {
  public:
    virtual ~OvVSocket() = default;
    // Bytes queued for sending and not yet written to the network.
    virtual size_t pendingOutput() const = 0;
    // Queues bytes for sending. False, with nothing queued, when the queue
    // would grow past the socket's bound (onWritable follows when it drains)
    // or the connection is already broken.
    virtual bool send(const uint8_t *data, size_t length) = 0;
    // The local end, as the operating system reports it.
    virtual OvSocketAddress localAddress() const = 0;
    // The other end: the resolved address of a direct connection, or the
    // host name and port when a proxy stands between.
    virtual OvSocketAddress peerAddress() const = 0;
    // Starts (true) or stops (false) delivering received bytes to onRead.
    // Reading starts disabled.
    virtual void setReadEnabled(bool enabled) = 0;
    // Inactivity time-out after which onTimeout fires; 0 turns it off.
    virtual void setTimeout(uint64_t milliseconds) = 0;
    // Asked while bytes are queued: onWritable follows once every one of
    // them has gone, so that the owner can close without losing the end of
    // what it sent.
    virtual void notifyWhenDrained() = 0;

    void setHandler(OvVSocketHandler *handler) { handler_ = handler; }

  protected:
    OvVSocketHandler *handler_ = nullptr;
};

// Interest in one connect attempt. Destroying the handle before the attempt
// ends withdraws it: the callback then never runs. Any thread.
class OvVSocketConnectHandle {
  public:
    explicit OvVSocketConnectHandle(uint64_t id) : id_(id) {}
    ~OvVSocketConnectHandle();
    OvVSocketConnectHandle(const OvVSocketConnectHandle &) = delete;
    OvVSocketConnectHandle &operator=(const OvVSocketConnectHandle &) = delete;

    uint64_t id() const { return id_; }

  private:
    uint64_t id_;
};

// The process-wide registry of pending connects, one mutex around it. A
// connector registers each attempt and claims it when the attempt ends; the
// claim fails once the handle is gone, and the result is then dropped.
// `onWithdrawn`, when given, runs with the id (outside the mutex, on the
// thread that destroys the handle) when the handle goes before the claim, so
// that the connector can stop the attempt at once.
uint64_t ov_vsocket_connect_register(std::function<void(uint64_t id)> onWithdrawn = {});
bool ov_vsocket_connect_claim(uint64_t id);

class OvVSocketConnector {
  public:
    // The socket on success (error empty), or null and the error.
    using OnConnected = std::function<void(std::unique_ptr<OvVSocket> socket,
                                           std::optional<OvVSocketConnectError> error)>;

    virtual ~OvVSocketConnector() = default;
    // A short name for log lines ("direct", ...).
    virtual const char *name() const = 0;
    // Starts connecting; `onConnected` runs once on the loop thread when the
    // attempt ends, never from inside this call. The host is copied.
    virtual std::unique_ptr<OvVSocketConnectHandle> connect(std::string_view host, uint16_t port,
                                                            OnConnected onConnected) = 0;
    // As connect(), but only to the addresses `policy` allows, judged on the
    // resolved addresses (a numeric host included) before any is connected,
    // so that what a name resolves to, not how it is written, decides. When
    // the policy refuses every address the connect fails with KIND_REFUSED
    // and no packet has been sent. A connector that does not see the
    // addresses it reaches (an outbound proxy) cannot judge them and
    // returns null: the caller must not connect at all then.
    virtual std::unique_ptr<OvVSocketConnectHandle> connectChecked(std::string_view host,
                                                                   uint16_t port,
                                                                   OvAddressPolicy policy,
                                                                   OnConnected onConnected);
};

// A socket factory: a function and the opaque value handed back to it. The
// flag comes unchanged from the request that needs a connector.
struct OvVSocketFactory {
    std::shared_ptr<OvVSocketConnector> (*function)(OvEventLoop *loop, bool flag, void *opaque);
    void *opaque;
};

// The process-wide default factory (initially the direct TCP one, see
// ov_tcp_connector.h); an empty optional removes it. Any thread.
void ov_vsocket_set_default_factory(std::optional<OvVSocketFactory> factory);
std::optional<OvVSocketFactory> ov_vsocket_default_factory();
