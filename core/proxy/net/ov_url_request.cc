/*
 * Fetches one URL with a socket from a factory's connector, optionally through TLS run in memory
 * BIOs, and passes the outcome to the caller's handler as a task on the event loop. create()
 * builds and starts the request: start() parses the target and asks the connector for a socket,
 * and onConnected() either begins the handshake or opens the HTTP session and sends the head and
 * body. Response bytes from onRead() go through the SSL object when TLS is used and then into the
 * http_session, whose callbacks collect the headers, body and trailers. Every outcome passes
 * through fail() or raiseResult(), which set finished_ once and post deliver() behind the shared
 * alive_ flag. releaseTransport() then drops the session and socket at the end of the socket
 * callback that finished the request.
 */
#include "core/proxy/net/ov_url_request.h"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "core/commons/integer_text.h"
#include "core/commons/string_format.h"
#include "core/proxy/http/http_session.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_tls_client_context.h"

namespace {

// One TLS record's plaintext at most: a read never leaves a record half used.
constexpr size_t TLS_STEP = 16384;
// Largest piece handed to the socket at once, so that a refused send (the
// socket's output bound) never holds more than this back.
constexpr size_t SOCKET_STEP = 65536;

// fetch_add in the constructor gives each request a distinct id, counting up from FIRST_ID, even
// when requests are built on more than one thread.
std::atomic<uint32_t> next_request_id{OvUrlRequest::FIRST_ID};

// setDefaultVerifier writes default_verifier and verifyCertificate copies it, both under this
// lock, so a handshake never sees a half-assigned function.
std::mutex default_verifier_lock;
OvUrlRequest::Verifier default_verifier;  // empty: OvUrlRequest::verifyChain

// Turns the session's opaque user pointer, which sendRequest sets to the request, back into the
// request.
OvUrlRequest *self(void *user) {
    return static_cast<OvUrlRequest *>(user);
}

// Adapters from the session's C callbacks to the request's methods; stream ids are dropped because
// sendRequest only ever uses stream 1, and the null entries are callbacks the request does not
// take.
const http_session_callbacks session_callbacks = {
    [](void *user, http_headers *headers, int32_t) { self(user)->onResponseHeaders(headers); },
    [](void *user, http_headers *headers, int32_t) { return self(user)->onBodyStarted(headers); },
    [](void *user, int32_t, const uint8_t *data, size_t length) {
        self(user)->onBodyData(data, length);
    },
    [](void *user, int32_t) { self(user)->onBodyFinished(); },
    [](void *user, int32_t, uint32_t code) { self(user)->onStreamClose(code); },
    [](void *user, int32_t last, uint32_t code) { self(user)->onGoaway(last, code); },
    nullptr,
    [](void *user, const uint8_t *data, size_t length) {
        self(user)->onSessionOutput(data, length);
    },
    nullptr,
};

// The shared context calls this for every connection made from it; the SSL comes from the store's
// ex_data and the request from the slot startTls filled under ov_tls_owner_index, so each chain is
// judged by its own request's verifier.
int verify_callback(X509_STORE_CTX *store, void *) {
    auto *ssl =
        static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *request = static_cast<OvUrlRequest *>(SSL_get_ex_data(ssl, ov_tls_owner_index()));
    OV_ASSERT(request != nullptr);
    return request->verifyCertificate(store);
}

// OpenSSL's reason for the last failure, or "" when it gave none; the
// queue is emptied so that the next step starts clean.
std::string openssl_reason() {
    unsigned long code = ERR_peek_last_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? std::string(": ") + reason : std::string();
}

// These two only mean that the memory BIOs need more input or have output to drain, so the caller
// waits for bytes instead of failing.
bool is_retry(int sslError) {
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

}  // namespace

// Returns null only when neither the parameters nor the default supply a factory. A request that
// fails during start() is still returned, because its result is posted as a loop task, so the
// handler never runs inside create().
std::unique_ptr<OvUrlRequest> OvUrlRequest::create(Parameters parameters) {
    std::optional<OvVSocketFactory> factory = parameters.socketFactory;
    if (!factory) {
        factory = ov_vsocket_default_factory();
    }
    if (!factory) {
        return nullptr;
    }
    std::unique_ptr<OvUrlRequest> request(new OvUrlRequest(std::move(parameters), *factory));
    request->start();
    return request;
}

// Must be built on the thread running params_.loop; alive_ is shared with the lambdas given to the
// connector and the loop so that they can tell the request is gone.
OvUrlRequest::OvUrlRequest(Parameters parameters, OvVSocketFactory factory)
    : params_(std::move(parameters)),
      factory_(factory),
      logger_("OvUrlRequest", -1),
      id_(next_request_id.fetch_add(1)),
      alive_(std::make_shared<bool>(true)) {
    OV_ASSERT(params_.loop != nullptr && OvEventLoop::running() == params_.loop);
    logger_.log(LOG_LEVEL_TRACE, "[id=%llu] request for '%s' started",
                static_cast<unsigned long long>(id_), params_.url.c_str());
}

// alive_ goes false first so the connector's and the loop's lambdas do nothing. finished_ is then
// set so that callbacks raised while the session closes are ignored; after that the posted
// deliver() is cancelled and the connect attempt dropped before the session and the socket.
OvUrlRequest::~OvUrlRequest() {
    OV_ASSERT(OvEventLoop::running() == params_.loop);
    *alive_ = false;
    finished_ = true;  // closing the session reports nothing any more
    params_.loop->cancel(pendingTask_);
    connectHandle_.reset();
    closeSession();
    socket_.reset();
}

void OvUrlRequest::setDefaultVerifier(Verifier verifier) {
    std::lock_guard<std::mutex> guard(default_verifier_lock);
    default_verifier = std::move(verifier);
}

// The default chain check, OpenSSL's own verification; the request argument is unused.
int OvUrlRequest::verifyChain(X509_STORE_CTX *store, OvUrlRequest *) {
    return X509_verify_cert(store);
}

// The request's own verifier wins, then the process default (copied under its lock), then
// verifyChain. A refusal that left the store error at X509_V_OK gets
// X509_V_ERR_APPLICATION_VERIFICATION, so handshakeStep reports a verification failure and not a
// bare handshake error.
int OvUrlRequest::verifyCertificate(X509_STORE_CTX *store) {
    Verifier verifier = params_.certificateVerifier;
    if (!verifier) {
        std::lock_guard<std::mutex> guard(default_verifier_lock);
        verifier = default_verifier;
    }
    // Any verdict above zero counts as acceptance, and the result is reduced to 1 or 0.
    int verdict = verifier ? verifier(store, this) : verifyChain(store, this);
    if (verdict <= 0 && X509_STORE_CTX_get_error(store) == X509_V_OK) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    }
    return verdict > 0 ? 1 : 0;
}

void OvUrlRequest::start() {
    std::optional<std::string> error = ov_url_target_parse(params_.url, &target_);
    if (!error) {
        error = ov_url_request_head(target_, params_.method, params_.headers, params_.body.size(),
                                    &requestHead_);
    }
    if (!error) {
        connector_ = factory_.function(params_.loop, params_.factoryFlag, factory_.opaque);
        if (!connector_) {
            error = "no connector from the socket factory";
        }
    }
    if (error) {
        fail(params_.url + ": " + *error);
        return;
    }
    // The lambda holds its own copy of alive_, so a socket handed over after the request was
    // destroyed is simply dropped.
    std::shared_ptr<bool> alive = alive_;
    OvVSocketConnector::OnConnected connected =
        [this, alive](std::unique_ptr<OvVSocket> socket,
                      std::optional<OvVSocketConnectError> connectError) {
            if (*alive) {
                onConnected(std::move(socket), std::move(connectError));
            }
        };
    if (!params_.addressPolicy) {
        connectHandle_ = connector_->connect(target_.host, target_.port, std::move(connected));
        return;
    }
    connectHandle_ = connector_->connectChecked(target_.host, target_.port, params_.addressPolicy,
                                                std::move(connected));
    // connectChecked returns no handle when this connector cannot enforce the address policy; the
    // request then fails as ADDRESS_REFUSED rather than connecting unchecked.
    if (!connectHandle_) {
        fail(params_.url + ": the connector '" + connector_->name() +
                 "' cannot check the addresses it reaches",
             Failure::ADDRESS_REFUSED);
    }
}

void OvUrlRequest::onConnected(std::unique_ptr<OvVSocket> socket,
                               std::optional<OvVSocketConnectError> error) {
    socket_ = std::move(socket);
    if (!socket_) {
        // Only a connector error of KIND_REFUSED maps to ADDRESS_REFUSED; a missing socket with no
        // error, or any other kind, is OTHER.
        bool refused = error && error->kind == OvVSocketConnectError::KIND_REFUSED;
        fail(params_.url + ": " + (error ? error->description() : "no socket"),
             refused ? Failure::ADDRESS_REFUSED : Failure::OTHER);
        return;
    }
    // The handler is set before the timeout and before reading is enabled, so every socket event
    // reaches this request.
    socket_->setHandler(this);
    // 64 bits: a 32-bit count of seconds times 1000 does not fit 32 bits.
    socket_->setTimeout(uint64_t{params_.timeout} * 1000);
    // startTls returns true while the handshake still waits for bytes, and sendRequest returns
    // true while the request is unfinished; reading is enabled only when the request is still
    // open.
    bool ok = target_.tls ? startTls() : sendRequest(params_.httpVersion);
    if (ok && !finished_) {
        socket_->setReadEnabled(true);
    }
    // If setting up failed, this drops the session and socket now, as the last step of the
    // connector's callback.
    releaseTransport();
}

bool OvUrlRequest::startTls() {
    logger_.log(LOG_LEVEL_TRACE, "[id=%llu] SSL handshake started",
                static_cast<unsigned long long>(id_));
    std::string error;
    SSL_CTX *ctx = ov_tls_client_context(params_.trustStore, params_.verifyCertificate,
                                         verify_callback, &error);
    if (ctx == nullptr) {
        return fail(params_.url + ": " + error);
    }
    ssl_.reset(SSL_new(ctx));
    if (!ssl_) {
        return fail(params_.url + ": failed to create SSL connection entity");
    }
    // Stored before any handshake step, because verify_callback finds the request through this
    // slot.
    SSL_set_ex_data(ssl_.get(), ov_tls_owner_index(), this);
    if (!configureTls()) {
        return false;
    }
    // SSL_set0_rbio and SSL_set0_wbio pass ownership of the BIOs to ssl_, so tlsInput_ and
    // tlsOutput_ are borrowed pointers that the request never frees.
    tlsInput_ = BIO_new(BIO_s_mem());
    tlsOutput_ = BIO_new(BIO_s_mem());
    SSL_set0_rbio(ssl_.get(), tlsInput_);
    SSL_set0_wbio(ssl_.get(), tlsOutput_);
    if (tlsInput_ == nullptr || tlsOutput_ == nullptr) {
        return fail(params_.url + ": failed to create SSL connection entity");
    }
    // Client role: the first handshakeStep writes the ClientHello into tlsOutput_, which
    // flushTlsOutput then sends.
    SSL_set_connect_state(ssl_.get());
    return handshakeStep();
}

bool OvUrlRequest::configureTls() {
    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The host is checked only when verification is on: an address target is matched as an IP
    // address, a name through SSL_set1_host.
    bool checked =
        !params_.verifyCertificate ||
        (target_.hostIsAddress
             ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), target_.host.c_str()) == 1
             : SSL_set1_host(ssl_.get(), target_.host.c_str()) == 1);
    // HTTP/2 is offered only when httpVersion is 2; sizeof minus 1 leaves out the string literal's
    // terminating NUL.
    static const unsigned char h2_and_http1[] = "\x02h2\x08http/1.1";
    static const unsigned char http1[] = "\x08http/1.1";
    // SSL_set_alpn_protos returns 0 on success.
    bool alpnFailed = params_.httpVersion == 2
                          ? SSL_set_alpn_protos(ssl_.get(), h2_and_http1, sizeof h2_and_http1 - 1)
                          : SSL_set_alpn_protos(ssl_.get(), http1, sizeof http1 - 1);
    if (!checked || alpnFailed) {
        return fail(params_.url + ": failed to set up SSL connection" + openssl_reason());
    }
    // RFC 6066, 3: an IP address is never a server name.
    if (!params_.suppressSni && !target_.hostIsAddress &&
        SSL_set_tlsext_host_name(ssl_.get(), target_.host.c_str()) != 1) {
        return fail(params_.url + ": failed to set SNI");
    }
    return true;
}

// Errors are cleared first so that SSL_get_error and openssl_reason see only this call. Output is
// flushed before the result is judged, so an alert or the next flight still goes out. A failed
// certificate check is reported in preference to the generic handshake error.
bool OvUrlRequest::handshakeStep() {
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_.get());
    int sslError = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
    flushTlsOutput();
    if (result != 1 && !is_retry(sslError)) {
        long verified = SSL_get_verify_result(ssl_.get());
        if (verified != X509_V_OK) {
            return fail(std::string("certificate verification failed: ") +
                        X509_verify_cert_error_string(verified));
        }
        return fail(string_format("failed to perform handshake (%d)", sslError) + openssl_reason());
    }
    if (result != 1) {
        return true;
    }
    logger_.log(LOG_LEVEL_TRACE, "[id=%llu] SSL handshake completed",
                static_cast<unsigned long long>(id_));
    const unsigned char *alpn = nullptr;
    unsigned int alpnLength = 0;
    SSL_get0_alpn_selected(ssl_.get(), &alpn, &alpnLength);
    // Only an ALPN choice of exactly "h2" selects HTTP/2; no choice, or any other one, means
    // HTTP/1.
    bool h2 = alpnLength == 2 && alpn[0] == 'h' && alpn[1] == '2';
    return sendRequest(h2 ? HTTP_SESSION_PROTOCOL_HTTP2 : HTTP_SESSION_PROTOCOL_HTTP1);
}

void OvUrlRequest::flushTlsOutput() {
    // Until empty: a TLS 1.3 flight or a large request is many records.
    uint8_t buffer[TLS_STEP];
    int n;
    while ((n = BIO_read(tlsOutput_, buffer, sizeof buffer)) > 0) {
        writeToSocket(buffer, static_cast<size_t>(n));
    }
}

// Once releaseTransport has run, or before a socket exists, bytes are dropped and left out of
// bytesSent_.
void OvUrlRequest::writeToSocket(const uint8_t *data, size_t length) {
    if (transportClosed_ || !socket_) {
        return;
    }
    bytesSent_ += length;
    pushOutput(data, length);
}

// While a backlog exists, new bytes go behind it to keep their order. Otherwise the data leaves in
// SOCKET_STEP pieces, and the first refusal stores the rest, refused piece included: 150000 bytes
// with the second piece refused leave 150000 - 65536 = 84464 bytes backlogged.
void OvUrlRequest::pushOutput(const uint8_t *data, size_t length) {
    if (!outputBacklog_.empty()) {
        outputBacklog_.append(reinterpret_cast<const char *>(data), length);
        return;
    }
    while (length > 0) {
        size_t piece = std::min(length, SOCKET_STEP);
        if (!socket_->send(data, piece)) {
            outputBacklog_.assign(reinterpret_cast<const char *>(data), length);
            return;
        }
        data += piece;
        length -= piece;
    }
}

// The backlog is moved out and cleared first because pushOutput appends whenever outputBacklog_ is
// non-empty; a refusal part of the way through refills it with whatever is still unsent.
void OvUrlRequest::onWritable(OvVSocket *) {
    std::string backlog = std::move(outputBacklog_);
    outputBacklog_.clear();
    if (socket_) {
        pushOutput(reinterpret_cast<const uint8_t *>(backlog.data()), backlog.size());
    }
}

// The request always uses stream 1. The body is moved out of params_, and the headers end the
// stream when there is none. Session output callbacks may already fail the request during the
// send, hence the finished_ checks, and the return is true only while the request is unfinished.
bool OvUrlRequest::sendRequest(int protocol) {
    http_session_params params{};
    params.logger = logger_.get();
    params.id = static_cast<long>(id_);
    params.protocol = protocol;
    params.side = HTTP_SESSION_SIDE_REMOTE;
    params.callbacks = &session_callbacks;
    params.user = this;
    // One byte over the cap reaches onBodyData, which fails the request.
    params.decoded_body_limit = MAX_BODY_SIZE + 1;
    if (http_session_open(&params, &session_) != 0) {
        session_ = nullptr;
        return fail("failed to initialize HTTP parser");
    }
    if (protocol == HTTP_SESSION_PROTOCOL_HTTP2) {
        http_session_h2_send_settings(session_, nullptr, 0);
        requestHead_.setVersion(HTTP_VERSION_2);
        requestHead_.setScheme(target_.scheme);
    }
    if (logger_.traceEnabled()) {
        logger_.log(LOG_LEVEL_TRACE, "[id=%llu] sending headers: %s",
                    static_cast<unsigned long long>(id_), requestHead_.toLogString().c_str());
    }
    std::string body = std::move(params_.body);
    int result = http_session_send_headers(session_, 1, requestHead_.raw(), body.empty(), false);
    if (result == 0 && !body.empty()) {
        result = http_session_send_data(session_, 1, reinterpret_cast<const uint8_t *>(body.data()),
                                        body.size(), true);
    }
    if (result != 0 && !finished_) {
        return fail(string_format("failed to send request (%d)", result));
    }
    return !finished_;
}

// Without TLS the frames go straight to the socket. With TLS they are encrypted with SSL_write,
// whose length is an int, so at most INT32_MAX bytes go per call, and the records are flushed to
// the socket after each write.
void OvUrlRequest::onSessionOutput(const uint8_t *data, size_t length) {
    if (finished_ || transportClosed_) {
        return;
    }
    if (!ssl_) {
        writeToSocket(data, length);
        return;
    }
    while (length > 0) {
        ERR_clear_error();
        int written =
            SSL_write(ssl_.get(), data, static_cast<int>(std::min<size_t>(length, INT32_MAX)));
        if (written <= 0) {
            int sslError = SSL_get_error(ssl_.get(), written);
            fail(sslError == SSL_ERROR_ZERO_RETURN
                     ? std::string("Remote server unexpectedly closed SSL connection")
                     : string_format("Failed to write request in SSL connection (%d)", sslError) +
                           openssl_reason());
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
        flushTlsOutput();
    }
}

// bytesReceived_ counts every read, even after the request finished. Over TLS the bytes first
// drive the handshake; readTls runs once it is complete, and its loop does nothing while the
// handshake still waits.
void OvUrlRequest::onRead(OvVSocket *, const uint8_t *data, size_t length) {
    logger_.log(LOG_LEVEL_TRACE, "[id=%llu] read %zu bytes from remote",
                static_cast<unsigned long long>(id_), length);
    bytesReceived_ += length;
    if (finished_) {
        return;
    }
    if (length == 0) {
        onEof();
    } else if (!ssl_) {
        feedSession(data, length);
    } else if (BIO_write(tlsInput_, data, static_cast<int>(length)) != static_cast<int>(length)) {
        fail("failed to write received data in crypto buffer");
    } else if (SSL_is_init_finished(ssl_.get()) || handshakeStep()) {
        readTls();
    }
    // Called last, because any branch above may have finished the request.
    releaseTransport();
}

// Plaintext is read record by record until OpenSSL needs more input. A close_notify hands the
// session an empty input as the end of the stream: that may complete a close-delimited body, and
// otherwise the request fails.
bool OvUrlRequest::readTls() {
    uint8_t buffer[TLS_STEP];
    while (!finished_ && SSL_is_init_finished(ssl_.get())) {
        ERR_clear_error();
        int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
        if (n > 0) {
            if (!feedSession(buffer, static_cast<size_t>(n))) {
                return false;
            }
            continue;
        }
        int sslError = SSL_get_error(ssl_.get(), n);
        if (is_retry(sslError)) {
            flushTlsOutput();  // a key update may want an answer
            return true;
        }
        if (sslError != SSL_ERROR_ZERO_RETURN) {
            return fail(string_format("failed to read from SSL connection (%d)", sslError) +
                        openssl_reason());
        }
        // close_notify: the end of a close-delimited body, else a cut.
        closeNotify_ = true;
        http_session_input(session_, nullptr, 0);
        return finished_ || fail("remote server unexpectedly closed SSL connection");
    }
    return !finished_;
}

// Returns false once the request is finished, either by a parse error or by a callback that
// completed or failed it during the input.
bool OvUrlRequest::feedSession(const uint8_t *data, size_t length) {
    if (session_ == nullptr) {
        return fail("response bytes before the request was sent");
    }
    int result = http_session_input(session_, data, length);
    if (result < 0 && !finished_) {
        return fail(string_format("failed to parse http response (%d)", result));
    }
    return !finished_;
}

// Over plain TCP the empty input lets the session finish a close-delimited body; anything still
// unfinished after that is a failure.
void OvUrlRequest::onEof() {
    logger_.log(LOG_LEVEL_TRACE, "[id=%llu] remote host closed connection",
                static_cast<unsigned long long>(id_));
    // Over TLS only close_notify ends a body: a bare FIN may be a cut made by
    // anyone on the path.
    if (!ssl_ && session_ != nullptr) {
        http_session_input(session_, nullptr, 0);
    }
    if (!finished_) {
        fail("Unexpected EOF from remote host");
    }
}

void OvUrlRequest::onError(OvVSocket *socket, int code, const char *message) {
    logger_.log(LOG_LEVEL_DEBUG, "[id=%llu] Error on socket %s: %d (%s)",
                static_cast<unsigned long long>(id_), socket->peerAddress().text().c_str(), code,
                message);
    // The socket may report no message, so an empty error text is passed on instead of a null
    // pointer.
    fail(message != nullptr ? message : "");
    releaseTransport();
}

void OvUrlRequest::onTimeout(OvVSocket *socket) {
    logger_.log(LOG_LEVEL_DEBUG, "[id=%llu] Timeout on socket %s",
                static_cast<unsigned long long>(id_), socket->peerAddress().text().c_str());
    fail("Timeout on socket", Failure::TIMEOUT);
    releaseTransport();
}

// Heads after the final one are trailers. Interim 1xx heads are skipped, and a final head without
// a body completes the request at once.
void OvUrlRequest::onResponseHeaders(http_headers *headers) {
    if (finished_) {
        return;
    }
    if (finalHead_) {
        trailers_.emplace(headers);
        return;
    }
    if (headers->status_code < 200) {
        return;  // interim: 100, 102, 103
    }
    finalHead_ = true;
    responseHeaders_ = OvHttpHeaders(headers);
    if (!headers->has_body) {
        raiseResult(nullptr);
    }
}

bool OvUrlRequest::onBodyStarted(http_headers *headers) {
    uint64_t length = 0;
    std::string_view text = responseHeaders_.getFieldOrEmpty("Content-Length");
    // Space is reserved only when the whole Content-Length text parses, is within MAX_BODY_SIZE
    // and is more than the body already holds; the header only affects this reservation.
    if (parse_integer(text, 8, &length) == text.size() && length <= MAX_BODY_SIZE &&
        length > responseBody_.size()) {
        responseBody_.reserve(length);
    }
    // The codec drops Content-Encoding and Content-Length from its head when
    // it decodes; the copy taken then describes the body delivered.
    decodedHead_ = headers;
    return true;
}

void OvUrlRequest::onBodyData(const uint8_t *data, size_t length) {
    if (finished_) {
        return;
    }
    // The decoded head replaces the stored one at the first body bytes, so the headers delivered
    // describe the body delivered.
    if (decodedHead_ != nullptr) {
        responseHeaders_ = OvHttpHeaders(decodedHead_);
        decodedHead_ = nullptr;
    }
    // Comparing with the space left avoids overflowing the sum; the body never grows past
    // MAX_BODY_SIZE, so the subtraction cannot wrap.
    if (length > MAX_BODY_SIZE - responseBody_.size()) {
        fail(string_format("response body exceeds %zu bytes", MAX_BODY_SIZE),
             Failure::BODY_TOO_LARGE);
        return;
    }
    responseBody_.append(reinterpret_cast<const char *>(data), length);
}

// raiseResult ignores a request that is already finished, so a body completed after a failure
// changes nothing.
void OvUrlRequest::onBodyFinished() {
    if (decodedHead_ != nullptr && !finished_) {
        responseHeaders_ = OvHttpHeaders(decodedHead_);
        decodedHead_ = nullptr;
    }
    raiseResult(nullptr);
}

// A reset with code 0 still fails the request, since the stream ended before the body finished.
void OvUrlRequest::onStreamClose(uint32_t errorCode) {
    if (!finished_) {
        fail(errorCode != 0 ? std::string("stream reset by remote server: ") +
                                  nghttp2_http2_strerror(errorCode)
                            : std::string("stream closed before the response was complete"));
    }
}

void OvUrlRequest::onGoaway(int32_t lastStreamId, uint32_t errorCode) {
    // A graceful GOAWAY that covers our stream lets the answer finish.
    if (!finished_ && (errorCode != 0 || lastStreamId < 1)) {
        fail(std::string("connection closed by remote server with GOAWAY: ") +
             nghttp2_http2_strerror(errorCode));
    }
}

// Always returns false so callers can return fail(...); only the first failure sets failure_ and
// is logged.
bool OvUrlRequest::fail(const std::string &error, Failure kind) {
    if (!finished_) {
        failure_ = kind;
        logger_.log(LOG_LEVEL_ERROR, "[id=%llu] %s", static_cast<unsigned long long>(id_),
                    error.c_str());
        raiseResult(error.c_str());
    }
    return false;
}

// On error the partial headers, body and trailers are dropped so the handler gets none of them.
// Reading stops, and deliver() is posted rather than called, so the handler never runs inside a
// socket or session callback.
void OvUrlRequest::raiseResult(const char *error) {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (error != nullptr) {
        error_ = error;
        responseHeaders_ = OvHttpHeaders();
        responseBody_.clear();
        trailers_.reset();
    } else {
        error_.reset();
    }
    if (socket_) {
        socket_->setReadEnabled(false);
    }
    std::shared_ptr<bool> alive = alive_;
    pendingTask_ = params_.loop->submit([this, alive] {
        if (*alive) {
            deliver();
        }
    });
}

// Clearing pendingTask_ marks no task as pending for the destructor. The handler is moved out, so
// it runs at most once, and it may destroy the request because it only uses values moved or copied
// onto the stack.
void OvUrlRequest::deliver() {
    pendingTask_ = 0;
    // Everything the handler gets is its own: it may destroy the request.
    Handler handler = std::move(params_.handler);
    std::optional<std::string> error = error_;
    OvHttpHeaders headers = std::move(responseHeaders_);
    responseHeaders_ = OvHttpHeaders();
    std::string body = std::move(responseBody_);
    if (handler) {
        handler(error ? error->c_str() : nullptr, std::move(headers), std::move(body));
    }
}

// Runs at the end of onConnected and of socket callbacks, so the socket is never destroyed while
// its own callback is still using it.
void OvUrlRequest::releaseTransport() {
    if (finished_ && !transportClosed_) {
        closeSession();
        socket_.reset();
    }
}

// Closing the session may produce output such as a GOAWAY; transportClosed_ is set first so
// onSessionOutput and writeToSocket drop it.
void OvUrlRequest::closeSession() {
    transportClosed_ = true;  // a GOAWAY the close writes goes nowhere
    if (session_ != nullptr) {
        http_session_close(session_);
        session_ = nullptr;
    }
}
