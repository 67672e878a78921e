// Intercepted TLS end to end: the local side (leaves minted by the proxy's
// root, picked by SNI) against curl and openssl s_client trusting that root;
// the upstream side against openssl s_server with the tests' own
// certificates, each failure classified; both sides against each other in
// memory.
#include "core/proxy/tls/ov_tls_endpoint.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/proxy/tls/ov_mitm_authority.h"
#include "core/proxy/tls/ov_tls_upstream.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"
#include "tests/support/url_request_fixture.h"

namespace {

namespace fs = std::filesystem;

// Directory of the network tests' helper files; the upstream test runs run_listening.py from here
// to start openssl s_server.
const std::string kData = OVCORE_TEST_DATA "/proxy/net/data/";
// Host name the upstream rows verify against: the tests' server certificate matches it, and the
// wrongname certificate does not.
const std::string kName = "test.ovcore.internal";

std::string Pki(const std::string &file) {
    return test_pki_dir() + "/" + file;
}

// Gives each test its own temporary directory with an interception authority opened in it, so the
// root and its minted leaves start fresh; callers check authority with ASSERT_TRUE before using
// it.
struct DataDir {
    std::string path;
    std::shared_ptr<OvMitmAuthority> authority;
    DataDir() {
        char pattern[] = "/tmp/ovcore-tls-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; if it fails, path is empty and the open below
        // reports its error through EXPECT_TRUE.
        path = mkdtemp(pattern) != nullptr ? pattern : "";
        std::string error;
        authority = OvMitmAuthority::open({path, 100, nullptr}, &error);
        EXPECT_TRUE(authority) << error;
    }
    ~DataDir() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ignored);
    }
    // File where the authority keeps its root certificate; clients pass it as --cacert or -CAfile,
    // and in-memory upstream endpoints load it as their trust store.
    std::string rootPem() const { return path + "/" + OV_MITM_CA_CERT_FILE; }
};

// Loops because send may take only part of the buffer; MSG_NOSIGNAL makes a closed peer give a
// false return instead of SIGPIPE. An empty string returns true without sending anything.
bool SendAll(int fd, const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Moves ciphertext between the endpoint and a blocking socket until `step`
// stops asking for input; the socket's receive time-out ends a stuck peer.
template <typename Step>
int Pump(OvTlsEndpoint &endpoint, int fd, Step step) {
    for (;;) {
        int result = step();
        // Output is flushed after every step, even one that finished, so a last handshake flight
        // or a close reaches the peer; a failed send ends the pump only when more input is needed,
        // otherwise the step's own result is returned.
        if (!SendAll(fd, endpoint.takeOutput()) && result == OV_TLS_WANT_INPUT) {
            return OV_TLS_FAILED;
        }
        if (result != OV_TLS_WANT_INPUT) {
            return result;
        }
        char buffer[16384];
        // Blocks until bytes arrive or the receive time-out passes; 0 (peer closed) and -1
        // (time-out or error) both end the pump as failed.
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return OV_TLS_FAILED;
        }
        endpoint.feed(reinterpret_cast<uint8_t *>(buffer), static_cast<size_t>(got));
    }
}

void SetTimeout(int fd) {
    // Ten seconds, so a client that never answers ends Pump's recv instead of hanging the test.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// What the local side saw of one client.
struct Served {
    // Starts as failed, so a failed accept reads as a handshake that did not succeed.
    int handshake = OV_TLS_FAILED;
    std::string alpn;
    std::string request;  // the plaintext head the client sent
};

// Accepts one client on `listener` and answers it as an intercepting proxy
// would: handshake with a minted leaf, read the request head, answer.
Served ServeOne(OvMitmAuthority &authority, int listener, const std::string &defaultHost,
                OvAlpnOffer alpn) {
    Served served;
    // Blocks until the row's client connects; the test starts this in a thread before it runs the
    // client.
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
        return served;
    }
    SetTimeout(fd);
    std::string error;
    // defaultHost names the leaf when the client sends no SNI; a null connection gives an endpoint
    // whose every step fails, which the handshake result then shows.
    OvTlsEndpoint endpoint(authority.newServerConnection(defaultHost, alpn, &error));
    served.handshake = Pump(endpoint, fd, [&] { return endpoint.handshake(); });
    served.alpn = endpoint.alpn();
    // Reads until the blank line that ends the request head; each read may append only part of it,
    // and any result other than OK ends the loop with what was read so far.
    while (served.handshake == OV_TLS_OK && served.request.find("\r\n\r\n") == std::string::npos) {
        if (Pump(endpoint, fd, [&] { return endpoint.read(&served.request); }) != OV_TLS_OK) {
            break;
        }
    }
    if (served.handshake == OV_TLS_OK) {
        // Content-Length 12 counts the 11 letters of intercepted plus the newline.
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nintercepted\n";
        endpoint.write(reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
        // close queues close_notify behind the response, so one SendAll delivers both; its result
        // is ignored because the client may already be gone.
        endpoint.close();
        SendAll(fd, endpoint.takeOutput());
    }
    close(fd);
    return served;
}

// curl and openssl s_client reach the local side through 127.0.0.1 and
// accept its leaves when they trust the root: names by SNI, an address
// without SNI (the CONNECT host), ALPN as offered.
TEST(OvTlsEndpointTest, LocalSideAgainstRealClients) {
    DataDir data;
    ASSERT_TRUE(data.authority);
    struct Row {
        const char *name;
        std::string command;  // {port} is the listener's port, {ca} the root's PEM file
        std::string defaultHost;
        OvAlpnOffer alpn;
        std::string clientSays;  // a part of the client's output
        std::string alpnChosen;  // chosen early in the handshake, also one that fails
    };
    // The mixed-case SNI Other.Test must give a leaf that verifies as other.test; the wrong-name
    // row offers no ALPN, so nothing is chosen there.
    const Row rows[] = {
        {"curl by name",
         "curl -s --max-time 20 --http1.1 --cacert {ca} --resolve site.test:{port}:127.0.0.1 "
         "https://site.test:{port}/page",
         "", OvAlpnOffer::H2_HTTP1, "intercepted", "http/1.1"},
        {"curl by address",
         "curl -s --max-time 20 --http1.1 --cacert {ca} https://127.0.0.1:{port}/", "127.0.0.1",
         OvAlpnOffer::H2_HTTP1, "intercepted", "http/1.1"},
        {"curl not trusting the root",
         "curl -s --max-time 20 --cacert " + Pki("ca.pem") +
             " --resolve site.test:{port}:127.0.0.1 https://site.test:{port}/",
         "", OvAlpnOffer::HTTP1, "exit 60", "http/1.1"},
        {"s_client offering h2",
         "printf 'GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n' | timeout 20 openssl s_client -connect "
         "127.0.0.1:{port} -servername Other.Test -CAfile {ca} -verify_hostname other.test "
         "-verify_return_error -alpn h2,http/1.1 2>&1",
         "", OvAlpnOffer::H2_HTTP1, "ALPN protocol: h2", "h2"},
        {"s_client offering h2 to an HTTP/1.1 side",
         "printf 'GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n' | timeout 20 openssl s_client -connect "
         "127.0.0.1:{port} -servername other.test -CAfile {ca} -verify_return_error "
         "-alpn h2,http/1.1 2>&1",
         "", OvAlpnOffer::HTTP1, "ALPN protocol: http/1.1", "http/1.1"},
        {"s_client checking the wrong name",
         "printf '' | timeout 20 openssl s_client -connect 127.0.0.1:{port} -servername a.test "
         "-CAfile {ca} -verify_hostname b.test -verify_return_error 2>&1",
         "", OvAlpnOffer::HTTP1, "hostname mismatch", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int port = 0;
        // A fresh listener for each row, on a port picked by the system and returned through port.
        int listener = loopback_listen(4, &port);
        ASSERT_GE(listener, 0);
        std::string command = row.command;
        // Replaces every occurrence of each placeholder, so both {port} marks in the by-name curl
        // command get the port; the values never contain a placeholder, so the inner loop ends.
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"{port}", std::to_string(port)},
              {"{ca}", data.rootPem()}}) {
            for (size_t at; (at = command.find(key)) != std::string::npos;) {
                command.replace(at, key.size(), value);
            }
        }
        Served served;
        // The thread writes served and the test reads it only after join, so no lock is needed; it
        // must start before the client so that accept is waiting.
        std::thread server(
            [&] { served = ServeOne(*data.authority, listener, row.defaultHost, row.alpn); });
        std::string output = run_command(command);
        server.join();
        close(listener);
        EXPECT_NE(output.find(row.clientSays), std::string::npos) << output;
        EXPECT_EQ(served.alpn, row.alpnChosen);
        // Rows where the client rejects the leaf are known by their expected output; for those the
        // local side must see its handshake fail.
        bool refused = row.clientSays == "exit 60" || row.clientSays == "hostname mismatch";
        EXPECT_EQ(served.handshake, refused ? OV_TLS_FAILED : OV_TLS_OK);
        if (row.clientSays == "intercepted") {
            // rfind at position 0 is a prefix test: the decrypted head must start with GET /.
            EXPECT_EQ(served.request.rfind("GET /", 0), 0u) << served.request;
        }
    }
}

// openssl s_server with the tests' certificates: a good server, then every
// kind of certificate failure, each in its class, and the certificate
// failures told apart from a plain handshake failure.
TEST(OvTlsEndpointTest, UpstreamSideClassifiesFailures) {
    struct Row {
        const char *cert;  // make_test_pki.sh's name; "" for a server that is not TLS
        std::string host;
        OvTlsFailure failure;
        std::string error;
    };
    const Row rows[] = {
        {"server", kName, OvTlsFailure::NONE, ""},
        {"server", "127.0.0.1", OvTlsFailure::NONE, ""},
        {"wrongname", kName, OvTlsFailure::NAME_MISMATCH,
         "certificate verification failed: hostname mismatch"},
        {"server", "127.0.0.2", OvTlsFailure::NAME_MISMATCH,
         "certificate verification failed: IP address mismatch"},
        {"expired", kName, OvTlsFailure::EXPIRED,
         "certificate verification failed: certificate has expired"},
        {"unknownca", kName, OvTlsFailure::UNKNOWN_CA,
         "certificate verification failed: unable to get local issuer certificate"},
        {"selfsigned", kName, OvTlsFailure::UNKNOWN_CA,
         "certificate verification failed: self-signed certificate"},
        {"", kName, OvTlsFailure::HANDSHAKE_FAILURE, "TLS handshake failed (1)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.cert) + " " + row.host);
        std::unique_ptr<PeerProcess> peer;
        int port = 0;
        int plainListener = -1;
        std::thread plain;
        // A non-empty cert name runs s_server with that certificate; an empty one runs a plain
        // listener instead.
        if (*row.cert != '\0') {
            peer = std::make_unique<PeerProcess>(
                "/usr/bin/python3",
                std::vector<std::string>{
                    kData + "run_listening.py", "openssl", "s_server", "-accept",
                    "127.0.0.1:{port}", "-cert", Pki(std::string(row.cert) + ".pem"), "-key",
                    Pki(std::string(row.cert) + ".key"), "-alpn", "http/1.1", "-www", "-quiet"});
            port = peer->port();
        } else {
            plainListener = loopback_listen(4, &port);
            // Answers with plain HTTP, which the TLS client cannot read as a handshake, so the
            // failure is HANDSHAKE_FAILURE and not a certificate class.
            plain = std::thread([plainListener] {
                int fd = accept(plainListener, nullptr, nullptr);
                SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                close(fd);
            });
        }
        ASSERT_GT(port, 0);
        std::string error;
        OvTlsEndpoint endpoint(
            ov_tls_upstream_new(Pki("ca.pem"), row.host, OvAlpnOffer::H2_HTTP1, &error));
        ASSERT_NE(endpoint.ssl(), nullptr) << error;
        int fd = loopback_connect(port);
        SetTimeout(fd);
        int result = Pump(endpoint, fd, [&] { return endpoint.handshake(); });
        EXPECT_EQ(result, row.failure == OvTlsFailure::NONE ? OV_TLS_OK : OV_TLS_FAILED);
        EXPECT_EQ(endpoint.failure(), row.failure);
        EXPECT_EQ(endpoint.error().rfind(row.error, 0), 0u) << endpoint.error();
        // Every failure class except NONE and HANDSHAKE_FAILURE counts as a certificate failure.
        EXPECT_EQ(
            ov_tls_failure_is_certificate(endpoint.failure()),
            row.failure != OvTlsFailure::NONE && row.failure != OvTlsFailure::HANDSHAKE_FAILURE);
        if (result == OV_TLS_OK) {
            EXPECT_EQ(endpoint.alpn(), "http/1.1");
            // HTTP/1.0, so the response ends the exchange; the loop below reads until Pump returns
            // anything but OK, collecting the whole page.
            const std::string get = "GET / HTTP/1.0\r\n\r\n";
            EXPECT_EQ(endpoint.write(reinterpret_cast<const uint8_t *>(get.data()), get.size()),
                      OV_TLS_OK);
            std::string page;
            int status = OV_TLS_OK;
            while (status == OV_TLS_OK) {
                status = Pump(endpoint, fd, [&] { return endpoint.read(&page); });
            }
            EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page;
        }
        close(fd);
        // Only the plain row has a thread; it is joined after its connection has been closed.
        if (plain.joinable()) {
            plain.join();
            close(plainListener);
        }
    }
    EXPECT_STREQ(ov_tls_failure_text(OvTlsFailure::EXPIRED), "certificate expired");
}

// The trust store must be readable; the failure says which file.
TEST(OvTlsEndpointTest, UpstreamNeedsItsTrustStore) {
    std::string error;
    EXPECT_EQ(ov_tls_upstream_new("/nonexistent/ca.pem", kName, OvAlpnOffer::HTTP1, &error),
              nullptr);
    EXPECT_NE(error.find("failed to load trust store /nonexistent/ca.pem"), std::string::npos)
        << error;
}

// Both sides of an interception against each other in memory: the upstream
// client trusts the proxy's root, ALPN follows the local side's offer, data
// crosses both ways and close_notify ends the reader.
TEST(OvTlsEndpointTest, BothSidesInMemory) {
    DataDir data;
    ASSERT_TRUE(data.authority);
    struct Row {
        const char *name;
        std::string host;
        OvAlpnOffer clientOffers;
        OvAlpnOffer serverOffers;
        // Empty means the proxy's own root; the last row trusts another root, so the minted leaf
        // is rejected.
        std::string trust;
        std::string alpn;
        OvTlsFailure failure;
    };
    const Row rows[] = {
        {"h2 both", "www.site.test", OvAlpnOffer::H2_HTTP1, OvAlpnOffer::H2_HTTP1, "", "h2",
         OvTlsFailure::NONE},
        {"server without h2", "www.site.test", OvAlpnOffer::H2_HTTP1, OvAlpnOffer::HTTP1, "",
         "http/1.1", OvTlsFailure::NONE},
        {"client without h2", "10.1.2.3", OvAlpnOffer::HTTP1, OvAlpnOffer::H2_HTTP1, "", "http/1.1",
         OvTlsFailure::NONE},
        {"another root trusted", "www.site.test", OvAlpnOffer::HTTP1, OvAlpnOffer::HTTP1,
         Pki("ca.pem"), "", OvTlsFailure::UNKNOWN_CA},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        // The same host is the client's expected name and the server's default host, so the leaf
        // is minted for it; in the third row that is an address.
        OvTlsEndpoint client(ov_tls_upstream_new(row.trust.empty() ? data.rootPem() : row.trust,
                                                 row.host, row.clientOffers, &error));
        OvTlsEndpoint server(
            data.authority->newServerConnection(row.host, row.serverOffers, &error));
        ASSERT_NE(client.ssl(), nullptr) << error;
        ASSERT_NE(server.ssl(), nullptr) << error;
        int a = OV_TLS_WANT_INPUT;
        int b = OV_TLS_WANT_INPUT;
        // Lockstep rounds: each side steps and its output is fed to the other; ten rounds bound a
        // handshake that stalls, and the loop stops once neither side wants input.
        for (int round = 0; round < 10 && (a == OV_TLS_WANT_INPUT || b == OV_TLS_WANT_INPUT);
             ++round) {
            a = client.handshake();
            std::string bytes = client.takeOutput();
            server.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            b = server.handshake();
            bytes = server.takeOutput();
            client.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
        EXPECT_EQ(client.failure(), row.failure);
        // A rejected handshake is checked on the client only; the server's result is not asserted.
        if (row.failure != OvTlsFailure::NONE) {
            EXPECT_EQ(a, OV_TLS_FAILED);
            continue;
        }
        ASSERT_EQ(a, OV_TLS_OK) << client.error();
        ASSERT_EQ(b, OV_TLS_OK) << server.error();
        EXPECT_EQ(client.alpn(), row.alpn);
        EXPECT_EQ(server.alpn(), row.alpn);
        // 300000 bytes need 19 TLS records of at most 16384 plaintext bytes each, so the read
        // below must gather many records.
        std::string big(300000, 'x');
        ASSERT_EQ(client.write(reinterpret_cast<const uint8_t *>(big.data()), big.size()),
                  OV_TLS_OK);
        ASSERT_EQ(client.close(), OV_TLS_OK);
        std::string bytes = client.takeOutput();
        server.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        std::string got;
        // A single read consumes everything fed: the plaintext of every record lands in got, and
        // the close_notify yields CLOSED.
        EXPECT_EQ(server.read(&got), OV_TLS_CLOSED);
        EXPECT_EQ(got, big);
    }
}

// An endpoint without a connection fails every step.
TEST(OvTlsEndpointTest, NullConnectionFails) {
    OvTlsEndpoint endpoint(nullptr);
    std::string out;
    EXPECT_EQ(endpoint.handshake(), OV_TLS_FAILED);
    EXPECT_EQ(endpoint.read(&out), OV_TLS_FAILED);
    EXPECT_EQ(endpoint.feed(reinterpret_cast<const uint8_t *>("x"), 1), OV_TLS_FAILED);
    EXPECT_EQ(endpoint.takeOutput(), "");
    EXPECT_EQ(endpoint.error(), "no TLS connection");
}

}  // namespace
