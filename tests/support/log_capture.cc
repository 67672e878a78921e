/*
 * For the lifetime of a LogCapture, sends the logger's default output into a list of captured
 * lines, with name, level and message for each. Tests then read those messages back by level or by
 * exact text. The destructor puts back the stderr writer and the level -1.
 */
#include "tests/support/log_capture.h"

#include <algorithm>

#include "core/commons/logger.h"

LogCapture::LogCapture(int level) {
    logger_set_default_log_level(level);
    // The level is set before the callback, and the callback gets this object as its argument.
    logger_set_default_callback(&LogCapture::callback, this);
}

LogCapture::~LogCapture() {
    logger_set_default_callback(logger_stderr_writer, nullptr);
    logger_set_default_log_level(-1);
}

void LogCapture::callback(void *arg, const char *name, int level, const char *message) {
    auto *self = static_cast<LogCapture *>(arg);
    // The lock covers appends that may come from other threads, and a null logger name is stored
    // as an empty string.
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->lines_.push_back({name ? name : "", level, message});
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const CapturedLine &line : lines_) {
        out.push_back(line.message);
    }
    return out;
}

// Keeps the capture order, and only lines of exactly that level are included.
std::vector<std::string> LogCapture::messages(int level) const {
    std::vector<std::string> out;
    for (const CapturedLine &line : lines_) {
        if (line.level == level) {
            out.push_back(line.message);
        }
    }
    return out;
}

bool LogCapture::contains(const std::string &message) const {
    // Matches whole messages only, not substrings.
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const CapturedLine &line) { return line.message == message; });
}
