// The proxy's root CA and its leaves: files and modes in the data directory,
// reload, refusal of hostile or broken files (never overwritten), what a
// minted leaf holds, the cache, minting from several threads and from two
// processes at once.
#include "core/proxy/tls/ov_mitm_authority.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/url_request_fixture.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with the object.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/ovcore-mitm-XXXXXX";
        path = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const char *name) const { return path + "/" + name; }
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, const std::string &bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
}

unsigned Mode(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

time_t fixed_now = 1800000000;  // 2027-01-15
time_t FixedClock() {
    return fixed_now;
}

std::shared_ptr<OvMitmAuthority> Open(const std::string &dir, std::string *error,
                                      uint32_t cacheSize = 1000, bool fixedClock = false) {
    OvMitmAuthority::Options options;
    options.dataDir = dir;
    options.leafCacheSize = cacheSize;
    options.clock = fixedClock ? FixedClock : nullptr;
    return OvMitmAuthority::open(options, error);
}

std::vector<std::string> SubjectAltNames(X509 *certificate) {
    std::vector<std::string> names;
    OvCPtr<GENERAL_NAMES, GENERAL_NAMES_free> list(static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; list && i < sk_GENERAL_NAME_num(list.get()); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(list.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING *dns = name->d.dNSName;
            names.push_back("DNS:" +
                            std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(dns)),
                                        ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_STRING *ip = name->d.iPAddress;
            names.push_back("IP:" + std::to_string(ASN1_STRING_length(ip)) + " bytes");
        }
    }
    return names;
}

std::string CommonName(X509 *certificate) {
    char text[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text,
                              sizeof text);
    return text;
}

std::string KeyKind(EVP_PKEY *key) {
    char group[64] = "";
    size_t length = 0;
    EVP_PKEY_get_group_name(key, group, sizeof group, &length);
    return std::string(EVP_PKEY_get0_type_name(key)) + "/" + group;
}

time_t AsTime(const ASN1_TIME *time) {
    struct tm parts {};
    ASN1_TIME_to_tm(time, &parts);
    return timegm(&parts);
}

// Whether the leaf chains to the root and is good for `host` at `at`.
bool VerifiesFor(X509 *leaf, X509 *root, const std::string &host, time_t at, bool address) {
    OvCPtr<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), root);
    OvCPtr<X509_STORE_CTX, X509_STORE_CTX_free> context(X509_STORE_CTX_new());
    X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_time(param, at);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (address) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
    return X509_verify_cert(context.get()) == 1;
}

// First start: the three files with their modes, the root a CA with an EC
// P-256 key; a second start loads the same root and writes nothing.
TEST(OvMitmAuthorityTest, CreatesThenLoadsTheRoot) {
    TempDir temp;
    std::string dir = temp.path + "/data";
    std::string error;
    LogCapture log;
    std::shared_ptr<OvMitmAuthority> first = Open(dir, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(first->created());
    EXPECT_EQ(Mode(dir), 0700u);
    EXPECT_EQ(Mode(temp.file("data/ovcore-ca.key")), 0600u);
    EXPECT_EQ(Mode(temp.file("data/ovcore-ca.pem")) & 0600, 0600u);
    EXPECT_EQ(ReadFile(dir + "/ovcore-ca.cer"), first->certificateDer());
    EXPECT_EQ(ReadFile(dir + "/ovcore-ca.pem"), first->certificatePem());
    EXPECT_EQ(X509_check_ca(first->certificate()), 1);
    EXPECT_EQ(CommonName(first->certificate()).rfind("ovcore proxy CA ", 0), 0u);
    OvCPtr<BIO, BIO_free> keyBio(BIO_new_file((dir + "/ovcore-ca.key").c_str(), "r"));
    OvCPtr<EVP_PKEY, EVP_PKEY_free> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    EXPECT_EQ(KeyKind(key.get()), "EC/prime256v1");
    EXPECT_TRUE(log.contains("Created the root CA in " + dir));

    std::string keyBefore = ReadFile(dir + "/ovcore-ca.key");
    std::shared_ptr<OvMitmAuthority> second = Open(dir, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_FALSE(second->created());
    EXPECT_EQ(second->certificateDer(), first->certificateDer());
    EXPECT_EQ(ReadFile(dir + "/ovcore-ca.key"), keyBefore);
    EXPECT_TRUE(log.contains("Loaded the root CA from " + dir));

    // Only the derived DER file is written again when it is missing.
    fs::remove(dir + "/ovcore-ca.cer");
    ASSERT_TRUE(Open(dir, &error)) << error;
    EXPECT_EQ(ReadFile(dir + "/ovcore-ca.cer"), first->certificateDer());

    // A leaf of the first instance verifies under the root the second loaded.
    std::shared_ptr<const OvMitmLeaf> leaf = first->leafFor("site.test", &error);
    ASSERT_TRUE(leaf) << error;
    EXPECT_TRUE(VerifiesFor(leaf->certificate.get(), second->certificate(), "site.test",
                            time(nullptr), false));
}

// Broken or hostile data directories: a clear error, no root, and every file
// as it was.
TEST(OvMitmAuthorityTest, RefusesBrokenOrHostileFiles) {
    TempDir good;
    std::string error;
    ASSERT_TRUE(Open(good.path, &error)) << error;
    TempDir other;
    ASSERT_TRUE(Open(other.path, &error)) << error;
    const std::string key = ReadFile(good.file("ovcore-ca.key"));
    const std::string pem = ReadFile(good.file("ovcore-ca.pem"));
    const std::string der = ReadFile(good.file("ovcore-ca.cer"));

    struct Row {
        const char *name;
        std::function<void(const std::string &dir)> setUp;
        std::string error;  // a part of the error text
    };
    auto all = [&](const std::string &dir) {
        WriteFile(dir + "/ovcore-ca.key", key, 0600);
        WriteFile(dir + "/ovcore-ca.pem", pem, 0644);
        WriteFile(dir + "/ovcore-ca.cer", der, 0644);
    };
    const Row rows[] = {
        {"key readable by others",
         [&](const std::string &dir) {
             all(dir);
             chmod((dir + "/ovcore-ca.key").c_str(), 0644);
         },
         "the CA key file has mode 0644, open to other users; refusing to use it (chmod 600 it if "
         "it is still private)"},
        {"key readable by the group",
         [&](const std::string &dir) {
             all(dir);
             chmod((dir + "/ovcore-ca.key").c_str(), 0640);
         },
         "has mode 0640"},
        {"key a symbolic link",
         [&](const std::string &dir) {
             WriteFile(dir + "/real.key", key, 0600);
             symlink((dir + "/real.key").c_str(), (dir + "/ovcore-ca.key").c_str());
             WriteFile(dir + "/ovcore-ca.pem", pem, 0644);
         },
         "the CA key file is a symbolic link; refusing to use it"},
        {"key a directory",
         [&](const std::string &dir) {
             mkdir((dir + "/ovcore-ca.key").c_str(), 0700);
             WriteFile(dir + "/ovcore-ca.pem", pem, 0644);
         },
         "the CA key file is not a regular file"},
        {"key alone", [&](const std::string &dir) { WriteFile(dir + "/ovcore-ca.key", key, 0600); },
         "the CA files are incomplete"},
        {"certificate alone",
         [&](const std::string &dir) { WriteFile(dir + "/ovcore-ca.pem", pem, 0644); },
         "the CA files are incomplete"},
        {"DER alone", [&](const std::string &dir) { WriteFile(dir + "/ovcore-ca.cer", der, 0644); },
         "the CA files are incomplete"},
        {"garbage key",
         [&](const std::string &dir) {
             all(dir);
             WriteFile(dir + "/ovcore-ca.key", "-----BEGIN PRIVATE KEY-----\nxx\n", 0600);
         },
         "ovcore-ca.key: not a PEM private key"},
        {"garbage certificate",
         [&](const std::string &dir) {
             all(dir);
             WriteFile(dir + "/ovcore-ca.pem", std::string(5000, '\x01'), 0644);
         },
         "ovcore-ca.pem: not a PEM certificate"},
        {"key of another root",
         [&](const std::string &dir) {
             all(dir);
             WriteFile(dir + "/ovcore-ca.key", ReadFile(other.file("ovcore-ca.key")), 0600);
         },
         "the certificate does not match the key"},
        {"not a CA",
         [&](const std::string &dir) {
             WriteFile(dir + "/ovcore-ca.key", ReadFile(test_pki_dir() + "/server.key"), 0600);
             WriteFile(dir + "/ovcore-ca.pem", ReadFile(test_pki_dir() + "/server.pem"), 0644);
         },
         "ovcore-ca.pem: not a CA certificate"},
        {"key behind a passphrase",
         [&](const std::string &dir) {
             all(dir);
             std::string path = dir + "/ovcore-ca.key";
             run_command("openssl pkcs8 -topk8 -in " + path + " -out " + path +
                         ".enc -passout pass:secret -v2 aes-128-cbc && mv " + path + ".enc " +
                         path + " && chmod 600 " + path);
         },
         "ovcore-ca.key: not a PEM private key"},
        {"huge key file",
         [&](const std::string &dir) {
             all(dir);
             WriteFile(dir + "/ovcore-ca.key", std::string(2 << 20, 'k'), 0600);
         },
         "file too large"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir temp;
        row.setUp(temp.path);
        std::map<std::string, std::string> before;
        for (const auto &entry : fs::directory_iterator(temp.path)) {
            if (entry.is_regular_file()) {
                before[entry.path()] = ReadFile(entry.path());
            }
        }
        error.clear();
        EXPECT_FALSE(Open(temp.path, &error));
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
        for (const auto &[path, bytes] : before) {
            EXPECT_EQ(ReadFile(path), bytes) << path;
        }
        EXPECT_FALSE(fs::exists(temp.file("ovcore-ca.key")) &&
                     fs::is_regular_file(temp.file("ovcore-ca.key")) &&
                     before.count(temp.file("ovcore-ca.key")) == 0);
    }
}

// A root past its end is refused (the clock set eleven years ahead).
TEST(OvMitmAuthorityTest, RefusesAnExpiredRoot) {
    TempDir temp;
    std::string error;
    ASSERT_TRUE(Open(temp.path, &error)) << error;
    time_t saved = fixed_now;
    fixed_now = time(nullptr) + 11 * 365 * 24 * 3600;
    EXPECT_FALSE(Open(temp.path, &error, 1000, true));
    fixed_now = saved;
    EXPECT_NE(error.find("the CA certificate has expired"), std::string::npos) << error;
}

// What a leaf holds: the name in the SAN (DNS or IP) and as common name when
// it fits, an EC P-256 key, an hour back to thirty days ahead, a random
// positive 16-byte serial, the root as issuer, good for TLS servers.
TEST(OvMitmAuthorityTest, MintsLeaves) {
    TempDir temp;
    std::string error;
    std::shared_ptr<OvMitmAuthority> authority = Open(temp.path, &error, 1000, true);
    ASSERT_TRUE(authority) << error;
    const std::string longName = std::string(60, 'a') + "." + std::string(60, 'b') + ".test";
    struct Row {
        std::string host;
        std::string checkedAs;  // what the verifier checks
        bool address;
        std::vector<std::string> sans;
        std::string commonName;
    };
    const Row rows[] = {
        {"site.test", "site.test", false, {"DNS:site.test"}, "site.test"},
        {"WWW.Site.Test.", "www.site.test", false, {"DNS:www.site.test"}, "www.site.test"},
        {"b\xc3\xbc"
         "cher.test",
         "xn--bcher-kva.test",
         false,
         {"DNS:xn--bcher-kva.test"},
         "xn--bcher-kva.test"},
        {"127.0.0.1", "127.0.0.1", true, {"IP:4 bytes"}, "127.0.0.1"},
        {"[::1]", "::1", true, {"IP:16 bytes"}, "::1"},
        {longName, longName, false, {"DNS:" + longName}, ""},
    };
    std::set<std::string> serials;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        std::shared_ptr<const OvMitmLeaf> leaf = authority->leafFor(row.host, &error);
        ASSERT_TRUE(leaf) << error;
        X509 *certificate = leaf->certificate.get();
        EXPECT_EQ(leaf->host, row.checkedAs);
        EXPECT_EQ(SubjectAltNames(certificate), row.sans);
        EXPECT_EQ(CommonName(certificate), row.commonName);
        EXPECT_EQ(KeyKind(leaf->key.get()), "EC/prime256v1");
        EXPECT_EQ(X509_check_private_key(certificate, leaf->key.get()), 1);
        EXPECT_EQ(AsTime(X509_get0_notBefore(certificate)), fixed_now - 3600);
        EXPECT_EQ(AsTime(X509_get0_notAfter(certificate)), fixed_now + 30 * 24 * 3600);
        EXPECT_EQ(leaf->notAfter, fixed_now + 30 * 24 * 3600);
        EXPECT_EQ(X509_check_ca(certificate), 0);
        const ASN1_INTEGER *serial = X509_get0_serialNumber(certificate);
        EXPECT_EQ(ASN1_STRING_length(serial), 16);
        EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // not negative
        serials.insert(std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(serial)),
                                   ASN1_STRING_length(serial)));
        EXPECT_TRUE(VerifiesFor(certificate, authority->certificate(), row.checkedAs, fixed_now,
                                row.address));
        EXPECT_FALSE(
            VerifiesFor(certificate, authority->certificate(), "other.test", fixed_now, false));
        EXPECT_FALSE(VerifiesFor(certificate, authority->certificate(), row.checkedAs,
                                 fixed_now + 31 * 24 * 3600, row.address));
    }
    EXPECT_EQ(serials.size(), std::size(rows));

    const std::string refused[] = {
        "", ".", "a b", "a..b", ".a", "x/y", "a:b", "a*b", std::string(250, 'a') + ".test"};
    for (const std::string &host : refused) {
        SCOPED_TRACE(host);
        error.clear();
        EXPECT_FALSE(authority->leafFor(host, &error));
        EXPECT_NE(error.find("cannot mint a certificate for host '" + host + "'"),
                  std::string::npos)
            << error;
    }
}

// Leaves are kept: the same one again, a new one past the cache size (least
// recently used first) or within a day of its end.
TEST(OvMitmAuthorityTest, CachesLeaves) {
    TempDir temp;
    std::string error;
    std::shared_ptr<OvMitmAuthority> authority = Open(temp.path, &error, 2, true);
    ASSERT_TRUE(authority) << error;
    auto a = authority->leafFor("a.test", &error);
    EXPECT_EQ(authority->leafFor("A.TEST", &error), a);
    auto b = authority->leafFor("b.test", &error);
    EXPECT_EQ(authority->leafFor("a.test", &error), a);  // a most recent
    authority->leafFor("c.test", &error);                // evicts b
    EXPECT_EQ(authority->mintedCount(), 3u);
    EXPECT_EQ(authority->leafFor("a.test", &error), a);
    EXPECT_NE(authority->leafFor("b.test", &error), b);
    EXPECT_EQ(authority->mintedCount(), 4u);

    time_t saved = fixed_now;
    fixed_now += 29 * 24 * 3600 - 60;  // a day and a minute left: kept
    EXPECT_EQ(authority->leafFor("b.test", &error)->notAfter, saved + 30 * 24 * 3600);
    fixed_now += 120;  // less than a day left: minted again
    EXPECT_EQ(authority->leafFor("b.test", &error)->notAfter, fixed_now + 30 * 24 * 3600);
    fixed_now = saved;
    EXPECT_EQ(authority->mintedCount(), 5u);
}

// Several threads mint and look up overlapping hosts at once.
TEST(OvMitmAuthorityTest, MintsFromSeveralThreads) {
    TempDir temp;
    std::string error;
    std::shared_ptr<OvMitmAuthority> authority = Open(temp.path, &error, 16);
    ASSERT_TRUE(authority) << error;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                std::string host = "h" + std::to_string((i * 7 + t) % 24) + ".test";
                std::string threadError;
                auto leaf = authority->leafFor(host, &threadError);
                if (leaf && leaf->host == host &&
                    VerifiesFor(leaf->certificate.get(), authority->certificate(), host,
                                time(nullptr), false)) {
                    ++good;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), 160);
    EXPECT_GE(authority->mintedCount(), 24u);
}

// Two processes starting on one new data directory at the same moment end
// up with one root: one creates it, the other loads it.
TEST(OvMitmAuthorityTest, TwoProcessesShareOneRoot) {
    TempDir temp;
    std::string dir = temp.path + "/data";
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string childError;
            auto authority = Open(dir, &childError);
            std::ofstream(temp.path + "/child" + std::to_string(i))
                << (authority
                        ? (authority->created() ? "created " : "loaded ") +
                              std::to_string(std::hash<std::string>()(authority->certificateDer()))
                        : "error " + childError);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
    }
    std::string one = ReadFile(temp.path + "/child0");
    std::string two = ReadFile(temp.path + "/child1");
    std::string digest = std::to_string(std::hash<std::string>()(ReadFile(dir + "/ovcore-ca.cer")));
    std::multiset<std::string> got{one, two};
    EXPECT_EQ(got, (std::multiset<std::string>{"created " + digest, "loaded " + digest}));
}

}  // namespace
