// A peer program for loopback tests (a Node or python3 server script) that
// prints its port on its first line and exits when its standard input closes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PeerProcess {
  public:
    // `args` follow the program's name: the script first, then its options.
    PeerProcess(const char *program, const std::vector<std::string> &args);
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // 0 when the program did not start or printed no port.
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Sends SIGTERM and waits up to 20 s: the exit code, or -1 when the
    // program did not exit normally in time (it is then killed).
    int terminate();

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int port_ = 0;
};
