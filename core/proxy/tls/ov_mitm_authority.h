// OvMitmAuthority: the proxy's own root certificate authority and the leaf
// certificates it mints for the hosts whose TLS the proxy intercepts. The
// root lives in a data directory: created on the first start, loaded on later
// ones, never replaced behind the user's back. Leaves are minted per host
// name or IP address on demand and kept in a bounded LRU cache. The authority
// also makes the local (server) side of an intercepted connection: an `SSL`
// whose certificate is picked by the client's SNI. Any thread may call any
// member; the authority is shared (std::shared_ptr), and every connection it
// made holds it alive.
#pragma once

#include <openssl/evp.h>
#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/commons/c_owner.h"
#include "core/commons/lru_cache.h"

// SSL_CTX_free, for the owner below without OpenSSL's ssl.h.
void ov_mitm_context_free(SSL_CTX *ctx);

// The files of the root CA inside the data directory.
inline constexpr const char *OV_MITM_CA_KEY_FILE = "ovcore-ca.key";   // PEM, PKCS#8, mode 0600
inline constexpr const char *OV_MITM_CA_CERT_FILE = "ovcore-ca.pem";  // PEM certificate
inline constexpr const char *OV_MITM_CA_DER_FILE = "ovcore-ca.cer";   // DER certificate
// The lock file that serialises creation between processes (flock).
inline constexpr const char *OV_MITM_CA_LOCK_FILE = "ovcore-ca.lock";

// Which application protocols the local side offers a client (ALPN).
enum class OvAlpnOffer {
    HTTP1 = 0,     // "http/1.1" only
    H2_HTTP1 = 1,  // "h2" first, then "http/1.1"
};

// One minted leaf: the certificate and its private key (EC P-256).
struct OvMitmLeaf {
    std::string host;  // the normalised name or address the leaf is for
    OvCPtr<X509, X509_free> certificate;
    OvCPtr<EVP_PKEY, EVP_PKEY_free> key;
    time_t notAfter = 0;
};

class OvMitmAuthority : public std::enable_shared_from_this<OvMitmAuthority> {
  public:
    struct Options {
        std::string dataDir;            // created (mode 0700) when missing
        uint32_t leafCacheSize = 1000;  // leaves kept, least recently used evicted
        // Test hook: the clock leaves are minted and checked against.
        time_t (*clock)() = nullptr;
    };

    // Loads the root CA from `options.dataDir`, or creates it there when none
    // of the three files exists. Returns null with the reason in `*error`
    // when:
    //  - the directory cannot be created or opened;
    //  - the key file is a symbolic link, not a regular file, not owned by
    //    this user, or readable or writable by group or others (the text says
    //    which mode it has and to chmod it 600; the key is never used then);
    //  - only some of the files exist, a file does not parse, the key does not
    //    match the certificate, or the certificate is not a CA or has expired.
    // Existing files are never overwritten; a missing DER file alone is
    // written again from the PEM certificate.
    static std::shared_ptr<OvMitmAuthority> open(const Options &options, std::string *error);

    ~OvMitmAuthority();
    OvMitmAuthority(const OvMitmAuthority &) = delete;
    OvMitmAuthority &operator=(const OvMitmAuthority &) = delete;

    // The root certificate, DER (the "/cert.cer" body) and PEM.
    const std::string &certificateDer() const { return caDer_; }
    const std::string &certificatePem() const { return caPem_; }
    // Whether open() created the root just now (false when it loaded it).
    bool created() const { return created_; }
    // The root certificate itself (owned here).
    X509 *certificate() const { return caCert_.get(); }

    // The leaf for `host` (a DNS name, or an IPv4/IPv6 address, brackets
    // allowed): from the cache, or minted now when absent or within a day of
    // its end. Names are lower-cased and IDNA-converted first. Null with the
    // reason in `*error` for a host that is empty, longer than 253 bytes or
    // holds bytes a DNS name cannot, or when minting fails.
    std::shared_ptr<const OvMitmLeaf> leafFor(std::string_view host, std::string *error);

    // A new local-side connection (server mode, TLS 1.2 or 1.3, accept state
    // set, no BIOs yet). The certificate is the leaf for the client's SNI, or
    // for `defaultHost` (the CONNECT target) when the client sends none; a
    // SNI that cannot be minted ends the handshake with an alert. ALPN picks,
    // in the order of `alpn`, the first protocol the client also offers, and
    // none when there is no overlap (HTTP/1.1 is then implied). The caller
    // owns the result (SSL_free, or give it to an OvTlsEndpoint). Null with
    // the reason in `*error`.
    SSL *newServerConnection(std::string_view defaultHost, OvAlpnOffer alpn, std::string *error);

    // The number of leaves minted since open (cache misses); for tests.
    uint64_t mintedCount() const;

    // Leaf validity: starts an hour back (clock skew), lasts this long.
    static constexpr time_t LEAF_LIFETIME = 30 * 24 * 3600;
    // Root validity from its creation.
    static constexpr time_t CA_LIFETIME = 10 * 365 * 24 * 3600;

  private:
    OvMitmAuthority() = default;
    time_t now() const;
    std::shared_ptr<const OvMitmLeaf> mint(const std::string &host, bool isAddress,
                                           std::string *error);

    OvCPtr<X509, X509_free> caCert_;
    OvCPtr<EVP_PKEY, EVP_PKEY_free> caKey_;
    OvCPtr<SSL_CTX, ov_mitm_context_free> serverContext_;
    std::string caDer_;
    std::string caPem_;
    bool created_ = false;
    time_t (*clock_)() = nullptr;
    mutable std::mutex leavesLock_;  // guards leaves_ and minted_
    std::unique_ptr<OvLRUCache<std::string, std::shared_ptr<const OvMitmLeaf>>> leaves_;
    uint64_t minted_ = 0;
};
