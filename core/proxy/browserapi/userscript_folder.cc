/*
 * Loads every regular file ending in ".user.js" directly inside a folder, in sorted path order,
 * and collects the parsed scripts and one error per failed file. Each file passes three steps. Its
 * header block is read into entries. The entries become metadata JSON, with @require and @resource
 * files loaded through a loader bound to the folder. That JSON, together with the whole file text,
 * is parsed into a record. A failure at any step drops that file only.
 */
#include "core/proxy/browserapi/userscript_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/commons/logger.h"
#include "core/commons/strview.h"
#include "core/proxy/browserapi/userscript_header.h"

namespace {

namespace fs = std::filesystem;

bool read_file(const fs::path &path, std::string *bytes) {
    std::error_code error;
    // The size is checked before reading, so a file over the limit is never loaded; a failed size
    // query counts as unreadable.
    auto size = fs::file_size(path, error);
    if (error || size > USERSCRIPT_FILE_MAX_BYTES) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    *bytes = text.str();
    return static_cast<bool>(in) || in.eof();
}

// A path relative to the folder, staying inside it: no scheme, no leading
// '/', no ".." segment.
bool local_path(std::string_view url) {
    // Any colon is refused, which also excludes every scheme.
    if (url.empty() || url[0] == '/' || url.find("://") != std::string_view::npos ||
        url.find(':') != std::string_view::npos) {
        return false;
    }
    for (std::string_view segment : strview::split(url, '/', false)) {
        if (segment == "..") {
            return false;
        }
    }
    return true;
}

int load_script(const fs::path &dir, const fs::path &file, logger_s *log, userscript *out,
                std::string *error) {
    std::string text;
    if (!read_file(file, &text)) {
        *error = "cannot be read";
        return 1;
    }
    std::vector<userscript_header_entry> entries;
    if (userscript_header_read(text, &entries) != 0) {
        *error = "no ==UserScript== block";
        return 1;
    }
    auto load = [&dir](std::string_view url, std::string *bytes) {
        // Names are resolved against the script's folder, not the working directory.
        return local_path(url) && read_file(dir / std::string(url), bytes);
    };
    std::string json;
    if (userscript_header_to_json(entries, load, &json, error) != 0) {
        return 1;
    }
    // The whole file text, header block included, becomes the script's code.
    return userscript_parse(json, text, log, out, error);
}

}  // namespace

userscript_folder_result userscript_folder_load(const std::string &dir, logger_s *log) {
    userscript_folder_result result;
    std::vector<fs::path> files;
    std::error_code error;
    // A folder that cannot be opened sets error and yields no entries, so it is reported once and
    // nothing is loaded.
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && strview::ends_with(name, ".user.js")) {
            files.push_back(entry.path());
        }
    }
    if (error) {
        result.errors.push_back(dir + ": " + error.message());
        logger_log(log, LOG_LEVEL_ERROR, "%s", result.errors.back().c_str());
        return result;
    }
    // Sorting makes the order of scripts and errors independent of the directory listing order.
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        userscript script;
        std::string why;
        if (load_script(dir, file, log, &script, &why) == 0) {
            result.scripts.push_back(std::move(script));
            continue;
        }
        result.errors.push_back(file.filename().string() + ": " + why);
        logger_log(log, LOG_LEVEL_ERROR, "userscript %s", result.errors.back().c_str());
    }
    return result;
}
