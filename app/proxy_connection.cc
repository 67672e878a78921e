#include "app/proxy_connection.h"

#include "app/tool_browsing.h"

#include <cstring>

#include "core/commons/strview.h"
#include "core/proxy/content/page_templates.h"
#include "core/proxy/http/http_headers.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_url_target.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/tls/ov_mitm_authority.h"
#include "core/proxy/tls/ov_tls_upstream.h"
#include "core/proxy/tls/ssl_domain_filter.h"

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

// The server side: requests out, answers in. One request is in flight at a
// time, so stream ids are not needed here. Bodies pass as they came (never
// decoded), so Content-Length and Content-Encoding stay true.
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

const uint8_t *bytes(std::string_view text) {
    return reinterpret_cast<const uint8_t *>(text.data());
}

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

// "host:port" of a CONNECT target, parsed as an https URL's authority.
bool connect_target(std::string_view text, OvUrlTarget *target) {
    size_t colon = text.rfind(':');
    return colon != std::string_view::npos && colon > 0 &&
           !ov_url_target_parse("https://" + std::string(text) + "/", target);
}

}  // namespace

ProxyConnection::ProxyConnection(ProxyShared &shared, long id, std::unique_ptr<OvVSocket> client,
                                 std::function<void(long id)> onClosed)
    : shared_(shared), id_(id), client_(std::move(client)), onClosed_(std::move(onClosed)) {
    openLocal();
    client_->setHandler(this);
    client_->setTimeout(shared_.idleMs);
    client_->setReadEnabled(local_ != nullptr);
}

// The browser side's HTTP/1.1 codec (again after an intercepted CONNECT);
// false, with none, when it cannot be made.
bool ProxyConnection::openLocal() {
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
        return false;
    }
    return true;
}

ProxyConnection::~ProxyConnection() {
    dropUpstream();
    if (local_ != nullptr) {
        http_session_close(local_);
    }
}

// ---- Bytes in and out -------------------------------------------------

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

void ProxyConnection::flushTls(OvTlsEndpoint &tls, OvVSocket *socket, std::string &held) {
    std::string out = tls.takeOutput();
    if (!out.empty()) {
        deliver(socket, held, bytes(out), out.size());
    }
}

void ProxyConnection::clientSend(const uint8_t *data, size_t length) {
    if (clientTls_ && mode_ != Mode::Tunnel) {
        clientTls_->write(data, length);
        flushTls(*clientTls_, client_.get(), clientHeld_);
        return;
    }
    deliver(client_.get(), clientHeld_, data, length);
}

void ProxyConnection::upstreamSend(const uint8_t *data, size_t length) {
    if (upstreamTls_) {
        upstreamTls_->write(data, length);
        flushTls(*upstreamTls_, upstream_.get(), upstreamHeld_);
        return;
    }
    deliver(upstream_.get(), upstreamHeld_, data, length);
}

// Each side is read only while the other can take what it sends, and the
// browser also only while the bytes held for a server stay under the bound.
void ProxyConnection::updateReading() {
    if (closing_) {
        return;
    }
    size_t buffered = hello_.size();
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
    std::string waiting = std::move(held);
    held.clear();
    deliver(socket, held, bytes(waiting), waiting.size());
    if (closing_ && socket == client_.get()) {
        closeWhenFlushed();
        return;
    }
    updateReading();
}

void ProxyConnection::onRead(OvVSocket *socket, const uint8_t *data, size_t length) {
    if (socket == upstream_.get()) {
        upstreamTls_ ? upstreamCiphertext(data, length) : upstreamPlain(data, length);
    } else if (!clientTls_ || mode_ == Mode::Tunnel || length == 0) {
        clientPlain(data, length);
    } else {
        // An intercepted browser: its ciphertext opens into requests.
        clientTls_->feed(data, length);
        int status = clientTls_->handshakeDone() ? OV_TLS_OK : clientTls_->handshake();
        std::string plain;
        if (status == OV_TLS_OK) {
            status = clientTls_->read(&plain);
        }
        flushTls(*clientTls_, client_.get(), clientHeld_);
        if (status == OV_TLS_FAILED) {
            shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] TLS with the browser for %s failed: %s",
                            id_, connectHost_.c_str(), clientTls_->error().c_str());
            close();
            return;
        }
        if (!plain.empty()) {
            clientPlain(bytes(plain), plain.size());
        }
        if (status == OV_TLS_CLOSED) {
            closeWhenFlushed();
        }
    }
    updateReading();
}

void ProxyConnection::clientPlain(const uint8_t *data, size_t length) {
    if (length == 0 || closing_) {
        closeWhenFlushed();  // the browser is done: what it was owed goes first
        return;
    }
    if (mode_ == Mode::Tunnel) {
        if (upstream_) {
            upstreamSend(data, length);
        } else {
            hello_.append(reinterpret_cast<const char *>(data), length);
        }
        return;
    }
    if (mode_ == Mode::Hello) {
        hello_.append(reinterpret_cast<const char *>(data), length);
        scanHello();
        return;
    }
    headBytes_ += length;
    int used = http_session_input(local_, data, length);
    if (used == HTTP_SESSION_CLOSED) {
        local_ = nullptr;
    }
    if (mode_ == Mode::Hello) {
        // CONNECT stopped the codec: what follows its head is the client's
        // first bytes for the host.
        size_t rest = used >= 0 ? static_cast<size_t>(used) : length;
        hello_.append(reinterpret_cast<const char *>(data) + rest, length - rest);
        if (!hello_.empty()) {
            scanHello();
        }
    } else if (used < 0) {
        answer(400, "Bad Request", "");
    } else if (headBytes_ > shared_.maxHeadBytes) {
        answer(431, "Request Header Fields Too Large", "");
    }
}

void ProxyConnection::upstreamCiphertext(const uint8_t *data, size_t length) {
    if (length == 0) {
        upstreamPlain(data, 0);
        return;
    }
    upstreamTls_->feed(data, length);
    if (!upstreamTls_->handshakeDone()) {
        int status = upstreamTls_->handshake();
        flushTls(*upstreamTls_, upstream_.get(), upstreamHeld_);
        if (status == OV_TLS_FAILED) {
            OvTlsFailure failure = upstreamTls_->failure();
            if (ov_tls_failure_is_certificate(failure)) {
                shared_.facade->getSslDomainFilter().markCertificateError(connectHost_);
            }
            upstreamFailed(std::string(ov_tls_failure_text(failure)) + ": " +
                           upstreamTls_->error());
            return;
        }
        if (status != OV_TLS_OK || !openRemote(upstreamTls_->alpn() == "h2")) {
            return;
        }
        sendHead(requests_.front());
    }
    std::string plain;
    int status = upstreamTls_->read(&plain);
    flushTls(*upstreamTls_, upstream_.get(), upstreamHeld_);
    if (!plain.empty()) {
        upstreamPlain(bytes(plain), plain.size());
    }
    if (status == OV_TLS_CLOSED || status == OV_TLS_FAILED) {
        upstreamPlain(nullptr, 0);
    }
}

void ProxyConnection::upstreamPlain(const uint8_t *data, size_t length) {
    if (mode_ == Mode::Tunnel) {
        length == 0 ? closeWhenFlushed() : clientSend(data, length);
        return;
    }
    if (remote_ == nullptr) {
        return;
    }
    if (http_session_input(remote_, data, length) < 0 || length == 0) {
        // The server ended the connection, or broke the framing: an answer
        // not begun becomes 502, one begun cannot be finished.
        bool begun = responseBody_;
        bool waiting = !requests_.empty() && requests_.front().sent;
        dropUpstream();
        if (waiting && !begun) {
            upstreamFailed("the server closed the connection");
        } else if (waiting) {
            close();
        }
    }
}

void ProxyConnection::onError(OvVSocket *socket, int, const char *message) {
    shared_.log.log(LOG_LEVEL_DEBUG, "[conn=%ld] %s socket error: %s", id_,
                    socket == client_.get() ? "client" : "server", message);
    close();
}

void ProxyConnection::onTimeout(OvVSocket *) {
    close();
}

// ---- Requests ---------------------------------------------------------

void ProxyConnection::clientRequest(http_headers *head, int32_t stream) {
    if (head->method.length == 0) {
        return;  // a trailer block: not passed on
    }
    headBytes_ = 0;
    Request &request = requests_.emplace_back();
    request.stream = stream;
    request.head = OvHttpHeaders(head);
    request.method.assign(head->method.data, head->method.length);
    request.complete = !head->has_body;
    closeAfter_ = closeAfter_ || asks_to_close(request.head);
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

// Inside an intercepted connection requests name a path; the host is the
// one the browser connected to, whatever Host says. A path on a plain
// connection (as a transparent redirect or a load tool sends it) goes to
// the host its Host field names.
std::string ProxyConnection::absoluteUrl(const Request &request, const std::string &target) const {
    if (clientTls_) {
        return "https://" + connectHost_ + ":" + std::to_string(connectPort_) + target;
    }
    std::string_view host = request.head.getFieldOrEmpty("Host");
    if (target.starts_with('/') && !host.empty()) {
        return "http://" + std::string(host) + target;
    }
    return target;
}

// The front request goes out: a CONNECT, an answer of the proxy's own, or a
// request to its server.
void ProxyConnection::start() {
    Request &request = requests_.front();
    std::string target(request.head.raw()->path.data, request.head.raw()->path.length);
    if (shared_.outbound.count(client_->peerAddress().text()) != 0) {
        // The proxy's own outbound connection: some name led back here.
        answer(508, "Loop Detected", "the request names the proxy itself\n");
        return;
    }
    if (request.method == "CONNECT") {
        startConnect(request);
        return;
    }
    if (!clientTls_ && (target == "/cert" || target == "/cert.cer")) {
        // The proxy's CA, for the user to trust: PEM, or DER for "/cert.cer".
        bool der = target == "/cert.cer";
        const std::string &body =
            der ? shared_.authority->certificateDer() : shared_.authority->certificatePem();
        OvHttpHeaders head;
        head.setStatusCode(200);
        head.setStatusString("OK");
        head.putField("Content-Type", der ? "application/pkix-cert" : "application/x-pem-file");
        head.putField("Content-Length", std::to_string(body.size()));
        respond(head, request.method == "HEAD" ? std::string_view() : body);
        return;
    }
    request.url = absoluteUrl(request, target);
    OvUrlTarget url;
    if (auto error = ov_url_target_parse(request.url, &url); error || url.tls != !!clientTls_) {
        answer(400, "Bad Request", "an absolute http URL, or CONNECT, is expected\n");
        return;
    }
    request.url = url.scheme + "://" + url.authority + url.target;
    if (ov_browser_api_recognises(shared_.api, url.authority, url.target)) {
        answerApi(request, url.authority, url.target);
        return;
    }
    if (tool_browsing_page_request(request.head)) {
        // A page goes to the safebrowsing and parental-control filters
        // first; their lookups may answer later.
        pageCheck_ = tool_browsing_check(*shared_.facade, shared_.loop, request.head, request.url,
                                         [this](OvFilterResult &result) { checked(result); });
        return;
    }
    forward(request);
}

// The page check answered: the warning page, or on to the server.
void ProxyConnection::checked(OvFilterResult &result) {
    if (closed_ || requests_.empty()) {
        return;
    }
    Request &request = requests_.front();
    if (result.verdict == OV_VERDICT_RESPOND) {
        shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] %s %s warn", id_, request.method.c_str(),
                        request.url.c_str());
        respond(result.response, request.method == "HEAD" ? std::string_view() : result.body);
        return;
    }
    forward(request);
}

// The rules decide, then the request goes to its server.
void ProxyConnection::forward(Request &request) {
    OvUrlTarget url;
    if (!decide(request) || ov_url_target_parse(request.url, &url)) {
        return;
    }
    request.head.setPath(url.target);
    drop_hop_fields(request.head);
    request.head.putField("Host", url.authority);
    std::string key = url.scheme + "://" + url.host + ":" + std::to_string(url.port);
    if (remote_ != nullptr && upstreamKey_ == key) {
        sendHead(request);
        return;
    }
    dropUpstream();
    upstreamKey_ = key;
    connectUpstream(url.host, url.port);
}

// The rules decide: a block or a redirect is answered here (false), a
// request that passes goes on with the URL and head they leave.
bool ProxyConnection::decide(Request &request) {
    auto decision = std::make_unique<OvRequestDecision>(
        shared_.traffic->onRequest(request.method, request.url, request.head));
    static const char *const kActions[] = {"pass", "block", "redirect"};
    shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] %s %s %s%s%s%s%s", id_, request.method.c_str(),
                    request.url.c_str(), kActions[decision->action],
                    decision->urlChanged ? " as " : "",
                    decision->urlChanged ? decision->url.c_str() : "",
                    decision->rule.empty() ? "" : " by ", decision->rule.c_str());
    if (decision->action != OV_TRAFFIC_PASS) {
        respond(decision->response, request.method == "HEAD" ? "" : decision->body);
        return false;
    }
    request.url = decision->url;
    request.head = decision->requestHead;
    request.decision = std::move(decision);
    return true;
}

// The browser API answers on its reserved host and on the API path of any
// page host, plain or intercepted; nothing goes to a server.
void ProxyConnection::answerApi(Request &request, std::string_view authority,
                                std::string_view target) {
    shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] %s %s api", id_, request.method.c_str(),
                    request.url.c_str());
    request.head.putField("Host", authority);
    apiContext_ = std::make_unique<OvBrowserApi::Context>();
    OvBrowserApi::Context &context = *apiContext_;
    context.host.proxy_filter = {[](void *arg) { return static_cast<ProxyShared *>(arg)->facade; },
                                 &shared_};
    context.request_headers = &request.head;
    context.ca_cert = shared_.authority->certificateDer();
    context.event_loop = shared_.loop;
    context.log_prefix = "[conn=" + std::to_string(id_) + "] ";
    context.api_host = shared_.api.apiHost;
    context.respond = [](void *arg, const OvHttpHeaders &head, std::string_view body) {
        of(arg)->apiAnswered(head, body);
    };
    context.respond_arg = this;
    OvBrowserApiAnswer answer =
        ov_browser_api_dispatch(shared_.api, context, request.method, target);
    if (!answer.pending) {
        apiContext_.reset();
        respond(answer.head, request.method == "HEAD" ? "" : answer.body);
    }
}

void ProxyConnection::apiAnswered(const OvHttpHeaders &head, std::string_view body) {
    OvHttpHeaders copy(head);
    if (!closed_ && !requests_.empty()) {
        respond(copy, requests_.front().method == "HEAD" ? std::string_view() : body);
    }
    // The context goes here: its operation has answered and touches nothing
    // after `respond`.
    apiContext_.reset();
}

// CONNECT is granted at once: the client's first bytes decide what follows.
void ProxyConnection::startConnect(Request &request) {
    std::string target(request.head.raw()->path.data, request.head.raw()->path.length);
    OvUrlTarget url;
    if (clientTls_ || !connect_target(target, &url)) {
        answer(400, "Bad Request", "");
        return;
    }
    connectHost_ = url.host;
    connectPort_ = url.port;
    mode_ = Mode::Hello;
    static const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    clientSend(bytes(kEstablished), sizeof(kEstablished) - 1);
}

// Reads the ClientHello for its server name, then tunnels or intercepts.
void ProxyConnection::scanHello() {
    tls_scan_state scan{};
    scan.in_ptr = bytes(hello_);
    scan.in_len = static_cast<uint32_t>(std::min<size_t>(hello_.size(), UINT32_MAX));
    std::string serverName;
    for (;;) {
        int event = tls_scan_step(&scan);
        if (event == TLS_SCAN_NEED_MORE) {
            return;  // the scanner bounds a record: this waits for at most one
        }
        if (event == TLS_SCAN_ERROR) {
            // Not TLS (or not TLS we can read): passed on untouched.
            openTunnel();
            return;
        }
        if (event == TLS_SCAN_SERVER_NAME) {
            serverName.assign(reinterpret_cast<const char *>(scan.sni_ptr), scan.sni_len);
        }
        if (event == TLS_SCAN_RECORD_DONE) {
            break;
        }
    }
    std::string host = serverName.empty() ? connectHost_ : strview::to_lower(serverName);
    if (bypassed(host) || bypassed(connectHost_)) {
        shared_.facade->getSslDomainFilter().markBypassed(host);
        openTunnel();
    } else {
        intercept();
    }
}

bool ProxyConnection::bypassed(std::string_view host) const {
    for (const std::string &name : shared_.bypassed) {
        if (host == name || (strview::ends_with(host, name) && host.size() > name.size() &&
                             host[host.size() - name.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

void ProxyConnection::openTunnel() {
    shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] CONNECT %s:%u tunnel", id_, connectHost_.c_str(),
                    connectPort_);
    mode_ = Mode::Tunnel;
    connectUpstream(connectHost_, connectPort_);
}

// TLS ends here: the browser gets a leaf for the host it asked for (its SNI,
// else the CONNECT host) and speaks HTTP/1.1 inside.
void ProxyConnection::intercept() {
    std::string error;
    SSL *ssl = shared_.authority->newServerConnection(connectHost_, OvAlpnOffer::HTTP1, &error);
    if (ssl == nullptr) {
        shared_.log.log(LOG_LEVEL_WARN, "[conn=%ld] %s: %s", id_, connectHost_.c_str(),
                        error.c_str());
        close();
        return;
    }
    shared_.log.log(LOG_LEVEL_DEBUG, "[conn=%ld] CONNECT %s:%u intercepted", id_,
                    connectHost_.c_str(), connectPort_);
    clientTls_ = std::make_unique<OvTlsEndpoint>(ssl);
    mode_ = Mode::Http;
    requests_.clear();
    closeAfter_ = false;
    http_session_close(local_);
    if (!openLocal()) {
        close();
        return;
    }
    std::string first = std::move(hello_);
    hello_.clear();
    onRead(client_.get(), bytes(first), first.size());
}

// ---- The server -------------------------------------------------------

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
    if (error) {
        upstreamFailed(error->description());
        return;
    }
    upstream_ = std::move(socket);
    outboundKey_ = upstream_->localAddress().text();
    shared_.outbound.insert(outboundKey_);
    upstream_->setHandler(this);
    upstream_->setTimeout(shared_.idleMs);
    upstream_->setReadEnabled(true);
    if (mode_ == Mode::Tunnel) {
        std::string first = std::move(hello_);
        hello_.clear();
        upstreamSend(bytes(first), first.size());
        updateReading();
        return;
    }
    if (!clientTls_) {
        if (openRemote(false)) {
            sendHead(requests_.front());
        }
        return;
    }
    // The server is verified in full: the trust store, its name, its dates.
    std::string reason;
    SSL *ssl =
        ov_tls_upstream_new(shared_.upstreamCa, connectHost_, OvAlpnOffer::H2_HTTP1, &reason);
    if (ssl == nullptr) {
        upstreamFailed(reason);
        return;
    }
    upstreamTls_ = std::make_unique<OvTlsEndpoint>(ssl);
    upstreamTls_->handshake();
    flushTls(*upstreamTls_, upstream_.get(), upstreamHeld_);
}

bool ProxyConnection::openRemote(bool http2) {
    http_session_params params{shared_.log.get(),
                               id_,
                               http2 ? HTTP_SESSION_PROTOCOL_HTTP2 : HTTP_SESSION_PROTOCOL_HTTP1,
                               HTTP_SESSION_SIDE_REMOTE,
                               &kRemote,
                               this,
                               false,
                               0};
    if (http_session_open(&params, &remote_) != 0) {
        remote_ = nullptr;
        upstreamFailed("cannot open the codec");
        return false;
    }
    remoteHttp2_ = http2;
    nextRemoteStream_ = 1;
    upstreamReusable_ = true;
    return true;
}

// The front request cannot reach its server: the error page says why.
void ProxyConnection::upstreamFailed(const std::string &reason) {
    dropUpstream();
    if (mode_ == Mode::Tunnel || requests_.empty()) {
        shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] %s:%u: %s", id_, connectHost_.c_str(),
                        connectPort_, reason.c_str());
        close();
        return;
    }
    shared_.log.log(LOG_LEVEL_INFO, "[conn=%ld] %s: %s", id_, requests_.front().url.c_str(),
                    reason.c_str());
    errorPage(502, "Bad Gateway", reason);
}

void ProxyConnection::sendHead(Request &request) {
    request.sent = true;
    OvHttpHeaders head = request.head;
    if (remoteHttp2_) {
        head.setScheme("https");
        head.setAuthority(head.getFieldOrEmpty("Host"));
        http_headers_remove_fields(head.raw(), "Host", 4);
        head.setVersion(HTTP_VERSION_2);
    }
    remoteStream_ = nextRemoteStream_;
    nextRemoteStream_ += 2;
    bool eof = !head.raw()->has_body;
    if (http_session_send_headers(remote_, remoteStream_, head.raw(), eof, false) != 0) {
        upstreamFailed("the request cannot be sent");
        return;
    }
    flushBody(request);
}

// Body bytes go to the server as soon as its request head has.
void ProxyConnection::flushBody(Request &request) {
    if (request.sent && remote_ != nullptr && request.head.raw()->has_body &&
        (!request.body.empty() || request.complete)) {
        std::string body = std::move(request.body);
        request.body.clear();
        http_session_send_data(remote_, remoteStream_, bytes(body), body.size(), request.complete);
    }
    updateReading();
}

void ProxyConnection::upstreamHead(http_headers *head) {
    if (head->status_code < 200 || requests_.empty()) {
        return;  // a trailer block or an interim answer: not passed on
    }
    OvHttpHeaders answerHead(head);
    upstreamReusable_ = !asks_to_close(answerHead);
    drop_hop_fields(answerHead);
    // The response rules edit the head; a body they change goes through
    // the rewriter (which also undoes its Content-Encoding).
    plan_ = std::make_unique<OvResponsePlan>(
        shared_.traffic->onResponseHead(*requests_.front().decision, answerHead));
    if (plan_->edits != 0 && head->has_body) {
        rewriter_ = std::make_unique<OvBodyRewriter>(*plan_);
    }
    answerHead.setVersion(HTTP_VERSION_1_1);
    if (head->has_body && !answerHead.hasField("Content-Length") &&
        !answerHead.hasField("Transfer-Encoding")) {
        // A body the server ends by closing (or HTTP/2 without a length):
        // chunked here keeps the browser's connection open.
        answerHead.putField("Transfer-Encoding", "chunked");
    }
    if (closeAfter_) {
        answerHead.putField("Connection", "close");
    }
    responseBody_ = head->has_body;
    int32_t stream = requests_.front().stream;
    if (http_session_send_headers(local_, stream, answerHead.raw(), !head->has_body, false) != 0) {
        close();
    } else if (!head->has_body) {
        finishExchange();
    }
}

void ProxyConnection::upstreamData(const uint8_t *data, size_t length) {
    if (!responseBody_ || length == 0) {
        return;
    }
    if (!rewriter_) {
        http_session_send_data(local_, requests_.front().stream, data, length, false);
        return;
    }
    std::string out;
    try {
        rewriter_->feed(std::string_view(reinterpret_cast<const char *>(data), length), out);
    } catch (const std::exception &error) {
        rewriteFailed(error.what());
        return;
    }
    sendBody(out, false);
}

void ProxyConnection::upstreamDone() {
    if (!responseBody_) {
        return;
    }
    std::string out;
    try {
        if (rewriter_) {
            rewriter_->finish(out);
        }
    } catch (const std::exception &error) {
        rewriteFailed(error.what());
        return;
    }
    sendBody(out, true);
    if (!closed_) {
        finishExchange();
    }
}

// The head went out announcing a rewritten body that cannot come: the
// browser sees the connection end before the body does.
void ProxyConnection::rewriteFailed(const char *what) {
    shared_.log.log(LOG_LEVEL_WARN, "[conn=%ld] %s: the body rewrite failed: %s", id_,
                    requests_.front().url.c_str(), what);
    close();
}

// A rewritten body piece. One that could not be decoded cannot be finished:
// its head went out without Content-Encoding, so the connection ends.
void ProxyConnection::sendBody(const std::string &body, bool eof) {
    if (rewriter_ && rewriter_->failed()) {
        rewriteFailed("the body does not decode");
        return;
    }
    if (!body.empty() || eof) {
        http_session_send_data(local_, requests_.front().stream, bytes(body), body.size(), eof);
    }
}

// ---- Answers ----------------------------------------------------------

// The front request has its whole answer: the next one starts.
void ProxyConnection::finishExchange() {
    responseBody_ = false;
    rewriter_.reset();
    plan_.reset();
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

// An answer of the proxy's own to the front request, through the codec (the
// connection stays open unless the request's body is still coming).
void ProxyConnection::respond(OvHttpHeaders &head, std::string_view body) {
    head.setVersion(HTTP_VERSION_1_1);
    head.putField("Cache-Control", "no-store");
    Request &request = requests_.front();
    if (!request.complete || closeAfter_) {
        closeAfter_ = true;
        head.putField("Connection", "close");
    }
    bool eof = body.empty();
    if (http_session_send_headers(local_, request.stream, head.raw(), eof, false) != 0 ||
        (!eof && http_session_send_data(local_, request.stream, bytes(body), body.size(), true))) {
        close();
        return;
    }
    upstreamReusable_ = upstream_ != nullptr;
    finishExchange();
}

// The core's error page for the front request.
void ProxyConnection::errorPage(int status, const char *reason, const std::string &details) {
    const Request &request = requests_.front();
    std::vector<substitution_pair> pairs = {
        {"pageUrl", request.url, true},
        {"host", connectHost_.empty() ? request.url : connectHost_, true},
        {"errorDetails", details, true},
    };
    std::string body;
    try {
        body = renderTemplate(PAGE_TEMPLATE_ERROR, &pairs);
    } catch (const std::exception &) {
        body = details;
    }
    OvHttpHeaders head;
    head.setStatusCode(status);
    head.setStatusString(reason);
    head.putField("Content-Type", "text/html; charset=utf-8");
    head.putField("Content-Length", std::to_string(body.size()));
    respond(head, request.method == "HEAD" ? std::string_view() : body);
}

// A last answer outside the codec (whose framing may be broken); the
// connection ends after it.
void ProxyConnection::answer(int status, const char *reason, std::string_view body) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                       std::string(body);
    clientSend(bytes(text), text.size());
    closeWhenFlushed();
}

void ProxyConnection::dropUpstream() {
    connecting_.reset();
    if (remote_ != nullptr) {
        http_session_close(remote_);
        remote_ = nullptr;
    }
    upstreamTls_.reset();
    upstream_.reset();
    shared_.outbound.erase(outboundKey_);
    outboundKey_.clear();
    upstreamHeld_.clear();
    upstreamKey_.clear();
}

void ProxyConnection::closeWhenFlushed() {
    closing_ = true;
    client_->setReadEnabled(false);
    if (clientHeld_.empty() && client_->pendingOutput() == 0) {
        close();
        return;
    }
    if (clientHeld_.empty()) {
        client_->notifyWhenDrained();
    }
    // Else onWritable comes when the queue takes the held bytes, and asks again.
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
