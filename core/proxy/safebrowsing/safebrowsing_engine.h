// The Safe Browsing v2 engine: owns the local database "sfbr.db" (SQLite in
// WAL mode) and the state of update rounds. It does no HTTP: it builds the
// requests of a round and consumes their responses. Records handed out
// (engine, parameters, errors, requests) are released with their own free
// functions. Every operation takes the engine's reader-writer lock, so the
// engine may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ov_safebrowsing_t;

// Error codes.
enum {
    // The database file is damaged (SQLITE_CORRUPT, SQLITE_NOTADB): only a
    // new file helps.
    OV_SAFEBROWSING_ERROR_DATABASE = 1,
    // The server sent data that cannot be parsed or applied; the round's
    // transaction was rolled back.
    OV_SAFEBROWSING_ERROR_SERVER_DATA = 2,
    // Anything else: a passing database failure (busy, full, I/O), a call in
    // the wrong state or with wrong arguments. Nothing to repair.
    OV_SAFEBROWSING_ERROR_OTHER = 3,
};

struct ov_safebrowsing_error_t {
    int code;
    char *message;
};
void ov_safebrowsing_error_free(ov_safebrowsing_error_t *error);

// One HTTP POST of an update round.
struct ov_safebrowsing_request_t {
    char *url;
    char *body;
    size_t body_length;
};
void ov_safebrowsing_request_free(ov_safebrowsing_request_t *request);

// Results of ov_safebrowsing_process_data_response().
enum {
    OV_SAFEBROWSING_CHANGED = -1,       // round finished, the database changed
    OV_SAFEBROWSING_NEXT_REQUEST = -2,  // another request is needed
    OV_SAFEBROWSING_FAILED = -3,        // failure, error set
    OV_SAFEBROWSING_UNCHANGED = -5,     // round finished without change
};

// Clock (UNIX seconds) and random source ([0, 1)), replaceable for tests.
using ov_safebrowsing_clock_fn = int64_t (*)(void *arg);
using ov_safebrowsing_random_fn = double (*)(void *arg);

struct ov_safebrowsing_params_t {
    std::string database_path;
    std::string data_url;
    std::string hash_url;
    int64_t vacuum_interval = 2592000;
    int64_t reindex_interval = 2592000;
    // The first threshold is the base of the back-off doubling.
    std::vector<int64_t> backoff_thresholds{1800, 3600, 7200};
    int64_t hash_cache_seconds = 2700;
    int64_t hash_backoff_seconds = 300;
    int64_t hash_backoff_max_seconds = 28800;
    uint8_t hash_error_count = 2;
    size_t hash_request_size = 1024;
    // Hosts besides the data URL's that "u:" redirects may name.
    std::vector<std::string> redirect_hosts;
    // How long a statement waits for another connection's lock (ms).
    int busy_timeout_ms = 1000;
    // Largest database in pages (PRAGMA max_page_count); 0 leaves SQLite's.
    // A response that would grow past it fails as SQLITE_FULL.
    int64_t max_page_count = 0;
    ov_safebrowsing_clock_fn clock = nullptr;  // null: the system clock
    void *clock_arg = nullptr;
    ov_safebrowsing_random_fn random = nullptr;  // null: the system random source
    void *random_arg = nullptr;
};

// Parameters with the defaults above; null when memory runs out.
ov_safebrowsing_params_t *ov_safebrowsing_params_new();
void ov_safebrowsing_params_free(ov_safebrowsing_params_t *params);
void ov_safebrowsing_params_set_database_path(ov_safebrowsing_params_t *params, const char *path);
void ov_safebrowsing_params_set_data_url(ov_safebrowsing_params_t *params, const char *url);
void ov_safebrowsing_params_set_hash_url(ov_safebrowsing_params_t *params, const char *url);
// Refuses (false, "Invalid backoff threshold") an empty list, or one that is
// not positive and strictly ascending.
bool ov_safebrowsing_params_set_backoff_thresholds(ov_safebrowsing_params_t *params,
                                                   const int64_t *thresholds, size_t count,
                                                   ov_safebrowsing_error_t **error);

// Opens or creates the database. A file that is certainly not a database of
// this schema (no `status` table or row, another version, SQLITE_NOTADB,
// SQLITE_CORRUPT) is closed, removed with its "-wal", "-shm" and "-journal"
// files and created anew; any other failure (busy, I/O, full, permissions)
// returns null with an error and deletes nothing. Null with an error also for
// a path that names a directory ("<path> is a directory").
ov_safebrowsing_t *ov_safebrowsing_new(const ov_safebrowsing_params_t *params,
                                       ov_safebrowsing_error_t **error);
// Checkpoints the WAL into the database file and closes it.
void ov_safebrowsing_free(ov_safebrowsing_t *engine);

// Registers a list under `id`. The name must end with "-shavar" ("Only
// shavar lists are supported"); a name or id already registered otherwise
// is refused.
bool ov_safebrowsing_add_list(ov_safebrowsing_t *engine, int id, const char *name,
                              ov_safebrowsing_error_t **error);
// The id of a registered list, or -1.
int ov_safebrowsing_list_id(ov_safebrowsing_t *engine, const char *name);

// Builds the first request of a round (`size` in kilobytes, 0 for none).
// Fails with "A data request is already in progress" during a round.
bool ov_safebrowsing_make_data_request(ov_safebrowsing_t *engine, size_t size,
                                       ov_safebrowsing_request_t **request,
                                       ov_safebrowsing_error_t **error);

// Consumes the response to the last request. Returns OV_SAFEBROWSING_CHANGED,
// OV_SAFEBROWSING_UNCHANGED, OV_SAFEBROWSING_NEXT_REQUEST (with
// `*next_request`) or OV_SAFEBROWSING_FAILED (with `*error`; "No data request
// is in progress" outside a round). Every result but NEXT_REQUEST ends the
// round. A round is counted and scheduled once: success resets the failure
// count and schedules "n:" seconds ahead; a failed round schedules the
// back-off. A round whose redirect fails reports CHANGED when an earlier
// response of it committed changes.
int ov_safebrowsing_process_data_response(ov_safebrowsing_t *engine, unsigned status,
                                          const char *data, size_t length,
                                          ov_safebrowsing_request_t **next_request,
                                          ov_safebrowsing_error_t **error);

// Ends a round whose response never came, as a failed round. Does nothing
// outside a round.
void ov_safebrowsing_cancel_round(ov_safebrowsing_t *engine);

// Whether the last finished round committed changes (also when it failed
// afterwards).
bool ov_safebrowsing_last_round_changed(ov_safebrowsing_t *engine);

// Runs "REINDEX" and "VACUUM" when their intervals have passed.
bool ov_safebrowsing_maintenance(ov_safebrowsing_t *engine, ov_safebrowsing_error_t **error);

// Seconds until the next round: a random 0 to 300 before any round, the time
// left until the scheduled one, or 2400 once that has passed.
int64_t ov_safebrowsing_seconds_until_update(ov_safebrowsing_t *engine);

// True when no prefix is held (or counting failed).
bool ov_safebrowsing_is_empty(ov_safebrowsing_t *engine);

// One stored entry: its list and its prefix (empty for a host key listed
// whole).
struct ov_safebrowsing_prefix_t {
    int list_id;
    std::string prefix;
};

// The entries stored under any of `host_keys` (4 bytes each), appended to
// `*out`. Takes the engine's lock shared.
bool ov_safebrowsing_find_prefixes(ov_safebrowsing_t *engine,
                                   const std::vector<std::string> &host_keys,
                                   std::vector<ov_safebrowsing_prefix_t> *out,
                                   ov_safebrowsing_error_t **error);
