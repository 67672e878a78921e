// OvSafeBrowsingV2 puts the Safe Browsing v2 engine into service in one data
// directory: it holds the directory's lock file (two processes never share a
// database), opens the engine on "sfbr.db", registers the two lists and runs
// update rounds through the host's HTTP POST callback, one at a time. The
// database is replaced only when the engine reports it damaged; the old
// engine is closed first. The process-wide instance behind the exported
// functions lives in safebrowsing_api.cc.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/commons/lru_cache.h"
#include "core/proxy/safebrowsing/safebrowsing_engine.h"
#include "core/proxy/safebrowsing/safebrowsing_hash.h"
#include "ovcore/ovcore.h"

// The result of a lookup. Callers fail open: anything but a block lets the
// domain through.
enum class CheckStatus { pending = 0, not_blocked = 1, malware = 2, phishing = 3, failed = 4 };

// How a lookup reaches the hash URL. post() sends the body and calls `done`
// exactly once, on any thread, with the HTTP status (0 when it failed) and
// the body. The URL request client of the network runtime will be one.
class OvSafeBrowsingHashTransport {
  public:
    using Done = std::function<void(unsigned status, std::string body)>;
    virtual ~OvSafeBrowsingHashTransport() = default;
    virtual void post(const std::string &url, const std::string &body, Done done) = 0;
};

// The full-hash answers of lookups, per 4-byte prefix asked (an empty list:
// nothing listed under it), so that a page's reload or the next page of a
// site needs no second request. Only prefixes that were asked are stored.
class OvSafeBrowsingFullHashCache {
  public:
    // Safe Browsing v2 keeps full hashes for 45 minutes.
    static constexpr int64_t kLifetimeSeconds = 2700;
    static constexpr uint32_t kCapacity = 4096;

    explicit OvSafeBrowsingFullHashCache(
        OvLRUTimeoutCache<std::string, std::vector<sb_full_hash_t>>::Clock clock =
            OvLRUTimeoutCache<std::string, std::vector<sb_full_hash_t>>::monotonicMs)
        : entries_(kCapacity, kLifetimeSeconds * 1000, true, std::move(clock)) {}

    // True, with the entries of every prefix appended, when all are cached.
    bool lookup(const std::vector<std::string> &prefixes, std::vector<sb_full_hash_t> *out);
    // Stores, for each asked prefix, the entries of `full` under it.
    void store(const std::vector<std::string> &prefixes, const std::vector<sb_full_hash_t> &full);

  private:
    std::mutex mutex_;  // guards entries_
    OvLRUTimeoutCache<std::string, std::vector<sb_full_hash_t>> entries_;
};

// The update host used when the host application names none.
extern const char OV_SAFEBROWSING_DEFAULT_UPDATE_HOST[];

class OvSafeBrowsingV2 {
  public:
    struct List {
        int id;
        const char *name;
    };
    static const List kLists[2];

    struct Config {
        std::string directory;
        std::string update_host = OV_SAFEBROWSING_DEFAULT_UPDATE_HOST;
        std::vector<std::string> redirect_hosts;  // besides the update host
        ov_safebrowsing_clock_fn clock = nullptr;
        void *clock_arg = nullptr;
        ov_safebrowsing_random_fn random = nullptr;
        void *random_arg = nullptr;
    };

    // Null (after logging why) when the directory is not given, cannot be
    // made, is in use by another process, or the database cannot be opened.
    static std::shared_ptr<OvSafeBrowsingV2> create(const Config &config);
    ~OvSafeBrowsingV2();
    OvSafeBrowsingV2(const OvSafeBrowsingV2 &) = delete;
    OvSafeBrowsingV2 &operator=(const OvSafeBrowsingV2 &) = delete;

    // One update round (see ov_safebrowsing_update() in ovcore.h). Rounds of
    // several threads run one after the other.
    int update(http_post_callback_t post, void *user_data, bool *updated);

    bool isDatabaseEmpty() const { return empty_.load(); }

    // Checks `domain` and its parent domains. Answers at once when no stored
    // prefix matches (not_blocked) or the database is not open (failed);
    // otherwise answers from the full hashes cached for the matching
    // prefixes, or asks the hash URL through `transport` for them, returns
    // pending and calls `callback` with the answer (failed when the request
    // or its response fails; a good answer is cached).
    CheckStatus lookup(std::string_view domain, OvSafeBrowsingHashTransport &transport,
                       std::function<void(CheckStatus)> callback);

  private:
    explicit OvSafeBrowsingV2(const Config &config);
    bool takeDirectoryLock();
    bool openEngine(bool removeFiles);
    bool registerLists();
    void reinit();
    int finishRound();
    int runRound(http_post_callback_t post, void *user_data, bool *updated);

    using Engine = OvCPtr<ov_safebrowsing_t, ov_safebrowsing_free>;
    using Request = OvCPtr<ov_safebrowsing_request_t, ov_safebrowsing_request_free>;
    // How the requests of a round ended: the round finished (-1 or -5), it
    // failed, or it failed because the database file is damaged.
    enum class Outcome { finished, failed, damaged };
    Outcome postAll(http_post_callback_t post, void *user_data, Request request, bool *updated);

    LogHandle log_{"OvSafeBrowsingV2", -1};
    Config config_;
    std::string databasePath_;
    int lockFd_ = -1;
    std::mutex roundMutex_;
    // Lookups read engine_ while a round may replace it (reinit).
    std::shared_mutex engineMutex_;
    std::atomic<bool> empty_{true};
    Engine engine_;
    std::shared_ptr<OvSafeBrowsingFullHashCache> fullHashes_ =
        std::make_shared<OvSafeBrowsingFullHashCache>();
};

// The process-wide wrapper of ov_safebrowsing_init(), or null.
std::shared_ptr<OvSafeBrowsingV2> ov_safebrowsing_current();
