// What the long-running commands (serve, proxy) share: running work on the
// event loop thread and waiting for the stop signal.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <future>

#include "core/proxy/net/event_loop.h"

// Runs `work` on the loop thread and waits for its result.
template <typename Work>
auto on_loop(OvEventLoop &loop, Work work) {
    std::promise<decltype(work())> done;
    auto result = done.get_future();
    loop.submit([&] { done.set_value(work()); });
    return result.get();
}

// Blocks SIGTERM and SIGINT (threads started later inherit the mask, so only
// the caller takes them) and ignores SIGPIPE. Returns the set to wait for.
inline sigset_t loop_host_block_stops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stops;
}

// Announces `port` on standard output, waits for SIGTERM or SIGINT in `stops`,
// then runs `stop` on the loop thread and stops the loop. Returns 0, the
// program's exit status.
template <typename Stop>
int loop_host_serve_until_stopped(OvEventLoop &loop, const sigset_t &stops, uint16_t port,
                                  Stop stop) {
    printf("%u\n", port);
    fflush(stdout);
    int signal_number = 0;
    sigwait(&stops, &signal_number);
    on_loop(loop, [&] {
        stop();
        return 0;
    });
    loop.stop();
    return 0;
}
