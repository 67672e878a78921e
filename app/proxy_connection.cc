#include "app/proxy_connection.h"

#include <event2/event.h>

#include <algorithm>
#include <cstring>

#include "core/commons/strview.h"
#include "core/proxy/http/http_headers.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_url_target.h"

namespace {

ProxyConnection *of(void *user) {
    return static_cast<ProxyConnection *>(user);
}

// The browser side: requests in, answers out.
const http_session_callbacks kLocal = {
    [](void *u, http_headers *h, int32_t s) { of(u)->clientRequest(h, s); },
    nullptr,
    [](void *u, int32_t s, const uint8_t *d, size_t n) { of(u)->clientBody(s, d, n); },
    [](void *u, int32_t s) { of(u)->clientBodyDone(s); },
    nullptr,
    nullptr,
    nullptr,
    [](void *u, const uint8_t *d, size_t n) { of(u)->clientSend(d, n); },
    nullptr,
};

// The server side: requests out, answers in. Bodies pass as they are sent
// (never decoded), so Content-Length and Content-Encoding stay true.
const http_session_callbacks kRemote = {
    [](void *u, http_headers *h, int32_t) { of(u)->upstreamHead(h); },
    nullptr,
    [](void *u, int32_t, const uint8_t *d, size_t n) { of(u)->upstreamData(d, n); },
    [](void *u, int32_t) { of(u)->upstreamDone(); },
    nullptr,
    nullptr,
    nullptr,
    [](void *u, const uint8_t *d, size_t n) { of(u)->upstreamSend(d, n); },
    nullptr,
};

// Fields that describe one hop (RFC 9110, 7.6.1), not the message: each
// side of the proxy writes its own.
void drop_hop_fields(OvHttpHeaders &head) {
    for (const char *name : {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authorization",
                             "Proxy-Authenticate", "TE", "Upgrade"}) {
        http_headers_remove_fields(head.raw(), name, strlen(name));
    }
}

bool asks_to_close(const OvHttpHeaders &head) {
    std::string_view connection = head.getFieldOrEmpty("Connection");
    // find_nocase answers the text's length when the word is absent.
    if (strview::find_nocase(connection, "close") < connection.size()) {
        return true;
    }
    return head.raw()->version < HTTP_VERSION_1_1 &&
           strview::find_nocase(connection, "keep-alive") == connection.size();
}

// "host:port" of a CONNECT target; false when it is not one.
bool connect_target(std::string_view text, std::string *host, uint16_t *port) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    OvUrlTarget target;
    std::string url = "https://" + std::string(text) + "/";
    if (ov_url_target_parse(url, &target)) {
        return false;
    }
    *host = target.host;
    *port = target.port;
    return true;
}

}  // namespace

ProxyConnection::ProxyConnection(ProxyShared &shared, long id, std::unique_ptr<OvVSocket> client,
                                 std::function<void(long id)> onClosed)
    : shared_(shared), id_(id), client_(std::move(client)), onClosed_(std::move(onClosed)) {
    http_session_params params{shared_.log.get(),
                               id_,
                               HTTP_SESSION_PROTOCOL_HTTP1,
                               HTTP_SESSION_SIDE_LOCAL,
                               &kLocal,
                               this,
                               false,
                               0};
    if (http_session_open(&params, &local_) != 0) {
        local_ = nullptr;
    }
    flushTimer_ = evtimer_new(
        shared_.loop->eventBase(),
        [](evutil_socket_t, short, void *arg) { of(arg)->closeWhenFlushed(); }, this);
    client_->setHandler(this);
    client_->setTimeout(shared_.idleMs);
    client_->setReadEnabled(local_ != nullptr);
}

ProxyConnection::~ProxyConnection() {
    if (flushTimer_ != nullptr) {
        event_free(flushTimer_);
    }
    dropUpstream();
    if (local_ != nullptr) {
        http_session_close(local_);
    }
}

// Hands bytes to a socket, or holds them when its queue is full (and then
// every later byte too, so that the order stays).
bool ProxyConnection::deliver(OvVSocket *socket, std::string &held, const uint8_t *data,
                              size_t length) {
    if (held.empty() && socket->send(data, length)) {
        return true;
    }
    held.append(reinterpret_cast<const char *>(data), length);
    return false;
}

void ProxyConnection::clientSend(const uint8_t *data, size_t length) {
    deliver(client_.get(), clientHeld_, data, length);
}

void ProxyConnection::upstreamSend(const uint8_t *data, size_t length) {
    deliver(upstream_.get(), upstreamHeld_, data, length);
}

// Each side is read only while the other can take what it sends, and the
// browser also only while the bytes held for a server stay under the bound.
void ProxyConnection::updateReading() {
    if (closing_) {
        return;
    }
    size_t buffered = 0;
    for (const Request &request : requests_) {
        buffered += request.body.size();
    }
    client_->setReadEnabled(upstreamHeld_.empty() && buffered < shared_.maxBufferedBytes);
    if (upstream_) {
        upstream_->setReadEnabled(clientHeld_.empty());
    }
}

void ProxyConnection::onWritable(OvVSocket *socket) {
    std::string &held = socket == client_.get() ? clientHeld_ : upstreamHeld_;
    std::string bytes = std::move(held);
    held.clear();
    deliver(socket, held, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    updateReading();
}

void ProxyConnection::onRead(OvVSocket *socket, const uint8_t *data, size_t length) {
    if (socket != client_.get()) {
        if (tunnel_) {
            length == 0 ? closeWhenFlushed() : clientSend(data, length);
        } else if (http_session_input(remote_, data, length) < 0 || length == 0) {
            // The server ended the connection, or broke the framing: an
            // answer not begun becomes 502, one begun cannot be finished.
            bool begun = responseBody_;
            dropUpstream();
            if (!requests_.empty() && !begun && !closing_) {
                answer(502, "Bad Gateway", "the server closed\n");
            } else if (!requests_.empty()) {
                close();
            }
        }
        updateReading();
        return;
    }
    if (tunnel_) {
        if (length == 0) {
            closeWhenFlushed();
        } else if (upstream_) {
            upstreamSend(data, length);
        } else if (!requests_.empty()) {
            requests_.front().body.append(reinterpret_cast<const char *>(data), length);
        }
        updateReading();
        return;
    }
    headBytes_ += length;
    int used = http_session_input(local_, data, length);
    if (used == HTTP_SESSION_CLOSED) {
        local_ = nullptr;
    }
    if (tunnel_ && used >= 0 && static_cast<size_t>(used) < length) {
        // Bytes after the CONNECT head are the tunnel's first bytes.
        requests_.back().body.append(reinterpret_cast<const char *>(data) + used, length - used);
    } else if (used < 0 && used != HTTP_SESSION_STOPPED) {
        length == 0 || closing_ ? close() : answer(400, "Bad Request", "");
        return;
    }
    if (length == 0) {
        closeWhenFlushed();
    } else if (headBytes_ > shared_.maxHeadBytes) {
        answer(431, "Request Header Fields Too Large", "");
    }
    updateReading();
}

void ProxyConnection::onError(OvVSocket *socket, int, const char *message) {
    shared_.log.log(LOG_LEVEL_DEBUG, "[conn=%ld] %s socket error: %s", id_,
                    socket == client_.get() ? "client" : "server", message);
    close();
}

void ProxyConnection::onTimeout(OvVSocket *) {
    close();
}

void ProxyConnection::clientRequest(http_headers *head, int32_t stream) {
    if (head->method.length == 0) {
        return;  // a trailer block: not passed on
    }
    headBytes_ = 0;
    Request &request = requests_.emplace_back();
    request.stream = stream;
    request.head = OvHttpHeaders(head);
    request.complete = !head->has_body;
    closeAfter_ = closeAfter_ || asks_to_close(request.head);
    tunnel_ = request.head.raw()->method.length == 7 &&
              std::string_view(head->method.data, 7) == "CONNECT";
    if (requests_.size() == 1) {
        start();
    }
}

void ProxyConnection::clientBody(int32_t stream, const uint8_t *data, size_t length) {
    headBytes_ = 0;
    for (Request &request : requests_) {
        if (request.stream == stream) {
            request.body.append(reinterpret_cast<const char *>(data), length);
            flushBody(request);
        }
    }
}

void ProxyConnection::clientBodyDone(int32_t stream) {
    for (Request &request : requests_) {
        if (request.stream == stream) {
            request.complete = true;
            flushBody(request);
        }
    }
}

// The front request goes out: a tunnel, or a request to its server.
void ProxyConnection::start() {
    Request &request = requests_.front();
    const http_headers *head = request.head.raw();
    std::string_view method(head->method.data, head->method.length);
    std::string_view target(head->path.data, head->path.length);
    if (tunnel_) {
        std::string host;
        uint16_t port = 0;
        if (!connect_target(target, &host, &port)) {
            tunnel_ = false;
            answer(400, "Bad Request", "");
            return;
        }
        request.url = std::string(target);
        shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] CONNECT %s tunnel", id_, request.url.c_str());
        connectUpstream(host, port);
        return;
    }
    OvUrlTarget url;
    if (auto error = ov_url_target_parse(target, &url); error || url.tls) {
        // Only absolute http URLs are forwarded; https goes through CONNECT.
        answer(400, "Bad Request", "absolute http URL expected\n");
        return;
    }
    request.url = std::string(target);
    shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] %.*s %s pass", id_, static_cast<int>(method.size()),
                    method.data(), request.url.c_str());
    request.head.setPath(url.target);
    drop_hop_fields(request.head);
    request.head.putField("Host", url.authority);
    std::string key = url.host + ":" + std::to_string(url.port);
    if (remote_ != nullptr && upstreamKey_ == key) {
        sendHead(request);
        return;
    }
    dropUpstream();
    upstreamKey_ = key;
    connectUpstream(url.host, url.port);
}

void ProxyConnection::connectUpstream(const std::string &host, uint16_t port) {
    connecting_ = shared_.connector->connect(
        host, port,
        [this](std::unique_ptr<OvVSocket> socket, std::optional<OvVSocketConnectError> error) {
            connected(std::move(socket), std::move(error));
        });
}

void ProxyConnection::connected(std::unique_ptr<OvVSocket> socket,
                                std::optional<OvVSocketConnectError> error) {
    connecting_.reset();
    Request &request = requests_.front();
    if (error) {
        shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] %s: %s", id_, request.url.c_str(),
                        error->description().c_str());
        tunnel_ = false;
        answer(502, "Bad Gateway", error->description() + "\n");
        return;
    }
    upstream_ = std::move(socket);
    upstream_->setHandler(this);
    upstream_->setTimeout(shared_.idleMs);
    upstream_->setReadEnabled(true);
    if (tunnel_) {
        // The browser's session ends here: the rest of its bytes are the
        // tunnel's, and the server's come back untouched.
        static const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        clientSend(reinterpret_cast<const uint8_t *>(kEstablished), sizeof(kEstablished) - 1);
        std::string early = std::move(request.body);
        request.body.clear();
        upstreamSend(reinterpret_cast<const uint8_t *>(early.data()), early.size());
        updateReading();
        return;
    }
    http_session_params params{shared_.log.get(),
                               id_,
                               HTTP_SESSION_PROTOCOL_HTTP1,
                               HTTP_SESSION_SIDE_REMOTE,
                               &kRemote,
                               this,
                               false,
                               0};
    if (http_session_open(&params, &remote_) != 0) {
        remote_ = nullptr;
        answer(502, "Bad Gateway", "");
        return;
    }
    upstreamReusable_ = true;
    sendHead(request);
}

void ProxyConnection::sendHead(Request &request) {
    request.sent = true;
    bool eof = !request.head.raw()->has_body;
    if (http_session_send_headers(remote_, request.stream, request.head.raw(), eof, false) != 0) {
        answer(400, "Bad Request", "");
        return;
    }
    flushBody(request);
}

// Body bytes go to the server as soon as its request head has.
void ProxyConnection::flushBody(Request &request) {
    if (!request.sent || remote_ == nullptr || !request.head.raw()->has_body) {
        updateReading();
        return;
    }
    if (!request.body.empty() || request.complete) {
        std::string bytes = std::move(request.body);
        request.body.clear();
        http_session_send_data(remote_, request.stream,
                               reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                               request.complete);
    }
    updateReading();
}

void ProxyConnection::upstreamHead(http_headers *head) {
    if (head->status_code == 0 || head->status_code < 200 || requests_.empty()) {
        return;  // a trailer block or an interim answer: not passed on
    }
    OvHttpHeaders answerHead(head);
    upstreamReusable_ = !asks_to_close(answerHead);
    drop_hop_fields(answerHead);
    answerHead.setVersion(HTTP_VERSION_1_1);
    if (head->has_body && !answerHead.hasField("Content-Length") &&
        !answerHead.hasField("Transfer-Encoding")) {
        // A body the server ends by closing: chunked here keeps the browser's
        // connection open.
        answerHead.putField("Transfer-Encoding", "chunked");
    }
    if (closeAfter_) {
        answerHead.putField("Connection", "close");
    }
    responseBody_ = head->has_body;
    int stream = requests_.front().stream;
    if (http_session_send_headers(local_, stream, answerHead.raw(), !head->has_body, false) != 0) {
        close();
        return;
    }
    if (!head->has_body) {
        finishExchange();
    }
}

void ProxyConnection::upstreamData(const uint8_t *data, size_t length) {
    if (responseBody_ && length > 0) {
        http_session_send_data(local_, requests_.front().stream, data, length, false);
    }
}

void ProxyConnection::upstreamDone() {
    if (responseBody_) {
        http_session_send_data(local_, requests_.front().stream, nullptr, 0, true);
        finishExchange();
    }
}

// The front request has its whole answer: the next one starts.
void ProxyConnection::finishExchange() {
    responseBody_ = false;
    requests_.pop_front();
    if (!upstreamReusable_) {
        dropUpstream();
    }
    if (closeAfter_ && requests_.empty()) {
        closeWhenFlushed();
    } else if (!requests_.empty()) {
        start();
    }
}

// An answer of the proxy's own; the connection ends after it when the
// request could not be read or sent.
void ProxyConnection::answer(int status, const char *reason, std::string_view body) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                       std::string(body);
    clientSend(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    closeWhenFlushed();
}

void ProxyConnection::dropUpstream() {
    connecting_.reset();
    if (remote_ != nullptr) {
        http_session_close(remote_);
        remote_ = nullptr;
    }
    upstream_.reset();
    upstreamHeld_.clear();
    upstreamKey_.clear();
}

void ProxyConnection::closeWhenFlushed() {
    closing_ = true;
    client_->setReadEnabled(false);
    bool flushed = clientHeld_.empty() && client_->pendingOutput() == 0;
    if (flushed || client_->pendingOutput() == SIZE_MAX) {
        close();
        return;
    }
    timeval wait{0, 10'000};
    evtimer_add(flushTimer_, &wait);
}

void ProxyConnection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    closing_ = true;
    client_->setReadEnabled(false);
    if (upstream_) {
        upstream_->setReadEnabled(false);
    }
    shared_.loop->submit([done = onClosed_, id = id_] { done(id); });
}
