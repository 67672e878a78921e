// OvTcpSocket: a connected TCP socket driven by libevent events on the
// loop's base. It writes with send(MSG_NOSIGNAL) from its own bounded output
// queue (no bufferevent: its writev can raise SIGPIPE) and reads into the
// handler only while reading is enabled. Created (by the TCP connector) and
// destroyed on the loop thread; a handler may destroy it from inside any
// callback: every handler call is the last thing its libevent callback does.
#pragma once

#include <event2/buffer.h>
#include <event2/event.h>

#include <cstddef>
#include <cstdint>

#include "core/commons/c_owner.h"
#include "core/proxy/net/ov_vsocket.h"

class OvEventLoop;

class OvTcpSocket : public OvVSocket {
  public:
    // Takes `fd`, connected and non-blocking. `outputBound`: see send().
    // Throws std::bad_alloc when libevent cannot allocate its events.
    OvTcpSocket(OvEventLoop &loop, int fd, size_t outputBound);
    ~OvTcpSocket() override;
    OvTcpSocket(const OvTcpSocket &) = delete;
    OvTcpSocket &operator=(const OvTcpSocket &) = delete;

    size_t pendingOutput() const override;
    // Refused when the bytes already queued plus these would pass the bound
    // (a send into an empty queue is always taken, so one message larger
    // than the bound can still go out), or after an error.
    bool send(const uint8_t *data, size_t length) override;
    OvSocketAddress localAddress() const override;
    OvSocketAddress peerAddress() const override;
    void setReadEnabled(bool enabled) override;
    void setTimeout(uint64_t milliseconds) override;
    void notifyWhenDrained() override;
    // The operating-system socket, for its options.
    int descriptor() const { return fd_; }

    // libevent callbacks (arg is the socket).
    static void onReadable(evutil_socket_t fd, short events, void *arg);
    static void onWritableEvent(evutil_socket_t fd, short events, void *arg);
    static void onIdle(evutil_socket_t fd, short events, void *arg);

  private:
    void readOnce();
    void writeQueued();
    size_t sendNow(const uint8_t *data, size_t length);
    // Stops every event after an error; later sends are refused.
    void fail(int code);
    // Restarts the inactivity timer after bytes moved.
    void progress();
    // The write event is pending exactly while output is queued.
    void updateWriteEvent();

    OvEventLoop &loop_;
    int fd_;
    size_t outputBound_;
    OvSocketAddress local_;  // both read at construction: a reset peer
    OvSocketAddress peer_;   // makes getpeername() fail later
    bool failed_ = false;
    bool refused_ = false;      // send() refused bytes: onWritable owed
    bool drainWanted_ = false;  // onWritable owed once the queue is empty
    bool peerClosed_ = false;   // onRead(0) delivered
    uint64_t timeoutMs_ = 0;
    OvCPtr<evbuffer, evbuffer_free> output_;
    OvCPtr<event, event_free> readEvent_;
    OvCPtr<event, event_free> writeEvent_;
    OvCPtr<event, event_free> idleTimer_;
};
