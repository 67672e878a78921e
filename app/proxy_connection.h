// One browser connection to `ovcore proxy`: the local side of the HTTP/1.1
// codec reads its requests, each goes to its server over the remote side of
// the codec, and the answer streams back. Requests are answered one at a
// time, in order; a pipelining client's later requests wait, their bodies
// held up to a bound (reading stops beyond it). CONNECT turns the connection
// into a tunnel of bytes to the named host.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/commons/logger.h"
#include "core/proxy/http/http_session.h"
#include "core/proxy/http/ov_http_headers.h"
#include "core/proxy/net/ov_vsocket.h"

struct event;
class OvEventLoop;
class OvProxyFilter;

// What every connection shares: the loop, the filters, the limits.
struct ProxyShared {
    OvEventLoop *loop = nullptr;
    std::shared_ptr<OvProxyFilter> facade;
    std::shared_ptr<OvVSocketConnector> connector;
    LogHandle log{"proxy", -1};
    uint64_t idleMs = 60'000;              // no byte either way on a connection
    size_t maxHeadBytes = 64 * 1024;       // a request's line and fields
    size_t maxBufferedBytes = 1 << 20;     // body bytes held for a server not ready
    size_t outputBound = 4 * 1024 * 1024;  // bytes queued for one peer
};

class ProxyConnection : public OvVSocketHandler {
  public:
    // Takes the accepted socket; `onClosed` runs (on the loop) when the
    // connection is over and may destroy this object.
    ProxyConnection(ProxyShared &shared, long id, std::unique_ptr<OvVSocket> client,
                    std::function<void(long id)> onClosed);
    ~ProxyConnection() override;

    void onRead(OvVSocket *socket, const uint8_t *data, size_t length) override;
    void onError(OvVSocket *socket, int code, const char *message) override;
    void onTimeout(OvVSocket *socket) override;
    void onWritable(OvVSocket *socket) override;

    // The remote side's events (public for the codec's C callbacks).
    void upstreamHead(http_headers *head);
    void upstreamData(const uint8_t *data, size_t length);
    void upstreamDone();
    void clientRequest(http_headers *head, int32_t stream);
    void clientBody(int32_t stream, const uint8_t *data, size_t length);
    void clientBodyDone(int32_t stream);
    void clientSend(const uint8_t *data, size_t length);
    void upstreamSend(const uint8_t *data, size_t length);
    // Closes once the queued output has left (or the idle limit passed).
    void closeWhenFlushed();

  private:
    struct Request {
        int32_t stream = 0;
        OvHttpHeaders head;
        std::string url;   // absolute, as the browser asked
        std::string body;  // bytes not yet sent to the server
        bool complete = false;
        bool sent = false;  // the head went to the server
    };

    void start();
    void sendHead(Request &request);
    void flushBody(Request &request);
    void connectUpstream(const std::string &host, uint16_t port);
    void connected(std::unique_ptr<OvVSocket> socket, std::optional<OvVSocketConnectError> error);
    void answer(int status, const char *reason, std::string_view body);
    void finishExchange();
    void openTunnel(const std::string &host, uint16_t port);
    void dropUpstream();
    bool deliver(OvVSocket *socket, std::string &held, const uint8_t *data, size_t length);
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

    // The server of the front request, kept for the next request to it.
    std::unique_ptr<OvVSocketConnectHandle> connecting_;
    std::unique_ptr<OvVSocket> upstream_;
    std::string upstreamKey_;  // "host:port" of upstream_
    h12_session *remote_ = nullptr;
    bool responseBody_ = false;  // the answer has a body still to forward
    bool upstreamReusable_ = true;

    // A CONNECT tunnel: bytes relayed as they are, both ways.
    bool tunnel_ = false;

    // Bytes a socket refused (its queue is full): sent first once it drains,
    // and until then the side that produces them is not read.
    std::string clientHeld_, upstreamHeld_;
    event *flushTimer_ = nullptr;  // closing: waits for queued output to leave
    bool closing_ = false;
};
