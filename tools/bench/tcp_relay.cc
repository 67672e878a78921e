// A yardstick, not part of ovcore: the least any user-space TCP relay does
// (accept, connect, copy the bytes both ways with a thread per direction and
// blocking 64 KiB reads and writes), so that tools/bench/proxy_speed.mjs can
// show how fast a relay can be on the machine at hand next to `ovcore proxy`.
//   tcp_relay LISTEN_PORT TARGET_PORT
// Both ports are on 127.0.0.1; LISTEN_PORT 0 lets the kernel choose, and the
// port listened on is the first line on standard output. The relay exits on
// SIGTERM (its default action) or when its standard input closes, so that it
// never outlives the bench that started it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

namespace {

constexpr size_t kChunk = 64 * 1024;

// The two sockets of one relayed connection, closed once both directions end.
struct Connection {
    Connection(int clientFd, int targetFd) : client(clientFd), target(targetFd) {}
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() {
        close(client);
        close(target);
    }
    const int client;
    const int target;
};

bool parsePort(std::string_view text, uint16_t &port) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size();
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Small requests and answers go out at once, as a proxy sends them.
void setNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies `from` to `to`. The end of `from` becomes a half-close of `to`, so
// the other direction keeps flowing; a failure on either side ends both.
void copy(const Connection &connection, int from, int to) {
    auto buffer = std::make_unique<char[]>(kChunk);
    for (;;) {
        ssize_t got = read(from, buffer.get(), kChunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0) {
            shutdown(to, SHUT_WR);
            return;
        }
        if (got < 0 || !writeAll(to, buffer.get(), static_cast<size_t>(got))) {
            break;
        }
    }
    shutdown(connection.client, SHUT_RDWR);
    shutdown(connection.target, SHUT_RDWR);
}

int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void relay(int client, uint16_t targetPort) {
    int target = connectTo(targetPort);
    if (target < 0) {
        std::perror("tcp_relay: connect");
        close(client);
        return;
    }
    setNoDelay(client);
    setNoDelay(target);
    auto connection = std::make_shared<Connection>(client, target);
    std::thread([connection] {
        copy(*connection, connection->client, connection->target);
    }).detach();
    std::thread([connection] {
        copy(*connection, connection->target, connection->client);
    }).detach();
}

int listenOn(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in address = loopback(port);
    socklen_t size = sizeof address;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::perror("tcp_relay: listen");
        std::exit(1);
    }
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    return fd;
}

// Reads standard input to its end, then ends the process.
void exitWhenStdinCloses() {
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    uint16_t listenPort = 0;
    uint16_t targetPort = 0;
    if (argc != 3 || !parsePort(argv[1], listenPort) || !parsePort(argv[2], targetPort) ||
        targetPort == 0) {
        std::fprintf(stderr, "usage: tcp_relay LISTEN_PORT TARGET_PORT\n");
        return 2;
    }
    // A peer that goes away makes write() fail with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    int listener = listenOn(listenPort);
    std::thread(exitWhenStdinCloses).detach();
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            relay(client, targetPort);
        } else if (errno != EINTR && errno != ECONNABORTED) {
            std::perror("tcp_relay: accept");
            return 1;
        }
    }
}
