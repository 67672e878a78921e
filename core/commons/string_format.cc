/*
 * Formats printf-style text into a std::string through a 256-byte stack buffer, formatting a
 * second time only for longer text.
 */
#include "core/commons/string_format.h"

#include <cstdarg>
#include <cstdio>

std::string string_format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // Most texts fit on the stack, which saves formatting them twice.
    char small[256];
    int n = vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The + 1 leaves vsnprintf room for its terminator in the byte std::string keeps past
        // size().
        vsnprintf(out.data(), out.size() + 1, format, args);
    }
    va_end(args);
    return out;
}
