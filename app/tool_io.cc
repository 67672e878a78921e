/*
 * Reads tool input line by line under a length cap, quotes text as JSON, and checks the final
 * write of standard output. ToolLines either opens a regular file or wraps standard input; after
 * any failure it holds no stream, so ok() turns false and next returns FAILED.
 */
#include "app/tool_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/commons/json_writer.h"
#include "core/commons/utf8.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

}  // namespace

ToolLines::ToolLines() : file_(stdin), name_("standard input") {}

ToolLines::ToolLines(const char *path) : name_(path) {
    file_ = fopen(path, "rb");
    // Only an opened file is owned; standard input is never closed.
    owned_ = file_ != nullptr;
    struct stat info {};
    if (file_ == nullptr) {
        fail(errno);
    } else if (fstat(fileno(file_), &info) != 0) {
        fail(errno);
    } else if (!S_ISREG(info.st_mode)) {
        // 0 makes fail report "not a regular file" instead of a system error.
        fail(S_ISDIR(info.st_mode) ? EISDIR : 0);
    }
}

ToolLines::~ToolLines() {
    if (owned_) {
        fclose(file_);
    }
}

void ToolLines::fail(int error) {
    error_ = "cannot read " + name_ + ": " + (error != 0 ? strerror(error) : "not a regular file");
    if (owned_) {
        fclose(file_);
        owned_ = false;
    }
    file_ = nullptr;
}

// Keeps at most one byte beyond the cap, so that a line of exactly the cap
// followed by "\r\n" still fits once its '\r' is dropped.
tool_line ToolLines::next(std::string *line) {
    line->clear();
    if (file_ == nullptr) {
        return tool_line::FAILED;
    }
    bool any = false, overflow = false, first = number_ == 0;
    for (int c; (c = getc_unlocked(file_)) != EOF;) {
        any = true;
        if (c == '\n') {
            break;
        }
        // Up to one byte past the cap is kept: with a cap of 65536, a 65536-byte line ending in
        // "\r\n" holds 65537 bytes, loses its '\r' and is TEXT, while 65537 other bytes give
        // TOO_LONG.
        if (line->size() <= TOOL_MAX_LINE_BYTES) {
            line->push_back(static_cast<char>(c));
        } else {
            overflow = true;
        }
        // Checked once, when the first line reaches three bytes; a file holding only the mark
        // yields one empty TEXT line.
        if (first && line->size() == kByteOrderMark.size()) {
            first = false;
            if (*line == kByteOrderMark) {
                line->clear();
            }
        }
    }
    if (ferror(file_)) {
        fail(errno);
        return tool_line::FAILED;
    }
    // A last line without '\n' is still TEXT; END comes only when no byte was read.
    if (!any) {
        return tool_line::END;
    }
    ++number_;
    if (!overflow && !line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    if (overflow || line->size() > TOOL_MAX_LINE_BYTES) {
        line->resize(TOOL_MAX_LINE_BYTES);
        return tool_line::TOO_LONG;
    }
    return tool_line::TEXT;
}

std::string tool_json_quote(const char *text, size_t length) {
    if (text == nullptr) {
        return "null";
    }
    std::string repaired = utf8_repair(text, length);
    return json_quote(repaired.data(), repaired.size());
}

int tool_finish_output(int status) {
    // Cleared so that a failure which sets no errno is reported without a reason.
    errno = 0;
    bool failed = fflush(stdout) != 0 || ferror(stdout);
    int error = errno;
    // Standard output is closed even after a failed flush; the first error is the one reported.
    if (fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed) {
        return status;
    }
    fprintf(stderr, "ovcore: cannot write standard output%s%s\n", error != 0 ? ": " : "",
            error != 0 ? strerror(error) : "");
    return 2;
}
