// `ovcore proxy` as a program with real peers on 127.0.0.1: Node file
// servers behind it (plain HTTP/1.1, and TLS where the proxy picks h2), curl
// and h2load in front of it.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/doh_server.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"
#include "tests/support/safebrowsing_files.h"
#include "tests/support/url_request_fixture.h"

namespace {

const std::string kData = std::string(OVCORE_TEST_DATA) + "/app/data/";
// The name the test certificate is for; the proxy maps it to 127.0.0.1.
const std::string kTlsHost = "test.ovcore.internal";

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Resident memory of a process, in KiB (0 when it cannot be read).
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// What comes back on `fd` until the peer closes or a second passes idle.
std::string read_answer(int fd) {
    std::string got;
    char buffer[4096];
    timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// The proxy between two file servers and its clients. The files are
// random bytes, so a lost, reordered or corrupted byte shows.
class ProxyProgramTest : public testing::Test {
  protected:
    ProxyProgramTest() {
        std::ofstream(files.file("small.bin"), std::ios::binary) << random_bytes(1500, 1);
        std::ofstream(files.file("big.bin"), std::ios::binary) << random_bytes(8 << 20, 2);
        std::ofstream(files.file("rules.txt")) << "||blocked.test^\n";
    }

    // Starts the proxy with `more` options; false when something did not
    // come up.
    bool Start(const std::vector<std::string> &more = {}) {
        std::vector<std::string> args{"proxy",
                                      "--listen",
                                      "127.0.0.1:0",
                                      "--data-dir",
                                      data.path(),
                                      "--rules",
                                      files.file("rules.txt"),
                                      "--upstream-ca",
                                      test_pki_dir() + "/ca.pem",
                                      "--map-host",
                                      kTlsHost + "=127.0.0.1",
                                      "--log-level",
                                      "warn"};
        args.insert(args.end(), more.begin(), more.end());
        proxy = std::make_unique<PeerProcess>(OVCORE_PROGRAM, args);
        return plain.port() > 0 && tls.port() > 0 && proxy->port() > 0;
    }

    std::string Proxy() const { return "127.0.0.1:" + std::to_string(proxy->port()); }
    std::string PlainUrl(const std::string &name) const {
        return "http://127.0.0.1:" + std::to_string(plain.port()) + "/" + name;
    }
    std::string TlsUrl(const std::string &name) const {
        return "https://" + kTlsHost + ":" + std::to_string(tls.port()) + "/" + name;
    }

    TempDirectory files;
    TempDirectory data;
    PeerProcess plain{"/usr/bin/node", {kData + "file_origin.mjs", files.path()}};
    PeerProcess tls{"/usr/bin/node",
                    {kData + "file_origin.mjs", files.path(), test_pki_dir() + "/server.pem",
                     test_pki_dir() + "/server.key"}};
    std::unique_ptr<PeerProcess> proxy;
};

// A request whose name leads back to the proxy is answered 508 at once
// instead of going round until the connections run out; a request in
// origin form (as a transparent redirect sends it) goes to its Host.
TEST_F(ProxyProgramTest, OriginFormAndLoops) {
    ASSERT_TRUE(Start());
    std::string self = Proxy();
    struct Row {
        std::string request;
        std::string status;
    } rows[] = {
        {"GET /small.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(plain.port()), "200"},
        {"GET http://" + self + "/x HTTP/1.1\r\nHost: " + self, "508"},
        {"GET http://localhost:" + std::to_string(proxy->port()) + "/x HTTP/1.1\r\nHost: x", "508"},
        {"GET /x HTTP/1.1\r\nHost: " + self, "508"},
        {"GET /x HTTP/1.1", "400"},
        {"GET /cert HTTP/1.1\r\nHost: " + self, "200"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.request);
        int fd = loopback_connect(proxy->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, row.request + "\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(read_answer(fd).substr(0, 12), "HTTP/1.1 " + row.status);
        close(fd);
    }
    EXPECT_EQ(proxy->terminate(), 0);
}

// A browser that asks to close and reads slowly still gets the whole
// answer before the proxy closes the connection.
TEST_F(ProxyProgramTest, ClosesOnlyAfterTheWholeAnswer) {
    ASSERT_TRUE(Start());
    int fd = loopback_connect(proxy->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all(
        fd, "GET " + PlainUrl("big.bin") + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    usleep(500'000);  // the answer piles up in the proxy meanwhile
    std::string answer = read_answer(fd);
    close(fd);
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::string big = read_file(files.file("big.bin"));
    EXPECT_EQ(answer.size() - body - 4, big.size()) << answer.substr(0, body);
    EXPECT_TRUE(answer.substr(body + 4) == big);
    EXPECT_EQ(proxy->terminate(), 0);
}

// Only page requests go to the parental-control check: a listed site's
// image passes (also from a client that sends no Sec-Fetch-Dest, as curl),
// its page does not.
TEST_F(ProxyProgramTest, OnlyPagesAreChecked) {
    std::unique_ptr<PeerProcess> lookups = ov_doh_server("server");
    ASSERT_GT(lookups->port(), 0);
    ASSERT_TRUE(Start({"--browsing", "127.0.0.1:" + std::to_string(lookups->port()),
                       "--browsing-ca", test_pki_dir() + "/ca.pem", "--browsing-zones",
                       "sb.test.,pc.test.", "--map-host", "adult.example.net=127.0.0.1"}));
    std::string url = "http://adult.example.net:" + std::to_string(plain.port()) + "/small.bin";
    // Each row: curl's header options, and the answer's status and type.
    const std::string kFile = "200 application/octet-stream";
    const std::string kPage = "200 text/html; charset=utf-8";  // the parental page
    struct Row {
        std::string options;
        std::string answer;
    } rows[] = {
        {"-H 'Accept: image/png'", kFile},
        {"-H 'Accept: */*'", kFile},
        {"-H 'Sec-Fetch-Dest: image' -H 'Accept: text/html'", kFile},
        {"-H 'Accept: text/html,application/xhtml+xml'", kPage},
        {"-H 'Sec-Fetch-Dest: document'", kPage},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        EXPECT_EQ(run_command("curl -sS -o /dev/null -w '%{http_code} %{content_type}' -x " +
                              Proxy() + " " + row.options + " " + url),
                  row.answer + "\nexit 0");
    }
    EXPECT_EQ(proxy->terminate(), 0);
}

// h2load and curl at once, bounded in count and time: every answer arrives
// whole, over plain HTTP and over intercepted TLS to an h2 server.
TEST_F(ProxyProgramTest, H2loadAndCurlInParallel) {
    ASSERT_TRUE(Start());
    std::string curl =
        "timeout 120 curl -sS --no-progress-meter --fail --parallel --parallel-max 12 -x " +
        Proxy() + " --cacert " + data.file("ovcore-ca.pem");
    for (int i = 0; i < 6; ++i) {
        std::string n = std::to_string(i);
        curl += " " + PlainUrl("big.bin") + " -o " + files.file("plain-big" + n);
        curl += " " + TlsUrl("big.bin") + " -o " + files.file("tls-big" + n);
        curl += " " + TlsUrl("small.bin") + " -o " + files.file("tls-small" + n);
    }
    std::string h2load = "timeout 120 h2load --h1 -c 20 -n 4000 --connect-to " + Proxy() + " " +
                         PlainUrl("small.bin") + " > " + files.file("h2load.txt");
    std::string both = "(" + h2load + ") & (" + curl + "); curl_status=$?; wait $!; " +
                       "echo curl $curl_status h2load $?";
    EXPECT_EQ(run_command(both), "curl 0 h2load 0\n\nexit 0");

    std::string h2load_report = read_file(files.file("h2load.txt"));
    EXPECT_NE(h2load_report.find("4000 succeeded, 0 failed, 0 errored, 0 timeout"),
              std::string::npos)
        << h2load_report;
    EXPECT_NE(h2load_report.find("status codes: 4000 2xx"), std::string::npos) << h2load_report;
    std::string big = read_file(files.file("big.bin"));
    std::string small = read_file(files.file("small.bin"));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        std::string n = std::to_string(i);
        EXPECT_TRUE(read_file(files.file("plain-big" + n)) == big);
        EXPECT_TRUE(read_file(files.file("tls-big" + n)) == big);
        EXPECT_TRUE(read_file(files.file("tls-small" + n)) == small);
    }
    EXPECT_EQ(proxy->terminate(), 0);
}

// A thousand idle browser connections, half of them stopped inside a
// request head, cost the proxy little memory each, and it still answers.
TEST_F(ProxyProgramTest, IdleConnectionsStayCheap) {
    constexpr int kIdle = 1000;
    rlimit files_limit{};
    getrlimit(RLIMIT_NOFILE, &files_limit);
    files_limit.rlim_cur = files_limit.rlim_max;  // the proxy inherits it too
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files_limit), 0);
    ASSERT_GE(files_limit.rlim_cur, rlim_t{2 * kIdle + 100});
    ASSERT_TRUE(Start());
    std::string fetch = "curl -sS --fail -o /dev/null -w '%{http_code}' -x " + Proxy() + " " +
                        PlainUrl("small.bin");
    ASSERT_EQ(run_command(fetch), "200\nexit 0");
    long before = resident_kib(proxy->pid());

    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        int fd = loopback_connect(proxy->port());
        ASSERT_GE(fd, 0) << i;
        if (i % 2 == 1) {
            ASSERT_TRUE(write_all(fd, "GET " + PlainUrl("small.bin") + " HTTP/1.1\r\nHost: x"));
        }
        idle.push_back(fd);
    }
    EXPECT_EQ(run_command(fetch), "200\nexit 0");
    long grown = resident_kib(proxy->pid()) - before;
    RecordProperty("resident_kib_per_idle_connection", std::to_string(grown / kIdle));
    EXPECT_LT(grown, kIdle * 48L) << "KiB for " << kIdle << " idle connections";
    for (int fd : idle) {
        close(fd);
    }
    EXPECT_EQ(proxy->terminate(), 0);
}

}  // namespace
