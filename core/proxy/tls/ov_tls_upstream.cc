/*
 * Builds verified TLS client connections towards upstream servers and classifies a failed
 * handshake. ov_tls_upstream_new takes a shared client context and sets, on a fresh SSL, the name
 * or address check, SNI and ALPN, then hands it over in connect state. After a handshake ends,
 * ov_tls_upstream_failure maps OpenSSL's verification result through classify_verify_result.
 * ov_tls_failure_text and ov_tls_failure_is_certificate then describe the class.
 */
#include "core/proxy/tls/ov_tls_upstream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/commons/c_owner.h"
#include "core/proxy/net/ov_tls_client_context.h"

bool ov_tls_failure_is_certificate(OvTlsFailure failure) {
    // Every value but NONE and HANDSHAKE_FAILURE counts as a certificate problem, so a new
    // enumerator is one unless it is excluded here.
    return failure != OvTlsFailure::NONE && failure != OvTlsFailure::HANDSHAKE_FAILURE;
}

const char *ov_tls_failure_text(OvTlsFailure failure) {
    switch (failure) {
        case OvTlsFailure::NONE:
            return "";
        case OvTlsFailure::UNKNOWN_CA:
            return "unknown certificate authority";
        case OvTlsFailure::NAME_MISMATCH:
            return "certificate name mismatch";
        case OvTlsFailure::EXPIRED:
            return "certificate expired";
        case OvTlsFailure::NOT_YET_VALID:
            return "certificate not yet valid";
        case OvTlsFailure::BAD_CERTIFICATE:
            return "invalid certificate";
        case OvTlsFailure::HANDSHAKE_FAILURE:
            return "TLS handshake failed";
    }
    // Reached only for a value outside the enumerators, which an enum class can still hold.
    return "TLS handshake failed";
}

namespace {

// Chain trust problems, self-signed leaves included, fold into UNKNOWN_CA; any code not listed
// becomes BAD_CERTIFICATE.
OvTlsFailure classify_verify_result(long result) {
    switch (result) {
        case X509_V_OK:
            return OvTlsFailure::NONE;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return OvTlsFailure::UNKNOWN_CA;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return OvTlsFailure::NAME_MISMATCH;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return OvTlsFailure::EXPIRED;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return OvTlsFailure::NOT_YET_VALID;
        default:
            return OvTlsFailure::BAD_CERTIFICATE;
    }
}

// An IP literal (brackets removed), or "" for a name.
std::string address_text(std::string_view host) {
    std::string text(host);
    // "[::1]" becomes "::1"; a name such as "example.com" parses as neither family and yields "".
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    // Sixteen bytes hold either an IPv4 or an IPv6 address.
    unsigned char bytes[16];
    bool address = inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
                   inet_pton(AF_INET6, text.c_str(), bytes) == 1;
    return address ? text : std::string();
}

std::string openssl_error(const std::string &what) {
    // Takes the newest queued error's reason and empties the queue, so the next operation starts
    // clean.
    unsigned long code = ERR_peek_last_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? what + ": " + reason : what;
}

// ALPN wire format puts a length byte before each name; the sizes passed below drop the literal's
// trailing NUL.
const unsigned char ALPN_H2_HTTP1[] = "\x02h2\x08http/1.1";
const unsigned char ALPN_HTTP1[] = "\x08http/1.1";

}  // namespace

SSL *ov_tls_upstream_new(const std::string &trustStore, std::string_view host, OvAlpnOffer alpn,
                         std::string *error) {
    // No callback: OpenSSL's own chain check (X509_verify_cert).
    SSL_CTX *ctx = ov_tls_client_context(trustStore, true, nullptr, error);
    if (ctx == nullptr) {
        return nullptr;
    }
    // Owned by ssl until release(), so every early return frees it.
    OvCPtr<SSL, SSL_free> ssl(SSL_new(ctx));
    if (!ssl || host.empty()) {
        *error = ssl ? "no host to connect to" : openssl_error("cannot create the TLS connection");
        return nullptr;
    }
    std::string address = address_text(host);
    std::string name(host);
    // With this flag a pattern such as "w*.example.com" never matches; a wildcard must stand for a
    // whole label.
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool h2 = alpn == OvAlpnOffer::H2_HTTP1;
    bool ok = (address.empty() ? SSL_set1_host(ssl.get(), name.c_str()) == 1 &&
                                     // RFC 6066, 3: an IP address is never a server name.
                                     SSL_set_tlsext_host_name(ssl.get(), name.c_str()) == 1
                               : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()),
                                                               address.c_str()) == 1) &&
              // SSL_set_alpn_protos returns 0 on success.
              SSL_set_alpn_protos(ssl.get(), h2 ? ALPN_H2_HTTP1 : ALPN_HTTP1,
                                  h2 ? sizeof ALPN_H2_HTTP1 - 1 : sizeof ALPN_HTTP1 - 1) == 0;
    if (!ok) {
        *error = openssl_error("cannot set up the TLS connection to " + name);
        return nullptr;
    }
    // Without connect state the endpoint's first handshake() could not start as a client and send
    // the ClientHello.
    SSL_set_connect_state(ssl.get());
    return ssl.release();
}

OvTlsFailure ov_tls_upstream_failure(const SSL *ssl, bool handshakeFailed) {
    OvTlsFailure failure = classify_verify_result(SSL_get_verify_result(ssl));
    // A verification error is reported even when handshakeFailed is false. NONE becomes
    // HANDSHAKE_FAILURE only when the chain verified but the handshake still failed.
    if (failure == OvTlsFailure::NONE && handshakeFailed) {
        return OvTlsFailure::HANDSHAKE_FAILURE;
    }
    return failure;
}
