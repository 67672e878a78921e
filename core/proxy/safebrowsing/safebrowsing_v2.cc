/*
 * Runs the Safe Browsing engine for one data directory and answers domain lookups. create() takes
 * an exclusive flock beside the database, then openEngine() builds the engine with URLs taken from
 * the update host and registers both lists under fixed ids. update() runs one round at a time
 * under roundMutex_; runRound() chains data requests through the host's POST callback by way of
 * postAll(). A damaged database makes reinit() delete the files and reopen, under the exclusive
 * engineMutex_ that lookups take shared. lookup() hashes the domain's expressions and decides from
 * stored prefixes, the shared full-hash cache or a transport request.
 */
#include "core/proxy/safebrowsing/safebrowsing_v2.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/commons/platform/filesystem.h"
#include "core/proxy/safebrowsing/safebrowsing_context.h"
#include "core/proxy/safebrowsing/safebrowsing_hash.h"

const char OV_SAFEBROWSING_DEFAULT_UPDATE_HOST[] = "sfbr.orvane.com";

// The ids decide the verdict: status_of_id() and status_of_list() map id 1 to malware and id 2 to
// phishing.
const OvSafeBrowsingV2::List OvSafeBrowsingV2::kLists[2] = {
    {1, "orvane-malware-shavar"},
    {2, "orvane-phishing-shavar"},
};

namespace {

constexpr char UPDATE[] = "ov_safebrowsing_update";
constexpr char DATABASE_NAME[] = "sfbr.db";
// Kept beside the database: a second process finds it locked and keeps off.
constexpr char LOCK_NAME[] = "sfbr.db.lock";
// Passed to ov_safebrowsing_make_data_request() as the size of a data request, in KB.
constexpr size_t UPDATE_SIZE_KB = 1024;

using Error = OvCPtr<ov_safebrowsing_error_t, ov_safebrowsing_error_free>;

// For example "" gives "./sfbr.db", and both "/d" and "/d/" give "/d/sfbr.db".
std::string in_directory(const std::string &directory, const char *name) {
    if (directory.empty()) {
        return std::string("./") + name;
    }
    return directory + (directory.back() == '/' ? "" : "/") + name;
}

}  // namespace

OvSafeBrowsingV2::OvSafeBrowsingV2(const Config &config)
    : config_(config), databasePath_(in_directory(config.directory, DATABASE_NAME)) {}

OvSafeBrowsingV2::~OvSafeBrowsingV2() {
    engine_.reset();
    if (lockFd_ >= 0) {
        close(lockFd_);
    }
}

std::shared_ptr<OvSafeBrowsingV2> OvSafeBrowsingV2::create(const Config &config) {
    // Built before the checks so that its logger can report why creation fails; the constructor is
    // private, so make_shared cannot be used.
    std::shared_ptr<OvSafeBrowsingV2> wrapper(new OvSafeBrowsingV2(config));
    if (config.directory.empty()) {
        wrapper->log_.log(LOG_LEVEL_ERROR, "%s: Directory path is not specified",
                          "OvSafeBrowsingV2");
        return nullptr;
    }
    // A return of EEXIST counts as success: an existing directory is reused.
    int failed = create_directory(config.directory.c_str());
    if (failed != 0 && failed != EEXIST) {
        wrapper->log_.log(LOG_LEVEL_ERROR, "%s: Failed to mkdir %s", "OvSafeBrowsingV2",
                          config.directory.c_str());
        return nullptr;
    }
    // The lock comes before the engine, so a second process fails here and never opens the
    // database; the short-circuit skips openEngine() when the lock fails.
    if (!wrapper->takeDirectoryLock() || !wrapper->openEngine(false)) {
        return nullptr;
    }
    return wrapper;
}

bool OvSafeBrowsingV2::takeDirectoryLock() {
    std::string path = in_directory(config_.directory, LOCK_NAME);
    // O_CREAT lets the first run make the file. O_CLOEXEC keeps child processes from inheriting
    // the descriptor and with it the flock. LOCK_NB makes a held lock fail at once instead of
    // waiting.
    lockFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0 || flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        log_.log(LOG_LEVEL_ERROR, "%s: %s is in use by another process", "OvSafeBrowsingV2",
                 config_.directory.c_str());
        return false;
    }
    return true;
}

// Opens the engine and registers the lists. The engine itself replaces a
// file it finds damaged; every other failure leaves the files alone.
bool OvSafeBrowsingV2::openEngine(bool removeFiles) {
    if (removeFiles) {
        // The journals first: a -wal left beside a new file would be replayed.
        for (const char *suffix : {"-wal", "-shm", "-journal", ""}) {
            // The empty suffix names the database itself, removed last.
            delete_file((databasePath_ + suffix).c_str());
        }
    }
    ov_safebrowsing_params_t params;
    params.database_path = databasePath_;
    params.data_url = "https://" + config_.update_host + "/sfbrdata.html";
    params.hash_url = "https://" + config_.update_host + "/sfbrhash.html";
    // The update host needs no listing here; redirect_hosts only adds to it.
    params.redirect_hosts = config_.redirect_hosts;
    params.clock = config_.clock;
    params.clock_arg = config_.clock_arg;
    params.random = config_.random;
    params.random_arg = config_.random_arg;
    ov_safebrowsing_error_t *raw = nullptr;
    engine_.reset(ov_safebrowsing_new(&params, &raw));
    // Wrapping `raw` releases the error on every path out of this function.
    Error error(raw);
    if (!engine_) {
        log_.log(LOG_LEVEL_ERROR, "%s: ov_safebrowsing_new: (%d) %s", "OvSafeBrowsingV2",
                 error->code, error->message);
        return false;
    }
    if (!registerLists()) {
        // Dropping the engine leaves engine_ null, so update() tries openEngine() again at the
        // next round.
        engine_.reset();
        return false;
    }
    // empty_ is atomic, so isDatabaseEmpty() reads it without either mutex.
    empty_ = ov_safebrowsing_is_empty(engine_.get());
    return true;
}

bool OvSafeBrowsingV2::registerLists() {
    for (const List &list : kLists) {
        ov_safebrowsing_error_t *raw = nullptr;
        int id = ov_safebrowsing_list_id(engine_.get(), list.name);
        // A list already stored under another id is refused. For example, "orvane-malware-shavar"
        // held under id 2 would be read as phishing by status_of_id().
        if (id >= 0 && id != list.id) {
            log_.log(LOG_LEVEL_ERROR, "%s: list %s is held under id %d, expected %d",
                     "OvSafeBrowsingV2", list.name, id, list.id);
            return false;
        }
        // A negative id means the list is not registered yet, so only then is it added.
        if (id < 0 && !ov_safebrowsing_add_list(engine_.get(), list.id, list.name, &raw)) {
            Error error(raw);
            log_.log(LOG_LEVEL_ERROR, "%s: ov_safebrowsing_add_list: (%d) %s", "OvSafeBrowsingV2",
                     error->code, error->message);
            return false;
        }
    }
    return true;
}

// Only for a damaged database, inside a round (so under the round mutex):
// the old engine is closed before its files go.
void OvSafeBrowsingV2::reinit() {
    log_.log(LOG_LEVEL_DEBUG, "%s: Removing database files and initializing with path: %s",
             "reinit", config_.directory.c_str());
    // Exclusive, so it waits until lookups holding the shared lock have finished reading the old
    // engine before it is freed.
    std::unique_lock<std::shared_mutex> guard(engineMutex_);
    engine_.reset();
    openEngine(true);
}

int OvSafeBrowsingV2::finishRound() {
    // -1 when no engine could be reopened; otherwise the engine's wait, clamped to INT_MAX for the
    // int result.
    int64_t next = engine_ ? ov_safebrowsing_seconds_until_update(engine_.get()) : -1;
    log_.log(LOG_LEVEL_DEBUG, "%s: Done, next: %lld s", UPDATE, static_cast<long long>(next));
    return static_cast<int>(std::min<int64_t>(next, INT_MAX));
}

int OvSafeBrowsingV2::update(http_post_callback_t post, void *user_data, bool *updated) {
    // The host's sink may call back into the core: it gets this round's
    // lines after the mutex is released.
    LogDeferral deferral;
    // `deferral` is declared before the guard, so it is destroyed after the guard and flushes the
    // lines once the mutex is free.
    std::lock_guard<std::mutex> guard(roundMutex_);
    // A database that could not be reopened is tried again at each round.
    if (!engine_) {
        // Exclusive, because openEngine() assigns engine_, which lookups read under the shared
        // lock.
        std::unique_lock<std::shared_mutex> reopen(engineMutex_);
        if (!openEngine(false)) {
            return -1;
        }
    }
    return runRound(post, user_data, updated);
}

// Posts the round's requests. The context is gone when this returns, so a
// late answer from the host can no longer reach the engine (which a
// reinitialisation is about to replace).
OvSafeBrowsingV2::Outcome OvSafeBrowsingV2::postAll(http_post_callback_t post, void *user_data,
                                                    Request request, bool *updated) {
    OvSafeBrowsingContext context(engine_.get());
    for (;;) {
        log_.log(LOG_LEVEL_DEBUG, "%s: POST %s", UPDATE, request->url);
        // Each POST is armed separately. A callback that never answers leaves a result outside the
        // codes handled below and falls to the unexpected branch.
        context.expectResponse();
        post(user_data, request->url, request->body, request->body_length, &context);
        // Ownership of the next request comes from the context. A NEXT_REQUEST result with no
        // request reaches none of the handled cases and also ends as unexpected.
        request.reset(context.takeNextRequest());
        int result = context.result();
        if (result == OV_SAFEBROWSING_NEXT_REQUEST && request) {
            log_.log(LOG_LEVEL_DEBUG,
                     "%s: ov_safebrowsing_process_data_response: need another request", UPDATE);
            continue;
        }
        if (result == OV_SAFEBROWSING_CHANGED || result == OV_SAFEBROWSING_UNCHANGED) {
            if (result == OV_SAFEBROWSING_CHANGED && updated != nullptr) {
                *updated = true;
            }
            return Outcome::finished;
        }
        if (result == OV_SAFEBROWSING_FAILED) {
            Error error(context.takeError());
            log_.log(LOG_LEVEL_DEBUG, "%s: ov_safebrowsing_process_data_response: (%d) %s", UPDATE,
                     error ? error->code : 0, error ? error->message : "");
            // A round that fails may already have stored data from an earlier response in the same
            // round, so `updated` can still be set.
            if (ov_safebrowsing_last_round_changed(engine_.get()) && updated != nullptr) {
                *updated = true;
            }
            // Only a database error leads to reinit(); a network or parse failure keeps the files.
            bool damaged = error && error->code == OV_SAFEBROWSING_ERROR_DATABASE;
            return damaged ? Outcome::damaged : Outcome::failed;
        }
        // The host's callback never answered (or answered nonsense): its bug
        // ends this round as failed, never the process.
        log_.log(LOG_LEVEL_ERROR, "%s: ov_safebrowsing_process_data_response: %d (unexpected)",
                 UPDATE, result);
        ov_safebrowsing_cancel_round(engine_.get());
        return Outcome::failed;
    }
}

int OvSafeBrowsingV2::runRound(http_post_callback_t post, void *user_data, bool *updated) {
    log_.log(LOG_LEVEL_DEBUG, "%s: ...", UPDATE);
    ov_safebrowsing_request_t *first = nullptr;
    ov_safebrowsing_error_t *raw = nullptr;
    if (!ov_safebrowsing_make_data_request(engine_.get(), UPDATE_SIZE_KB, &first, &raw)) {
        Error error(raw);
        log_.log(LOG_LEVEL_ERROR, "%s: ov_safebrowsing_make_data_request: (%d) %s", UPDATE,
                 error->code, error->message);
        // A database error while building the first request also replaces the files; the round
        // then reports the new engine's wait, or -1 if reopening failed.
        if (error->code == OV_SAFEBROWSING_ERROR_DATABASE) {
            reinit();
        }
        return finishRound();
    }
    // Request(first) takes ownership of the first request; postAll() frees it or replaces it with
    // each next one.
    Outcome outcome = postAll(post, user_data, Request(first), updated);
    if (outcome == Outcome::damaged) {
        // Called after postAll() has returned, so its context is destroyed before the engine it
        // points to is replaced.
        reinit();
    }
    if (outcome != Outcome::finished) {
        return finishRound();
    }
    log_.log(LOG_LEVEL_DEBUG, "%s: ov_safebrowsing_process_data_response: ok", UPDATE);
    // Refreshed only after a finished round, besides in openEngine().
    empty_ = ov_safebrowsing_is_empty(engine_.get());
    ov_safebrowsing_error_t *maintenance = nullptr;
    // A maintenance failure is only logged as a warning; the round still counts as finished.
    if (!ov_safebrowsing_maintenance(engine_.get(), &maintenance)) {
        Error error(maintenance);
        log_.log(LOG_LEVEL_WARN, "ov_safebrowsing_maintenance: (%d) %s", error->code,
                 error->message);
    }
    return finishRound();
}

namespace {

// The status a full hash of list `list` stands for.
CheckStatus status_of_list(std::string_view list) {
    for (const OvSafeBrowsingV2::List &known : OvSafeBrowsingV2::kLists) {
        if (list == known.name) {
            // Only ids 1 and 2 exist in kLists, so a known name maps to one of the two blocking
            // statuses.
            return known.id == 1 ? CheckStatus::malware : CheckStatus::phishing;
        }
    }
    return CheckStatus::not_blocked;
}

CheckStatus status_of_id(int id) {
    return id == 1   ? CheckStatus::malware
           : id == 2 ? CheckStatus::phishing
                     : CheckStatus::not_blocked;
}

// Only full hashes equal to one of this domain's hashes count; the first such entry in a known
// list decides, and entries for other sites under the same prefix are ignored.
CheckStatus status_of_hashes(const std::vector<sb_full_hash_t> &full,
                             const std::vector<std::string> &hashes) {
    for (const sb_full_hash_t &entry : full) {
        bool ours = std::find(hashes.begin(), hashes.end(), entry.hash) != hashes.end();
        if (ours && status_of_list(entry.list) != CheckStatus::not_blocked) {
            return status_of_list(entry.list);
        }
    }
    return CheckStatus::not_blocked;
}

}  // namespace

CheckStatus OvSafeBrowsingV2::lookup(std::string_view domain,
                                     OvSafeBrowsingHashTransport &transport,
                                     std::function<void(CheckStatus)> callback) {
    std::vector<std::string> hashes;
    // One hash for each host expression that sb_host_expressions() derives from `domain`.
    for (const std::string &expression : sb_host_expressions(domain)) {
        hashes.push_back(sb_full_hash(expression));
    }
    std::vector<ov_safebrowsing_prefix_t> stored;
    {
        std::shared_lock<std::shared_mutex> guard(engineMutex_);
        ov_safebrowsing_error_t *raw = nullptr;
        // With no engine (a reopen failed) or a failed query, the lookup fails, and callers let
        // the domain through.
        if (!engine_ ||
            !ov_safebrowsing_find_prefixes(engine_.get(), sb_host_keys(domain), &stored, &raw)) {
            ov_safebrowsing_error_free(raw);
            return CheckStatus::failed;
        }
    }
    // Prefixes worth a full-hash request; a stored full hash decides alone.
    std::vector<std::string> asked;
    for (const ov_safebrowsing_prefix_t &entry : stored) {
        for (const std::string &hash : hashes) {
            // A stored entry equal to a whole hash from a known list decides without any request.
            if (entry.prefix == hash && status_of_id(entry.list_id) != CheckStatus::not_blocked) {
                return status_of_id(entry.list_id);
            }
            std::string prefix = hash.substr(0, 4);
            // A stored prefix that begins a hash asks for that hash's first 4 bytes, once only.
            // For example, two stored entries both matching the same hash add its prefix a single
            // time.
            if (hash.compare(0, entry.prefix.size(), entry.prefix) == 0 &&
                std::find(asked.begin(), asked.end(), prefix) == asked.end()) {
                asked.push_back(prefix);
            }
        }
    }
    // No stored prefix begins any of the domain's hashes, so no request is needed.
    if (asked.empty()) {
        return CheckStatus::not_blocked;
    }
    std::vector<sb_full_hash_t> known;
    // The cache answers only when every asked prefix is present; a partial hit still sends a
    // request for all of them.
    if (fullHashes_->lookup(asked, &known)) {
        return status_of_hashes(known, hashes);
    }
    transport.post("https://" + config_.update_host + "/sfbrhash.html", sb_full_hash_request(asked),
                   [hashes, asked, cache = fullHashes_, callback = std::move(callback)](
                       unsigned status, std::string body) {
                       std::vector<sb_full_hash_t> full;
                       std::string error;
                       // A status outside 200 to 299, including the 0 of a transport failure, or a
                       // body that does not parse, yields failed, and nothing is cached.
                       if (status < 200 || status > 299 ||
                           sb_parse_full_hash_response(body, &full, &error) != 0) {
                           callback(CheckStatus::failed);
                           return;
                       }
                       // Stored only after a good answer. A prefix with no entries is stored as an
                       // empty list, so later lookups count it as a hit.
                       cache->store(asked, full);
                       callback(status_of_hashes(full, hashes));
                   });
    return CheckStatus::pending;
}

bool OvSafeBrowsingFullHashCache::lookup(const std::vector<std::string> &prefixes,
                                         std::vector<sb_full_hash_t> *out) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const std::string &prefix : prefixes) {
        const std::vector<sb_full_hash_t> *entries = entries_.get(prefix);
        if (entries == nullptr) {
            // A single missing prefix makes the whole lookup a miss.
            return false;
        }
        out->insert(out->end(), entries->begin(), entries->end());
    }
    return true;
}

void OvSafeBrowsingFullHashCache::store(const std::vector<std::string> &prefixes,
                                        const std::vector<sb_full_hash_t> &full) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const std::string &prefix : prefixes) {
        std::vector<sb_full_hash_t> mine;
        for (const sb_full_hash_t &entry : full) {
            // An entry is filed under a prefix when its hash begins with that prefix.
            if (entry.hash.compare(0, prefix.size(), prefix) == 0) {
                mine.push_back(entry);
            }
        }
        // put() replaces any earlier answer for the prefix, and its lifetime and LRU position are
        // handled by the cache.
        entries_.put(prefix, std::move(mine));
    }
}
