/*
 * Builds fixtures for the safebrowsing tests. It makes a temporary directory that is removed
 * recursively when its holder is destroyed. It encodes add and sub chunks with a text header
 * followed by binary data. A few file and SQLite helpers let tests inspect what the engine stored.
 */
#include "tests/support/safebrowsing_files.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovcore-sb-XXXXXX").string();
    // mkdtemp fills in the X's in place, and on failure path_ is left empty.
    path_ = mkdtemp(pattern.data()) ? pattern : "";
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string add_chunk(unsigned number, const std::vector<HostEntry> &entries) {
    std::string data;
    for (const HostEntry &entry : entries) {
        data += entry.host_key;
        // The prefix count is a single byte. For example, host key "abcd" with prefixes "1111" and
        // "2222" gives "abcd", a byte 2, then the 8 prefix bytes: 13 data bytes under the header
        // "a:N:4:13\n".
        data += static_cast<char>(entry.prefixes.size());
        for (const std::string &prefix : entry.prefixes) {
            data += prefix;
        }
    }
    return "a:" + std::to_string(number) + ":4:" + std::to_string(data.size()) + "\n" + data;
}

std::string sub_chunk(unsigned number, const std::vector<SubEntry> &entries) {
    std::string data;
    for (const SubEntry &entry : entries) {
        data += entry.host_key;
        // The count byte is 0 for an entry that removes the whole host key, and 1 otherwise.
        data += static_cast<char>(entry.prefix.empty() ? 0 : 1);
        // The add chunk number is written big-endian, so 258 becomes the bytes 00 00 01 02.
        for (int shift = 24; shift >= 0; shift -= 8) {
            data += static_cast<char>((entry.add_number >> shift) & 0xff);
        }
        data += entry.prefix;
    }
    return "s:" + std::to_string(number) + ":4:" + std::to_string(data.size()) + "\n" + data;
}

std::string query(const std::string &database, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string out;
    // The database is opened read-write without create, so a missing file fails here instead of
    // being created. sqlite3_close still runs on failure, because open may hand back a handle.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "error: open";
    }
    char *error = nullptr;
    // The callback gets each row in turn; returning 0 lets sqlite3_exec go on to the next row. A
    // query with no rows leaves `out` empty.
    auto row = [](void *arg, int columns, char **values, char **) {
        auto *text = static_cast<std::string *>(arg);
        std::string line;
        for (int i = 0; i < columns; ++i) {
            line += (i ? "," : "") + std::string(values[i] ? values[i] : "NULL");
        }
        *text += (text->empty() ? "" : "|") + line;
        return 0;
    };
    if (sqlite3_exec(db, sql.c_str(), row, &out, &error) != SQLITE_OK) {
        // On failure the rows collected so far are replaced by the error text.
        out = "error: " + std::string(error ? error : "");
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return out;
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool file_exists(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

void write_file(const std::string &path, const std::string &bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
    // disk when the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}
