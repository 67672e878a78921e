/*
 * Starts a peer program with pipes on its standard input and output, and reads the port it prints
 * on its first line. Teardown closes the peer's stdin, waits for it to exit and kills it if it
 * lingers. terminate sends SIGTERM first and reports the exit code.
 */
#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

PeerProcess::PeerProcess(const char *program, const std::vector<std::string> &args) {
    int in[2], out[2];
    // O_CLOEXEC keeps pipe ends from leaking into later children. The copies dup2 makes in the
    // child lack that flag, so descriptors 0 and 1 survive execv.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ < 0) {
        return;
    }
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::vector<char *> argv{const_cast<char *>(program)};
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program, argv.data());
        // Exit code 127 reports that execv failed.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // Up to the line end: the number and its newline may come in two
    // writes, and the pipe stays open so that neither write fails.
    std::string line;
    char c = 0;
    pollfd p{stdout_, POLLIN, 0};
    // Generous: a loaded machine starts interpreters slowly.
    while (line.size() < 16 && poll(&p, 1, 60000) == 1 && read(stdout_, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    port_ = atoi(line.c_str());
}

PeerProcess::~PeerProcess() {
    // Closing stdin is what asks the peer to exit. The loop below then polls 100 times at 20 ms
    // intervals, about 2 s, before sending SIGKILL.
    close(stdin_);
    close(stdout_);
    if (pid_ < 0) {
        return;
    }
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        usleep(20000);
    }
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int PeerProcess::terminate() {
    if (pid_ < 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    // 1000 polls at 20 ms intervals make the 20 s. pid_ is reset once the child is reaped, so the
    // destructor skips waiting.
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(20000);
    }
    return -1;  // the destructor kills it
}
