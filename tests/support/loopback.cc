#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Port and address are put into network byte order, and port 0 asks bind for any free port.
sockaddr_in loopback_address(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

// The socket is closed before the port is returned, so the port is free only as of that moment and
// another socket may take it before the caller binds.
int loopback_free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback_address(0);
    socklen_t length = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

int loopback_listen(int backlog, int *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback_address(0);
    socklen_t length = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    listen(fd, backlog);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    *port = ntohs(addr.sin_port);
    return fd;
}

int loopback_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback_address(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::string &bytes) {
    // A short write advances `done` and loops again, so a 10-byte buffer written as 6 then 4 bytes
    // takes two passes; a zero or negative return ends at once with false.
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string run_command(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    int status = pclose(pipe);
    // The exit line is appended even when the command printed nothing, so an empty output with a
    // clean exit reads "\nexit 0".
    out += "\nexit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return out;
}

std::vector<int> loopback_fill_backlog(int port) {
    std::vector<int> clients;
    sockaddr_in address = loopback_address(port);
    for (int i = 0; i < 16; ++i) {
        // Each non-blocking connect sends its SYN without waiting. While the queue has room the
        // handshake completes and POLLOUT fires within 200 ms. The first client still unwritable
        // after 200 ms ends the loop and is kept in the returned list. At most 16 clients are
        // tried.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        clients.push_back(fd);
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 200) == 0) {
            break;
        }
    }
    return clients;
}
