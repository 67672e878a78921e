#include "core/proxy/tls/ov_mitm_authority.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/commons/encoding.h"
#include "core/commons/host_idna.h"
#include "core/commons/logger.h"
#include "core/commons/string_format.h"

namespace {

using X509Ptr = OvCPtr<X509, X509_free>;
using KeyPtr = OvCPtr<EVP_PKEY, EVP_PKEY_free>;
using BioPtr = OvCPtr<BIO, BIO_free>;

// Files the root is read from are small; anything larger is not ours.
constexpr size_t MAX_CA_FILE = 1 << 20;
// A leaf this close to its end is minted again rather than served.
constexpr time_t LEAF_RENEW_MARGIN = 24 * 3600;
// Leaves start this far back, for clients whose clock is behind.
constexpr time_t LEAF_BACKDATE = 3600;
// The longest DNS name (RFC 1035, without the trailing dot).
constexpr size_t MAX_HOST = 253;
// RFC 5280's upper bound for a common name.
constexpr size_t MAX_COMMON_NAME = 64;

const LogHandle &authority_log() {
    static const LogHandle log("OvMitmAuthority", -1);
    return log;
}

std::string openssl_error(const std::string &what) {
    unsigned long code = ERR_peek_last_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? what + ": " + reason : what;
}

std::string errno_text(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + strerror(errno);
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool path_exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool read_all(int fd, const std::string &path, std::string *out, std::string *error) {
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = errno_text("cannot read", path);
            return false;
        }
        if (got == 0) {
            return true;
        }
        out->append(buffer, static_cast<size_t>(got));
        if (out->size() > MAX_CA_FILE) {
            *error = path + ": file too large for a certificate or key";
            return false;
        }
    }
}

// Reads the key file, refusing one that others could read or replace: the
// key signs certificates every browser trusting the root accepts.
bool read_key_file(const std::string &path, std::string *out, std::string *error) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        *error = errno == ELOOP ? path + ": the CA key file is a symbolic link; refusing to use it"
                                : errno_text("cannot open the CA key file", path);
        return false;
    }
    struct stat info;
    if (fstat(file.fd, &info) != 0) {
        *error = errno_text("cannot inspect the CA key file", path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": the CA key file is not a regular file; refusing to use it";
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = path + ": the CA key file belongs to another user; refusing to use it";
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        *error = string_format(
            "%s: the CA key file has mode %04o, open to other users; refusing "
            "to use it (chmod 600 it if it is still private)",
            path.c_str(), static_cast<unsigned>(info.st_mode & 07777));
        return false;
    }
    return read_all(file.fd, path, out, error);
}

bool read_file(const std::string &path, std::string *out, std::string *error) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        *error = errno_text("cannot open", path);
        return false;
    }
    return read_all(file.fd, path, out, error);
}

// Writes a new file; an existing one is never replaced (O_EXCL).
bool write_new_file(const std::string &path, const std::string &bytes, mode_t mode,
                    std::string *error) {
    FileDescriptor file{
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (file.fd < 0) {
        *error = errno_text("cannot create", path);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            *error = errno_text("cannot write", path);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    if (fsync(file.fd) != 0) {
        *error = errno_text("cannot write", path);
        return false;
    }
    return true;
}

std::string bio_text(BIO *bio) {
    char *data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string certificate_der(X509 *certificate) {
    unsigned char *der = nullptr;
    int length = i2d_X509(certificate, &der);
    if (length <= 0) {
        return {};
    }
    std::string bytes(reinterpret_cast<char *>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string certificate_pem(X509 *certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        return {};
    }
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY *key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return bio_text(bio.get());
}

// 128 random bits with the top bit clear: positive, at most 20 octets
// (RFC 5280, 4.1.2.2), unpredictable (CA/Browser Forum asks for 64 bits).
bool set_random_serial(X509 *certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    bytes[0] &= 0x7f;
    bytes[0] |= 0x01 << 6;  // never a leading zero octet
    OvCPtr<BIGNUM, BN_free> number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number &&
           BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

bool add_extension(X509 *certificate, X509 *issuer, int nid, const std::string &value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    OvCPtr<X509_EXTENSION, X509_EXTENSION_free> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool set_validity(X509 *certificate, time_t from, time_t to) {
    return X509_time_adj_ex(X509_getm_notBefore(certificate), 0, 0, &from) != nullptr &&
           X509_time_adj_ex(X509_getm_notAfter(certificate), 0, 0, &to) != nullptr;
}

// OpenSSL decodes a certificate's extensions on first use and keeps them in
// the certificate; doing it before the certificate is shared between
// threads leaves later handshakes only reading it.
bool cache_extensions(X509 *certificate) {
    return X509_check_purpose(certificate, -1, 0) == 1;
}

KeyPtr new_p256_key() {
    return KeyPtr(EVP_EC_gen("P-256"));
}

X509Ptr make_root(EVP_PKEY *key, time_t now) {
    X509Ptr certificate(X509_new());
    unsigned char tag[4];
    if (!certificate || RAND_bytes(tag, sizeof tag) != 1) {
        return nullptr;
    }
    // A tag per installation, so that two installations' roots are told apart
    // in a browser's certificate list.
    std::string commonName = "ovcore proxy CA " + hex_encode(tag, sizeof tag);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    bool ok =
        X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
        set_random_serial(certificate.get()) &&
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("ovcore"), -1, -1,
                                   0) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(commonName.c_str()), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), name) == 1 &&
        set_validity(certificate.get(), now - 24 * 3600, now + OvMitmAuthority::CA_LIFETIME) &&
        X509_set_pubkey(certificate.get(), key) == 1 &&
        add_extension(certificate.get(), certificate.get(), NID_basic_constraints,
                      "critical,CA:TRUE,pathlen:0") &&
        add_extension(certificate.get(), certificate.get(), NID_key_usage,
                      "critical,keyCertSign,cRLSign") &&
        add_extension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash") &&
        X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    return ok ? std::move(certificate) : nullptr;
}

// Holds an exclusive flock on the data directory's lock file, so that two
// processes starting at once do not both create a root.
struct DirectoryLock {
    FileDescriptor file;
    bool take(const std::string &path, std::string *error) {
        file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0) {
            *error = errno_text("cannot open the lock file", path);
            return false;
        }
        while (flock(file.fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                *error = errno_text("cannot lock", path);
                return false;
            }
        }
        return true;
    }
};

bool ensure_directory(const std::string &dir, std::string *error) {
    if (dir.empty()) {
        *error = "no data directory given";
        return false;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = errno_text("cannot create the data directory", dir);
        return false;
    }
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = dir + ": the data directory is not a directory";
        return false;
    }
    return true;
}

// The host as a leaf names it: an address in its canonical text, or a DNS
// name lower-cased and IDNA-converted without its trailing dot.
bool normalise_host(std::string_view host, std::string *out, bool *isAddress, std::string *error) {
    std::string text(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    unsigned char address[16];
    char canonical[INET6_ADDRSTRLEN];
    for (int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, text.c_str(), address) == 1 &&
            inet_ntop(family, address, canonical, sizeof canonical) != nullptr) {
            *out = canonical;
            *isAddress = true;
            return true;
        }
    }
    *isAddress = false;
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    const char *idnaError = nullptr;
    if (text.empty() || host_to_ascii(text, out, &idnaError) != 0) {
        *error = "cannot mint a certificate for host '" + std::string(host) +
                 "': " + (idnaError != nullptr ? idnaError : "empty name");
        return false;
    }
    bool valid =
        out->size() <= MAX_HOST && out->front() != '.' && out->find("..") == std::string::npos;
    for (char c : *out) {
        valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_');
    }
    if (!valid) {
        *error = "cannot mint a certificate for host '" + std::string(host) + "': not a host name";
        return false;
    }
    return true;
}

// What a local-side connection carries: who mints, for whom, which protocols.
struct ServerConnectionState {
    std::shared_ptr<OvMitmAuthority> authority;
    std::string defaultHost;
    OvAlpnOffer alpn;
};

void free_server_state(void *, void *state, CRYPTO_EX_DATA *, int, long, void *) {
    delete static_cast<ServerConnectionState *>(state);
}

int server_state_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_server_state);
    return index;
}

ServerConnectionState *server_state(SSL *ssl) {
    return static_cast<ServerConnectionState *>(SSL_get_ex_data(ssl, server_state_index()));
}

const unsigned char ALPN_H2_HTTP1[] = "\x02h2\x08http/1.1";
const unsigned char ALPN_HTTP1[] = "\x08http/1.1";

int select_alpn(SSL *ssl, const unsigned char **out, unsigned char *outLength,
                const unsigned char *in, unsigned int inLength, void *) {
    ServerConnectionState *state = server_state(ssl);
    if (state == nullptr) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    bool h2 = state->alpn == OvAlpnOffer::H2_HTTP1;
    const unsigned char *offer = h2 ? ALPN_H2_HTTP1 : ALPN_HTTP1;
    unsigned int offerLength = h2 ? sizeof ALPN_H2_HTTP1 - 1 : sizeof ALPN_HTTP1 - 1;
    unsigned char *chosen = nullptr;
    // Our order decides (h2 first); no common protocol means no ALPN answer,
    // and the client falls back to HTTP/1.1.
    if (SSL_select_next_proto(&chosen, outLength, offer, offerLength, in, inLength) !=
        OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// Called before the server picks its certificate, with or without SNI.
int choose_leaf(SSL *ssl, void *) {
    ServerConnectionState *state = server_state(ssl);
    if (state == nullptr) {
        return 0;
    }
    const char *sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::string error;
    std::shared_ptr<const OvMitmLeaf> leaf =
        state->authority->leafFor(sni != nullptr ? sni : state->defaultHost, &error);
    if (!leaf) {
        authority_log().log(LOG_LEVEL_WARN, "%s", error.c_str());
        return 0;
    }
    return SSL_use_certificate(ssl, leaf->certificate.get()) == 1 &&
                   SSL_use_PrivateKey(ssl, leaf->key.get()) == 1
               ? 1
               : 0;
}

OvCPtr<SSL_CTX, ov_mitm_context_free> new_server_context() {
    OvCPtr<SSL_CTX, ov_mitm_context_free> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        return nullptr;
    }
    // Idle intercepted connections are many; their buffers go back while idle.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_cert_cb(ctx.get(), choose_leaf, nullptr);
    SSL_CTX_set_alpn_select_cb(ctx.get(), select_alpn, nullptr);
    return ctx;
}

struct OvMitmAuthorityFiles {
    std::string key;
    std::string cert;
    std::string der;
};

// OpenSSL's default asks on the terminal for the passphrase of an encrypted
// key, which would hang a proxy started as a service: such a key is refused.
int no_passphrase(char *, int, int, void *) {
    return -1;
}

bool load_root(const OvMitmAuthorityFiles &files, time_t now, X509Ptr *certificate, KeyPtr *key,
               std::string *error) {
    std::string keyText;
    std::string certText;
    if (!read_key_file(files.key, &keyText, error) || !read_file(files.cert, &certText, error)) {
        return false;
    }
    BioPtr keyBio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
    key->reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, no_passphrase, nullptr));
    if (!*key) {
        *error = openssl_error(files.key + ": not a PEM private key");
        return false;
    }
    BioPtr certBio(BIO_new_mem_buf(certText.data(), static_cast<int>(certText.size())));
    certificate->reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!*certificate) {
        *error = openssl_error(files.cert + ": not a PEM certificate");
        return false;
    }
    if (X509_check_private_key(certificate->get(), key->get()) != 1) {
        *error =
            openssl_error(files.cert + ": the certificate does not match the key in " + files.key);
        return false;
    }
    if (X509_check_ca(certificate->get()) != 1) {
        *error = files.cert + ": not a CA certificate";
        return false;
    }
    if (X509_cmp_time(X509_get0_notAfter(certificate->get()), &now) <= 0) {
        *error = files.cert +
                 ": the CA certificate has expired; move the three ovcore-ca files "
                 "away to have a new one made";
        return false;
    }
    return true;
}

bool create_root(const OvMitmAuthorityFiles &files, time_t now, X509Ptr *certificate, KeyPtr *key,
                 std::string *error) {
    *key = new_p256_key();
    if (*key) {
        *certificate = make_root(key->get(), now);
    }
    std::string keyText = *key ? key_pem(key->get()) : std::string();
    std::string certText = *certificate ? certificate_pem(certificate->get()) : std::string();
    std::string derBytes = *certificate ? certificate_der(certificate->get()) : std::string();
    if (keyText.empty() || certText.empty() || derBytes.empty()) {
        *error = openssl_error("cannot create the CA certificate");
        return false;
    }
    // The key first: a failure after it leaves a key without a certificate,
    // which the next start reports instead of replacing.
    return write_new_file(files.key, keyText, 0600, error) &&
           write_new_file(files.cert, certText, 0644, error) &&
           write_new_file(files.der, derBytes, 0644, error);
}

}  // namespace

std::shared_ptr<OvMitmAuthority> OvMitmAuthority::open(const Options &options, std::string *error) {
    if (!ensure_directory(options.dataDir, error)) {
        return nullptr;
    }
    std::string base = options.dataDir + "/";
    OvMitmAuthorityFiles files{base + OV_MITM_CA_KEY_FILE, base + OV_MITM_CA_CERT_FILE,
                               base + OV_MITM_CA_DER_FILE};
    DirectoryLock lock;
    if (!lock.take(base + OV_MITM_CA_LOCK_FILE, error)) {
        return nullptr;
    }
    std::shared_ptr<OvMitmAuthority> authority(new OvMitmAuthority());
    authority->clock_ = options.clock;
    authority->leaves_ =
        std::make_unique<OvLRUCache<std::string, std::shared_ptr<const OvMitmLeaf>>>(
            options.leafCacheSize);
    time_t now = authority->now();
    bool haveKey = path_exists(files.key);
    bool haveCert = path_exists(files.cert);
    bool ok;
    if (!haveKey && !haveCert && !path_exists(files.der)) {
        ok = create_root(files, now, &authority->caCert_, &authority->caKey_, error);
        authority->created_ = ok;
    } else if (haveKey && haveCert) {
        ok = load_root(files, now, &authority->caCert_, &authority->caKey_, error);
    } else {
        *error = options.dataDir + ": the CA files are incomplete (" + OV_MITM_CA_KEY_FILE + ", " +
                 OV_MITM_CA_CERT_FILE + " and " + OV_MITM_CA_DER_FILE +
                 " go together); refusing to replace them";
        ok = false;
    }
    if (!ok) {
        return nullptr;
    }
    if (!cache_extensions(authority->caCert_.get())) {
        *error = openssl_error("cannot read the CA certificate's extensions");
        return nullptr;
    }
    authority->caDer_ = certificate_der(authority->caCert_.get());
    authority->caPem_ = certificate_pem(authority->caCert_.get());
    if (!path_exists(files.der) && !write_new_file(files.der, authority->caDer_, 0644, error)) {
        return nullptr;
    }
    authority->serverContext_ = new_server_context();
    if (!authority->serverContext_ || authority->caDer_.empty()) {
        *error = openssl_error("cannot set up the TLS server context");
        return nullptr;
    }
    authority_log().log(
        LOG_LEVEL_INFO,
        authority->created_ ? "Created the root CA in %s" : "Loaded the root CA from %s",
        options.dataDir.c_str());
    return authority;
}

OvMitmAuthority::~OvMitmAuthority() = default;

void ov_mitm_context_free(SSL_CTX *ctx) {
    SSL_CTX_free(ctx);
}

time_t OvMitmAuthority::now() const {
    return clock_ != nullptr ? clock_() : time(nullptr);
}

uint64_t OvMitmAuthority::mintedCount() const {
    std::lock_guard<std::mutex> guard(leavesLock_);
    return minted_;
}

std::shared_ptr<const OvMitmLeaf> OvMitmAuthority::leafFor(std::string_view host,
                                                           std::string *error) {
    std::string name;
    bool isAddress = false;
    if (!normalise_host(host, &name, &isAddress, error)) {
        return nullptr;
    }
    time_t current = now();
    {
        std::lock_guard<std::mutex> guard(leavesLock_);
        std::shared_ptr<const OvMitmLeaf> *cached = leaves_->get(name);
        if (cached != nullptr && (*cached)->notAfter - current > LEAF_RENEW_MARGIN) {
            return *cached;
        }
    }
    // Minted without the lock: other hosts' handshakes do not wait. Two
    // threads minting the same host both succeed; the later one is kept.
    std::shared_ptr<const OvMitmLeaf> leaf = mint(name, isAddress, error);
    if (leaf) {
        std::lock_guard<std::mutex> guard(leavesLock_);
        leaves_->put(name, leaf);
        ++minted_;
    }
    return leaf;
}

std::shared_ptr<const OvMitmLeaf> OvMitmAuthority::mint(const std::string &host, bool isAddress,
                                                        std::string *error) {
    auto leaf = std::make_shared<OvMitmLeaf>();
    leaf->host = host;
    leaf->key = new_p256_key();
    leaf->certificate.reset(X509_new());
    time_t current = now();
    leaf->notAfter = current + LEAF_LIFETIME;
    X509 *certificate = leaf->certificate.get();
    bool ok = leaf->key && certificate != nullptr &&
              X509_set_version(certificate, X509_VERSION_3) == 1 &&
              set_random_serial(certificate) &&
              X509_set_issuer_name(certificate, X509_get_subject_name(caCert_.get())) == 1 &&
              set_validity(certificate, current - LEAF_BACKDATE, leaf->notAfter) &&
              X509_set_pubkey(certificate, leaf->key.get()) == 1;
    // The name is in the SAN, which clients check; the common name is only
    // for people reading the certificate, and has a length limit.
    if (ok && host.size() <= MAX_COMMON_NAME) {
        ok = X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char *>(host.c_str()), -1,
                                        -1, 0) == 1;
    }
    ok = ok &&
         add_extension(certificate, caCert_.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(certificate, caCert_.get(), NID_key_usage, "critical,digitalSignature") &&
         add_extension(certificate, caCert_.get(), NID_ext_key_usage, "serverAuth") &&
         add_extension(certificate, caCert_.get(), NID_subject_alt_name,
                       (isAddress ? "IP:" : "DNS:") + host) &&
         add_extension(certificate, caCert_.get(), NID_authority_key_identifier, "keyid:always") &&
         X509_sign(certificate, caKey_.get(), EVP_sha256()) > 0;
    if (!ok || !cache_extensions(certificate)) {
        *error = openssl_error("cannot mint a certificate for " + host);
        return nullptr;
    }
    return leaf;
}

SSL *OvMitmAuthority::newServerConnection(std::string_view defaultHost, OvAlpnOffer alpn,
                                          std::string *error) {
    OvCPtr<SSL, SSL_free> ssl(SSL_new(serverContext_.get()));
    auto *state = new ServerConnectionState{shared_from_this(), std::string(defaultHost), alpn};
    if (!ssl || SSL_set_ex_data(ssl.get(), server_state_index(), state) != 1) {
        delete state;
        *error = openssl_error("cannot create the local TLS connection");
        return nullptr;
    }
    SSL_set_accept_state(ssl.get());
    return ssl.release();
}
