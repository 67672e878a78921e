// OvGmStore: the values userscripts keep (the GM_setValue family), one row
// per script and key in an SQLite file of the host's data directory, opened
// in WAL mode with a busy timeout. One mutex serialises the connection and
// its prepared statements. The process-wide store is installed by the host
// (ov_gm_store_install); without one the GM commands answer that storage is
// disabled. Values are texts (the wrapper stores JSON); nothing here
// interprets them.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/commons/sqlite_database.h"

class OvUserscripts;

// Limits per script: what one script can make the core keep and serve back
// inside every wrapper it runs in.
constexpr size_t GM_KEY_MAX_BYTES = 1024;
constexpr size_t GM_VALUE_MAX_BYTES = 256 * 1024;
constexpr size_t GM_KEYS_MAX = 1000;
constexpr size_t GM_SCRIPT_MAX_BYTES = 4 * 1024 * 1024;  // keys and values together

// Result codes of the store.
constexpr int GM_STORE_OK = 0;
constexpr int GM_STORE_BAD_RECORD = 1;  // empty name or key, or over a limit
constexpr int GM_STORE_REFUSED = 3;     // the permission check said no
constexpr int GM_STORE_FAILED = 4;      // the database failed

// One value as the commands pass it; the texts stay the caller's during the
// call. `message` receives the reason of a refusal or failure.
struct gm_value_record {
    std::string_view name;  // the script's unique name (namespace and name)
    std::string_view key;
    std::string_view value;
    std::string message;
};

class OvGmStore {
  public:
    // Opens (creating) the database at `path`: WAL, synchronous FULL, a
    // 5-second busy timeout, the table and the statements. Null on failure,
    // logged at ERROR through "OvGm".
    static std::unique_ptr<OvGmStore> open(const std::string &path);
    ~OvGmStore();

    // Stores `record.value` under name and key, replacing an older value.
    // With `userscripts`, the script must be granted "GM_setValue" and, if it
    // limits properties, the key. Returns GM_STORE_*; on success touches the
    // change time.
    int setValue(const OvUserscripts *userscripts, gm_value_record &record, const char *log_prefix);
    // Deletes the value; the grant is "GM_deleteValue", the key the property.
    int deleteValue(const OvUserscripts *userscripts, gm_value_record &record,
                    const char *log_prefix);
    // Appends key and value texts alternately, in the order keys were first
    // set. GM_STORE_OK, GM_STORE_BAD_RECORD (empty name) or GM_STORE_FAILED,
    // in which case `out_pairs` is left as it was: a partial list must never
    // reach a script that could write it back.
    int listValues(std::string_view name, std::vector<std::string> *out_pairs,
                   const char *log_prefix);

  private:
    using Statement = OvCPtr<sqlite3_stmt, sqlite3_finalize>;

    OvGmStore() = default;
    bool prepare();
    int write(Statement &statement, gm_value_record &record, bool with_value, const char *failure,
              const char *log_prefix);
    int checkQuota(gm_value_record &record, const char *log_prefix);
    bool bind(Statement &statement, int index, std::string_view text);

    LogHandle log_{"OvGm", -1};
    std::unique_ptr<OvSqliteDatabase> database_;
    std::mutex mutex_;  // the connection and the statements
    Statement insert_;
    Statement delete_;
    Statement list_;
    Statement usage_;
};

// The process-wide store (null: none). Installing replaces the previous
// one; calls that took it before keep theirs until they return.
void ov_gm_store_install(std::shared_ptr<OvGmStore> store);
std::shared_ptr<OvGmStore> ov_gm_store();
