// One browser connection to `ovcore proxy`. The local side of the HTTP/1.1
// codec reads its requests; each goes to its server over the remote side of
// the codec (HTTP/1.1, or HTTP/2 when a TLS server picks it) and the answer
// streams back. Requests are answered one at a time, in order; a pipelining
// client's later requests wait, their bodies held up to a bound (reading
// stops beyond it).
//
// CONNECT: the proxy answers 200 at once and reads the client's first bytes
// through the TLS scanner. A host the user bypasses, or bytes that are not a
// TLS ClientHello, make a tunnel (bytes relayed untouched both ways); any
// other host is intercepted: TLS ends here with a leaf for the host minted
// by the proxy's CA, requests inside are read as above, and the server is
// reached over TLS with full verification.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/filter_result.h"
#include "core/proxy/http/http_session.h"
#include "core/proxy/http/ov_http_headers.h"
#include "core/proxy/net/ov_vsocket.h"
#include "core/proxy/tls/ov_tls_endpoint.h"
#include "core/proxy/tls/tls_scan.h"
#include "core/proxy/traffic/traffic_filter.h"

class OvEventLoop;
class OvMitmAuthority;
class OvProxyFilter;

// What every connection shares: the loop, the filters, the CA, the limits.
struct ProxyShared {
    OvEventLoop *loop = nullptr;
    std::shared_ptr<OvProxyFilter> facade;
    std::unique_ptr<OvTrafficFilter> traffic;  // applies the rules to each exchange
    OvBrowserApiConfig api;                    // the reserved host and the API path
    std::shared_ptr<OvMitmAuthority> authority;
    std::shared_ptr<OvVSocketConnector> connector;
    std::string upstreamCa;             // PEM file; empty: the system's trust store
    std::vector<std::string> bypassed;  // hosts (and their subdomains) never intercepted
    LogHandle log{"proxy", -1};
    uint64_t idleMs = 60'000;              // no byte either way on a connection
    size_t maxHeadBytes = 64 * 1024;       // a request's line and fields
    size_t maxBufferedBytes = 1 << 20;     // body bytes held for a server not ready
    size_t outputBound = 4 * 1024 * 1024;  // bytes queued for one peer
    // The local addresses ("ip:port") of the connections the proxy opened:
    // a browser connection from one of them is the proxy reaching itself.
    std::set<std::string> outbound;
};

class ProxyConnection : public OvVSocketHandler {
  public:
    // Takes the accepted socket; `onClosed` runs (as a loop task) when the
    // connection is over and may destroy this object.
    ProxyConnection(ProxyShared &shared, long id, std::unique_ptr<OvVSocket> client,
                    std::function<void(long id)> onClosed);
    ~ProxyConnection() override;

    void onRead(OvVSocket *socket, const uint8_t *data, size_t length) override;
    void onError(OvVSocket *socket, int code, const char *message) override;
    void onTimeout(OvVSocket *socket) override;
    void onWritable(OvVSocket *socket) override;

    // The codecs' events (public for their C callbacks).
    void clientRequest(http_headers *head, int32_t stream);
    void clientBody(int32_t stream, const uint8_t *data, size_t length);
    void clientBodyDone(int32_t stream);
    void upstreamHead(http_headers *head);
    void upstreamData(const uint8_t *data, size_t length);
    void upstreamDone();
    void sendBody(const std::string &body, bool eof);
    void rewriteFailed(const char *what);
    // Plaintext for a peer: encrypted first on an intercepted side.
    void clientSend(const uint8_t *data, size_t length);
    void upstreamSend(const uint8_t *data, size_t length);
    // Closes once the queued output has left (or the idle limit passed).
    void closeWhenFlushed();
    // The answer of an ASYNC browser API command.
    void apiAnswered(const OvHttpHeaders &head, std::string_view body);

  private:
    struct Request {
        int32_t stream = 0;
        OvHttpHeaders head;
        std::string method;
        std::string url;   // absolute
        std::string body;  // bytes not yet sent to the server
        // What the rules decided; the response plan points into it.
        std::unique_ptr<OvRequestDecision> decision;
        bool complete = false;
        bool sent = false;  // the head went to the server
    };
    enum class Mode { Http, Hello, Tunnel };

    void clientPlain(const uint8_t *data, size_t length);
    void upstreamPlain(const uint8_t *data, size_t length);
    void upstreamCiphertext(const uint8_t *data, size_t length);
    bool openLocal();
    void start();
    std::string absoluteUrl(const Request &request, const std::string &target) const;
    void checked(OvFilterResult &result);
    void forward(Request &request);
    bool decide(Request &request);
    void answerApi(Request &request, std::string_view authority, std::string_view target);
    void startConnect(Request &request);
    void scanHello();
    void intercept();
    void openTunnel();
    bool bypassed(std::string_view host) const;
    void sendHead(Request &request);
    void flushBody(Request &request);
    void connectUpstream(const std::string &host, uint16_t port);
    void connected(std::unique_ptr<OvVSocket> socket, std::optional<OvVSocketConnectError> error);
    bool openRemote(bool http2);
    void upstreamFailed(const std::string &reason);
    void respond(OvHttpHeaders &head, std::string_view body);
    void errorPage(int status, const char *reason, const std::string &details);
    void answer(int status, const char *reason, std::string_view body);
    void finishExchange();
    void dropUpstream();
    bool deliver(OvVSocket *socket, std::string &held, const uint8_t *data, size_t length);
    void flushTls(OvTlsEndpoint &tls, OvVSocket *socket, std::string &held);
    void updateReading();
    void close();

    ProxyShared &shared_;
    long id_;
    std::unique_ptr<OvVSocket> client_;
    std::function<void(long)> onClosed_;
    h12_session *local_ = nullptr;
    std::deque<Request> requests_;  // the front one is being answered
    size_t headBytes_ = 0;
    bool closeAfter_ = false;  // the client asked for the connection to end
    bool closed_ = false;
    bool closing_ = false;
    Mode mode_ = Mode::Http;

    // After CONNECT: where it goes, and the client's first bytes.
    std::string connectHost_;
    uint16_t connectPort_ = 0;
    std::string hello_;
    std::unique_ptr<OvTlsEndpoint> clientTls_;  // set while intercepting

    // A browser API answer that comes later (an ASYNC command).
    std::unique_ptr<OvBrowserApi::Context> apiContext_;
    // The safebrowsing and parental check of a page request; dropping it
    // abandons the check.
    std::shared_ptr<void> pageCheck_;

    // The server of the front request, kept for the next request to it.
    std::unique_ptr<OvVSocketConnectHandle> connecting_;
    std::unique_ptr<OvVSocket> upstream_;
    std::unique_ptr<OvTlsEndpoint> upstreamTls_;
    std::string upstreamKey_;  // "host:port" of upstream_
    std::string outboundKey_;  // its local address, while in shared_.outbound
    h12_session *remote_ = nullptr;
    bool remoteHttp2_ = false;
    int32_t remoteStream_ = -1;  // the stream of the request in flight
    int32_t nextRemoteStream_ = 1;
    bool responseBody_ = false;  // the answer has a body still to forward
    // The answer's body rewrite, when its rules change it.
    std::unique_ptr<OvResponsePlan> plan_;
    std::unique_ptr<OvBodyRewriter> rewriter_;
    bool upstreamReusable_ = true;

    // Bytes a socket refused (its queue is full): sent first once it drains,
    // and until then the side that produces them is not read.
    std::string clientHeld_, upstreamHeld_;
};
