// Waiting on an event that a loop or another thread signals through a
// future, with a generous bound: a broken test stops with the event's name
// instead of waiting until the run's time limit. The process aborts on the
// timeout, because whatever would signal the future still refers to its
// promise.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

constexpr std::chrono::seconds kEventWait{30};

// Waits for `future` and returns its value (or nothing for void).
template <typename T>
T await_event(std::future<T> future, const char *what) {
    if (future.wait_for(kEventWait) != std::future_status::ready) {
        fprintf(stderr, "%s did not happen within %lld s\n", what,
                static_cast<long long>(kEventWait.count()));
        abort();
    }
    return future.get();
}
