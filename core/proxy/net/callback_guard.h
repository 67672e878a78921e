// Sockets, connects and loop tasks run their handlers inside libevent
// callbacks, whose C frames an exception must not cross. A handler that
// throws anyway is reported at ERROR ("<what> threw: <text>") on the named
// logger and dropped; the loop goes on.
#pragma once

#include <exception>

void ov_callback_threw(const char *logger, const char *what, const char *text) noexcept;

template <typename Body>
void ov_callback_guard(const char *logger, const char *what, Body &&body) noexcept {
    try {
        body();
    } catch (const std::exception &error) {
        ov_callback_threw(logger, what, error.what());
    } catch (...) {
        ov_callback_threw(logger, what, nullptr);
    }
}
