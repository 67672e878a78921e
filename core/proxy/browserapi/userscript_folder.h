// Loading userscripts from a folder: every "*.user.js" file, in name order,
// read through its metadata block (userscript_header.h) and the metadata
// JSON reader (userscript.h). @require and @resource name files of the same
// folder by relative path; a script whose block, files or metadata fail is
// left out whole, with the reason.
#pragma once

#include <string>
#include <vector>

#include "core/proxy/browserapi/userscript.h"

struct logger_s;

// Largest script, required file or resource file read, bytes.
constexpr size_t USERSCRIPT_FILE_MAX_BYTES = 8 * 1024 * 1024;

struct userscript_folder_result {
    std::vector<userscript> scripts;
    std::vector<std::string> errors;  // "<file>: <reason>", one per script left out
};

// Reads the folder; errors are also logged at ERROR through `log`.
userscript_folder_result userscript_folder_load(const std::string &dir, logger_s *log);
