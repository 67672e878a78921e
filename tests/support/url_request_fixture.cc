#include "tests/support/url_request_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "core/proxy/net/ov_tcp_connector.h"
#include "tests/support/event_wait.h"
#include "tests/support/loopback.h"

namespace {

class FakeSocket : public OvVSocket {
  public:
    // The socket registers itself on the wire so that Receive can find it. The destructor clears
    // both pointers, so Receive stops delivering once the socket is gone.
    explicit FakeSocket(FakeWire *wire) : wire_(wire) { wire_->socket = this; }
    ~FakeSocket() override {
        wire_->socket = nullptr;
        wire_->handler = nullptr;
    }
    size_t pendingOutput() const override { return 0; }
    bool send(const uint8_t *data, size_t length) override {
        // Every call that touches the wire copies the current handler_ from the OvVSocket base, so
        // the wire always holds the latest one for Receive.
        wire_->handler = handler_;
        // refuseSends counts down: with a value of 2, the first two sends return false and record
        // nothing.
        if (wire_->refuseSends > 0) {
            --wire_->refuseSends;
            return false;
        }
        wire_->sent.append(reinterpret_cast<const char *>(data), length);
        wire_->handler = handler_;
        return true;
    }
    OvSocketAddress localAddress() const override { return {}; }
    OvSocketAddress peerAddress() const override {
        OvSocketAddress address;
        address.host = "fake";
        address.port = 80;
        return address;
    }
    void setReadEnabled(bool enabled) override {
        wire_->readEnabled = enabled;
        wire_->handler = handler_;
    }
    void setTimeout(uint64_t milliseconds) override { wire_->timeoutMs = milliseconds; }
    // Its bytes are taken at once: nothing is ever left to drain.
    void notifyWhenDrained() override {}

  private:
    FakeWire *wire_;
};

class FakeConnector : public OvVSocketConnector {
  public:
    FakeConnector(OvEventLoop *loop, FakeWire *wire) : loop_(loop), wire_(wire) {}
    const char *name() const override { return "fake"; }
    std::unique_ptr<OvVSocketConnectHandle> connect(std::string_view host, uint16_t port,
                                                    OnConnected onConnected) override {
        wire_->connectedHost = host;
        wire_->connectedPort = port;
        ++wire_->connects;
        // The callback runs later as a loop task, never inside connect. If
        // ov_vsocket_connect_claim refuses the id, the task does nothing.
        uint64_t id = ov_vsocket_connect_register();
        FakeWire *wire = wire_;
        loop_->submit([id, wire, onConnected = std::move(onConnected)] {
            if (!ov_vsocket_connect_claim(id)) {
                return;
            }
            // A set refuse value is passed as the connect error, together with a null socket.
            if (wire->refuse) {
                onConnected(nullptr, wire->refuse);
            } else {
                onConnected(std::make_unique<FakeSocket>(wire), std::nullopt);
            }
        });
        return std::make_unique<OvVSocketConnectHandle>(id);
    }

  private:
    OvEventLoop *loop_;
    FakeWire *wire_;
};

std::shared_ptr<OvVSocketConnector> fake_connector(OvEventLoop *loop, bool, void *opaque) {
    return std::make_shared<FakeConnector>(loop, static_cast<FakeWire *>(opaque));
}

// Joins header fields in their stored order as "name: value" separated by "|", for example "Host:
// a|Accept: x". Lengths are used, so names and values need no terminator.
std::string field_text(const OvHttpHeaders &headers) {
    std::string text;
    const http_field_array &fields = headers.raw()->fields;
    for (size_t i = 0; i < fields.count; ++i) {
        text += (i > 0 ? "|" : "") +
                std::string(fields.items[i].name.data, fields.items[i].name.length) + ": " +
                std::string(fields.items[i].value.data, fields.items[i].value.length);
    }
    return text;
}

class LoopbackConnector : public OvVSocketConnector {
  public:
    explicit LoopbackConnector(std::shared_ptr<OvVSocketConnector> inner)
        : inner_(std::move(inner)) {}
    const char *name() const override { return "loopback"; }
    std::unique_ptr<OvVSocketConnectHandle> connect(std::string_view, uint16_t port,
                                                    OnConnected onConnected) override {
        return inner_->connect("127.0.0.1", port, std::move(onConnected));
    }

  private:
    std::shared_ptr<OvVSocketConnector> inner_;
};

std::shared_ptr<OvVSocketConnector> loopback_connector(OvEventLoop *loop, bool flag,
                                                       void *options) {
    // With options, the connector is a TCP connector built from them; without, it is the default
    // TCP factory's. Either way it is wrapped so that the host becomes 127.0.0.1.
    if (options != nullptr) {
        return std::make_shared<LoopbackConnector>(
            OvTcpConnector::create(*loop, *static_cast<const OvTcpConnectorOptions *>(options)));
    }
    OvVSocketFactory tcp = ov_tcp_socket_factory();
    return std::make_shared<LoopbackConnector>(tcp.function(loop, flag, tcp.opaque));
}

struct TestPki {
    TestPki() {
        // The directory is built on the first call to test_pki_dir by running the shell script
        // into it. If mkdtemp fails, dir stays empty and no script runs.
        char pattern[] = "/tmp/ovcore-pki-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            dir = pattern;
            run_command("sh " OVCORE_TEST_DATA "/proxy/net/data/make_test_pki.sh " + dir);
        }
    }
    ~TestPki() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

}  // namespace

OvVSocketFactory loopback_socket_factory(const OvTcpConnectorOptions *options) {
    return OvVSocketFactory{loopback_connector, const_cast<OvTcpConnectorOptions *>(options)};
}

const std::string &test_pki_dir() {
    // This function-local static is constructed once, on first use, and removed with its directory
    // when the process exits.
    static TestPki pki;
    return pki.dir;
}

OvVSocketFactory fake_socket_factory(FakeWire *wire) {
    return OvVSocketFactory{fake_connector, wire};
}

std::string RequestResult::text() const {
    if (!error.empty()) {
        return "error: " + error;
    }
    // A success reads like "200 [Content-Length: 2] ok".
    return std::to_string(status) + " [" + fields + "] " + body;
}

void UrlRequestTest::SetUp() {
    loop.start();
}

void UrlRequestTest::TearDown() {
    // The request is destroyed on the loop thread before the loop stops.
    OnLoop([this] { request.reset(); });
    loop.stop();
}

void UrlRequestTest::Reset() {
    // The request is dropped on the loop before the counters, promise and wire are reset, so the
    // next run starts from defaults.
    OnLoop([this] { request.reset(); });
    calls = 0;
    result = {};
    wire = {};
    afterResult = nullptr;
}

void UrlRequestTest::OnLoop(const std::function<void()> &task) {
    std::promise<void> done;
    // The task captures locals by reference. They stay valid because await_event blocks until
    // set_value has run.
    loop.submit([&] {
        task();
        done.set_value();
    });
    await_event(done.get_future(), "a task on the loop");
}

OvUrlRequest::Parameters UrlRequestTest::Params(const std::string &url) {
    OvUrlRequest::Parameters params;
    params.loop = &loop;
    params.url = url;
    // Requests talk to this fixture's wire by default; a test can replace socketFactory before
    // Start.
    params.socketFactory = fake_socket_factory(&wire);
    params.handler = [this](const char *error, OvHttpHeaders &&headers, std::string &&body) {
        // Only the first handler call counts, since the promise can be set only once. A second
        // call is reported as a failure and dropped.
        if (calls++ > 0) {
            ADD_FAILURE() << "a second result: " << (error ? error : "success");
            return;
        }
        RequestResult r;
        r.error = error != nullptr ? error : "";
        r.status = headers.statusCode();
        r.fields = field_text(headers);
        r.body = std::move(body);
        // An error result must carry no status, no fields and no body.
        if (error != nullptr && (r.status != 0 || !r.fields.empty() || !r.body.empty())) {
            ADD_FAILURE() << "an error result with a head or body";
        }
        result.set_value(std::move(r));
        // afterResult runs on the loop right after the promise is set, so a test can act from
        // inside the handler.
        if (afterResult) {
            afterResult();
        }
    };
    return params;
}

void UrlRequestTest::Start(OvUrlRequest::Parameters params) {
    // params is captured by reference and moved inside the task. Start blocks until create has run
    // on the loop.
    OnLoop([&] { request = OvUrlRequest::create(std::move(params)); });
}

RequestResult UrlRequestTest::Wait() {
    return await_event(result.get_future(), "the request's result");
}

void UrlRequestTest::Receive(const std::string &bytes) {
    OnLoop([&] {
        // Bytes reach onRead only when a fake socket exists and has reported a handler; otherwise
        // Receive does nothing.
        if (wire.socket != nullptr && wire.handler != nullptr) {
            wire.handler->onRead(wire.socket, reinterpret_cast<const uint8_t *>(bytes.data()),
                                 bytes.size());
        }
    });
}
