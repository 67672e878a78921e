/*
 * Keeps a local copy of Safe Browsing shavar lists in an SQLite file and runs the update rounds
 * that fill it. ov_safebrowsing_new() opens the file, or deletes and rebuilds it when its status
 * row is missing or from another schema version, then loads the registered lists. A round starts
 * with ov_safebrowsing_make_data_request(), whose body names the chunk numbers held for each list.
 * Each response then goes to ov_safebrowsing_process_data_response(): the first is parsed as a
 * text response that resets data, deletes chunks and queues redirect URLs, and each later one is
 * the chunk data of the next redirect. Every response is applied in one transaction on the main
 * connection, under the engine's exclusive lock, while host-key lookups use a second connection
 * with its own mutex.
 */
#include "core/proxy/safebrowsing/safebrowsing_engine.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/commons/platform/filesystem.h"
#include "core/commons/sqlite_database.h"
#include "core/commons/strview.h"
#include "core/proxy/safebrowsing/safebrowsing_protocol.h"

namespace {

// probe() compares this byte for byte with the stored status row; a file holding any other value
// is deleted and rebuilt on open, so changing it discards existing databases.
constexpr char SCHEMA_VERSION[] = "4.0";

// The batch opens a transaction but does not commit it: create_schema() adds the status row and
// commits, or rolls everything back at the first failure.
constexpr char CREATE_SCHEMA[] =
    "BEGIN;"
    "CREATE TABLE [status] ([schema_version] TEXT NOT NULL, [last_vacuum_time] INTEGER NOT NULL, "
    "[last_reindex_time] INTEGER NOT NULL);"
    "CREATE TABLE [lists] ([list_id] INTEGER NOT NULL PRIMARY KEY, [list_name] TEXT NOT NULL "
    "UNIQUE);"
    "CREATE TABLE [add_chunks] ([list_id] INTEGER NOT NULL, [chunk_number] INTEGER NOT NULL, "
    "PRIMARY KEY ([list_id], [chunk_number]));"
    "CREATE TABLE [add_chunks_data] ([list_id] INTEGER NOT NULL, [chunk_number] INTEGER NOT "
    "NULL, [host_key] BLOB NOT NULL, [prefix] BLOB NOT NULL);"
    "CREATE TABLE [sub_chunks] ([list_id] INTEGER NOT NULL, [chunk_number] INTEGER NOT NULL, "
    "PRIMARY KEY ([list_id], [chunk_number]));"
    "CREATE INDEX [add_chunks_data_host_key_idx] ON [add_chunks_data] ([host_key]);"
    "CREATE INDEX [add_chunks_data_all_idx] ON [add_chunks_data] ([list_id], [chunk_number], "
    "[host_key], [prefix]);";
// Both maintenance times start at 0 here; create_schema() sets them to the creation time in the
// same transaction.
constexpr char INSERT_STATUS[] =
    "INSERT INTO [status] ([schema_version], [last_vacuum_time], [last_reindex_time]) VALUES "
    "(?1, 0, 0);";
// Subs may arrive before the add chunk they remove from (chunks come in any
// order): they wait here until it arrives. An empty prefix stands for the
// whole host key. Created on every open, so files of the same version made
// before the table existed get it too.
constexpr char CREATE_PENDING_SUBS[] =
    "CREATE TABLE IF NOT EXISTS [pending_subs] ([list_id] INTEGER NOT NULL, [sub_chunk_number] "
    "INTEGER NOT NULL, [add_chunk_number] INTEGER NOT NULL, [host_key] BLOB NOT NULL, [prefix] "
    "BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS [pending_subs_add_idx] ON [pending_subs] ([list_id], "
    "[add_chunk_number]);";
constexpr char JOURNAL_WAL[] = "PRAGMA journal_mode=WAL;";
constexpr char SELECT_STATUS[] = "SELECT * FROM [status];";
constexpr char SELECT_LISTS[] = "SELECT * FROM [lists];";
constexpr char INSERT_LIST[] = "INSERT INTO [lists] ([list_id], [list_name]) VALUES (?1, ?2);";
constexpr char INSERT_ADD_CHUNK[] = "INSERT INTO [add_chunks] VALUES (?1, ?2)";
constexpr char INSERT_ADD_DATA[] = "INSERT INTO [add_chunks_data] VALUES (?1, ?2, ?3, ?4)";
constexpr char INSERT_SUB_CHUNK[] = "INSERT INTO [sub_chunks] VALUES (?1, ?2)";
constexpr char DELETE_HOST_KEY[] =
    "DELETE FROM [add_chunks_data] WHERE [list_id] = ?1 AND [chunk_number] = ?2 AND [host_key] = "
    "?3";
constexpr char DELETE_ENTRY[] =
    "DELETE FROM [add_chunks_data] WHERE [list_id] = ?1 AND [chunk_number] = ?2 AND [host_key] = "
    "?3 AND [prefix] = ?4";
constexpr char DELETE_ADD_CHUNK[] =
    "DELETE FROM [add_chunks] WHERE [list_id] = ?1 AND [chunk_number] = ?2";
constexpr char DELETE_ADD_DATA[] =
    "DELETE FROM [add_chunks_data] WHERE [list_id] = ?1 AND [chunk_number] = ?2";
constexpr char DELETE_SUB_CHUNK[] =
    "DELETE FROM [sub_chunks] WHERE [list_id] = ?1 AND [chunk_number] = ?2";
// Clears the chunks of every list but not the [lists] table, so registered list ids survive a
// reset.
constexpr char RESET_ALL[] =
    "DELETE FROM [add_chunks];DELETE FROM [add_chunks_data];DELETE FROM [sub_chunks];";
constexpr char RESET_PENDING[] = "DELETE FROM [pending_subs];";
constexpr char SELECT_ADDS[] =
    "SELECT [chunk_number] FROM [add_chunks] WHERE [list_id] = ?1 ORDER BY [chunk_number]";
constexpr char SELECT_SUBS[] =
    "SELECT [chunk_number] FROM [sub_chunks] WHERE [list_id] = ?1 ORDER BY [chunk_number]";
constexpr char HOLDS_ADD[] =
    "SELECT 1 FROM [add_chunks] WHERE [list_id] = ?1 AND [chunk_number] = ?2";
constexpr char HOLDS_SUB[] =
    "SELECT 1 FROM [sub_chunks] WHERE [list_id] = ?1 AND [chunk_number] = ?2";
// Columns in order: list, the sub chunk's own number, the add chunk it targets, host key, prefix;
// DELETE_PENDING_OF_SUB later finds rows by the sub number.
constexpr char INSERT_PENDING[] = "INSERT INTO [pending_subs] VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr char SELECT_PENDING[] =
    "SELECT [host_key], [prefix] FROM [pending_subs] WHERE [list_id] = ?1 AND [add_chunk_number] "
    "= ?2";
constexpr char DELETE_PENDING_FOR_ADD[] =
    "DELETE FROM [pending_subs] WHERE [list_id] = ?1 AND [add_chunk_number] = ?2";
constexpr char DELETE_PENDING_OF_SUB[] =
    "DELETE FROM [pending_subs] WHERE [list_id] = ?1 AND [sub_chunk_number] = ?2";
// EXISTS stops at the first row; a count would read the whole table.
constexpr char SELECT_ANY_PREFIX[] = "SELECT EXISTS (SELECT 1 FROM [add_chunks_data])";
// Matched through add_chunks_data_host_key_idx; gives one row per stored prefix, from every list
// that holds the key.
constexpr char SELECT_HOST_KEY[] =
    "SELECT [list_id], [prefix] FROM [add_chunks_data] WHERE [host_key] = ?1";
constexpr char UPDATE_REINDEX[] = "UPDATE [status] SET [last_reindex_time] = ?1;";
constexpr char UPDATE_VACUUM[] = "UPDATE [status] SET [last_vacuum_time] = ?1;";

// A round's schedule once the previous one has passed.
constexpr int64_t OVERDUE_SECONDS = 2400;
// Before any round is scheduled, the wait is drawn from 0 to this many seconds, both ends
// included.
constexpr int64_t FIRST_ROUND_SPREAD = 300;

// The journals go first: a -wal left beside a new file would be replayed
// into it.
const char *const FILE_SUFFIXES[] = {"-wal", "-shm", "-journal", ""};

logger_s *engine_log() {
    static logger_s *log = logger_open("OvSafeBrowsingEngine", -1);
    return log;
}

using Statement = OvCPtr<sqlite3_stmt, sqlite3_finalize>;

// The message is copied with strdup, so ov_safebrowsing_error_free() releases it with free() and
// the struct with delete.
ov_safebrowsing_error_t *make_error(int code, const std::string &message) {
    auto *error = new ov_safebrowsing_error_t{code, strdup(message.c_str())};
    return error;
}

// With a null out-pointer no error object is made; the failing call still returns its failure.
void set_error(ov_safebrowsing_error_t **error, int code, const std::string &message) {
    if (error != nullptr) {
        *error = make_error(code, message);
    }
}

// Damage reported by SQLite is the only database failure a new file mends.
int code_of(int rc) {
    // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB masks to
    // SQLITE_CORRUPT and counts as damage, SQLITE_BUSY_SNAPSHOT as SQLITE_BUSY does not.
    int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? OV_SAFEBROWSING_ERROR_DATABASE
                                                                 : OV_SAFEBROWSING_ERROR_OTHER;
}

// Default clock when params name none: wall-clock seconds, so a clock stepped back or forward
// moves every schedule with it.
int64_t system_clock(void *) {
    return static_cast<int64_t>(time(nullptr));
}

double system_random(void *) {
    // One generator for all engines, seeded once; the mutex serializes draws because
    // std::mt19937_64 has no locking of its own. Results lie in [0, 1).
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(mutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

struct list_t {
    int id;
    std::string name;
};

struct redirect_t {
    int list_id;
    std::string url;
};

// idle: no round; requested: the data request is out and its text response is awaited; redirects:
// a redirect URL is out and its chunk data is awaited.
enum class round_state { idle, requested, redirects };

}  // namespace

struct ov_safebrowsing_t {
    // Taken exclusively by every call that writes the main connection or the round fields, and
    // shared by the calls that only read them; the lookup connection `reader` is guarded by
    // reader_lock instead.
    std::shared_mutex lock;
    ov_safebrowsing_params_t params;
    sb_redirect_policy_t policy;
    std::string scheme;
    std::unique_ptr<OvSqliteDatabase> database;
    // A second connection for host-key lookups, with its own lock: in WAL
    // mode it reads the last committed data while a response's transaction
    // holds `lock` and the writer, so a lookup never waits for an update.
    std::mutex reader_lock;
    std::unique_ptr<OvSqliteDatabase> reader;
    std::vector<list_t> lists;
    round_state state = round_state::idle;
    std::deque<redirect_t> redirects;
    int redirect_list = 0;  // list of the redirect awaiting its response
    // Consecutive failed rounds, passed to sb_backoff_seconds(); a successful round sets it back
    // to 0.
    uint32_t failures = 0;
    int64_t next_update = 0;  // 0: none scheduled
    // next_seconds from the current round's text response; it reaches next_update only when the
    // round finishes successfully.
    int64_t round_next_seconds = 0;
    // round_changed gathers, across the round's transactions, whether any row changed;
    // last_round_changed keeps that value once the round ends.
    bool round_changed = false;
    bool last_round_changed = false;

    sqlite3 *db() const { return database->handle(); }
    // Goes through params.clock, so a clock supplied in params drives every schedule and
    // maintenance time.
    int64_t now() const { return params.clock(params.clock_arg); }
};

namespace {

// A failed SQLite call: its code decides whether the file is damaged.
struct sql_status {
    // Keeps SQLite's full extended code; code_of() and the constraint check in
    // process_redirect_response() mask it to the primary code.
    int rc = SQLITE_OK;
    std::string message;
    bool ok() const { return rc == SQLITE_OK; }
};

// Reads sqlite3_errmsg right away, before a later call on the same connection replaces the
// message.
sql_status sql_failure(sqlite3 *db, int rc, std::string_view what) {
    return {rc, std::string(what) + ": " + sqlite3_errmsg(db)};
}

// `out` is reset even on failure, finalizing any statement it held. The SQL text becomes the start
// of the error message.
sql_status prepare(sqlite3 *db, const char *sql, Statement *out) {
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    out->reset(raw);
    return rc == SQLITE_OK ? sql_status{} : sql_failure(db, rc, sql);
}

sql_status exec(sqlite3 *db, const char *sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? sql_status{} : sql_failure(db, rc, sql);
}

// Binds ?1.. in order: integers as such, texts as blobs. A zero-length view
// binds a zero-length blob, never NULL (the columns are NOT NULL).
void bind_one(sqlite3_stmt *statement, int index, int64_t value) {
    sqlite3_bind_int64(statement, index, value);
}
void bind_one(sqlite3_stmt *statement, int index, std::string_view blob) {
    // An empty view passes "" rather than its data pointer, which may be null. SQLITE_TRANSIENT
    // makes SQLite copy the bytes, so the view may die before the step.
    sqlite3_bind_blob(statement, index, blob.empty() ? "" : blob.data(),
                      static_cast<int>(blob.size()), SQLITE_TRANSIENT);
}

template <typename... Args>
void bind_all(sqlite3_stmt *statement, Args... args) {
    // Resetting first lets a statement left on a row by an earlier use be rebound; bindings not
    // overwritten keep their old values.
    sqlite3_reset(statement);
    int index = 0;
    (bind_one(statement, ++index, args), ...);
}

// Runs a bound statement that returns no rows.
template <typename... Args>
sql_status run(sqlite3 *db, sqlite3_stmt *statement, Args... args) {
    bind_all(statement, args...);
    int rc = sqlite3_step(statement);
    // Reset after the step so the statement is no longer active and is ready for the next
    // bind_all().
    sqlite3_reset(statement);
    return rc == SQLITE_DONE ? sql_status{} : sql_failure(db, rc, sqlite3_sql(statement));
}

// Whether a bound query returns a row.
template <typename... Args>
sql_status has_row(sqlite3 *db, sqlite3_stmt *statement, bool *found, Args... args) {
    bind_all(statement, args...);
    int rc = sqlite3_step(statement);
    *found = rc == SQLITE_ROW;
    sqlite3_reset(statement);
    // A missing row is no failure: found is false and the status is OK.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? sql_status{}
                                                 : sql_failure(db, rc, sqlite3_sql(statement));
}

// Appends one list's chunk numbers in ascending order, which the ORDER BY of SELECT_ADDS and
// SELECT_SUBS gives; held_in_ranges() depends on that order.
sql_status held_numbers(sqlite3 *db, const char *sql, int list_id, std::vector<uint32_t> *out) {
    Statement statement;
    sql_status status = prepare(db, sql, &statement);
    if (!status.ok()) {
        return status;
    }
    bind_all(statement.get(), int64_t{list_id});
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        out->push_back(static_cast<uint32_t>(sqlite3_column_int64(statement.get(), 0)));
    }
    return rc == SQLITE_DONE ? sql_status{} : sql_failure(db, rc, sql);
}

// Returns whether status is OK; on failure it files an engine error whose code code_of() derives
// from the SQLite code.
bool report(const sql_status &status, ov_safebrowsing_error_t **error) {
    if (!status.ok()) {
        set_error(error, code_of(status.rc), status.message);
    }
    return status.ok();
}

// ---- opening

enum class probe_result { usable, recreate, failed };

// Reads the status row: a definite "not ours" (no table or row, another
// version, not a database, corrupt) asks for a new file; anything else that
// fails (busy, I/O) is a failure that must leave the file alone.
probe_result probe(sqlite3 *db, std::string *why) {
    Statement statement;
    sql_status status = prepare(db, SELECT_STATUS, &statement);
    int rc = status.rc;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement.get());
        if (rc == SQLITE_ROW) {
            const auto *version = sqlite3_column_text(statement.get(), 0);
            // A NULL version is treated like any other mismatch.
            if (version != nullptr &&
                strcmp(reinterpret_cast<const char *>(version), SCHEMA_VERSION) == 0) {
                return probe_result::usable;
            }
            *why = "schema version is not 4.0";
            return probe_result::recreate;
        }
        // The table exists but holds no row.
        if (rc == SQLITE_DONE) {
            *why = "no status row";
            return probe_result::recreate;
        }
        status = sql_failure(db, rc, SELECT_STATUS);
    }
    *why = status.message;
    // A missing table shows only as a generic SQLITE_ERROR, so the message text is matched; a new
    // or zero-length file ends here and is rebuilt.
    bool missing = rc == SQLITE_ERROR && strview::starts_with(sqlite3_errmsg(db), "no such table");
    return missing || code_of(rc) == OV_SAFEBROWSING_ERROR_DATABASE ? probe_result::recreate
                                                                    : probe_result::failed;
}

bool remove_files(const std::string &path, ov_safebrowsing_error_t **error) {
    // Deletes the files in the listed order and stops at the first failure, leaving the remaining
    // files in place.
    for (const char *suffix : FILE_SUFFIXES) {
        std::string file = path + suffix;
        if (delete_file(file.c_str()) != 0) {
            set_error(error, OV_SAFEBROWSING_ERROR_OTHER, "Failed to delete " + file);
            return false;
        }
    }
    return true;
}

sql_status create_schema(ov_safebrowsing_t *engine) {
    sqlite3 *db = engine->db();
    Statement insert, reindex, vacuum;
    int64_t now = engine->now();
    // CREATE_SCHEMA opens the transaction; each later step runs only while status is OK, so the
    // first failure skips the rest and reaches the ROLLBACK.
    sql_status status = exec(db, CREATE_SCHEMA);
    for (auto [sql, statement] :
         {std::pair{INSERT_STATUS, &insert}, std::pair{UPDATE_REINDEX, &reindex},
          std::pair{UPDATE_VACUUM, &vacuum}}) {
        if (status.ok()) {
            status = prepare(db, sql, statement);
        }
    }
    if (status.ok()) {
        sqlite3_bind_text(insert.get(), 1, SCHEMA_VERSION, -1, SQLITE_STATIC);
        int rc = sqlite3_step(insert.get());
        status = rc == SQLITE_DONE ? sql_status{} : sql_failure(db, rc, INSERT_STATUS);
    }
    // Maintenance counts from the creation: a new file needs neither.
    if (status.ok()) {
        status = run(db, reindex.get(), now);
    }
    if (status.ok()) {
        status = run(db, vacuum.get(), now);
    }
    if (status.ok()) {
        status = exec(db, "COMMIT;");
    }
    if (!status.ok()) {
        // The ROLLBACK's own result is ignored; the first failure is what is returned.
        exec(db, "ROLLBACK;");
    }
    return status;
}

sql_status enable_wal(sqlite3 *db) {
    Statement statement;
    sql_status status = prepare(db, JOURNAL_WAL, &statement);
    if (!status.ok()) {
        return status;
    }
    int rc = sqlite3_step(statement.get());
    const auto *mode = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0));
    if (rc != SQLITE_ROW || mode == nullptr || strcmp(mode, "wal") != 0) {
        // A row naming another mode carries no SQLite error of its own, so SQLITE_ERROR stands in;
        // code_of() then reports OV_SAFEBROWSING_ERROR_OTHER, not damage.
        return {rc == SQLITE_ROW ? SQLITE_ERROR : rc,
                std::string(JOURNAL_WAL) + ": " + sqlite3_errmsg(db)};
    }
    return {};
}

sql_status load_lists(ov_safebrowsing_t *engine) {
    Statement statement;
    sql_status status = prepare(engine->db(), SELECT_LISTS, &statement);
    if (!status.ok()) {
        return status;
    }
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 1));
        // A NULL name becomes an empty string.
        engine->lists.push_back({sqlite3_column_int(statement.get(), 0), name ? name : ""});
    }
    return rc == SQLITE_DONE ? sql_status{} : sql_failure(engine->db(), rc, SELECT_LISTS);
}

bool open_database(ov_safebrowsing_t *engine, ov_safebrowsing_error_t **error) {
    const std::string &path = engine->params.database_path;
    auto connect = [&]() {
        engine->database = OvSqliteDatabase::open(path, engine_log());
        if (engine->database) {
            sqlite3_busy_timeout(engine->db(), engine->params.busy_timeout_ms);
            if (engine->params.max_page_count > 0) {
                std::string pragma =
                    "PRAGMA max_page_count = " + std::to_string(engine->params.max_page_count);
                exec(engine->db(), pragma.c_str());
            }
        }
        return engine->database != nullptr;
    };
    // A missing or empty file is simply created: nothing to warn about.
    struct stat info {};
    // Sampled before connecting, because opening creates the file. A path that is missing or zero
    // bytes long only silences the warning below; the rebuild happens either way.
    bool fresh = stat(path.c_str(), &info) != 0 || info.st_size == 0;
    if (!connect()) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER, "Failed to open " + path);
        return false;
    }
    std::string why;
    probe_result found = probe(engine->db(), &why);
    if (found == probe_result::failed) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER, why);
        return false;
    }
    if (found == probe_result::recreate) {
        if (!fresh) {
            logger_log(engine_log(), LOG_LEVEL_WARN, "ov_safebrowsing_new(): recreating %s: %s",
                       path.c_str(), why.c_str());
        }
        // Close before removing: a connection kept open would write the new
        // schema into the unlinked file.
        engine->database.reset();
        if (!remove_files(path, error)) {
            return false;
        }
        if (!connect()) {
            set_error(error, OV_SAFEBROWSING_ERROR_OTHER, "Failed to open " + path);
            return false;
        }
    }
    // WAL is set on a kept file and on a new one alike, and for a new file before the schema is
    // created.
    sql_status status = enable_wal(engine->db());
    if (status.ok() && found == probe_result::recreate) {
        status = create_schema(engine);
    }
    if (status.ok()) {
        status = exec(engine->db(), CREATE_PENDING_SUBS);
    }
    if (status.ok()) {
        status = load_lists(engine);
    }
    return report(status, error);
}

// ---- applying responses

// Deletes, among the chunk numbers held, those inside `ranges`: the work
// follows what is held, not the width of the ranges a server names.
std::vector<uint32_t> held_in_ranges(const std::vector<uint32_t> &held,
                                     std::vector<sb_range_t> ranges) {
    // Returns, without deleting anything, the held numbers that fall in any range. Ranges are
    // sorted by start, so one walk over the ascending held numbers suffices. Example: held {3, 5,
    // 9}, ranges {[8,10], [1,4]} sort to [1,4], [8,10]; 3 brings in [1,4], covered_to 4, kept; 5
    // exceeds 4, dropped; 9 brings in [8,10], covered_to 10, kept: result {3, 9}.
    std::sort(ranges.begin(), ranges.end(),
              [](const sb_range_t &a, const sb_range_t &b) { return a.first < b.first; });
    std::vector<uint32_t> out;
    uint32_t covered_to = 0;  // highest number covered by the ranges started so far
    size_t next = 0;
    for (uint32_t number : held) {
        while (next < ranges.size() && ranges[next].first <= number) {
            covered_to = std::max(covered_to, ranges[next].last);
            ++next;
        }
        // next > 0 excludes numbers below every range, which the starting covered_to of 0 would
        // otherwise let through for a held number 0.
        if (next > 0 && number <= covered_to) {
            out.push_back(number);
        }
    }
    return out;
}

// apply_chunks() prepares these once per response and reuses them for every chunk and entry, with
// bind_all() rebinding each run.
struct statements_t {
    Statement holds_add, holds_sub, insert_add, insert_data, insert_sub, delete_host_key,
        delete_entry, delete_add, delete_add_data, delete_sub, insert_pending, select_pending,
        delete_pending_for_add, delete_pending_of_sub;

    sql_status prepare_all(sqlite3 *db) {
        const std::pair<const char *, Statement *> all[] = {
            {HOLDS_ADD, &holds_add},
            {HOLDS_SUB, &holds_sub},
            {INSERT_ADD_CHUNK, &insert_add},
            {INSERT_ADD_DATA, &insert_data},
            {INSERT_SUB_CHUNK, &insert_sub},
            {DELETE_HOST_KEY, &delete_host_key},
            {DELETE_ENTRY, &delete_entry},
            {DELETE_ADD_CHUNK, &delete_add},
            {DELETE_ADD_DATA, &delete_add_data},
            {DELETE_SUB_CHUNK, &delete_sub},
            {INSERT_PENDING, &insert_pending},
            {SELECT_PENDING, &select_pending},
            {DELETE_PENDING_FOR_ADD, &delete_pending_for_add},
            {DELETE_PENDING_OF_SUB, &delete_pending_of_sub},
        };
        for (auto [sql, statement] : all) {
            sql_status status = prepare(db, sql, statement);
            if (!status.ok()) {
                return status;
            }
        }
        return {};
    }
};

// Removes what one sub entry names from an add chunk that is held.
sql_status remove_entry(sqlite3 *db, statements_t &s, int64_t list, int64_t add_number,
                        std::string_view host_key, std::string_view prefix) {
    // An empty prefix removes every prefix stored under the host key in that add chunk; a nonempty
    // one removes each row matching both key and prefix.
    return prefix.empty() ? run(db, s.delete_host_key.get(), list, add_number, host_key)
                          : run(db, s.delete_entry.get(), list, add_number, host_key, prefix);
}

sql_status apply_pending_subs(sqlite3 *db, statements_t &s, int64_t list, int64_t add_number) {
    // The rows are copied out and the select is reset before any delete runs, so the table is not
    // modified while the select still steps over it.
    std::vector<std::pair<std::string, std::string>> pending;
    sqlite3_stmt *select = s.select_pending.get();
    bind_all(select, list, add_number);
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        auto column = [select](int i) {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(select, i));
            return std::string(bytes ? bytes : "",
                               static_cast<size_t>(sqlite3_column_bytes(select, i)));
        };
        pending.emplace_back(column(0), column(1));
    }
    sqlite3_reset(select);
    if (rc != SQLITE_DONE) {
        return sql_failure(db, rc, SELECT_PENDING);
    }
    for (const auto &[host_key, prefix] : pending) {
        sql_status status = remove_entry(db, s, list, add_number, host_key, prefix);
        if (!status.ok()) {
            return status;
        }
    }
    // The pending rows of this add chunk are dropped only after every one was applied; with none
    // found, the delete is skipped.
    return pending.empty() ? sql_status{}
                           : run(db, s.delete_pending_for_add.get(), list, add_number);
}

sql_status apply_add(sqlite3 *db, statements_t &s, int64_t list, const sb_chunk_t &chunk) {
    int64_t number = chunk.number;
    sql_status status = run(db, s.insert_add.get(), list, number);
    for (const sb_chunk_entry_t &entry : chunk.entries) {
        if (status.ok()) {
            status = run(db, s.insert_data.get(), list, number, std::string_view(entry.host_key),
                         std::string_view(entry.prefix));
        }
    }
    // Pending subs run after the entries are inserted, so a sub that came earlier removes what
    // this chunk just added.
    return status.ok() ? apply_pending_subs(db, s, list, number) : status;
}

sql_status apply_sub(sqlite3 *db, statements_t &s, int64_t list, const sb_chunk_t &chunk) {
    int64_t number = chunk.number;
    sql_status status = run(db, s.insert_sub.get(), list, number);
    for (const sb_chunk_entry_t &entry : chunk.entries) {
        bool held = false;
        if (status.ok()) {
            // Each entry checks its own add chunk. If it is held, the named prefixes go now; if
            // not, the entry waits in pending_subs under this sub's number. The sub chunk is
            // recorded either way.
            status = has_row(db, s.holds_add.get(), &held, list, int64_t{entry.add_number});
        }
        if (status.ok()) {
            status = held
                         ? remove_entry(db, s, list, entry.add_number, entry.host_key, entry.prefix)
                         : run(db, s.insert_pending.get(), list, number, int64_t{entry.add_number},
                               std::string_view(entry.host_key), std::string_view(entry.prefix));
        }
    }
    return status;
}

// A chunk already held is skipped whole: servers resend chunks, and the
// first copy is what the database holds.
sql_status apply_chunks(sqlite3 *db, int list, const std::vector<sb_chunk_t> &chunks) {
    statements_t s;
    sql_status status = s.prepare_all(db);
    for (const sb_chunk_t &chunk : chunks) {
        bool held = false;
        if (status.ok()) {
            // Adds and subs keep their numbers in separate tables, so an add and a sub may share a
            // number; only a chunk of the same kind counts as held.
            status = has_row(db, (chunk.is_add ? s.holds_add : s.holds_sub).get(), &held,
                             int64_t{list}, int64_t{chunk.number});
        }
        if (status.ok() && !held) {
            status = chunk.is_add ? apply_add(db, s, list, chunk) : apply_sub(db, s, list, chunk);
        }
    }
    return status;
}

// Runs each statement of `deletes` with (list, number) for every held chunk of the list whose
// number falls in `ranges`. For adds that removes the chunk row and its prefixes, for subs the
// chunk row and its pending entries. An empty range list skips even the select.
sql_status delete_chunks(sqlite3 *db, const char *select, int list,
                         const std::vector<sb_range_t> &ranges,
                         std::initializer_list<const char *> deletes) {
    if (ranges.empty()) {
        return {};
    }
    std::vector<uint32_t> held;
    sql_status status = held_numbers(db, select, list, &held);
    std::vector<Statement> statements(deletes.size());
    size_t i = 0;
    for (const char *sql : deletes) {
        if (status.ok()) {
            status = prepare(db, sql, &statements[i++]);
        }
    }
    for (uint32_t number : held_in_ranges(held, ranges)) {
        for (Statement &statement : statements) {
            if (status.ok()) {
                status = run(db, statement.get(), int64_t{list}, int64_t{number});
            }
        }
    }
    return status;
}

// Linear search of the in-memory lists; -1 when the name is not registered, which callers take as
// a list to skip.
int find_list(const ov_safebrowsing_t *engine, std::string_view name) {
    for (const list_t &list : engine->lists) {
        if (list.name == name) {
            return list.id;
        }
    }
    return -1;
}

sql_status apply_text_response(ov_safebrowsing_t *engine, const sb_data_response_t &response) {
    sqlite3 *db = engine->db();
    sql_status status;
    // A reset clears all lists first, then the per-list deletes of the same response run on what
    // is left.
    if (response.reset) {
        status = exec(db, RESET_ALL);
        if (status.ok()) {
            status = exec(db, RESET_PENDING);
        }
    }
    for (const sb_list_update_t &update : response.lists) {
        // Lists the engine does not know are skipped.
        int list = find_list(engine, update.name);
        if (list < 0) {
            continue;
        }
        if (status.ok()) {
            status = delete_chunks(db, SELECT_ADDS, list, update.add_deletes,
                                   {DELETE_ADD_CHUNK, DELETE_ADD_DATA});
        }
        if (status.ok()) {
            status = delete_chunks(db, SELECT_SUBS, list, update.sub_deletes,
                                   {DELETE_SUB_CHUNK, DELETE_PENDING_OF_SUB});
        }
    }
    return status;
}

// Runs `apply` inside one deferred transaction and notes whether it changed
// anything.
template <typename Apply>
sql_status in_transaction(ov_safebrowsing_t *engine, Apply &&apply) {
    // sqlite3_total_changes64 counts rows this connection inserted, updated or deleted. Comparing
    // before and after marks the response as a change even when an insert is undone by a sub in
    // the same transaction.
    sqlite3 *db = engine->db();
    int64_t before = sqlite3_total_changes64(db);
    // DEFERRED takes no write lock until the first write.
    sql_status status = exec(db, "BEGIN DEFERRED");
    if (status.ok()) {
        status = apply();
    }
    if (status.ok()) {
        status = exec(db, "COMMIT");
    }
    if (!status.ok()) {
        exec(db, "ROLLBACK");
        return status;
    }
    // Only a committed transaction marks the round as changed; |= keeps a change from an earlier
    // response of the round.
    engine->round_changed |= sqlite3_total_changes64(db) != before;
    return status;
}

// Schedules the round as failed until it succeeds (a round that never ends
// still backs off): once per round, at its first response.
void count_failure(ov_safebrowsing_t *engine) {
    const ov_safebrowsing_params_t &params = engine->params;
    // failures is read before it is incremented, so the first failing round passes 0; a later
    // success in finish_round() overwrites next_update and resets failures.
    engine->next_update =
        engine->now() + sb_backoff_seconds(engine->failures, params.backoff_thresholds[0],
                                           params.random(params.random_arg));
    ++engine->failures;
}

// Ends the round: counted once, whatever number of responses it had.
int finish_round(ov_safebrowsing_t *engine, bool success) {
    // A failure keeps the next_update that count_failure() wrote; success schedules the text
    // response's next_seconds from now.
    if (success) {
        engine->failures = 0;
        engine->next_update = engine->now() + engine->round_next_seconds;
    }
    // Clearing the queue drops redirects not yet fetched, so a failed redirect ends the rest of
    // the round.
    engine->state = round_state::idle;
    engine->redirects.clear();
    engine->last_round_changed = engine->round_changed;
    return engine->round_changed ? OV_SAFEBROWSING_CHANGED : OV_SAFEBROWSING_UNCHANGED;
}

int fail_round(ov_safebrowsing_t *engine, int code, const std::string &message,
               ov_safebrowsing_error_t **error) {
    // Responses committed earlier in the round stay in the database; only the failing transaction
    // was rolled back.
    finish_round(engine, false);
    set_error(error, code, message);
    return OV_SAFEBROWSING_FAILED;
}

int request_next_redirect(ov_safebrowsing_t *engine, ov_safebrowsing_request_t **next_request) {
    if (engine->redirects.empty()) {
        return finish_round(engine, true);
    }
    // Redirects are fetched one per request in the order the text response listed them;
    // redirect_list remembers which list the chunks of this URL belong to.
    redirect_t redirect = std::move(engine->redirects.front());
    engine->redirects.pop_front();
    engine->redirect_list = redirect.list_id;
    engine->state = round_state::redirects;
    std::string url = engine->scheme + "://" + redirect.url;
    *next_request = new ov_safebrowsing_request_t{strdup(url.c_str()), strdup(""), 0};
    return OV_SAFEBROWSING_NEXT_REQUEST;
}

int process_text_response(ov_safebrowsing_t *engine, std::string_view body,
                          ov_safebrowsing_request_t **next_request,
                          ov_safebrowsing_error_t **error) {
    sb_data_response_t response;
    std::string message;
    // A parse failure ends the round before the database is touched.
    if (sb_parse_data_response(body, engine->policy, &response, &message) != 0) {
        return fail_round(engine, OV_SAFEBROWSING_ERROR_SERVER_DATA, message, error);
    }
    sql_status status =
        in_transaction(engine, [&] { return apply_text_response(engine, response); });
    if (!status.ok()) {
        return fail_round(engine, code_of(status.rc), status.message, error);
    }
    // Stored only after the commit; it takes effect when the last redirect finishes.
    engine->round_next_seconds = response.next_seconds;
    for (const sb_list_update_t &update : response.lists) {
        int list = find_list(engine, update.name);
        if (list < 0) {
            logger_log(engine_log(), LOG_LEVEL_DEBUG,
                       "ov_safebrowsing_process_data_response(): skipping unknown list %s",
                       sb_quote(update.name).c_str());
            continue;
        }
        for (const std::string &url : update.redirects) {
            engine->redirects.push_back({list, url});
        }
    }
    // With no redirects queued, the round ends here as a success.
    return request_next_redirect(engine, next_request);
}

int process_redirect_response(ov_safebrowsing_t *engine, std::string_view body,
                              ov_safebrowsing_request_t **next_request,
                              ov_safebrowsing_error_t **error) {
    std::vector<sb_chunk_t> chunks;
    std::string message;
    if (sb_parse_chunks(body, &chunks, &message) != 0) {
        return fail_round(engine, OV_SAFEBROWSING_ERROR_SERVER_DATA, message, error);
    }
    // The list comes from the redirect being answered, not from the chunk data.
    int list = engine->redirect_list;
    sql_status status =
        in_transaction(engine, [&] { return apply_chunks(engine->db(), list, chunks); });
    if (!status.ok()) {
        // Constraint failures are what a server's data caused, never damage.
        int code = (status.rc & 0xff) == SQLITE_CONSTRAINT ? OV_SAFEBROWSING_ERROR_SERVER_DATA
                                                           : code_of(status.rc);
        return fail_round(engine, code, status.message, error);
    }
    return request_next_redirect(engine, next_request);
}

}  // namespace

void ov_safebrowsing_error_free(ov_safebrowsing_error_t *error) {
    if (error != nullptr) {
        free(error->message);
        delete error;
    }
}

// Frees a request from make_data_request or a redirect; url and body come from strdup, so free()
// releases them.
void ov_safebrowsing_request_free(ov_safebrowsing_request_t *request) {
    if (request != nullptr) {
        free(request->url);
        free(request->body);
        delete request;
    }
}

ov_safebrowsing_params_t *ov_safebrowsing_params_new() {
    // nothrow: an allocation failure gives null instead of an exception.
    return new (std::nothrow) ov_safebrowsing_params_t();
}

void ov_safebrowsing_params_free(ov_safebrowsing_params_t *params) {
    delete params;
}

void ov_safebrowsing_params_set_database_path(ov_safebrowsing_params_t *params, const char *path) {
    // A null path, like the null URLs below, is stored as an empty string.
    params->database_path = path ? path : "";
}

void ov_safebrowsing_params_set_data_url(ov_safebrowsing_params_t *params, const char *url) {
    params->data_url = url ? url : "";
}

void ov_safebrowsing_params_set_hash_url(ov_safebrowsing_params_t *params, const char *url) {
    params->hash_url = url ? url : "";
}

bool ov_safebrowsing_params_set_backoff_thresholds(ov_safebrowsing_params_t *params,
                                                   const int64_t *thresholds, size_t count,
                                                   ov_safebrowsing_error_t **error) {
    // Thresholds must be positive and strictly increasing: {60, 120, 300} is accepted, {60, 60}
    // and {0} are refused, and a refused set leaves the previous thresholds in place.
    bool usable = count > 0 && thresholds[0] > 0;
    for (size_t i = 1; usable && i < count; ++i) {
        usable = thresholds[i] > thresholds[i - 1];
    }
    if (!usable) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER, "Invalid backoff threshold");
        return false;
    }
    params->backoff_thresholds.assign(thresholds, thresholds + count);
    return true;
}

ov_safebrowsing_t *ov_safebrowsing_new(const ov_safebrowsing_params_t *params,
                                       ov_safebrowsing_error_t **error) {
    struct stat info {};
    // Only a directory is refused here; a missing file is created by open_database().
    if (stat(params->database_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER, params->database_path + " is a directory");
        return nullptr;
    }
    auto engine = std::make_unique<ov_safebrowsing_t>();
    engine->params = *params;
    if (engine->params.clock == nullptr) {
        engine->params.clock = system_clock;
    }
    if (engine->params.random == nullptr) {
        engine->params.random = system_random;
    }
    std::string_view url = engine->params.data_url;
    size_t scheme_end = url.find("://");
    std::string_view authority =
        scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    engine->scheme =
        scheme_end == std::string_view::npos ? "https" : std::string(url.substr(0, scheme_end));
    engine->policy.update_host = authority.substr(0, strview::find_char(authority, '/'));
    engine->policy.extra_hosts = engine->params.redirect_hosts;
    if (!open_database(engine.get(), error)) {
        return nullptr;
    }
    // The lookup connection opens only after open_database() has built the schema and set WAL on
    // the file.
    engine->reader = OvSqliteDatabase::open(engine->params.database_path, engine_log());
    if (engine->reader == nullptr) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER,
                  "Failed to open " + engine->params.database_path);
        return nullptr;
    }
    sqlite3_busy_timeout(engine->reader->handle(), engine->params.busy_timeout_ms);
    // The caller owns the engine and releases it with ov_safebrowsing_free().
    return engine.release();
}

void ov_safebrowsing_free(ov_safebrowsing_t *engine) {
    if (engine == nullptr) {
        return;
    }
    // The data lives in the main file afterwards, so no reader depends on a
    // -wal file that a crash of the next process could leave behind. The
    // lookup connection goes first: truncating waits for no reader.
    engine->reader.reset();
    exec(engine->db(), "PRAGMA wal_checkpoint(TRUNCATE);");
    delete engine;
}

bool ov_safebrowsing_add_list(ov_safebrowsing_t *engine, int id, const char *name,
                              ov_safebrowsing_error_t **error) {
    // Exclusive: both the table and the in-memory lists change.
    std::unique_lock<std::shared_mutex> guard(engine->lock);
    std::string_view text = name ? name : "";
    // Only names ending in -shavar are accepted.
    if (!strview::ends_with(text, "-shavar")) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER, "Only shavar lists are supported");
        return false;
    }
    // The same id with the same name returns true without a write; a match on only one of them is
    // refused, naming the list that holds it.
    for (const list_t &list : engine->lists) {
        if (list.id == id && list.name == text) {
            return true;
        }
        if (list.id == id || list.name == text) {
            set_error(error, OV_SAFEBROWSING_ERROR_OTHER,
                      "List " + list.name + " is registered under id " + std::to_string(list.id));
            return false;
        }
    }
    Statement insert;
    sql_status status = prepare(engine->db(), INSERT_LIST, &insert);
    if (status.ok()) {
        sqlite3_bind_int(insert.get(), 1, id);
        sqlite3_bind_text(insert.get(), 2, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        int rc = sqlite3_step(insert.get());
        status = rc == SQLITE_DONE ? sql_status{} : sql_failure(engine->db(), rc, INSERT_LIST);
    }
    if (!report(status, error)) {
        return false;
    }
    // The in-memory list grows only after the row is stored, so both stay in step.
    engine->lists.push_back({id, std::string(text)});
    return true;
}

int ov_safebrowsing_list_id(ov_safebrowsing_t *engine, const char *name) {
    std::shared_lock<std::shared_mutex> guard(engine->lock);
    return find_list(engine, name ? name : "");
}

bool ov_safebrowsing_make_data_request(ov_safebrowsing_t *engine, size_t size,
                                       ov_safebrowsing_request_t **request,
                                       ov_safebrowsing_error_t **error) {
    std::unique_lock<std::shared_mutex> guard(engine->lock);
    // One round at a time: a round ends through a failed or final response, or
    // ov_safebrowsing_cancel_round().
    if (engine->state != round_state::idle) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER, "A data request is already in progress");
        return false;
    }
    // With size 1024 the body starts with s;1024 on its own line, then one line per list: its name
    // and ';', then a: and the add ranges, ':' only when both kinds exist, and s: with the sub
    // ranges. A list holding nothing gives just its name and ';'.
    std::string body = size != 0 ? "s;" + std::to_string(size) + "\n" : "";
    for (const list_t &list : engine->lists) {
        std::vector<uint32_t> adds, subs;
        sql_status status = held_numbers(engine->db(), SELECT_ADDS, list.id, &adds);
        if (status.ok()) {
            status = held_numbers(engine->db(), SELECT_SUBS, list.id, &subs);
        }
        // A database failure returns before any round state changes, so no round starts.
        if (!report(status, error)) {
            return false;
        }
        body += list.name + ";";
        body += adds.empty() ? "" : "a:" + sb_format_ranges(adds);
        body += !adds.empty() && !subs.empty() ? ":" : "";
        body += subs.empty() ? "" : "s:" + sb_format_ranges(subs);
        body += "\n";
    }
    *request = new ov_safebrowsing_request_t{strdup(engine->params.data_url.c_str()),
                                             strdup(body.c_str()), body.size()};
    engine->state = round_state::requested;
    // Reset per round; in_transaction() sets it again as responses change rows.
    engine->round_changed = false;
    engine->redirects.clear();
    return true;
}

int ov_safebrowsing_process_data_response(ov_safebrowsing_t *engine, unsigned status,
                                          const char *data, size_t length,
                                          ov_safebrowsing_request_t **next_request,
                                          ov_safebrowsing_error_t **error) {
    LogDeferral deferral;  // no host sink under the engine lock
    std::unique_lock<std::shared_mutex> guard(engine->lock);
    // A response with no round in progress is refused without touching the schedule.
    if (engine->state == round_state::idle) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER, "No data request is in progress");
        return OV_SAFEBROWSING_FAILED;
    }
    bool first = engine->state == round_state::requested;
    // Only the text response counts a failure; redirect responses arrive in state redirects.
    if (first) {
        count_failure(engine);
    }
    if (status < 200 || status > 299) {
        // No error object is set here; the return tells only whether earlier responses of the
        // round changed data.
        return finish_round(engine, false);
    }
    // A null data pointer reads as an empty body whatever the length.
    std::string_view body(data ? data : "", data ? length : 0);
    return first ? process_text_response(engine, body, next_request, error)
                 : process_redirect_response(engine, body, next_request, error);
}

void ov_safebrowsing_cancel_round(ov_safebrowsing_t *engine) {
    std::unique_lock<std::shared_mutex> guard(engine->lock);
    // A round cancelled before its first response has not counted its failure yet, so it is
    // counted here; later cancels keep the backoff already written.
    if (engine->state == round_state::requested) {
        count_failure(engine);
    }
    if (engine->state != round_state::idle) {
        finish_round(engine, false);
    }
}

bool ov_safebrowsing_last_round_changed(ov_safebrowsing_t *engine) {
    std::shared_lock<std::shared_mutex> guard(engine->lock);
    return engine->last_round_changed;
}

bool ov_safebrowsing_maintenance(ov_safebrowsing_t *engine, ov_safebrowsing_error_t **error) {
    std::unique_lock<std::shared_mutex> guard(engine->lock);
    int64_t now = engine->now();
    // A negative clock reading is refused before either task can run.
    if (now < 0) {
        set_error(error, OV_SAFEBROWSING_ERROR_OTHER, "System time is in the past");
        return false;
    }
    sqlite3 *db = engine->db();
    Statement select;
    sql_status status = prepare(db, SELECT_STATUS, &select);
    int64_t last_vacuum = 0, last_reindex = 0;
    if (status.ok()) {
        int rc = sqlite3_step(select.get());
        if (rc != SQLITE_ROW) {
            status = rc == SQLITE_DONE ? sql_status{SQLITE_CORRUPT, "no status row"}
                                       : sql_failure(db, rc, SELECT_STATUS);
        }
        last_vacuum = sqlite3_column_int64(select.get(), 1);
        last_reindex = sqlite3_column_int64(select.get(), 2);
        select.reset();
    }
    // Signed: a clock stepped back gives a negative age, not a huge one.
    const std::tuple<int64_t, int64_t, const char *, const char *> tasks[] = {
        {last_reindex, engine->params.reindex_interval, "REINDEX", UPDATE_REINDEX},
        {last_vacuum, engine->params.vacuum_interval, "VACUUM", UPDATE_VACUUM},
    };
    // A task runs once its interval has passed since its stored time, and then stores now.
    // Example: last 1000, interval 86400, now 90000: the age 89000 is not below 86400, so it runs
    // and stores 90000. After a failure the remaining task is skipped.
    for (auto [last, interval, sql, update] : tasks) {
        if (!status.ok() || now - last < interval) {
            continue;
        }
        status = exec(db, sql);
        Statement store;
        if (status.ok()) {
            status = prepare(db, update, &store);
        }
        if (status.ok()) {
            status = run(db, store.get(), now);
        }
    }
    return report(status, error);
}

int64_t ov_safebrowsing_seconds_until_update(ov_safebrowsing_t *engine) {
    std::shared_lock<std::shared_mutex> guard(engine->lock);
    if (engine->next_update == 0) {
        // Example: a draw of 0.5 gives 150 seconds; the min keeps the result within 300.
        double random = engine->params.random(engine->params.random_arg);
        return std::min<int64_t>(FIRST_ROUND_SPREAD,
                                 static_cast<int64_t>(random * (FIRST_ROUND_SPREAD + 1)));
    }
    int64_t now = engine->now();
    // Once the scheduled time has passed, a fixed 2400 seconds is returned, never zero or a
    // negative wait.
    return engine->next_update > now ? engine->next_update - now : OVERDUE_SECONDS;
}

bool ov_safebrowsing_is_empty(ov_safebrowsing_t *engine) {
    std::shared_lock<std::shared_mutex> guard(engine->lock);
    Statement select;
    // Any SQLite failure reads as empty, the same as a table with no prefixes.
    if (!prepare(engine->db(), SELECT_ANY_PREFIX, &select).ok() ||
        sqlite3_step(select.get()) != SQLITE_ROW) {
        return true;
    }
    return sqlite3_column_int(select.get(), 0) == 0;
}

bool ov_safebrowsing_find_prefixes(ov_safebrowsing_t *engine,
                                   const std::vector<std::string> &host_keys,
                                   std::vector<ov_safebrowsing_prefix_t> *out,
                                   ov_safebrowsing_error_t **error) {
    // Takes only reader_lock, not the engine lock. Rows are appended to `out`, which is not
    // cleared; after a failure it keeps the rows found before it.
    std::lock_guard<std::mutex> guard(engine->reader_lock);
    sqlite3 *db = engine->reader->handle();
    Statement select;
    sql_status status = prepare(db, SELECT_HOST_KEY, &select);
    for (const std::string &key : host_keys) {
        if (!status.ok()) {
            break;
        }
        // Rebinding resets the statement, so each key starts a fresh scan.
        bind_all(select.get(), std::string_view(key));
        int rc;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(select.get(), 1));
            out->push_back(
                {sqlite3_column_int(select.get(), 0),
                 std::string(bytes ? bytes : "",
                             static_cast<size_t>(sqlite3_column_bytes(select.get(), 1)))});
        }
        // A failure stops the loop at the next key and is reported below.
        if (rc != SQLITE_DONE) {
            status = sql_failure(db, rc, SELECT_HOST_KEY);
        }
    }
    return report(status, error);
}
