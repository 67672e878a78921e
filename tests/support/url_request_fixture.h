// The URL request tests' fixture: a running event loop, requests created and
// destroyed on it, their single results collected, and a scripted socket
// layer (a fake connector whose sockets record what is sent and let the
// test deliver bytes, errors and time-outs on the loop).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_tcp_connector.h"
#include "core/proxy/net/ov_url_request.h"
#include "core/proxy/net/ov_vsocket.h"

// What the fake socket layer saw and holds, shared by the fake sockets and
// the test.
struct FakeWire {
    std::string connectedHost;
    uint16_t connectedPort = 0;
    int connects = 0;
    std::optional<OvVSocketConnectError> refuse;  // the connect fails with this
    OvVSocket *socket = nullptr;                  // the live socket, or null
    std::string sent;
    int refuseSends = 0;  // this many sends are refused (the output bound)
    bool readEnabled = false;
    uint64_t timeoutMs = 0;
    OvVSocketHandler *handler = nullptr;
};

// The factory of the fake layer; `opaque` is the FakeWire.
OvVSocketFactory fake_socket_factory(FakeWire *wire);

// The direct TCP factory with every host name sent to 127.0.0.1, so that
// tests use names (for SNI and certificate checks) that resolve nowhere.
// With `options` (which must outlive the requests), a connector of its own
// with those options instead of the process-wide default one.
OvVSocketFactory loopback_socket_factory(const OvTcpConnectorOptions *options = nullptr);

// The tests' own certificates, made once per process in a temporary
// directory (tests/proxy/net/data/make_test_pki.sh) and removed at exit:
// the directory, without a trailing slash.
const std::string &test_pki_dir();

// A single result as one comparable text: "error: TEXT", or the status, the
// head's fields ("name: value" joined by "|") and the body.
struct RequestResult {
    std::string error;
    int status = 0;
    std::string fields;
    std::string body;
    std::string text() const;
};

class UrlRequestTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `task` on the loop thread and waits for it.
    void OnLoop(const std::function<void()> &task);
    // Parameters for `url` with the fixture's handler and the fake factory.
    OvUrlRequest::Parameters Params(const std::string &url);
    // Creates the request on the loop (null when create() refused).
    void Start(OvUrlRequest::Parameters params);
    // Waits for the result.
    RequestResult Wait();
    // Delivers received bytes (empty: the peer closed) to the fake socket's
    // handler on the loop.
    void Receive(const std::string &bytes);
    // Destroys the request and forgets its result and wire, for the next row.
    void Reset();
    // Runs everything queued on the loop so far.
    void Settle() {
        OnLoop([] {});
    }

    OvEventLoop loop;
    FakeWire wire;
    std::unique_ptr<OvUrlRequest> request;
    std::atomic<int> calls{0};
    std::promise<RequestResult> result;
    // Called by the handler after it recorded the result (on the loop).
    std::function<void()> afterResult;
};
