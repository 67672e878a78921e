// The upstream side of an intercepted connection: a TLS client towards the
// real server with full verification, on the shared client contexts of
// core/proxy/net/ov_tls_client_context.h (system trust store, or a PEM file
// such as --upstream-ca), and the classification of a failed handshake that
// the SSL domain filter and the error page need.
#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

#include "core/proxy/tls/ov_mitm_authority.h"

// Why a TLS handshake towards a server failed.
enum class OvTlsFailure {
    NONE = 0,               // no failure
    UNKNOWN_CA = 1,         // the chain does not lead to a trusted root (self-signed too)
    NAME_MISMATCH = 2,      // the certificate is not for the host (or address)
    EXPIRED = 3,            // a certificate of the chain is past its end
    NOT_YET_VALID = 4,      // a certificate of the chain is not valid yet
    BAD_CERTIFICATE = 5,    // any other verification error (signature, purpose, ...)
    HANDSHAKE_FAILURE = 6,  // no verification error: protocol, alert, version, cipher
};

// True for the failures that are about the server's certificate (1 to 5):
// those the SSL domain filter records with markCertificateError.
bool ov_tls_failure_is_certificate(OvTlsFailure failure);

// A short fixed English text per failure ("unknown certificate authority",
// "certificate name mismatch", "certificate expired", "certificate not yet
// valid", "invalid certificate", "TLS handshake failed", "" for NONE).
const char *ov_tls_failure_text(OvTlsFailure failure);

// A new client connection towards `host` (connect state set, no BIOs yet):
// verification against `trustStore` (empty: the system's store), host name
// check (no partial wildcards) or IP address check for an address, SNI for a
// name (never for an address), ALPN offered as `alpn` says. The caller owns
// the result. Null with the reason in `*error` (trust store unreadable, say).
SSL *ov_tls_upstream_new(const std::string &trustStore, std::string_view host, OvAlpnOffer alpn,
                         std::string *error);

// Classifies the end of a handshake on `ssl` (client side) that did not
// succeed: the verification result first, else HANDSHAKE_FAILURE. NONE when
// the handshake succeeded and the chain verified.
OvTlsFailure ov_tls_upstream_failure(const SSL *ssl, bool handshakeFailed);
