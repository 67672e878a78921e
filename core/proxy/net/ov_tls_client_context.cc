#include "core/proxy/net/ov_tls_client_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "core/commons/c_owner.h"

namespace {

struct ContextCache {
    std::mutex lock;
    std::map<std::string, OvCPtr<SSL_CTX, SSL_CTX_free>> contexts;  // by setup
};

ContextCache &context_cache() {
    // OpenSSL registers its exit-time cleanup when it initialises; doing that
    // before the cache exists makes the cache's destructor (which frees the
    // contexts) run first.
    static const int initialised = OPENSSL_init_ssl(0, nullptr);
    static ContextCache cache;
    (void)initialised;
    return cache;
}

std::string openssl_reason(const char *what) {
    unsigned long code = ERR_peek_last_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? std::string(what) + ": " + reason : std::string(what);
}

OvCPtr<SSL_CTX, SSL_CTX_free> new_context(const std::string &trustStore, bool verify,
                                          OvTlsVerifyCallback callback, std::string *error) {
    OvCPtr<SSL_CTX, SSL_CTX_free> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        *error = openssl_reason("failed to create SSL context");
        return nullptr;
    }
    if (!verify) {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
        return ctx;
    }
    int loaded = trustStore.empty()
                     ? SSL_CTX_set_default_verify_paths(ctx.get())
                     : SSL_CTX_load_verify_locations(ctx.get(), trustStore.c_str(), nullptr);
    if (loaded != 1) {
        *error = openssl_reason(("failed to load trust store " + trustStore).c_str());
        return nullptr;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx.get(), callback, nullptr);
    return ctx;
}

}  // namespace

SSL_CTX *ov_tls_client_context(const std::string &trustStore, bool verify,
                               OvTlsVerifyCallback callback, std::string *error) {
    ContextCache &cache = context_cache();
    // The callback is part of the setup: a context's verify callback is the
    // context's, and its users expect their own (the URL request's looks up
    // its request; the interception upstream uses OpenSSL's check alone).
    std::string key = verify ? "verify:" + std::to_string(reinterpret_cast<uintptr_t>(callback)) +
                                   ":" + trustStore
                             : std::string("none");
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.contexts.find(key);
    if (it != cache.contexts.end()) {
        return it->second.get();
    }
    OvCPtr<SSL_CTX, SSL_CTX_free> ctx = new_context(trustStore, verify, callback, error);
    if (!ctx) {
        return nullptr;
    }
    return cache.contexts.emplace(key, std::move(ctx)).first->second.get();
}

int ov_tls_owner_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void ov_tls_connection_free(SSL *ssl) {
    SSL_free(ssl);
}
