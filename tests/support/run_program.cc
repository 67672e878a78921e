/*
 * Runs the ovcore binary in a child process, with stdin, stdout and stderr redirected to unnamed
 * temporary files, and waits for it to finish. Then it reads back what the child wrote. The whole
 * input is written to a file before the fork, so the child can read it without the parent feeding
 * a pipe.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string slurp(int fd) {
    std::string text;
    // Rewinds first, because the child's writes left the shared file offset at the end.
    lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

int temp_fd() {
    FILE *file = tmpfile();
    // dup keeps a descriptor on the temporary file after fclose closes the FILE.
    int fd = dup(fileno(file));
    fclose(file);
    return fd;
}

}  // namespace

ProgramResult run_ovcore(const std::vector<std::string> &args, const std::string &input,
                         ProgramStdout output) {
    int in_fd = temp_fd();
    if (write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        return {-1, "", "cannot write the input"};
    }
    // Rewinds so the child reads the input from its start, since the child shares this offset.
    lseek(in_fd, 0, SEEK_SET);
    int out_fd = temp_fd();
    int err_fd = temp_fd();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, STDIN_FILENO);
        if (output == ProgramStdout::FULL) {
            // Every write to /dev/full fails with ENOSPC, which makes the program face a full
            // disk.
            dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        } else if (output == ProgramStdout::CLOSED) {
            close(STDOUT_FILENO);
        } else {
            dup2(out_fd, STDOUT_FILENO);
        }
        dup2(err_fd, STDERR_FILENO);
        std::vector<char *> argv{const_cast<char *>(OVCORE_PROGRAM)};
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(OVCORE_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(in_fd);
    // A child ended by a signal reports exit code -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_fd), slurp(err_fd)};
}
