// OvTlsEndpoint: one TLS connection over two memory BIOs, for code that owns
// its socket (an OvVSocket): ciphertext read from the socket is fed in,
// ciphertext to send is taken out, plaintext goes through read and write.
// Works for either side (an SSL from OvMitmAuthority::newServerConnection or
// ov_tls_upstream_new). Not thread-safe: one thread (the loop's) at a time.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/commons/c_owner.h"
#include "core/proxy/net/ov_tls_client_context.h"
#include "core/proxy/tls/ov_tls_upstream.h"

// Results of the endpoint's steps.
enum OvTlsStatus {
    OV_TLS_OK = 0,          // done (handshake finished, data moved)
    OV_TLS_WANT_INPUT = 1,  // needs more ciphertext from the peer; send takeOutput() first
    OV_TLS_CLOSED = 2,      // the peer sent close_notify
    OV_TLS_FAILED = -1,     // fatal; error() and failure() tell why
};

class OvTlsEndpoint {
  public:
    // Takes `ssl` (with its accept or connect state set) and gives it the
    // BIOs. A null `ssl` makes an endpoint whose every step fails.
    explicit OvTlsEndpoint(SSL *ssl);
    ~OvTlsEndpoint();
    OvTlsEndpoint(const OvTlsEndpoint &) = delete;
    OvTlsEndpoint &operator=(const OvTlsEndpoint &) = delete;

    // Appends ciphertext received from the peer. OV_TLS_OK or OV_TLS_FAILED.
    int feed(const uint8_t *data, size_t length);
    // Advances the handshake: OV_TLS_OK once finished (also on later calls),
    // OV_TLS_WANT_INPUT, or OV_TLS_FAILED.
    int handshake();
    // Appends all plaintext available to `*out`: OV_TLS_OK when something or
    // nothing was read and more may come (OV_TLS_WANT_INPUT when nothing),
    // OV_TLS_CLOSED after the peer's close_notify (what came before it is in
    // `*out`), OV_TLS_FAILED. Only after the handshake.
    int read(std::string *out);
    // Encrypts all of `data` (the memory BIO takes any amount): OV_TLS_OK or
    // OV_TLS_FAILED. Only after the handshake.
    int write(const uint8_t *data, size_t length);
    // Queues close_notify. OV_TLS_OK or OV_TLS_FAILED.
    int close();
    // The ciphertext to send to the peer, moved out (empty when none).
    std::string takeOutput();
    // Bytes of ciphertext waiting in takeOutput().
    size_t pendingOutput() const;

    bool handshakeDone() const { return handshakeDone_; }
    // The protocol ALPN selected ("h2", "http/1.1"), or "" for none.
    std::string alpn() const;
    // After OV_TLS_FAILED: the reason as text, and (client side) the class.
    const std::string &error() const { return error_; }
    OvTlsFailure failure() const { return failure_; }
    SSL *ssl() const { return ssl_.get(); }

  private:
    int fail(int sslResult, const char *what);

    OvCPtr<SSL, ov_tls_connection_free> ssl_;
    BIO *input_ = nullptr;   // owned by ssl_
    BIO *output_ = nullptr;  // owned by ssl_
    bool handshakeDone_ = false;
    bool failed_ = false;
    std::string error_;
    OvTlsFailure failure_ = OvTlsFailure::NONE;
};
