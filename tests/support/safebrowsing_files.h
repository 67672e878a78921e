// Helpers of the safebrowsing tests: a temporary data directory, shavar
// chunk builders and a second SQLite connection that reads what the engine
// wrote.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the holder goes.
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory &) = delete;
    TempDirectory &operator=(const TempDirectory &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// One host key with its 4-byte prefixes (none: the host key alone).
struct HostEntry {
    std::string host_key;
    std::vector<std::string> prefixes;
};

// "a:N:4:LEN\n" and the add chunk data.
std::string add_chunk(unsigned number, const std::vector<HostEntry> &entries);

// One sub entry: the add chunk it removes from, a host key, and a 4-byte
// prefix (empty: the whole host key).
struct SubEntry {
    unsigned add_number;
    std::string host_key;
    std::string prefix;
};

// "s:N:4:LEN\n" and the sub chunk data, each entry with count 1 (or 0 when
// it has no prefix); add chunk numbers big-endian.
std::string sub_chunk(unsigned number, const std::vector<SubEntry> &entries);

// Runs `sql` on a connection of its own; rows joined with "|", columns with
// ",", NULL as "NULL"; "error: <message>" on failure.
std::string query(const std::string &database, const std::string &sql);

// The file's bytes ("" when missing).
std::string file_bytes(const std::string &path);
bool file_exists(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
