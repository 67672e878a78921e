// The shared TLS client contexts: one per trust store and verify callback.
#include "core/proxy/net/ov_tls_client_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/url_request_fixture.h"

namespace {

int accept_all(X509_STORE_CTX *, void *) {
    return 1;
}

int refuse_all(X509_STORE_CTX *, void *) {
    return 0;
}

// A context's verify callback belongs to the context, so two callbacks on
// one trust store get two contexts; the same pair gets the same one.
TEST(OvTlsClientContextTest, OneContextPerTrustStoreAndCallback) {
    const std::string store = test_pki_dir() + "/ca.pem";
    std::string error;
    struct Row {
        const char *name;
        std::string trustStore;
        bool verify;
        OvTlsVerifyCallback callback;
    };
    const Row rows[] = {
        {"file, accept_all", store, true, accept_all},
        {"file, refuse_all", store, true, refuse_all},
        {"file, OpenSSL's check", store, true, nullptr},
        {"system, OpenSSL's check", "", true, nullptr},
        {"no verification", "", false, nullptr},
    };
    std::vector<SSL_CTX *> seen;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SSL_CTX *first = ov_tls_client_context(row.trustStore, row.verify, row.callback, &error);
        ASSERT_NE(first, nullptr) << error;
        EXPECT_EQ(ov_tls_client_context(row.trustStore, row.verify, row.callback, &error), first);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), first), seen.end());
        seen.push_back(first);
    }
    // Without verification the callback plays no part.
    EXPECT_EQ(ov_tls_client_context("", false, accept_all, &error), seen.back());
}

}  // namespace
