// What every ovcore tool reads and writes the same way: the lines of list
// and request files (or of standard input), JSON texts in their output, and
// the final flush of standard output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The longest line a tool reads, without its line end. A longer line is
// skipped (lint reports it rejected) and never held in memory whole.
constexpr size_t TOOL_MAX_LINE_BYTES = 65536;

enum class tool_line { TEXT, TOO_LONG, END, FAILED };

// Reads one file line by line: "\n" or "\r\n" ends a line, a UTF-8
// byte-order mark before the first line is dropped.
class ToolLines {
  public:
    // Standard input.
    ToolLines();
    // A regular file; anything else (a directory, a device, a missing file)
    // fails: ok() is false and error() says why.
    explicit ToolLines(const char *path);
    ~ToolLines();
    ToolLines(const ToolLines &) = delete;
    ToolLines &operator=(const ToolLines &) = delete;

    bool ok() const { return file_ != nullptr; }
    // "cannot read NAME: REASON", after a failed open or a FAILED line.
    const std::string &error() const { return error_; }
    // The number of the line last read, from 1.
    size_t number() const { return number_; }

    // TEXT puts the line into `*line`; TOO_LONG skips it (`*line` holds its
    // first TOOL_MAX_LINE_BYTES bytes); END after the last line; FAILED on a
    // read error.
    tool_line next(std::string *line);

  private:
    void fail(int error);

    FILE *file_ = nullptr;
    bool owned_ = false;
    std::string name_;
    std::string error_;
    size_t number_ = 0;
};

// `text` as a quoted JSON string (json_quote), each ill-formed UTF-8
// sequence replaced by U+FFFD so that strict JSON readers accept it; "null"
// for a null text.
std::string tool_json_quote(const char *text, size_t length);
inline std::string tool_json_quote(std::string_view text) {
    return tool_json_quote(text.data(), text.size());
}

// Flushes and closes standard output. Returns `status`, or 2 after saying
// on standard error that the output could not be written.
int tool_finish_output(int status);
