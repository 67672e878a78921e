// The TLS client contexts of outbound requests: one SSL_CTX per
// verification setup (system trust store, a PEM file of trust anchors, or
// verification off), created on first use and shared by every request with
// that setup for the rest of the process. TLS 1.2 at least.
#pragma once

#include <openssl/types.h>

#include <string>

// The certificate check a context with verification installs
// (SSL_CTX_set_cert_verify_callback).
using OvTlsVerifyCallback = int (*)(X509_STORE_CTX *store, void *arg);

// The shared context for `trustStore` (empty: the system's store) with
// `callback` deciding on chains (null: OpenSSL's X509_verify_cert), one per
// pair of trust store and callback, or, when `verify` is false, one that
// checks nothing. Null with the reason in `*error` when it cannot be created or the
// trust store cannot be read. The context stays owned here. Any thread.
SSL_CTX *ov_tls_client_context(const std::string &trustStore, bool verify,
                               OvTlsVerifyCallback callback, std::string *error);

// The SSL ex_data index under which a connection keeps its owner.
int ov_tls_owner_index();

// SSL_free, for owners in headers that do not include OpenSSL's ssl.h.
void ov_tls_connection_free(SSL *ssl);
