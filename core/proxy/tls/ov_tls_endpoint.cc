/*
 * Runs one TLS connection entirely in memory. feed() appends the peer's ciphertext to the input
 * BIO. handshake(), read() and write() drive the SSL object over it, and every record they produce
 * waits in the output BIO until takeOutput() drains it. A caller feeds, calls handshake until
 * OV_TLS_OK, then reads and writes, sending takeOutput() after each step. failed_ is sticky: once
 * set, feed, handshake, read, write and close all return OV_TLS_FAILED, and error_ (plus failure_
 * on the client side) tells why.
 */
#include "core/proxy/tls/ov_tls_endpoint.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>

#include "core/commons/string_format.h"

namespace {

bool is_retry(int sslError) {
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

}  // namespace

OvTlsEndpoint::OvTlsEndpoint(SSL *ssl) : ssl_(ssl) {
    if (!ssl_) {
        failed_ = true;
        error_ = "no TLS connection";
        return;
    }
    // SSL_set_bio below hands both BIOs to the SSL object, so the defaulted destructor frees them
    // through ssl_; until that call they are freed here on failure.
    input_ = BIO_new(BIO_s_mem());
    output_ = BIO_new(BIO_s_mem());
    if (input_ == nullptr || output_ == nullptr) {
        BIO_free(input_);
        BIO_free(output_);
        input_ = output_ = nullptr;
        failed_ = true;
        error_ = "cannot create the TLS buffers";
        return;
    }
    // An empty input buffer reads as "try again", not as the end of input.
    BIO_set_mem_eof_return(input_, -1);
    SSL_set_bio(ssl_.get(), input_, output_);
}

OvTlsEndpoint::~OvTlsEndpoint() = default;

// SSL_get_error reads the thread's error queue, so it and the peeked reason are taken before
// ERR_clear_error empties it. A failed certificate check wins over the generic text; otherwise the
// text is `what`, the SSL error code and, when known, the library's reason.
int OvTlsEndpoint::fail(int sslResult, const char *what) {
    int sslError = SSL_get_error(ssl_.get(), sslResult);
    unsigned long code = ERR_peek_last_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    failed_ = true;
    // Only a client endpoint classifies the failure; a server endpoint keeps failure_ at NONE. The
    // flag tells whether this failure ended the handshake.
    if (!SSL_is_server(ssl_.get())) {
        failure_ = ov_tls_upstream_failure(ssl_.get(), !handshakeDone_);
    }
    long verified = SSL_get_verify_result(ssl_.get());
    if (verified != X509_V_OK) {
        error_ = std::string("certificate verification failed: ") +
                 X509_verify_cert_error_string(verified);
    } else {
        error_ = string_format("%s (%d)", what, sslError) +
                 (reason != nullptr ? std::string(": ") + reason : std::string());
    }
    return OV_TLS_FAILED;
}

int OvTlsEndpoint::feed(const uint8_t *data, size_t length) {
    if (failed_) {
        return OV_TLS_FAILED;
    }
    while (length > 0) {
        // BIO_write takes an int length, so larger input goes in pieces of at most INT_MAX bytes,
        // and a memory BIO must take each piece whole.
        int chunk = static_cast<int>(std::min<size_t>(length, INT_MAX));
        if (BIO_write(input_, data, chunk) != chunk) {
            failed_ = true;
            error_ = "cannot buffer TLS input";
            return OV_TLS_FAILED;
        }
        data += chunk;
        length -= static_cast<size_t>(chunk);
    }
    return OV_TLS_OK;
}

int OvTlsEndpoint::handshake() {
    if (failed_) {
        return OV_TLS_FAILED;
    }
    if (handshakeDone_) {
        return OV_TLS_OK;
    }
    // Cleared first so that SSL_get_error judges only this call's errors.
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        handshakeDone_ = true;
        return OV_TLS_OK;
    }
    // With memory BIOs a retry means the input ran dry; the records produced so far already wait
    // in the output BIO.
    if (is_retry(SSL_get_error(ssl_.get(), result))) {
        return OV_TLS_WANT_INPUT;
    }
    return fail(result, "TLS handshake failed");
}

int OvTlsEndpoint::read(std::string *out) {
    if (failed_ || !handshakeDone_) {
        return OV_TLS_FAILED;
    }
    char buffer[16384];
    // Measured on entry so that text already in *out does not count as progress when the input
    // runs dry.
    size_t before = out->size();
    // Drains decrypted data in 16 KiB pieces until OpenSSL needs more input, sees the peer's
    // close, or fails.
    for (;;) {
        ERR_clear_error();
        size_t got = 0;
        int result = SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got);
        if (result == 1) {
            out->append(buffer, got);
            continue;
        }
        int sslError = SSL_get_error(ssl_.get(), result);
        if (sslError == SSL_ERROR_ZERO_RETURN) {
            return OV_TLS_CLOSED;
        }
        if (is_retry(sslError)) {
            return out->size() > before ? OV_TLS_OK : OV_TLS_WANT_INPUT;
        }
        return fail(result, "TLS read failed");
    }
}

int OvTlsEndpoint::write(const uint8_t *data, size_t length) {
    if (failed_ || !handshakeDone_) {
        return OV_TLS_FAILED;
    }
    if (length == 0) {
        return OV_TLS_OK;
    }
    ERR_clear_error();
    size_t written = 0;
    // The output BIO grows as needed, so a write never stops half-way.
    int result = SSL_write_ex(ssl_.get(), data, length, &written);
    if (result != 1 || written != length) {
        return fail(result, "TLS write failed");
    }
    return OV_TLS_OK;
}

int OvTlsEndpoint::close() {
    if (failed_) {
        return OV_TLS_FAILED;
    }
    ERR_clear_error();
    int result = SSL_shutdown(ssl_.get());
    // 0: our close_notify is queued, the peer's has not come; both are fine.
    return result >= 0 ? OV_TLS_OK : fail(result, "TLS shutdown failed");
}

std::string OvTlsEndpoint::takeOutput() {
    std::string bytes;
    if (output_ == nullptr) {
        return bytes;
    }
    char *data = nullptr;
    // The pointer aims into the BIO's own buffer, so the bytes are copied before BIO_reset
    // discards them.
    long length = BIO_get_mem_data(output_, &data);
    if (length > 0) {
        bytes.assign(data, static_cast<size_t>(length));
    }
    (void)BIO_reset(output_);
    return bytes;
}

size_t OvTlsEndpoint::pendingOutput() const {
    // Zero for an endpoint whose BIOs were never created.
    return output_ != nullptr ? BIO_ctrl_pending(output_) : 0;
}

std::string OvTlsEndpoint::alpn() const {
    const unsigned char *protocol = nullptr;
    unsigned int length = 0;
    if (ssl_) {
        SSL_get0_alpn_selected(ssl_.get(), &protocol, &length);
    }
    // The selected protocol is not NUL-terminated, hence the explicit length.
    return protocol != nullptr ? std::string(reinterpret_cast<const char *>(protocol), length)
                               : std::string();
}
