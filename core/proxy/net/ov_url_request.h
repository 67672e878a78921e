// OvUrlRequest: one outbound HTTP or HTTPS request whose single result (a
// response head and body, or an error text) reaches the caller's handler as
// a task on the event loop. It connects through a socket factory
// (ov_vsocket.h), runs TLS itself over OpenSSL memory BIOs, and speaks
// HTTP/1.1 or HTTP/2 through the session codec (http_session.h).
//
// Liveness: the caller owns the request through the unique pointer create()
// returns, and may destroy it at any moment on the loop thread, also from
// inside its own handler. Every callback that can outlive the request (the
// connect completion, the result task) holds the request's liveness token and
// does nothing once the destructor has cleared it; the destructor also
// cancels the result task, so nothing is left queued. The handler gets its
// head and body by value, moved out of the request before it runs.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/proxy/http/ov_http_headers.h"
#include "core/proxy/net/ov_tls_client_context.h"
#include "core/proxy/net/ov_url_target.h"
#include "core/proxy/net/ov_vsocket.h"

struct h12_session;
struct http_headers;
class OvEventLoop;

class OvUrlRequest : public OvVSocketHandler {
  public:
    // Most body bytes a response may carry (after decoding); the first byte
    // over fails the request.
    static constexpr size_t MAX_BODY_SIZE = 4194304;
    // The id of the first request of the process; ids count up from it.
    static constexpr uint32_t FIRST_ID = 3001;

    // The result: error text and empty head and body, or null, the final
    // response head and the (decoded) body.
    using Handler =
        std::function<void(const char *error, OvHttpHeaders &&headers, std::string &&body)>;
    // Decides on the server's chain during the handshake: 1 accepts, 0 (best
    // with the store context's error set) refuses. The store context carries
    // the chain, the trust store and the host name or IP to check.
    using Verifier = std::function<int(X509_STORE_CTX *store, OvUrlRequest *request)>;

    struct Parameters {
        OvEventLoop *loop = nullptr;
        // Inactivity time-out in seconds once connected; 0 means none (the
        // connector's own connect time-out still applies before).
        uint32_t timeout = 30;
        // 2 offers h2 and http/1.1 over TLS (prior knowledge over http); 1
        // offers http/1.1 only. The server's ALPN choice picks the codec.
        int httpVersion = 1;
        std::string url;
        std::string method = "GET";
        // Sent in this order; Host, Content-Length, Transfer-Encoding and
        // pseudo-headers are the client's and refused here.
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        Handler handler;
        bool factoryFlag = false;  // handed to the socket factory unchanged
        bool suppressSni = false;  // no server name indication (never for IP hosts)
        std::optional<OvVSocketFactory> socketFactory;  // else the process default
        // Replaces the process-wide default verifier for this request.
        Verifier certificateVerifier;
        // PEM file of trust anchors used instead of the system's store.
        std::string trustStore;
        // False turns certificate verification off: any chain for any host
        // is accepted. Never the default.
        bool verifyCertificate = true;
        // When set, the connection goes only to resolved addresses this
        // allows (OvVSocketConnector::connectChecked); a connector that
        // cannot judge addresses fails the request before connecting.
        OvAddressPolicy addressPolicy;
    };

    // What kind of failure the result reports, for callers that answer
    // differently by kind (the texts stay the ones below).
    enum class Failure {
        NONE,             // no failure (yet)
        TIMEOUT,          // "Timeout on socket"
        BODY_TOO_LARGE,   // "response body exceeds 4194304 bytes"
        ADDRESS_REFUSED,  // the address policy refused every address
        OTHER,
    };

    // Null, and nothing else happens, when there is neither a factory in the
    // parameters nor a process-wide default one. Otherwise the started
    // request. On the loop thread (checked).
    static std::unique_ptr<OvUrlRequest> create(Parameters parameters);
    // Cancels everything: the handler is not called afterwards. On the loop
    // thread (checked).
    ~OvUrlRequest() override;
    OvUrlRequest(const OvUrlRequest &) = delete;
    OvUrlRequest &operator=(const OvUrlRequest &) = delete;

    uint64_t id() const { return id_; }
    const std::string &host() const { return target_.host; }
    uint64_t bytesSent() const { return bytesSent_; }
    uint64_t bytesReceived() const { return bytesReceived_; }
    // The trailer block of the response, if one came; never merged into the
    // head the handler receives.
    const std::optional<OvHttpHeaders> &trailers() const { return trailers_; }
    // The kind of the failure raised; valid in the handler and after.
    Failure failure() const { return failure_; }

    // The process-wide verifier used when a request brings none; an empty
    // one restores the built-in verifyChain. Any thread.
    static void setDefaultVerifier(Verifier verifier);
    // The built-in verifier: OpenSSL's chain check against the request's
    // trust store (the system's unless the parameters name one), with the
    // host name or IP address the request connects to.
    static int verifyChain(X509_STORE_CTX *store, OvUrlRequest *request);

    // OvVSocketHandler; called by the socket on the loop thread.
    void onRead(OvVSocket *socket, const uint8_t *data, size_t length) override;
    void onError(OvVSocket *socket, int code, const char *message) override;
    void onTimeout(OvVSocket *socket) override;
    void onWritable(OvVSocket *socket) override;

    // Session callbacks (http_session.h), through the C table.
    void onResponseHeaders(http_headers *headers);
    bool onBodyStarted(http_headers *headers);
    void onBodyData(const uint8_t *data, size_t length);
    void onBodyFinished();
    void onStreamClose(uint32_t errorCode);
    void onGoaway(int32_t lastStreamId, uint32_t errorCode);
    void onSessionOutput(const uint8_t *data, size_t length);

    // The certificate callback of the TLS context (internal).
    int verifyCertificate(X509_STORE_CTX *store);

  private:
    OvUrlRequest(Parameters parameters, OvVSocketFactory factory);

    void start();
    void onConnected(std::unique_ptr<OvVSocket> socket, std::optional<OvVSocketConnectError> error);
    bool startTls();
    // Host or IP check, ALPN offer, SNI.
    bool configureTls();
    bool handshakeStep();
    bool readTls();
    // Sends everything the TLS engine has written.
    void flushTlsOutput();
    bool sendRequest(int protocol);
    bool feedSession(const uint8_t *data, size_t length);
    void onEof();
    // Counts and sends bytes; what the socket refuses waits for onWritable.
    void writeToSocket(const uint8_t *data, size_t length);
    void pushOutput(const uint8_t *data, size_t length);
    // Logs `error` at ERROR, raises it and stops the transport.
    bool fail(const std::string &error, Failure kind = Failure::OTHER);
    void raiseResult(const char *error);
    void deliver();
    // Closes the session and the socket once the result is raised; only from
    // outside session callbacks.
    void releaseTransport();
    void closeSession();

    Parameters params_;
    OvVSocketFactory factory_;
    LogHandle logger_;
    uint64_t id_;
    std::shared_ptr<bool> alive_;
    OvUrlTarget target_;
    OvHttpHeaders requestHead_;
    uint64_t bytesSent_ = 0;
    uint64_t bytesReceived_ = 0;
    OvCPtr<SSL, ov_tls_connection_free> ssl_;
    BIO *tlsInput_ = nullptr;   // owned by ssl_
    BIO *tlsOutput_ = nullptr;  // owned by ssl_
    bool closeNotify_ = false;  // the server ended TLS properly
    bool finished_ = false;     // the result is raised
    bool transportClosed_ = false;
    std::shared_ptr<OvVSocketConnector> connector_;
    std::unique_ptr<OvVSocketConnectHandle> connectHandle_;
    std::unique_ptr<OvVSocket> socket_;
    std::string outputBacklog_;  // bytes the socket refused, sent on onWritable
    uint32_t pendingTask_ = 0;
    h12_session *session_ = nullptr;
    std::optional<std::string> error_;  // the failure raised, if any
    Failure failure_ = Failure::NONE;
    bool finalHead_ = false;
    const http_headers *decodedHead_ = nullptr;  // head to copy again once decoding starts
    OvHttpHeaders responseHeaders_;
    std::optional<OvHttpHeaders> trailers_;
    std::string responseBody_;
};
