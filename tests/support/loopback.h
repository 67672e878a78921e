// Small helpers for tests that talk to real peers on 127.0.0.1.
#pragma once

#include <string>
#include <vector>

// A port on 127.0.0.1 that was free a moment ago (the kernel's choice).
int loopback_free_port();

// A socket listening on 127.0.0.1 at a port the kernel chose, with that
// port in `*port`.
int loopback_listen(int backlog, int *port);

// Fills the accept queue of a listener on 127.0.0.1:port that never
// accepts: connects until one stays unanswered, so that the next SYN is
// dropped as well. Returns the clients, for the caller to close.
std::vector<int> loopback_fill_backlog(int port);

// A connected TCP socket to 127.0.0.1:port, or -1.
int loopback_connect(int port);

// Writes every byte; false when the peer is gone.
bool write_all(int fd, const std::string &bytes);

// Runs a shell command and returns its standard output followed by
// "\nexit N" (N its exit code, -1 when it did not exit normally).
std::string run_command(const std::string &command);
