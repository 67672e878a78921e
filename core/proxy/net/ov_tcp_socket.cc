/*
 * Wraps one connected, non-blocking TCP descriptor on an event loop and passes its traffic to a
 * handler. A persistent read event makes one recv() per turn into the loop's shared buffer and
 * hands the bytes to onRead. send() writes straight to the kernel when nothing is queued and puts
 * the rest in an evbuffer capped by outputBound; the write event drains that queue with sendmsg()
 * and calls onWritable once a refused send may retry or a requested drain is done. Each read or
 * write re-arms an idle timer that reports onTimeout. fail() stops every event, discards queued
 * output and reports onError. The socket must be built and destroyed on its loop's thread.
 */
#include "core/proxy/net/ov_tcp_socket.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/commons/logger.h"
#include "core/proxy/net/callback_guard.h"
#include "core/proxy/net/event_loop.h"

namespace {

constexpr const char *kLogger = "OvVSocket";

// Output slices handed to one sendmsg().
constexpr int kWriteSlices = 16;

// Splits milliseconds for libevent, e.g. 2500 gives 2 seconds and 500000 microseconds.
timeval to_timeval(uint64_t milliseconds) {
    return {static_cast<time_t>(milliseconds / 1000),
            static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
}

// `query` is getsockname or getpeername; a failed query leaves the family AF_UNSPEC, marking the
// address unknown.
OvSocketAddress socket_address(int fd, int (*query)(int, sockaddr *, socklen_t *)) {
    OvSocketAddress address;
    socklen_t length = sizeof(address.address);
    if (query(fd, reinterpret_cast<sockaddr *>(&address.address), &length) != 0) {
        address.address.ss_family = AF_UNSPEC;
    }
    return address;
}

// EINTR counts here too: readOnce then waits for the next readable event, while writeQueued
// retries at once.
bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

OvTcpSocket::OvTcpSocket(OvEventLoop &loop, int fd, size_t outputBound)
    : loop_(loop),
      fd_(fd),
      outputBound_(outputBound),
      local_(socket_address(fd, getsockname)),
      peer_(socket_address(fd, getpeername)),
      output_(evbuffer_new()) {
    OV_ASSERT(OvEventLoop::running() == &loop_);
    // The socket owns the descriptor from the start, so it closes it before throwing; the
    // connector relies on this when it catches bad_alloc.
    if (!output_) {
        close(fd_);
        throw std::bad_alloc();
    }
    try {
        readEvent_ = loop.newEvent(fd, EV_READ | EV_PERSIST, onReadable, this);
        writeEvent_ = loop.newEvent(fd, EV_WRITE | EV_PERSIST, onWritableEvent, this);
        idleTimer_ = loop.newEvent(-1, 0, onIdle, this);
    } catch (...) {
        close(fd_);
        throw;
    }
}

// The events go before the descriptor, so libevent never removes a closed
// descriptor from its backend.
OvTcpSocket::~OvTcpSocket() {
    OV_ASSERT(OvEventLoop::running() == &loop_);
    readEvent_.reset();
    writeEvent_.reset();
    idleTimer_.reset();
    close(fd_);
}

size_t OvTcpSocket::pendingOutput() const {
    return evbuffer_get_length(output_.get());
}

bool OvTcpSocket::send(const uint8_t *data, size_t length) {
    if (failed_) {
        return false;
    }
    size_t queued = pendingOutput();
    // Only a non-empty queue is bounded, so one send into an empty queue may exceed the bound;
    // std::min keeps the subtraction from wrapping then. Example: bound 8 MiB, 7 MiB queued, 2 MiB
    // offered exceeds the 1 MiB left, so it is refused.
    if (queued > 0 && length > outputBound_ - std::min(queued, outputBound_)) {
        refused_ = true;
        return false;
    }
    if (queued == 0 && length > 0) {
        size_t sent = sendNow(data, length);
        data += sent;
        length -= sent;
    }
    // This failure does not set refused_, so no onWritable follows it.
    if (length > 0 && evbuffer_add(output_.get(), data, length) != 0) {
        return false;
    }
    updateWriteEvent();
    return true;
}

// Bytes into an empty queue go to the kernel at once: waiting for the write
// event would cost a loop turn and two epoll changes per message. An error
// is left for the write event to report, so that the handler never hears
// of it from inside its own send().
size_t OvTcpSocket::sendNow(const uint8_t *data, size_t length) {
    ssize_t sent = ::send(fd_, data, length, MSG_NOSIGNAL);
    // Errors and would-block both give 0: every byte then goes to the queue.
    if (sent <= 0) {
        return 0;
    }
    progress();
    return static_cast<size_t>(sent);
}

OvSocketAddress OvTcpSocket::localAddress() const {
    return local_;
}

OvSocketAddress OvTcpSocket::peerAddress() const {
    return peer_;
}

void OvTcpSocket::setReadEnabled(bool enabled) {
    // After EOF a read event would fire on every turn, and after a failure reads mean nothing, so
    // it stays off.
    if (enabled && !failed_ && !peerClosed_) {
        event_add(readEvent_.get(), nullptr);
    } else {
        event_del(readEvent_.get());
    }
}

void OvTcpSocket::setTimeout(uint64_t milliseconds) {
    timeoutMs_ = milliseconds;
    // 0 turns the idle timer off.
    if (milliseconds == 0 || failed_) {
        event_del(idleTimer_.get());
        return;
    }
    progress();
}

void OvTcpSocket::notifyWhenDrained() {
    drainWanted_ = true;
}

void OvTcpSocket::progress() {
    if (timeoutMs_ != 0) {
        timeval delay = to_timeval(timeoutMs_);
        event_add(idleTimer_.get(), &delay);
    }
}

void OvTcpSocket::updateWriteEvent() {
    if (pendingOutput() > 0 && !failed_) {
        event_add(writeEvent_.get(), nullptr);
    } else {
        event_del(writeEvent_.get());
    }
}

void OvTcpSocket::onReadable(evutil_socket_t, short, void *arg) {
    ov_callback_guard(kLogger, "A socket's read handler",
                      [arg] { static_cast<OvTcpSocket *>(arg)->readOnce(); });
}

void OvTcpSocket::onWritableEvent(evutil_socket_t, short, void *arg) {
    ov_callback_guard(kLogger, "A socket's write handler",
                      [arg] { static_cast<OvTcpSocket *>(arg)->writeQueued(); });
}

void OvTcpSocket::onIdle(evutil_socket_t, short, void *arg) {
    auto *socket = static_cast<OvTcpSocket *>(arg);
    // Without a handler an expiry is ignored.
    if (socket->handler_ != nullptr) {
        ov_callback_guard(kLogger, "A socket's time-out handler",
                          [socket] { socket->handler_->onTimeout(socket); });
    }
}

void OvTcpSocket::readOnce() {
    // One read per readable event (at most the loop's buffer): the loop
    // goes round between reads, so one busy socket does not starve the
    // others.
    std::span<uint8_t> buffer = loop_.readBuffer();
    ssize_t received = recv(fd_, buffer.data(), buffer.size(), 0);
    if (received < 0) {
        if (!would_block(errno)) {
            fail(errno);
        }
        return;
    }
    progress();
    if (received == 0) {
        // The read side is over; the event would fire for ever.
        peerClosed_ = true;
        event_del(readEvent_.get());
    }
    if (handler_ != nullptr) {
        // A zero length tells the handler that the peer has closed its side.
        handler_->onRead(this, buffer.data(), static_cast<size_t>(received));
    }
}

void OvTcpSocket::writeQueued() {
    bool moved = false;
    while (pendingOutput() > 0) {
        evbuffer_iovec slices[kWriteSlices];
        // -1 peeks the whole queue, at most 16 slices per sendmsg().
        int count = evbuffer_peek(output_.get(), -1, nullptr, slices, kWriteSlices);
        iovec vector[kWriteSlices];
        for (int i = 0; i < count; ++i) {
            vector[i] = {slices[i].iov_base, slices[i].iov_len};
        }
        msghdr message{};
        message.msg_iov = vector;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (!would_block(errno)) {
                fail(errno);
                return;
            }
            // EAGAIN ends the pass with the write event still armed; EINTR tries the same slices
            // again.
            if (errno != EINTR) {
                break;
            }
            continue;
        }
        evbuffer_drain(output_.get(), static_cast<size_t>(sent));
        moved = true;
    }
    updateWriteEvent();
    if (moved) {
        progress();
    }
    // The half-bound threshold keeps a refused sender from waking at every small drain: with 8 MiB
    // it waits until under 4 MiB.
    bool writable = refused_ && pendingOutput() < outputBound_ / 2;
    bool drained = drainWanted_ && pendingOutput() == 0;
    if (writable || drained) {
        refused_ = false;
        // A drain request that is not yet met stays pending.
        drainWanted_ = drainWanted_ && !drained;
        if (handler_ != nullptr) {
            handler_->onWritable(this);
        }
    }
}

void OvTcpSocket::fail(int code) {
    failed_ = true;
    event_del(readEvent_.get());
    event_del(writeEvent_.get());
    event_del(idleTimer_.get());
    // Queued bytes are dropped; send() returns false from now on.
    evbuffer_drain(output_.get(), pendingOutput());
    if (handler_ != nullptr) {
        handler_->onError(this, code, strerror(code));
    }
}
