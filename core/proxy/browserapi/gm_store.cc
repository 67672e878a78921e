/*
 * Keeps userscript GM values in SQLite through four statements that are prepared once at open and
 * reused for every call. Each public method checks the record's shape, then asks the userscript
 * registry for the grant. Then, under the store's mutex, it resets, binds and steps the matching
 * statement. setValue first measures the script's other rows, so the quota check and the write
 * happen under one lock and two writers cannot both pass the quota. Each successful write or
 * delete touches the rule change time. A second, file-wide mutex guards only the installed
 * process-wide store pointer.
 */
#include "core/proxy/browserapi/gm_store.h"

#include <utility>

#include "core/proxy/browserapi/change_time.h"
#include "core/proxy/browserapi/userscript_registry.h"

namespace {

// A connection that meets another connection's lock retries for up to 5000 ms before its step
// fails.
constexpr int kBusyTimeoutMs = 5000;

// One row per script and key; `id` keeps the order in which keys were first
// set (a replaced value keeps its row id).
constexpr const char *kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS gm_values("
    "id INTEGER PRIMARY KEY, name TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
    "UNIQUE(name, key));";
// Parameters: name, key, name, key, value.
constexpr const char *kInsert =
    "INSERT OR REPLACE INTO gm_values(id, name, key, value) VALUES("
    "(SELECT id FROM gm_values WHERE name = ?1 AND key = ?2), ?3, ?4, ?5)";
// Deleting a key that has no row still finishes with SQLITE_DONE, so write() reports GM_STORE_OK
// and touches the change time.
constexpr const char *kDelete = "DELETE FROM gm_values WHERE name = ?1 AND key = ?2";
// Because a replaced value keeps its row id, setting a, then b, then a again still lists a before
// b.
constexpr const char *kList = "SELECT key, value FROM gm_values WHERE name = ?1 ORDER BY id";
// What the script holds besides this key: count and bytes.
constexpr const char *kUsage =
    "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(key AS BLOB)) + LENGTH(CAST(value AS BLOB))), 0) "
    "FROM gm_values WHERE name = ?1 AND key <> ?2";

// Guards only `g_store`; the store's own `mutex_` serialises its connection separately.
std::mutex g_store_mutex;
std::shared_ptr<OvGmStore> g_store;

// The reason the permission check gives, or empty.
std::string permission(const OvUserscripts *userscripts, const gm_value_record &record,
                       std::string_view api, std::string_view property) {
    // Without a registry there is no check, and the empty text means allowed.
    return userscripts ? userscripts->checkPermission(record.name, api, property) : std::string();
}

// Copies by the column's byte count, so bytes after an embedded NUL are kept; a NULL column gives
// an empty string.
std::string column_text(sqlite3_stmt *statement, int column) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

}  // namespace

// The constructor is private, so this is the only way to get a store. `log_` is built with the
// object, which is why the database is opened after it. On any failure the partly built store is
// destroyed and null is returned.
std::unique_ptr<OvGmStore> OvGmStore::open(const std::string &path) {
    std::unique_ptr<OvGmStore> store(new OvGmStore());
    store->database_ = OvSqliteDatabase::open(path, store->log_.get());
    if (!store->database_ || !store->prepare()) {
        return nullptr;
    }
    return store;
}

OvGmStore::~OvGmStore() {
    // The statements go before the connection that made them.
    insert_.reset();
    delete_.reset();
    list_.reset();
    usage_.reset();
}

bool OvGmStore::prepare() {
    sqlite3 *db = database_->handle();
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        log_.log(LOG_LEVEL_ERROR, "open(): %s", sqlite3_errmsg(db));
        return false;
    }
    std::pair<Statement *, const char *> statements[] = {
        {&insert_, kInsert}, {&delete_, kDelete}, {&list_, kList}, {&usage_, kUsage}};
    for (auto &[statement, sql] : statements) {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
            log_.log(LOG_LEVEL_ERROR, "sqlite3_prepare_v2(): %s", sqlite3_errmsg(db));
            return false;
        }
        statement->reset(raw);
    }
    return true;
}

bool OvGmStore::bind(Statement &statement, int index, std::string_view text) {
    // The caller keeps the text alive during the call: no copy. A null
    // pointer would bind NULL, so an empty text binds a static "".
    if (sqlite3_bind_text(statement.get(), index, text.empty() ? "" : text.data(),
                          static_cast<int>(text.size()), SQLITE_STATIC) == SQLITE_OK) {
        return true;
    }
    log_.log(LOG_LEVEL_ERROR, "sqlite3_bind_text(): %s", sqlite3_errmsg(database_->handle()));
    return false;
}

// Runs with `mutex_` held by write(). It counts the script's rows other than this key, so
// replacing a key does not count it twice. Example: with 1000 keys, replacing one gives keys = 999
// and 999 + 1 = 1000, which passes; adding a new key gives 1001 > 1000, which is "Too many
// values". The byte limit works the same way: the other rows' keys and values plus the new key and
// value must stay within 4 MiB.
int OvGmStore::checkQuota(gm_value_record &record, const char *log_prefix) {
    sqlite3_stmt *usage = usage_.get();
    // The shared statement may still hold the last call's row and bindings, so it is reset and
    // cleared before it is bound again.
    sqlite3_reset(usage);
    sqlite3_clear_bindings(usage);
    if (!bind(usage_, 1, record.name) || !bind(usage_, 2, record.key)) {
        return GM_STORE_FAILED;
    }
    if (sqlite3_step(usage) != SQLITE_ROW) {
        log_.log(LOG_LEVEL_ERROR, "%ssqlite3_step(): %s", log_prefix,
                 sqlite3_errmsg(database_->handle()));
        record.message = "Can't insert into database";
        sqlite3_reset(usage);
        return GM_STORE_FAILED;
    }
    // Both columns are read before the reset, because a reset statement no longer holds its row.
    auto keys = static_cast<size_t>(sqlite3_column_int64(usage, 0));
    auto bytes = static_cast<size_t>(sqlite3_column_int64(usage, 1));
    sqlite3_reset(usage);
    if (keys + 1 > GM_KEYS_MAX) {
        record.message = "Too many values";
        return GM_STORE_BAD_RECORD;
    }
    if (bytes + record.key.size() + record.value.size() > GM_SCRIPT_MAX_BYTES) {
        record.message = "Values are too large in total";
        return GM_STORE_BAD_RECORD;
    }
    return GM_STORE_OK;
}

// The lock covers the quota query and the write together. Without it, two concurrent setValue
// calls could both see room and together pass the limit. `failure` becomes `record.message` only
// when the step fails.
int OvGmStore::write(Statement &statement, gm_value_record &record, bool with_value,
                     const char *failure, const char *log_prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (with_value) {
        if (int quota = checkQuota(record, log_prefix); quota != GM_STORE_OK) {
            return quota;
        }
    }
    sqlite3_stmt *raw = statement.get();
    sqlite3_reset(raw);
    sqlite3_clear_bindings(raw);
    // In the insert, ?1 and ?2 look up an existing row's id and ?3 to ?5 fill the row. A new key
    // finds no id, so the id is NULL and SQLite assigns a fresh one. The delete uses only ?1 and
    // ?2.
    bool bound = bind(statement, 1, record.name) && bind(statement, 2, record.key);
    if (with_value) {
        bound = bound && bind(statement, 3, record.name) && bind(statement, 4, record.key) &&
                bind(statement, 5, record.value);
    }
    if (!bound) {
        return GM_STORE_FAILED;
    }
    int rc = sqlite3_step(raw);
    sqlite3_reset(raw);
    if (rc != SQLITE_DONE) {
        log_.log(LOG_LEVEL_ERROR, "%ssqlite3_step(): %s", log_prefix,
                 sqlite3_errmsg(database_->handle()));
        record.message = failure;
        return GM_STORE_FAILED;
    }
    // The change time moves only after the step has finished.
    ov_rule_change_time_touch();
    return GM_STORE_OK;
}

// Cheap shape checks come before the permission check and the database. Example: a 1025-byte key
// is refused with "Key is too long" and the registry is never consulted. An empty value is
// allowed.
int OvGmStore::setValue(const OvUserscripts *userscripts, gm_value_record &record,
                        const char *log_prefix) {
    if (record.name.empty() || record.key.empty()) {
        record.message = "Empty name or key";
        return GM_STORE_BAD_RECORD;
    }
    if (record.key.size() > GM_KEY_MAX_BYTES) {
        record.message = "Key is too long";
        return GM_STORE_BAD_RECORD;
    }
    if (record.value.size() > GM_VALUE_MAX_BYTES) {
        record.message = "Value is too large";
        return GM_STORE_BAD_RECORD;
    }
    // The key is passed as the property, so a script limited to some properties can set only those
    // keys.
    record.message = permission(userscripts, record, "GM_setValue", record.key);
    if (!record.message.empty()) {
        return GM_STORE_REFUSED;
    }
    return write(insert_, record, true, "Can't insert into database", log_prefix);
}

int OvGmStore::deleteValue(const OvUserscripts *userscripts, gm_value_record &record,
                           const char *log_prefix) {
    if (record.name.empty() || record.key.empty()) {
        record.message = "Empty name or key";
        return GM_STORE_BAD_RECORD;
    }
    // The key is the property: a script limited to some properties deletes
    // only those.
    record.message = permission(userscripts, record, "GM_deleteValue", record.key);
    if (!record.message.empty()) {
        return GM_STORE_REFUSED;
    }
    return write(delete_, record, false, "Can't delete from database", log_prefix);
}

// An empty name is refused with no message, since there is no record to carry one. The rows are
// gathered into a local vector under the lock and are appended to `out_pairs` only after the step
// ends with SQLITE_DONE. Existing entries in `out_pairs` are kept.
int OvGmStore::listValues(std::string_view name, std::vector<std::string> *out_pairs,
                          const char *log_prefix) {
    if (name.empty()) {
        return GM_STORE_BAD_RECORD;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_stmt *list = list_.get();
    sqlite3_reset(list);
    sqlite3_clear_bindings(list);
    if (!bind(list_, 1, name)) {
        return GM_STORE_FAILED;
    }
    std::vector<std::string> pairs;
    int rc;
    while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
        pairs.push_back(column_text(list, 0));
        pairs.push_back(column_text(list, 1));
    }
    sqlite3_reset(list);
    if (rc != SQLITE_DONE) {
        log_.log(LOG_LEVEL_ERROR, "%ssqlite3_step(): %s", log_prefix,
                 sqlite3_errmsg(database_->handle()));
        return GM_STORE_FAILED;
    }
    out_pairs->insert(out_pairs->end(), std::make_move_iterator(pairs.begin()),
                      std::make_move_iterator(pairs.end()));
    return GM_STORE_OK;
}

// Replacing the pointer under the lock releases the old store only once every caller's copy is
// gone.
void ov_gm_store_install(std::shared_ptr<OvGmStore> store) {
    std::lock_guard<std::mutex> lock(g_store_mutex);
    g_store = std::move(store);
}

// Returns a copy of the pointer, so the caller keeps the store alive even if another store is
// installed meanwhile.
std::shared_ptr<OvGmStore> ov_gm_store() {
    std::lock_guard<std::mutex> lock(g_store_mutex);
    return g_store;
}
