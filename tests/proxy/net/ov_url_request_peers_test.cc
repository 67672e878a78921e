// The request client against real servers on 127.0.0.1: openssl s_server,
// nghttpd, Node's HTTP/2 server with HTTP/1.1, python3 servers that end
// connections in chosen ways, with curl's exit codes on the same servers as
// the oracle of success. The certificates are the tests' own (test_pki_dir()).
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/commons/c_owner.h"
#include "core/proxy/net/ov_url_request.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"
#include "tests/support/url_request_fixture.h"

namespace {

// Directory of the helper scripts and peer servers. It ends in a slash, so a file name such as
// "run_listening.py" can be appended directly.
const std::string kData = OVCORE_TEST_DATA "/proxy/net/data/";
const std::string kName = "test.ovcore.internal";

// Joins a file name onto the test PKI directory, e.g. Pki("ca.pem") gives test_pki_dir() +
// "/ca.pem".
std::string Pki(const std::string &file) {
    return test_pki_dir() + "/" + file;
}

// openssl s_server -www (an HTTP/1.0 status page) with `cert` (a name from
// make_test_pki.sh) and further options.
std::unique_ptr<PeerProcess> SServer(const std::string &cert, std::vector<std::string> options) {
    // The literal {port} is passed as written. Tests read the chosen port back through port() and
    // treat 0 as a server that did not come up.
    std::vector<std::string> args = {kData + "run_listening.py",
                                     "openssl",
                                     "s_server",
                                     "-accept",
                                     "127.0.0.1:{port}",
                                     "-cert",
                                     Pki(cert + ".pem"),
                                     "-key",
                                     Pki(cert + ".key"),
                                     "-www",
                                     "-quiet"};
    // Extra options go after -www -quiet, so a row's {"-alpn", "h2"} ends the command line.
    args.insert(args.end(), options.begin(), options.end());
    // The caller owns the returned process, so each table row gets its own server instance.
    return std::make_unique<PeerProcess>("/usr/bin/python3", args);
}

// curl's exit code for `url` against the loopback port, trusting the test CA.
int CurlExit(const std::string &url, int port, const std::string &extra = "") {
    std::string out =
        run_command("curl -s -o /dev/null --max-time 20 --cacert " + Pki("ca.pem") + " --resolve " +
                    kName + ":" + std::to_string(port) + ":127.0.0.1 " + extra + " '" + url + "'");
    // The output is read up to the last "exit "; the text after it is parsed, so "... exit 60"
    // yields 60. Callers only compare the result with 0, meaning curl succeeded.
    return atoi(out.substr(out.rfind("exit ") + 5).c_str());
}

// Builds on UrlRequestTest's Params, Start, Wait, Reset, Settle, calls, request, afterResult and
// OnLoop.
class UrlRequestPeersTest : public UrlRequestTest {
  protected:
    // Every peer request goes through the loopback socket factory and trusts only the test CA
    // file. Its timeout of 20 is the same number CurlExit gives curl as --max-time.
    OvUrlRequest::Parameters Peer(const std::string &url) {
        OvUrlRequest::Parameters params = Params(url);
        params.socketFactory = loopback_socket_factory();
        params.trustStore = Pki("ca.pem");
        params.timeout = 20;
        return params;
    }
    // Reset clears what the previous row left, so one fixture can serve a whole table.
    std::string Fetch(OvUrlRequest::Parameters params) {
        Reset();
        Start(std::move(params));
        RequestResult r = Wait();
        // calls is checked only after Settle, so a second result reported after Wait returned
        // would still fail the test.
        Settle();
        EXPECT_EQ(calls, 1);
        // Folds the result into one comparable string: the status alone on success, e.g. "200",
        // else "error: " plus the message.
        return r.error.empty() ? std::to_string(r.status) : "error: " + r.error;
    }
};

// Whom the client talks to: the chain against the trust store and the name
// or IP address, failing closed with OpenSSL's reason.
TEST_F(UrlRequestPeersTest, VerifiesTheServer) {
    // Without the generated PKI every certificate path below would be wrong, so the table is not
    // run at all.
    ASSERT_FALSE(test_pki_dir().empty());
    // adjust edits the default Peer parameters and is null when they stay as they are. curlAgrees
    // is set only where curl uses the same trust settings as the client, because curl is always
    // given --cacert with the test CA.
    struct Row {
        const char *name;
        const char *cert;
        std::string host;  // of the URL
        std::function<void(OvUrlRequest::Parameters &)> adjust;
        const char *expected;
        bool curlAgrees;  // curl checks the same way (same trust store)
    } rows[] = {
        {"good", "server", kName, nullptr, "200", true},
        {"IP SAN", "server", "127.0.0.1", nullptr, "200", true},
        {"wrong name", "wrongname", kName, nullptr,
         "error: certificate verification failed: hostname mismatch", true},
        {"IP not in the certificate", "wrongname", "127.0.0.1", nullptr,
         "error: certificate verification failed: IP address mismatch", true},
        {"self-signed", "selfsigned", kName, nullptr,
         "error: certificate verification failed: self-signed certificate", true},
        {"expired", "expired", kName, nullptr,
         "error: certificate verification failed: certificate has expired", true},
        {"unknown CA", "unknownca", kName, nullptr,
         "error: certificate verification failed: unable to get local issuer certificate", true},
        {"system store by default: the test CA is unknown", "server", kName,
         [](OvUrlRequest::Parameters &p) { p.trustStore.clear(); },
         "error: certificate verification failed: unable to get local issuer certificate", false},
        {"verification explicitly off", "selfsigned", kName,
         [](OvUrlRequest::Parameters &p) { p.verifyCertificate = false; }, "200", false},
        {"caller's verifier accepts", "unknownca", kName,
         [](OvUrlRequest::Parameters &p) {
             // Accepting in the verifier overrides OpenSSL's verdict: an unknown-CA chain that
             // would fail still yields 200.
             p.certificateVerifier = [](X509_STORE_CTX *, OvUrlRequest *) { return 1; };
         },
         "200", false},
        {"caller's verifier refuses", "server", kName,
         [](OvUrlRequest::Parameters &p) {
             // Refusing turns a chain that OpenSSL accepts into a failure, reported with OpenSSL's
             // generic "application verification failure" reason.
             p.certificateVerifier = [](X509_STORE_CTX *, OvUrlRequest *) { return 0; };
         },
         "error: certificate verification failed: application verification failure", false},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto server = SServer(row.cert, {});
        ASSERT_NE(server->port(), 0);
        std::string url = "https://" + row.host + ":" + std::to_string(server->port()) + "/";
        OvUrlRequest::Parameters params = Peer(url);
        if (row.adjust) {
            row.adjust(params);
        }
        std::string got = Fetch(std::move(params));
        EXPECT_EQ(got, row.expected);
        // The outcomes must line up: curl exits 0 exactly when the client got "200".
        if (row.curlAgrees) {
            EXPECT_EQ(CurlExit(url, server->port()) == 0, got == "200");
        }
    }
}

// The process-wide default verifier decides when a request brings none.
TEST_F(UrlRequestPeersTest, DefaultVerifier) {
    // A certificate from an unknown CA passes only if some verifier accepts it.
    auto server = SServer("unknownca", {});
    std::string url = "https://" + kName + ":" + std::to_string(server->port()) + "/";
    // The default verifier is process-wide. It is cleared again below so that later tests get
    // OpenSSL's own check.
    OvUrlRequest::setDefaultVerifier([](X509_STORE_CTX *, OvUrlRequest *) { return 1; });
    EXPECT_EQ(Fetch(Peer(url)), "200");
    OvUrlRequest::setDefaultVerifier(nullptr);
    // The same request now fails with OpenSSL's reason, which shows the earlier 200 came from the
    // default verifier alone.
    EXPECT_EQ(Fetch(Peer(url)),
              "error: certificate verification failed: unable to get local issuer certificate");
}

// One TLS context per verification setup, shared by the requests.
TEST_F(UrlRequestPeersTest, SharesTlsContexts) {
    auto server = SServer("server", {});
    std::string url = "https://" + kName + ":" + std::to_string(server->port()) + "/";
    // Each entry records which SSL_CTX one handshake ran on.
    std::vector<const SSL_CTX *> contexts;
    for (const char *store : {"ca.pem", "ca.pem", "otherca.pem"}) {
        OvUrlRequest::Parameters params = Peer(url);
        params.trustStore = Pki(store);
        // Each iteration builds a new verifier object, yet the first two requests must land on one
        // context. The per-request verifier therefore does not itself choose the context; only the
        // trust store does. Returning 1 keeps every fetch at 200 whatever the store.
        params.certificateVerifier = [&contexts](X509_STORE_CTX *ctx, OvUrlRequest *) {
            // The verifier reaches the SSL object through the store context's ex-data slot, and
            // from it the SSL_CTX the handshake runs on.
            auto *ssl = static_cast<SSL *>(
                X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
            contexts.push_back(SSL_get_SSL_CTX(ssl));
            return 1;
        };
        EXPECT_EQ(Fetch(std::move(params)), "200");
    }
    // Three entries mean the verifier ran once per fetch. Only then do the index comparisons below
    // refer to the right requests.
    ASSERT_EQ(contexts.size(), 3u);
    EXPECT_EQ(contexts[0], contexts[1]);
    EXPECT_NE(contexts[0], contexts[2]);
}

// ALPN: the codec follows the server's choice; TLS versions and groups.
TEST_F(UrlRequestPeersTest, HandshakeVariants) {
    // version becomes params.httpVersion. Going by the row names, 2 offers h2 and http/1.1 and 1
    // offers only http/1.1, and the negotiated codec must follow whatever the server picks.
    struct Row {
        const char *name;
        std::vector<std::string> options;
        int version;
        const char *expected;
    } rows[] = {
        {"ALPN http/1.1 only, h2 offered", {"-alpn", "http/1.1"}, 2, "200"},
        {"ALPN h2 only, http/1.1 offered",
         {"-alpn", "h2"},
         1,
         "error: failed to perform handshake (1): tlsv1 alert no application protocol"},
        {"no ALPN, h2 offered", {}, 2, "200"},
        {"TLS 1.2 only", {"-tls1_2"}, 1, "200"},
        {"TLS 1.3 with a HelloRetryRequest", {"-tls1_3", "-groups", "P-256"}, 1, "200"},
        {"TLS 1.1 only",
         {"-tls1_1"},
         1,
         "error: failed to perform handshake (1): tlsv1 alert protocol version"},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The row's options are appended after s_server's base arguments. For example, limiting
        // groups to P-256 is what makes the server ask the client to retry its key share.
        auto server = SServer("server", row.options);
        ASSERT_NE(server->port(), 0);
        OvUrlRequest::Parameters params =
            Peer("https://" + kName + ":" + std::to_string(server->port()) + "/");
        params.httpVersion = row.version;
        EXPECT_EQ(Fetch(std::move(params)), row.expected);
    }
}

// A TLS 1.3 server that updates its keys, and asks the client to update
// its own, before each half of the body.
TEST_F(UrlRequestPeersTest, KeyUpdate) {
    int port = 0;
    // A raw listener rather than s_server, so the server side can call SSL_key_update between
    // writes.
    int listener = loopback_listen(1, &port);
    ASSERT_GE(listener, 0);
    std::thread server([listener] {
        int fd = accept(listener, nullptr, nullptr);
        OvCPtr<SSL_CTX, SSL_CTX_free> ctx(SSL_CTX_new(TLS_server_method()));
        // Key updates exist only in TLS 1.3, so older versions are refused outright.
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
        SSL_CTX_use_certificate_chain_file(ctx.get(), Pki("server.pem").c_str());
        SSL_CTX_use_PrivateKey_file(ctx.get(), Pki("server.key").c_str(), SSL_FILETYPE_PEM);
        OvCPtr<SSL, SSL_free> ssl(SSL_new(ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        char requestHead[4096];
        // The request head is assumed to arrive in one read of at most 4096 bytes; its content is
        // not inspected.
        if (SSL_accept(ssl.get()) == 1 &&
            SSL_read(ssl.get(), requestHead, sizeof requestHead) > 0) {
            // Content-Length 200000 is exactly the two 100000-byte halves written below.
            std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n";
            SSL_write(ssl.get(), head.data(), static_cast<int>(head.size()));
            std::string half(100000, 'k');
            for (int i = 0; i < 2; ++i) {
                // SSL_KEY_UPDATE_REQUESTED makes the server change its sending keys and ask the
                // client to change its own. The client must therefore send a KeyUpdate of its own
                // while still reading.
                SSL_key_update(ssl.get(), SSL_KEY_UPDATE_REQUESTED);
                SSL_write(ssl.get(), half.data(), static_cast<int>(half.size()));
            }
            SSL_shutdown(ssl.get());
        }
        // A lingering close: the client still answers the key updates, and
        // closing with its bytes unread would reset the connection under it.
        shutdown(fd, SHUT_WR);
        char rest[4096];
        pollfd readable{fd, POLLIN, 0};
        // Drains until EOF, a read error, or 5000 ms without data. Only after that is the socket
        // closed.
        while (poll(&readable, 1, 5000) == 1 && read(fd, rest, sizeof rest) > 0) {
        }
        close(fd);
    });
    Start(Peer("https://" + kName + ":" + std::to_string(port) + "/"));
    RequestResult r = Wait();
    // "200 200000" proves the whole body was read across both key changes.
    EXPECT_EQ(r.error.empty() ? std::to_string(r.status) + " " + std::to_string(r.body.size())
                              : "error: " + r.error,
              "200 200000");
    // The thread is joined before the listener is closed, so accept never runs on a closed
    // descriptor.
    server.join();
    close(listener);
}

// nghttpd speaks h2 only: chosen by ALPN when offered, by prior knowledge
// over plain http.
TEST_F(UrlRequestPeersTest, Nghttpd) {
    // The file is written into the PKI directory because both nghttpd instances serve that
    // directory through -d.
    std::ofstream(Pki("hello.txt")) << "hello from nghttpd";
    // nghttpd takes the port, key and certificate as positional arguments, in that order.
    PeerProcess tls("/usr/bin/python3",
                    {kData + "run_listening.py", "nghttpd", "--address=127.0.0.1", "-d",
                     test_pki_dir(), "{port}", Pki("server.key"), Pki("server.pem")});
    // --no-tls: with httpVersion 2 over plain http, the client must start h2 without negotiation.
    PeerProcess plain("/usr/bin/python3",
                      {kData + "run_listening.py", "nghttpd", "--address=127.0.0.1", "--no-tls",
                       "-d", test_pki_dir(), "{port}"});
    ASSERT_NE(tls.port(), 0);
    ASSERT_NE(plain.port(), 0);
    struct Row {
        const char *scheme;
        int version;
        const char *expected;
    } rows[] = {
        {"https", 2, "200 hello from nghttpd"},
        {"http", 2, "200 hello from nghttpd"},
        // No ALPN agreed: HTTP/1.1, which nghttpd closes on.
        {"https", 1, "error: remote server unexpectedly closed SSL connection"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.scheme) + " h" + std::to_string(row.version));
        // Rows pick the TLS or plain instance by scheme.
        int port = std::string(row.scheme) == "https" ? tls.port() : plain.port();
        OvUrlRequest::Parameters params = Peer(std::string(row.scheme) + "://" + kName + ":" +
                                               std::to_string(port) + "/hello.txt");
        params.httpVersion = row.version;
        // Unlike Fetch, this skips Settle and the call count and compares status and body
        // together.
        Reset();
        Start(std::move(params));
        RequestResult r = Wait();
        EXPECT_EQ(r.error.empty() ? std::to_string(r.status) + " " + r.body : "error: " + r.error,
                  row.expected);
    }
}

TEST_F(UrlRequestPeersTest, NodeServer) {
    auto server = std::make_unique<PeerProcess>(
        "/usr/bin/node", std::vector<std::string>{kData + "url_request_node_server.mjs",
                                                  Pki("server.pem"), Pki("server.key")});
    ASSERT_NE(server->port(), 0);
    // 100 lines of 44 bytes each make a 4400-byte page. Rows expect it decoded, so gzip (HTTP/1.1)
    // and br (HTTP/2) bodies must be decompressed.
    const std::string page = [] {
        std::string p;
        for (int i = 0; i < 100; ++i) {
            p += "the quick brown fox jumps over the lazy dog\n";
        }
        return p;
    }();
    struct Row {
        const char *path;
        int version;
        // A status of 204 with an empty body renders as "204 " with the trailing space.
        std::string expected;  // "STATUS body" or "error: ..."
    } rows[] = {
        {"/hello", 1, "200 hello"},
        {"/hello", 2, "200 hello"},
        {"/reset", 2, "error: stream reset by remote server: INTERNAL_ERROR"},
        {"/goaway-error", 2,
         "error: connection closed by remote server with GOAWAY: ENHANCE_YOUR_CALM"},
        {"/goaway-after", 2, "200 done"},
        {"/early-hints", 2, "200 final"},
        {"/trailers", 2, "200 body with trailers"},
        {"/no-content", 1, "204 "},
        {"/no-content", 2, "204 "},
        {"/gzip", 1, "200 " + page},
        {"/br", 2, "200 " + page},
        {"/size?size=4194304", 1, "200 4194304 bytes"},
        {"/size?size=4194304", 2, "200 4194304 bytes"},
        {"/size?size=4194305", 1, "error: response body exceeds 4194304 bytes"},
        {"/size?size=4194305", 2, "error: response body exceeds 4194304 bytes"},
        {"/size-chunked?size=12582912", 1, "error: response body exceeds 4194304 bytes"},
        {"/size-chunked?size=12582912", 2, "error: response body exceeds 4194304 bytes"},
        {"/gzip-bomb?size=12582912", 2, "error: response body exceeds 4194304 bytes"},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(std::string(row.path) + " h" + std::to_string(row.version));
        OvUrlRequest::Parameters params =
            Peer("https://" + kName + ":" + std::to_string(server->port()) + row.path);
        params.httpVersion = row.version;
        Reset();
        Start(std::move(params));
        RequestResult r = Wait();
        // Bodies over 100000 bytes are compared as a byte count, e.g. "4194304 bytes", which keeps
        // huge bodies out of failure messages.
        std::string body =
            r.body.size() > 100000 ? std::to_string(r.body.size()) + " bytes" : r.body;
        EXPECT_EQ(r.error.empty() ? std::to_string(r.status) + " " + body : "error: " + r.error,
                  row.expected);
    }
}

TEST_F(UrlRequestPeersTest, NodeServerInterimAndTrailers) {
    PeerProcess server("/usr/bin/node", {kData + "url_request_node_server.mjs", Pki("server.pem"),
                                         Pki("server.key")});
    OvUrlRequest::Parameters params =
        Peer("https://" + kName + ":" + std::to_string(server.port()) + "/early-hints");
    params.httpVersion = 2;
    Start(std::move(params));
    RequestResult r = Wait();
    // The final response's fields must carry x-final, while the 103 interim response's link field
    // must not be merged into them.
    EXPECT_NE(r.fields.find("x-final: yes"), std::string::npos) << r.fields;
    EXPECT_EQ(r.fields.find("link"), std::string::npos) << r.fields;

    params = Peer("https://" + kName + ":" + std::to_string(server.port()) + "/trailers");
    params.httpVersion = 2;
    Reset();
    Start(std::move(params));
    r = Wait();
    EXPECT_NE(r.fields.find("x-head: head"), std::string::npos) << r.fields;
    // The trailer field must stay out of the head fields and be reachable only through trailers().
    EXPECT_EQ(r.fields.find("x-checksum"), std::string::npos) << r.fields;
    // The trailers are read through request, which is still held because no Settle or Reset ran
    // after Wait.
    OnLoop([this] {
        ASSERT_TRUE(request->trailers());
        EXPECT_EQ(request->trailers()->getFieldOrEmpty("x-checksum"), "42");
    });
}

TEST_F(UrlRequestPeersTest, NodeServerGoawayFirst) {
    // --goaway-first: the server sends GOAWAY with NO_ERROR before answering. The request then
    // fails with that code and is not retried.
    PeerProcess server("/usr/bin/node", {kData + "url_request_node_server.mjs", Pki("server.pem"),
                                         Pki("server.key"), "--goaway-first"});
    OvUrlRequest::Parameters params =
        Peer("https://" + kName + ":" + std::to_string(server.port()) + "/hello");
    params.httpVersion = 2;
    EXPECT_EQ(Fetch(std::move(params)),
              "error: connection closed by remote server with GOAWAY: NO_ERROR");
}

TEST_F(UrlRequestPeersTest, EchoesTheRequest) {
    PeerProcess server("/usr/bin/node", {kData + "url_request_node_server.mjs", Pki("server.pem"),
                                         Pki("server.key")});
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        OvUrlRequest::Parameters params =
            Peer("https://" + kName + ":" + std::to_string(server.port()) + "/echo?x=1#frag");
        params.httpVersion = version;
        params.method = "POST";
        params.headers = {{"X-One", "1"}};
        // 300000 bytes span many TLS records and HTTP/2 frames, so request body writes must handle
        // partial sends.
        params.body = std::string(300000, 'p');  // many TLS records and h2 frames
        Reset();
        Start(std::move(params));
        RequestResult r = Wait();
        std::string authority = kName + ":" + std::to_string(server.port());
        // The echo's first line is "METHOD target authority". The expected target "/echo?x=1"
        // shows the #frag fragment is never sent.
        EXPECT_EQ(r.body.substr(0, r.body.find('\n')), "POST /echo?x=1 " + authority);
        EXPECT_NE(r.body.find("x-one: 1\n"), std::string::npos);
        EXPECT_NE(r.body.find("content-length: 300000"), std::string::npos);
        // The echoed body starts after the blank line, so its length is the total size minus the
        // separator's offset minus its 2 characters, and it must be exactly 300000.
        EXPECT_EQ(r.body.size() - r.body.find("\n\n") - 2, 300000u);
    }
}

// How the connection ends decides: a message that completed succeeds, a
// cut one fails; over TLS only close_notify ends a close-delimited body.
TEST_F(UrlRequestPeersTest, ConnectionEnds) {
    PeerProcess tls("/usr/bin/python3", {kData + "url_request_end_server.py", "--tls",
                                         Pki("server.pem"), Pki("server.key")});
    // Going by the row paths, "full", "cut" and "eof" responses end with either close_notify or a
    // bare FIN; only the TLS instance can send close_notify.
    PeerProcess plain("/usr/bin/python3", {kData + "url_request_end_server.py"});
    ASSERT_NE(tls.port(), 0);
    ASSERT_NE(plain.port(), 0);
    struct Row {
        bool overTls;
        const char *path;
        const char *expected;
        // curlAgrees false marks the one row where curl accepts what the client refuses.
        bool curlAgrees;
    } rows[] = {
        {true, "/full-close-notify", "200", true},
        {true, "/full-fin", "200", true},
        {true, "/cut-close-notify", "error: remote server unexpectedly closed SSL connection",
         true},
        {true, "/cut-fin", "error: Unexpected EOF from remote host", true},
        {true, "/eof-close-notify", "200", true},
        // RFC 9112, 9.8: without a length, only a closure alert completes the
        // body; a bare FIN may be a cut made on the path. curl takes it.
        {true, "/eof-fin", "error: Unexpected EOF from remote host", false},
        {false, "/full-fin", "200", true},
        {false, "/cut-fin", "error: Unexpected EOF from remote host", true},
        {false, "/eof-fin", "200", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.overTls ? "https " : "http ") + row.path);
        int port = row.overTls ? tls.port() : plain.port();
        std::string url = std::string(row.overTls ? "https://" : "http://") + kName + ":" +
                          std::to_string(port) + row.path;
        std::string got = Fetch(Peer(url));
        EXPECT_EQ(got, row.expected);
        // Comparing with (got == "200") == curlAgrees flips the expectation for disagreeing rows.
        // For https /eof-fin the client errors and curlAgrees is false, so true is expected, i.e.
        // curl exits 0.
        EXPECT_EQ(CurlExit(url, port) == 0, (got == "200") == row.curlAgrees);
    }
}

TEST_F(UrlRequestPeersTest, SilentServerTimesOut) {
    PeerProcess plain("/usr/bin/python3", {kData + "url_request_end_server.py"});
    OvUrlRequest::Parameters params =
        Peer("http://" + kName + ":" + std::to_string(plain.port()) + "/silent");
    // With a timeout of 1, the server sending nothing on /silent ends the request with the socket
    // timeout text.
    params.timeout = 1;
    EXPECT_EQ(Fetch(std::move(params)), "error: Timeout on socket");
}

TEST_F(UrlRequestPeersTest, RefusedPort) {
    // No listener is expected on this port, so the connect is refused with errno 111. The error
    // text carries the URL and the connector's message.
    int port = loopback_free_port();
    std::string url = "https://" + kName + ":" + std::to_string(port) + "/";
    EXPECT_EQ(Fetch(Peer(url)), "error: " + url +
                                    ": Error connecting to 127.0.0.1. Error: 111(Connection "
                                    "refused)");
}

// A listener that never accepts: the connect times out and the request ends
// with the connector's text.
TEST_F(UrlRequestPeersTest, ListenerThatNeverAccepts) {
    int port = 0;
    // The listener is never accepted on. The filler connections stay open until the fetch is done.
    int silent = loopback_listen(0, &port);
    std::vector<int> fillers = loopback_fill_backlog(port);
    OvTcpConnectorOptions options;
    // 300 ms lets the pending connect end quickly with errno 110 instead of waiting on the
    // request's 20.
    options.connectTimeoutMs = 300;
    std::string url = "https://" + kName + ":" + std::to_string(port) + "/";
    OvUrlRequest::Parameters params = Peer(url);
    // options is passed by address, so it must outlive the fetch; it lives until the end of the
    // test.
    params.socketFactory = loopback_socket_factory(&options);
    EXPECT_EQ(
        Fetch(std::move(params)),
        "error: " + url + ": Error connecting to 127.0.0.1. Error: 110(Connection timed out)");
    // Fillers are closed before the listener they connected to.
    for (int fd : fillers) {
        close(fd);
    }
    close(silent);
}

// Destroyed while the answer is on its way, and from inside its handler,
// over real TLS connections (ASan checks what follows).
TEST_F(UrlRequestPeersTest, DestroyedAnyTime) {
    PeerProcess server("/usr/bin/node", {kData + "url_request_node_server.mjs", Pki("server.pem"),
                                         Pki("server.key")});
    std::string url = "https://" + kName + ":" + std::to_string(server.port()) + "/hello";
    for (int version : {1, 2}) {
        OvUrlRequest::Parameters params = Peer(url);
        params.httpVersion = version;
        // The request is destroyed from inside its own result handling. The result must still
        // arrive intact, and the fixture must hold no request afterwards.
        afterResult = [this] { request.reset(); };
        Start(std::move(params));
        RequestResult r = Wait();
        EXPECT_EQ(std::to_string(r.status) + " " + r.body, "200 hello");
        Settle();
        EXPECT_EQ(request, nullptr);
        Reset();
        params = Peer(url);
        params.httpVersion = version;
        Start(std::move(params));
        // The request is destroyed on the loop right after Start, before any answer. calls staying
        // 0 means nothing is reported after destruction.
        OnLoop([this] { request.reset(); });
        Settle();
        EXPECT_EQ(calls, 0);
        // Reset separates the two halves of the loop from the next HTTP version's run.
        Reset();
    }
}

}  // namespace
