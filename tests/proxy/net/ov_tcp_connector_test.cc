#include "core/proxy/net/ov_tcp_connector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/net/address_policy.h"
#include "core/proxy/net/dns_resolver.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_tcp_socket.h"
#include "tests/support/event_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;

// A listening socket on a loopback address of either family, closed with
// the test.
struct Listener {
    Listener(int family, int backlog) {
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage bound{};
        socklen_t length;
        if (family == AF_INET6) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&bound);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof(*v6);
        } else {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&bound);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(*v4);
        }
        if (bind(fd, reinterpret_cast<sockaddr *>(&bound), length) != 0 ||
            listen(fd, backlog) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
        address.address = bound;
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    }
    ~Listener() {
        if (fd >= 0) {
            close(fd);
        }
    }
    // Waits for the next connection; -1 when none comes.
    int Accept() const {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1) {
            return -1;
        }
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

    int fd = -1;
    uint16_t port = 0;
    OvSocketAddress address;
};

bool has_ipv6_loopback() {
    return Listener(AF_INET6, 1).fd >= 0;
}

// Reads from a blocking descriptor until `count` bytes or the end.
std::string read_bytes(int fd, size_t count) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < count) {
        ssize_t n = read(fd, buffer, std::min(sizeof(buffer), count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// What the handler saw, read from the test thread.
class Recorder : public OvVSocketHandler {
  public:
    void onRead(OvVSocket *socket, const uint8_t *data, size_t length) override {
        note([&] {
            if (length == 0) {
                events.push_back("closed");
            }
            received.append(reinterpret_cast<const char *>(data), length);
        });
        react(socket);
    }
    void onError(OvVSocket *socket, int code, const char *message) override {
        note([&] { events.push_back("error " + std::to_string(code) + " " + message); });
        react(socket);
    }
    void onTimeout(OvVSocket *socket) override {
        note([&] { events.push_back("timeout"); });
        react(socket);
    }
    void onWritable(OvVSocket *socket) override {
        note([&] { events.push_back("writable"); });
        react(socket);
    }

    // Waits until `done` holds (checked under the lock); false on timeout.
    bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, done);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        events.clear();
        received.clear();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::string received;
    std::vector<std::string> events;
    // Runs on the loop after each event (a test may destroy the socket);
    // set on the loop.
    std::function<void(OvVSocket *)> reaction;

  private:
    template <typename F>
    void note(F change) {
        std::lock_guard<std::mutex> guard(lock);
        change();
        changed.notify_all();
    }
    void react(OvVSocket *socket) {
        if (reaction) {
            reaction(socket);
        }
    }
};

// An answer of the injected name lookup, delivered as a loop task.
struct FakeAnswer {
    int error;
    std::vector<OvSocketAddress> addresses;
};

class FakeLookup : public OvTcpNameLookup {
  public:
    FakeLookup(OvEventLoop &eventLoop, FakeAnswer given, std::vector<std::string> *hosts)
        : loop(eventLoop), answer(std::move(given)), asked(hosts) {}

    uint64_t lookup(const std::string &host, uint16_t port, Done done) override {
        asked->push_back(host + " " + std::to_string(port));
        uint64_t id = ++lastId;
        loop.submit([this, id, done = std::move(done)] {
            if (id != cancelled) {
                done(answer.error, answer.addresses);
            }
        });
        return id;
    }
    void cancel(uint64_t id) override { cancelled = id; }

  private:
    OvEventLoop &loop;
    FakeAnswer answer;
    std::vector<std::string> *asked;
    uint64_t lastId = 0;
    uint64_t cancelled = 0;
};

struct Outcome {
    std::unique_ptr<OvVSocket> socket;
    std::optional<OvVSocketConnectError> error;
    bool fromInsideConnect = false;
    bool onLoop = false;
};

class OvTcpConnectorTest : public testing::Test {
  public:
    OvTcpConnectorTest() { loop.start(); }
    ~OvTcpConnectorTest() override {
        OnLoop([this] {
            socket.reset();
            connector.reset();
        });
    }

    template <typename F>
    void OnLoop(F step) {
        std::promise<void> done;
        loop.submit([&] {
            step();
            done.set_value();
        });
        await_event(done.get_future(), "a step on the loop");
    }

    void MakeConnector(OvTcpConnectorOptions options = {},
                       std::unique_ptr<OvTcpNameLookup> lookup = nullptr) {
        connector = OvTcpConnector::create(loop, options, std::move(lookup));
    }

    // Connects on the loop and waits for the result. The host is handed
    // over in a string that is overwritten right after connect() returns.
    // With a policy, through connectChecked().
    Outcome Connect(const std::string &host, uint16_t port, OvAddressPolicy policy = {}) {
        std::promise<Outcome> result;
        std::unique_ptr<OvVSocketConnectHandle> handle;
        OnLoop([&] {
            std::string copy = host;
            inConnect = true;
            OvVSocketConnector::OnConnected done = [this, &result](
                                                       std::unique_ptr<OvVSocket> connected,
                                                       std::optional<OvVSocketConnectError> error) {
                result.set_value(Outcome{std::move(connected), std::move(error), inConnect,
                                         OvEventLoop::running() == &loop});
            };
            handle = policy ? connector->connectChecked(copy, port, policy, std::move(done))
                            : connector->connect(copy, port, std::move(done));
            inConnect = false;
            copy.assign(copy.size(), 'x');
        });
        Outcome outcome = await_event(result.get_future(), "the connect result");
        OnLoop([&] { handle.reset(); });
        EXPECT_FALSE(outcome.fromInsideConnect);
        EXPECT_TRUE(outcome.onLoop);
        return outcome;
    }

    // Connects and keeps the socket, handled by the recorder, reading.
    void ConnectReading(const std::string &host, uint16_t port) {
        Outcome outcome = Connect(host, port);
        ASSERT_TRUE(outcome.socket) << outcome.error->description();
        OnLoop([&] {
            socket = std::move(outcome.socket);
            socket->setHandler(&recorder);
            socket->setReadEnabled(true);
        });
    }

    // On the loop: sends messages of `size` bytes while the kernel takes
    // them all, until some stay queued; answers every byte sent.
    std::string FillKernel(size_t size) {
        std::string sent;
        for (char mark = 'a'; socket->pendingOutput() == 0; mark = mark == 'z' ? 'a' : mark + 1) {
            std::string message(size, mark);
            EXPECT_TRUE(socket->send(reinterpret_cast<const uint8_t *>(message.data()), size));
            sent += message;
        }
        return sent;
    }

    bool Send(const std::string &bytes) {
        bool taken = false;
        OnLoop([&] {
            taken = socket->send(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        });
        return taken;
    }

    OvEventLoop loop;
    std::shared_ptr<OvTcpConnector> connector;
    std::unique_ptr<OvVSocket> socket;  // destroyed on the loop
    Recorder recorder;
    bool inConnect = false;  // loop thread only
};

int int_option(int fd, int level, int name) {
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(fd, level, name, &value, &length);
    return value;
}

// Numeric hosts of both families connect without a lookup; "localhost"
// comes from the hosts file, and when it names ::1 first while only
// 127.0.0.1 listens, the refused address is passed over.
TEST_F(OvTcpConnectorTest, ConnectsAndEchoesBothWays) {
    struct Row {
        const char *host;
        int family;
        const char *peer;  // peer text without the port
    } rows[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1:"},
        {"localhost", AF_INET, "127.0.0.1:"},
        {"::1", AF_INET6, "[::1]:"},
        {"[::1]", AF_INET6, "[::1]:"},
    };
    MakeConnector();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        if (row.family == AF_INET6 && !has_ipv6_loopback()) {
            continue;
        }
        Listener listener(row.family, 4);
        ConnectReading(row.host, listener.port);
        int server = listener.Accept();
        ASSERT_GE(server, 0);

        std::string peer;
        int fd = -1;
        OnLoop([&] {
            peer = socket->peerAddress().text();
            fd = static_cast<OvTcpSocket *>(socket.get())->descriptor();
        });
        EXPECT_EQ(peer, row.peer + std::to_string(listener.port));
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 1);

        EXPECT_TRUE(Send("hello from the client"));
        EXPECT_EQ(read_bytes(server, 21), "hello from the client");
        ASSERT_TRUE(write_all(server, "and back"));
        EXPECT_TRUE(recorder.WaitFor([&] { return recorder.received == "and back"; }));
        close(server);
        EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.events.empty(); }));
        EXPECT_EQ(recorder.Events(), std::vector<std::string>{"closed"});

        OnLoop([&] { socket.reset(); });
        recorder.Clear();
    }
}

OvSocketAddress loopback4(uint16_t port) {
    OvSocketAddress address;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address.address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Failures carry the kind and text a request reports. With several
// addresses the error is the last one's.
TEST_F(OvTcpConnectorTest, FailuresDescribeThemselves) {
    uint16_t closed = static_cast<uint16_t>(loopback_free_port());
    uint16_t closedToo = static_cast<uint16_t>(loopback_free_port());
    struct Row {
        const char *name;
        std::string host;
        FakeAnswer answer;
        int kind;
        int code;
        std::string text;
    } rows[] = {
        {"refused numeric",
         "127.0.0.1",
         {0, {}},
         1,
         ECONNREFUSED,
         "Error connecting to 127.0.0.1. Error: 111(Connection refused)"},
        {"lookup fails",
         "nowhere.example",
         {EAI_NONAME, {}},
         2,
         EAI_NONAME,
         "Error connecting to nowhere.example. DNS error: -2(nodename nor servname provided, or "
         "not known)"},
        {"lookup finds nothing",
         "empty.example",
         {0, {}},
         2,
         EAI_NONAME,
         "Error connecting to empty.example. DNS error: -2(nodename nor servname provided, or "
         "not known)"},
        {"temporary lookup failure",
         "later.example",
         {EAI_AGAIN, {}},
         2,
         EAI_AGAIN,
         "Error connecting to later.example. DNS error: -3(temporary failure in name "
         "resolution)"},
        {"empty host",
         "",
         {0, {}},
         2,
         EAI_NONAME,
         "Error connecting to . DNS error: -2(nodename nor servname provided, or not known)"},
        {"every address refused",
         "two.example",
         {0, {loopback4(closed), loopback4(closedToo)}},
         1,
         ECONNREFUSED,
         "Error connecting to two.example. Error: 111(Connection refused)"},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> asked;
        MakeConnector({}, std::make_unique<FakeLookup>(loop, row.answer, &asked));
        Outcome outcome = Connect(row.host, closed);
        ASSERT_FALSE(outcome.socket);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, row.kind);
        EXPECT_EQ(outcome.error->code, row.code);
        EXPECT_EQ(outcome.error->host, row.host);
        EXPECT_EQ(outcome.error->description(), row.text);
        OnLoop([&] { connector.reset(); });
    }
}

// The host is copied before the lookup; the first address is refused and
// the second one, listening, is used.
TEST_F(OvTcpConnectorTest, TriesEveryAddressInTurn) {
    Listener listener(AF_INET, 4);
    uint16_t refused = static_cast<uint16_t>(loopback_free_port());
    std::vector<std::string> asked;
    MakeConnector({}, std::make_unique<FakeLookup>(
                          loop, FakeAnswer{0, {loopback4(refused), listener.address}}, &asked));
    ConnectReading("service.example", 8443);
    std::string peer;
    OnLoop([&] { peer = socket->peerAddress().text(); });
    EXPECT_EQ(peer, "127.0.0.1:" + std::to_string(listener.port));
    EXPECT_EQ(asked, std::vector<std::string>{"service.example 8443"});
}

// The policy sees the resolved addresses (a numeric host's too) before any
// is connected: refused ones are skipped without a packet, and when all are
// refused the connect says only that.
TEST_F(OvTcpConnectorTest, AddressPolicyJudgesResolvedAddresses) {
    Listener first(AF_INET, 4);
    Listener second(AF_INET, 4);
    OvAddressPolicy onlySecond = [&](const OvSocketAddress &address) {
        return ov_address_port(address) == second.port;
    };
    OvAddressPolicy none = [](const OvSocketAddress &) { return false; };
    struct Row {
        const char *name;
        std::string host;
        std::vector<OvSocketAddress> answer;
        OvAddressPolicy policy;
        uint16_t reached;  // the listener connected to, or 0: refused
    };
    const std::vector<Row> rows = {
        {"the first refused, the second used",
         "two.example",
         {first.address, second.address},
         onlySecond,
         second.port},
        {"every address refused", "two.example", {first.address, second.address}, none, 0},
        {"a numeric host is judged too", "127.0.0.1", {}, none, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> asked;
        MakeConnector({}, std::make_unique<FakeLookup>(loop, FakeAnswer{0, row.answer}, &asked));
        Outcome outcome = Connect(row.host, row.answer.empty() ? first.port : 443, row.policy);
        if (row.reached != 0) {
            ASSERT_TRUE(outcome.socket);
            std::string peer;
            OnLoop([&] { peer = outcome.socket->peerAddress().text(); });
            EXPECT_EQ(peer, "127.0.0.1:" + std::to_string(row.reached));
            int accepted = second.Accept();
            EXPECT_GE(accepted, 0);
            close(accepted);
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->kind, OvVSocketConnectError::KIND_REFUSED);
            EXPECT_EQ(outcome.error->description(),
                      "Error connecting to " + row.host + ". The address is not allowed.");
        }
        OnLoop([&] {
            outcome.socket.reset();
            connector.reset();
        });
        pollfd untouched{first.fd, POLLIN, 0};
        EXPECT_EQ(poll(&untouched, 1, 50), 0);
    }
}

// A closed port of the family: a listener's, closed again.
OvSocketAddress closed_address(int family) {
    return Listener(family, 1).address;
}

// RFC 8305 order: within each family the resolver's order, the families
// alternating from the first address's. The failed addresses are logged in
// the order they were tried.
TEST_F(OvTcpConnectorTest, FamiliesAlternate) {
    if (!has_ipv6_loopback()) {
        GTEST_SKIP() << "no ::1 on this machine";
    }
    Listener listener(AF_INET, 4);
    std::vector<OvSocketAddress> answer = {closed_address(AF_INET6), closed_address(AF_INET6),
                                           closed_address(AF_INET), listener.address};
    std::vector<std::string> asked;
    MakeConnector({}, std::make_unique<FakeLookup>(loop, FakeAnswer{0, answer}, &asked));
    std::vector<std::string> tried;
    {
        LogCapture capture(3);
        ConnectReading("mixed.example", 443);
        for (const std::string &message : capture.messages(3)) {
            tried.push_back(message.substr(message.find(" to ") + 4));
        }
    }
    EXPECT_EQ(tried, (std::vector<std::string>{answer[0].text() + ": Connection refused",
                                               answer[2].text() + ": Connection refused",
                                               answer[1].text() + ": Connection refused"}));
    std::string peer;
    OnLoop([&] { peer = socket->peerAddress().text(); });
    EXPECT_EQ(peer, listener.address.text());
}

// A listener whose accept queue is full drops the SYN: the address times
// out and the next one is tried; with no next one, the connect times out.
TEST_F(OvTcpConnectorTest, ConnectTimeouts) {
    Listener silent(AF_INET, 0);
    std::vector<int> fillers = loopback_fill_backlog(silent.port);
    Listener open(AF_INET, 4);
    OvTcpConnectorOptions options;
    options.connectTimeoutMs = 300;
    MakeConnector(options);
    auto started = std::chrono::steady_clock::now();
    Outcome outcome = Connect("127.0.0.1", silent.port);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description(),
              "Error connecting to 127.0.0.1. Error: 110(Connection timed out)");
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);

    std::vector<std::string> asked;
    options.connectTimeoutMs = 10000;
    options.addressTimeoutMs = 200;
    OnLoop([&] { connector.reset(); });
    MakeConnector(options, std::make_unique<FakeLookup>(
                               loop, FakeAnswer{0, {silent.address, open.address}}, &asked));
    outcome = Connect("slow.example", 443);
    ASSERT_TRUE(outcome.socket);
    OnLoop([&] {
        EXPECT_EQ(outcome.socket->peerAddress().text(), "127.0.0.1:" + std::to_string(open.port));
        outcome.socket.reset();
    });
    for (int fd : fillers) {
        close(fd);
    }
}

// Interest withdrawn: on the loop thread the attempt stops at once and lets
// its connector go; from another thread the attempt ends by itself and its
// socket is closed on the loop. The callback runs in neither case.
TEST_F(OvTcpConnectorTest, DestroyedHandleNeverHearsTheResult) {
    Listener listener(AF_INET, 4);
    MakeConnector();
    std::weak_ptr<OvTcpConnector> watched = connector;
    bool called = false;
    auto onConnected = [&called](std::unique_ptr<OvVSocket>, std::optional<OvVSocketConnectError>) {
        called = true;
    };
    OnLoop([&] {
        auto handle = connector->connect("127.0.0.1", listener.port, onConnected);
        connector.reset();
        EXPECT_FALSE(watched.expired());  // the pending connect holds it
    });
    OnLoop([&] { EXPECT_TRUE(watched.expired()); });

    MakeConnector();
    std::unique_ptr<OvVSocketConnectHandle> handle;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    OnLoop([&] {
        handle = connector->connect("127.0.0.1", listener.port, onConnected);
        // Holds the loop after the attempt has begun, until the handle has
        // gone on the test thread.
        loop.submit([released] { released.wait(); });
    });
    handle.reset();
    release.set_value();
    int server = listener.Accept();
    EXPECT_GE(server, 0);
    // The result was dropped on the loop, its socket closed there.
    EXPECT_EQ(read_bytes(server, 1), "");
    close(server);
    OnLoop([] {});
    EXPECT_FALSE(called);
}

// send() hands bytes to the kernel at once while nothing is queued, takes
// one message into an empty queue whatever its size, refuses what would
// pass the bound after that, and onWritable follows once the queue has
// drained below half of it.
TEST_F(OvTcpConnectorTest, BoundedOutput) {
    Listener listener(AF_INET, 4);
    OvTcpConnectorOptions options;
    options.outputBound = 64 * 1024;
    MakeConnector(options);
    ConnectReading("127.0.0.1", listener.port);
    int server = listener.Accept();
    std::string sent;
    bool refused = false;
    OnLoop([&] {
        sent = FillKernel(2 * options.outputBound);
        std::string bound(options.outputBound, 'b');
        refused = !socket->send(reinterpret_cast<const uint8_t *>(bound.data()), bound.size());
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(read_bytes(server, sent.size()), sent);
    EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.events.empty(); }));
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{"writable"});
    EXPECT_TRUE(Send("c"));
    EXPECT_EQ(read_bytes(server, 1), "c");  // the refused bytes never went
    close(server);
}

// notifyWhenDrained: onWritable once the last queued byte has gone, with
// no refused send before it, so that an owner can close without cutting
// off the end of what it sent.
TEST_F(OvTcpConnectorTest, WritableOnceDrained) {
    Listener listener(AF_INET, 4);
    MakeConnector();
    ConnectReading("127.0.0.1", listener.port);
    int server = listener.Accept();
    std::string sent;
    OnLoop([&] {
        sent = FillKernel(64 * 1024);
        socket->notifyWhenDrained();
    });
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{});
    EXPECT_EQ(read_bytes(server, sent.size()), sent);
    EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.events.empty(); }));
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{"writable"});
    size_t pending = 1;
    OnLoop([&] { pending = socket->pendingOutput(); });
    EXPECT_EQ(pending, 0u);
    close(server);
}

// With no byte moving either way the time-out fires; bytes that keep
// arriving keep putting it off.
TEST_F(OvTcpConnectorTest, InactivityTimeout) {
    Listener listener(AF_INET, 4);
    MakeConnector();
    ConnectReading("127.0.0.1", listener.port);
    int server = listener.Accept();
    OnLoop([&] { socket->setTimeout(1000); });
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(250ms);
        ASSERT_TRUE(write_all(server, "."));
    }
    EXPECT_TRUE(recorder.WaitFor([&] { return recorder.received.size() == 6; }));
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{});
    EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.events.empty(); }));
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{"timeout"});
    close(server);
}

// A write to a peer that is gone reports the error instead of raising
// SIGPIPE, which would end the process.
TEST_F(OvTcpConnectorTest, WritingToAClosedPeerIsAnError) {
    Listener listener(AF_INET, 4);
    MakeConnector();
    ConnectReading("127.0.0.1", listener.port);
    close(listener.Accept());
    EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.events.empty(); }));
    for (int i = 0; i < 50 && recorder.Events().size() < 2; ++i) {
        Send("x");
        std::this_thread::sleep_for(20ms);
    }
    std::vector<std::string> events = recorder.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "closed");
    EXPECT_TRUE(events[1] == "error 32 Broken pipe" ||
                events[1] == "error 104 Connection reset by peer")
        << events[1];
    EXPECT_FALSE(Send("y"));  // broken: nothing more is taken
}

// The handler destroys the socket from inside each kind of event; ASan
// checks that the socket touches nothing of itself afterwards.
TEST_F(OvTcpConnectorTest, HandlerDestroysTheSocketInsideEachEvent) {
    struct Row {
        const char *event;
        std::function<void(OvTcpConnectorTest &, int server)> provoke;
    } rows[] = {
        {"read", [](OvTcpConnectorTest &, int server) { write_all(server, "data"); }},
        {"closed", [](OvTcpConnectorTest &, int server) { shutdown(server, SHUT_WR); }},
        {"error",
         [](OvTcpConnectorTest &, int server) {
             linger reset{1, 0};  // closing sends RST
             setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
             close(server);
         }},
        {"timeout", [](OvTcpConnectorTest &test,
                       int) { test.OnLoop([&test] { test.socket->setTimeout(50); }); }},
        {"writable",
         [](OvTcpConnectorTest &test, int server) {
             std::string sent;
             test.OnLoop([&] {
                 sent = test.FillKernel(32);  // twice the bound
                 EXPECT_FALSE(test.socket->send(reinterpret_cast<const uint8_t *>("w"), 16));
             });
             EXPECT_EQ(read_bytes(server, sent.size()), sent);
         }},
    };
    Listener listener(AF_INET, 4);
    OvTcpConnectorOptions options;
    options.outputBound = 16;
    MakeConnector(options);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.event);
        ConnectReading("127.0.0.1", listener.port);
        int server = listener.Accept();
        OnLoop([&] { recorder.reaction = [this](OvVSocket *) { socket.reset(); }; });
        row.provoke(*this, server);
        EXPECT_TRUE(recorder.WaitFor(
            [&] { return !recorder.events.empty() || !recorder.received.empty(); }));
        OnLoop([&] {
            EXPECT_FALSE(socket);
            recorder.reaction = nullptr;
        });
        recorder.Clear();
        if (std::string(row.event) != "error") {
            close(server);
        }
    }
}

// Handlers run inside libevent callbacks: one that throws is stopped there
// and logged, and the socket and the loop go on.
TEST_F(OvTcpConnectorTest, HandlerExceptionsStopAtTheLoop) {
    LogCapture capture;
    Listener listener(AF_INET, 4);
    MakeConnector();
    std::promise<void> connected;
    std::unique_ptr<OvVSocketConnectHandle> handle;
    OnLoop([&] {
        handle = connector->connect(
            "127.0.0.1", listener.port,
            [&](std::unique_ptr<OvVSocket>, std::optional<OvVSocketConnectError>) {
                connected.set_value();
                throw std::runtime_error("connect boom");
            });
    });
    await_event(connected.get_future(), "the connect result");
    close(listener.Accept());
    OnLoop([&] { handle.reset(); });
    ConnectReading("127.0.0.1", listener.port);
    int server = listener.Accept();
    OnLoop([&] { recorder.reaction = [](OvVSocket *) { throw std::runtime_error("boom"); }; });
    for (std::string expected : {"one", "onetwo"}) {
        write_all(server, expected.substr(expected.size() - 3));
        EXPECT_TRUE(recorder.WaitFor([&] { return recorder.received == expected; }));
        OnLoop([] {});
    }
    OnLoop([&] { recorder.reaction = nullptr; });
    EXPECT_EQ(capture.messages(LOG_LEVEL_ERROR),
              (std::vector<std::string>{"A connect handler threw: connect boom",
                                        "A socket's read handler threw: boom",
                                        "A socket's read handler threw: boom"}));
    close(server);
}

// The default factory starts out as the direct one and hands out one
// connector per loop for as long as someone holds it.
TEST(OvTcpSocketFactoryTest, OneConnectorPerLoop) {
    std::optional<OvVSocketFactory> factory = ov_vsocket_default_factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->function, ov_tcp_socket_factory().function);
    OvEventLoop first;
    OvEventLoop second;
    std::shared_ptr<OvVSocketConnector> held = factory->function(&first, false, factory->opaque);
    EXPECT_STREQ(held->name(), "direct");
    EXPECT_EQ(factory->function(&first, true, factory->opaque), held);
    EXPECT_NE(factory->function(&second, false, factory->opaque), held);
    std::weak_ptr<OvVSocketConnector> dropped = held;
    held.reset();
    EXPECT_TRUE(dropped.expired());

    ov_vsocket_set_default_factory(std::nullopt);
    EXPECT_FALSE(ov_vsocket_default_factory());
    ov_vsocket_set_default_factory(factory);
    EXPECT_TRUE(ov_vsocket_default_factory());
}

// Connects and sockets belong to the loop thread; anywhere else is a
// programming error, reported as a failed invariant before the abort.
TEST(OvTcpConnectorDeathTest, LoopThreadOnly) {
    struct Row {
        const char *what;
        std::function<void(OvEventLoop &)> step;
    } rows[] = {
        {"connect",
         [](OvEventLoop &loop) {
             std::vector<std::string> asked;
             auto connector = OvTcpConnector::create(
                 loop, {}, std::make_unique<FakeLookup>(loop, FakeAnswer{}, &asked));
             connector->connect("127.0.0.1", 80, nullptr);
         }},
        {"socket",
         [](OvEventLoop &loop) {
             OvTcpSocket socket(loop, ::socket(AF_INET, SOCK_STREAM, 0), 1024);
         }},
    };
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        OvEventLoop loop;  // never started: no thread runs it
        EXPECT_DEATH(row.step(loop),
                     "assertion \\(OvEventLoop::running\\(\\) == &loop_\\) failed!");
    }
}

}  // namespace
