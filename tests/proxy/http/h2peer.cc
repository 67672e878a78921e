// A small HTTP/2 peer over the session codec, for the conformance script
// (h2_conformance.py) and h2load, on 127.0.0.1 only.
//
//   h2peer [-l LEVEL] serve            the local side: prints its port, then
//                                      answers "/N" with N bytes; when its
//                                      standard input is a pipe, it ends
//                                      when that closes
//   h2peer [-l LEVEL] fetch PORT PATH  the remote side: one GET, its events on
//                                      stdout, exit 0 only for a clean stream
//
// LEVEL is a LOG_LEVEL_* number (default 2, info); log lines go to stderr
// through the library's logger.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// The largest body "/N" asks for; a bigger N is answered 404.
constexpr unsigned long MAX_BODY = 64ul << 20;
// Reading stops while this many answer bytes wait for the socket, so that a
// client that does not read cannot make the server hold unbounded output.
constexpr size_t MAX_PENDING_OUTPUT = 1u << 20;
// After an error the answer (a GOAWAY) is flushed and the peer's bytes are
// read and dropped for this long, so that closing with unread input does not
// reset the connection before the peer has read the answer.
constexpr auto LINGER = std::chrono::seconds(2);
constexpr int FETCH_TIMEOUT_MS = 20000;

logger_s *g_logger = nullptr;

h12_session *open_session(int side, const http_session_callbacks *callbacks, void *user, long id) {
    http_session_params params{};
    params.logger = g_logger;
    params.id = id;
    params.protocol = HTTP_SESSION_PROTOCOL_HTTP2;
    params.side = side;
    params.callbacks = callbacks;
    params.user = user;
    h12_session *session = nullptr;
    return http_session_open(&params, &session) == 0 ? session : nullptr;
}

// --- serve ---------------------------------------------------------------

struct Connection {
    long id;
    int fd;
    h12_session *session = nullptr;
    std::string out;  // bytes the session produced, not yet written
    size_t out_offset = 0;
    std::unordered_map<int32_t, std::string> paths;  // open requests
    bool closing = false;                            // the session is gone: flush, linger, close
    Clock::time_point linger_end{};

    size_t pending() const { return out.size() - out_offset; }
};

// "/N" with N decimal digits and at most MAX_BODY; -1 for any other path.
long body_size_of(const std::string &path) {
    if (path.size() < 2 || path.size() > 12 || path[0] != '/') {
        return -1;
    }
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') {
            return -1;
        }
    }
    unsigned long size = strtoul(path.c_str() + 1, nullptr, 10);
    return size <= MAX_BODY ? static_cast<long>(size) : -1;
}

void answer(Connection *c, int32_t stream_id) {
    auto it = c->paths.find(stream_id);
    if (it == c->paths.end()) {
        return;
    }
    long size = body_size_of(it->second);
    std::string body(size > 0 ? static_cast<size_t>(size) : 0, 'z');
    std::string length = std::to_string(body.size());
    http_headers *h = http_headers_create();
    if (h == nullptr) {
        logger_log(g_logger, LOG_LEVEL_ERROR, "[conn=%ld] out of memory", c->id);
        return;
    }
    http_headers_set_status_code(h, size < 0 ? 404 : 200);
    http_headers_add_field(h, "content-length", 14, length.data(), length.size());
    // As a head taken from an HTTP/1 server would carry it: the codec must
    // not send it on.
    http_headers_add_field(h, "Connection", 10, "keep-alive", 10);
    int result = http_session_send_headers(c->session, stream_id, h, body.empty(), false);
    http_headers_free(h);
    if (result == 0 && !body.empty()) {
        result = http_session_send_data(c->session, stream_id,
                                        reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                                        true);
    }
    if (result != 0) {
        logger_log(g_logger, LOG_LEVEL_WARN, "[conn=%ld] answer on stream %d failed: %d", c->id,
                   stream_id, result);
    }
}

void serve_on_headers(void *user, http_headers *h, int32_t stream_id) {
    auto *c = static_cast<Connection *>(user);
    if (h->method.length == 0) {
        return;  // a trailer block
    }
    c->paths[stream_id] = std::string(h->path.data, h->path.length);
    if (!h->has_body) {
        answer(c, stream_id);
    }
}

void serve_on_data_finished(void *user, int32_t stream_id) {
    answer(static_cast<Connection *>(user), stream_id);
}

void serve_on_stream_close(void *user, int32_t stream_id, uint32_t error_code) {
    auto *c = static_cast<Connection *>(user);
    c->paths.erase(stream_id);
    if (error_code != 0) {
        logger_log(g_logger, LOG_LEVEL_INFO, "[conn=%ld] stream %d closed with error code %u",
                   c->id, stream_id, error_code);
    }
}

void serve_on_send(void *user, const uint8_t *data, size_t length) {
    static_cast<Connection *>(user)->out.append(reinterpret_cast<const char *>(data), length);
}

const http_session_callbacks SERVE_CALLBACKS = {serve_on_headers,
                                                nullptr,
                                                nullptr,
                                                serve_on_data_finished,
                                                serve_on_stream_close,
                                                nullptr,
                                                nullptr,
                                                serve_on_send,
                                                nullptr};

// Ends the session (a clean end sends a NO_ERROR GOAWAY into `out`); the
// connection then flushes and lingers before its socket is closed.
void end_session(Connection *c, const char *why) {
    logger_log(g_logger, LOG_LEVEL_DEBUG, "[conn=%ld] closing: %s", c->id, why);
    http_session_close(c->session);
    c->session = nullptr;
    c->closing = true;
    c->linger_end = Clock::now() + LINGER;
}

// Writes what it can; false when the peer is gone.
bool flush(Connection *c) {
    while (c->pending() > 0) {
        ssize_t n = send(c->fd, c->out.data() + c->out_offset, c->pending(), MSG_NOSIGNAL);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        c->out_offset += static_cast<size_t>(n);
    }
    c->out.clear();
    c->out_offset = 0;
    return true;
}

// Reads what is there and feeds it in; false when the connection is over.
bool receive(Connection *c) {
    uint8_t buffer[65536];
    ssize_t n = read(c->fd, buffer, sizeof(buffer));
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    if (c->closing) {
        return n > 0;  // lingering: the bytes are dropped
    }
    if (n == 0) {
        http_session_input(c->session, nullptr, 0);
        end_session(c, "the peer closed");
        return true;
    }
    int result = http_session_input(c->session, buffer, static_cast<size_t>(n));
    if (result < 0) {
        logger_log(g_logger, LOG_LEVEL_WARN, "[conn=%ld] input failed with %d", c->id, result);
        end_session(c, "protocol error");
    }
    return true;
}

// One connection's turn after poll; false when it is to be dropped.
bool service(Connection *c, short revents) {
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receive(c)) {
        return false;
    }
    if (!flush(c)) {
        logger_log(g_logger, LOG_LEVEL_INFO, "[conn=%ld] write failed: %s", c->id, strerror(errno));
        return false;
    }
    if (!c->closing) {
        return true;
    }
    if (c->pending() == 0) {
        shutdown(c->fd, SHUT_WR);
    }
    return Clock::now() < c->linger_end;
}

void drop(Connection *c) {
    if (c->session != nullptr) {
        http_session_close(c->session);
    }
    close(c->fd);
    logger_log(g_logger, LOG_LEVEL_DEBUG, "[conn=%ld] closed", c->id);
}

void accept_all(int listener, std::list<Connection> *connections, long *next_id) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        Connection &c = connections->emplace_back();
        c.id = (*next_id)++;
        c.fd = fd;
        c.session = open_session(HTTP_SESSION_SIDE_LOCAL, &SERVE_CALLBACKS, &c, c.id);
        if (c.session == nullptr) {
            logger_log(g_logger, LOG_LEVEL_ERROR, "[conn=%ld] session open failed", c.id);
            drop(&c);
            connections->pop_back();
            continue;
        }
        // The server speaks first: its SETTINGS go out before any input.
        http_session_h2_send_settings(c.session, nullptr, 0);
        logger_log(g_logger, LOG_LEVEL_DEBUG, "[conn=%ld] accepted", c.id);
    }
}

// The descriptors to wait on: the listener, standard input when it is
// watched (-1 otherwise, which poll skips), then each connection in order.
void fill_poll_set(int listener, int input, const std::list<Connection> &connections,
                   std::vector<pollfd> *fds) {
    fds->assign({pollfd{listener, POLLIN, 0}, pollfd{input, POLLIN, 0}});
    for (const Connection &c : connections) {
        bool reading = c.closing || c.pending() < MAX_PENDING_OUTPUT;
        short events = static_cast<short>((reading ? POLLIN : 0) | (c.pending() > 0 ? POLLOUT : 0));
        fds->push_back(pollfd{c.fd, events, 0});
    }
}

// Standard input is watched when it is a pipe: its end ends the server
// (the tests' peer processes stop that way); bytes on it are dropped.
int watched_input() {
    struct stat status {};
    return fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode) ? STDIN_FILENO : -1;
}

bool input_ended(const pollfd &input) {
    char byte;
    return (input.revents & (POLLIN | POLLHUP)) != 0 && read(input.fd, &byte, 1) <= 0;
}

// One thread, one poll loop over every connection: a connection that
// misbehaves is closed, the others go on.
int serve() {
    int port = 0;
    int listener = loopback_listen(128, &port);
    if (listener < 0 || fcntl(listener, F_SETFL, O_NONBLOCK) != 0) {
        logger_log(g_logger, LOG_LEVEL_ERROR, "cannot listen: %s", strerror(errno));
        return 1;
    }
    printf("%d\n", port);
    fflush(stdout);
    int input = watched_input();
    std::list<Connection> connections;
    long next_id = 1;
    std::vector<pollfd> fds;
    for (;;) {
        fill_poll_set(listener, input, connections, &fds);
        if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) {
            logger_log(g_logger, LOG_LEVEL_ERROR, "poll: %s", strerror(errno));
            return 1;
        }
        if (input_ended(fds[1])) {
            return 0;
        }
        size_t i = 2;
        for (auto it = connections.begin(); it != connections.end(); ++i) {
            if (service(&*it, fds[i].revents)) {
                ++it;
            } else {
                drop(&*it);
                it = connections.erase(it);
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            accept_all(listener, &connections, &next_id);
        }
    }
}

// --- fetch ---------------------------------------------------------------

struct Fetch {
    int fd = -1;
    std::string out;
    bool head = false;      // a final head arrived
    bool finished = false;  // on_data_finished
    bool closed = false;    // on_stream_close
    uint32_t close_code = 0;
    bool input_failed = false;
};

void print_fields(const http_headers *h) {
    for (size_t i = 0; i < h->fields.count; ++i) {
        const http_field &f = h->fields.items[i];
        printf("field %.*s %zu\n", static_cast<int>(f.name.length), f.name.data, f.value.length);
    }
}

void fetch_on_headers(void *user, http_headers *h, int32_t stream_id) {
    auto *f = static_cast<Fetch *>(user);
    if (h->status_code == 0) {
        printf("trailers %d\n", stream_id);
    } else if (h->status_code < 200) {
        printf("interim %d %d\n", stream_id, h->status_code);
    } else {
        printf("head %d %d\n", stream_id, h->status_code);
        f->head = true;
    }
    print_fields(h);
}

void fetch_on_data(void *, int32_t stream_id, const uint8_t *, size_t length) {
    printf("data %d %zu\n", stream_id, length);
}

void fetch_on_data_finished(void *user, int32_t stream_id) {
    printf("finished %d\n", stream_id);
    static_cast<Fetch *>(user)->finished = true;
}

void fetch_on_stream_close(void *user, int32_t stream_id, uint32_t error_code) {
    printf("close %d %u\n", stream_id, error_code);
    auto *f = static_cast<Fetch *>(user);
    f->closed = true;
    f->close_code = error_code;
}

void fetch_on_goaway(void *, int32_t last_stream_id, uint32_t error_code) {
    printf("goaway %d %u\n", last_stream_id, error_code);
}

void fetch_on_send(void *user, const uint8_t *data, size_t length) {
    static_cast<Fetch *>(user)->out.append(reinterpret_cast<const char *>(data), length);
}

const http_session_callbacks FETCH_CALLBACKS = {fetch_on_headers,
                                                nullptr,
                                                fetch_on_data,
                                                fetch_on_data_finished,
                                                fetch_on_stream_close,
                                                fetch_on_goaway,
                                                nullptr,
                                                fetch_on_send,
                                                nullptr};

bool send_request(h12_session *session, int port, const char *path) {
    std::string authority = "127.0.0.1:" + std::to_string(port);
    http_headers *h = http_headers_create();
    if (h == nullptr) {
        return false;
    }
    http_headers_set_method(h, "GET", 3);
    http_headers_set_scheme(h, "http", 4);
    http_headers_set_authority(h, authority.data(), authority.size());
    http_headers_set_path(h, path, strlen(path));
    int result = http_session_send_headers(session, 1, h, true, false);
    http_headers_free(h);
    return result == 0;
}

// Reads until the stream closes, the codec fails, the peer closes or time
// runs out, printing each step.
void run_fetch(Fetch *f, h12_session *session) {
    while (!f->closed) {
        bool sent = write_all(f->fd, f->out);
        f->out.clear();
        pollfd p{f->fd, POLLIN, 0};
        if (!sent || poll(&p, 1, FETCH_TIMEOUT_MS) != 1) {
            printf(sent ? "timeout\n" : "write failed\n");
            return;
        }
        uint8_t buffer[65536];
        ssize_t n = read(f->fd, buffer, sizeof(buffer));
        if (n <= 0) {
            printf("eof\n");
            return;
        }
        int result = http_session_input(session, buffer, static_cast<size_t>(n));
        if (result < 0) {
            printf("input %d\n", result);
            f->input_failed = true;
            return;
        }
    }
}

int fetch(int port, const char *path) {
    Fetch f;
    f.fd = loopback_connect(port);
    h12_session *session = open_session(HTTP_SESSION_SIDE_REMOTE, &FETCH_CALLBACKS, &f, 1);
    if (f.fd < 0 || session == nullptr || !send_request(session, port, path)) {
        printf("setup failed\n");
        return 2;
    }
    run_fetch(&f, session);
    http_session_close(session);
    write_all(f.fd, f.out);
    close(f.fd);
    bool clean = f.head && f.finished && f.closed && f.close_code == 0 && !f.input_failed;
    printf("result %s\n", clean ? "ok" : "failed");
    return clean ? 0 : 1;
}

int usage() {
    fprintf(stderr, "usage: h2peer [-l LEVEL] serve | h2peer [-l LEVEL] fetch PORT PATH\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int level = LOG_LEVEL_INFO;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-l") == 0) {
        level = atoi(argv[2]);
        first = 3;
    }
    if (argc <= first) {
        return usage();
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // A peer that closes first makes a write fail, not end the program.
    signal(SIGPIPE, SIG_IGN);
    g_logger = logger_open("h2peer", level);
    std::string_view mode = argv[first];
    int result = 2;
    if (mode == "serve" && argc == first + 1) {
        result = serve();
    } else if (mode == "fetch" && argc == first + 3) {
        result = fetch(atoi(argv[first + 1]), argv[first + 2]);
    } else {
        result = usage();
    }
    logger_close(g_logger);
    return result;
}
