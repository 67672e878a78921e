#include "core/proxy/browsing/dns_api_client.h"

#include <event2/event.h>
#include <time.h>

#include <algorithm>
#include <unordered_map>

#include "core/proxy/net/callback_guard.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/safebrowsing/safebrowsing_protocol.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr const char *kDnsMessageType = "application/dns-message";

int64_t monotonic_nanos() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * kNanosPerSecond + ts.tv_nsec;
}

// Cache keys carry the zone, so that a bucket of one zone never answers a
// lookup in the other.
uint32_t cache_key(int zone, uint16_t prefix) {
    return static_cast<uint32_t>(zone) << 16 | prefix;
}

void on_lookup_deadline(evutil_socket_t, short, void *arg);

}  // namespace

struct OvDnsApiClient::State {
    explicit State(Config settings)
        : config(std::move(settings)),
          cache(config.cacheCapacity, config.cacheLifetime * 1000, true,
                [clock = config.clock] { return clock() / 1000000; }) {}

    int64_t now() const { return config.clock(); }

    // Under `mutex`. Drops from `hashes` the names a cached bucket clears;
    // the status the cache decides, or 0.
    DomainCheckStatus consultCache(int zone, std::vector<std::string> &hashes);
    // Under `mutex`.
    bool backoffInEffect(int64_t at);
    void store(int zone, const std::vector<dns_api_bucket_t> &buckets);
    // Under `mutex`: drops expired buckets, then the least recently used ones
    // until the hashes kept fit three quarters of the budget.
    void trim();
    // A lookup started at `started` ended; `failed` when its status is 3.
    void recordResult(bool failed, int64_t started);

    const Config config;
    LogHandle log{"OvGm", -1};
    std::mutex mutex;  // guards everything below
    OvLRUTimeoutCache<uint32_t, std::vector<std::string>> cache;
    // Hashes per cached bucket, and their sum. Buckets the cache drops by
    // itself (expiry, capacity) stay counted until the next trim() recounts.
    std::unordered_map<uint32_t, size_t> bucketSizes;
    size_t cachedHashes = 0;
    int64_t lastFailure = 0;  // monotonic nanoseconds
    bool backoffActive = false;
    int64_t backoffDuration = 0;  // seconds
};

DomainCheckStatus OvDnsApiClient::State::consultCache(int zone, std::vector<std::string> &hashes) {
    for (auto it = hashes.begin(); it != hashes.end();) {
        const std::vector<std::string> *bucket = cache.get(cache_key(zone, dns_api_prefix(*it)));
        if (bucket == nullptr) {
            ++it;
        } else if (std::find(bucket->begin(), bucket->end(), *it) != bucket->end()) {
            return DOMAIN_CHECK_BLOCKED;
        } else {
            it = hashes.erase(it);
        }
    }
    return hashes.empty() ? DOMAIN_CHECK_NOT_BLOCKED : DOMAIN_CHECK_PENDING;
}

bool OvDnsApiClient::State::backoffInEffect(int64_t at) {
    if (!backoffActive || backoffDuration == 0) {
        return false;
    }
    int64_t elapsed = at - lastFailure;
    if (elapsed < config.backoffResetPeriod * kNanosPerSecond) {
        return elapsed <= backoffDuration * kNanosPerSecond;
    }
    backoffDuration = 0;
    backoffActive = false;
    return false;
}

void OvDnsApiClient::State::store(int zone, const std::vector<dns_api_bucket_t> &buckets) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const dns_api_bucket_t &bucket : buckets) {
        uint32_t key = cache_key(zone, bucket.prefix);
        size_t &size = bucketSizes[key];
        cachedHashes = cachedHashes - size + bucket.hashes.size();
        size = bucket.hashes.size();
        cache.put(key, bucket.hashes);
    }
    if (cachedHashes > config.cacheHashBudget) {
        trim();
    }
}

void OvDnsApiClient::State::trim() {
    cache.purgeExpired();
    std::vector<uint32_t> keys = cache.keys();  // most recent first
    std::unordered_map<uint32_t, size_t> present;
    size_t total = 0;
    for (uint32_t key : keys) {
        present[key] = bucketSizes[key];
        total += present[key];
    }
    size_t target = config.cacheHashBudget / 4 * 3;
    while (total > target && !keys.empty()) {
        cache.take(keys.back());
        total -= present[keys.back()];
        present.erase(keys.back());
        keys.pop_back();
    }
    bucketSizes.swap(present);
    cachedHashes = total;
}

void OvDnsApiClient::State::recordResult(bool failed, int64_t started) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!failed) {
        backoffDuration = 0;
        backoffActive = false;
        return;
    }
    // One outage fails every lookup in flight: only a lookup started after
    // the last recorded failure tells something new about the server.
    if (backoffActive && started <= lastFailure) {
        return;
    }
    int64_t at = now();
    if (backoffDuration != 0) {
        backoffDuration = backoffDuration < kDoublingLimit ? backoffDuration * 2 : kMaxBackoff;
        backoffActive = true;
    } else if (backoffActive) {
        if (at - lastFailure <= kArmWindow * kNanosPerSecond) {
            backoffDuration = kFirstBackoff;
        }
    } else {
        backoffActive = true;
    }
    lastFailure = at;
}

// One network lookup: its request and deadline live on the loop, its
// callback runs there once unless the handle abandoned it first.
class OvDnsLookup : public std::enable_shared_from_this<OvDnsLookup> {
  public:
    struct Setup {
        std::shared_ptr<OvDnsApiClient::State> state;
        int zone;
        std::string domain;
        std::string url;
        std::string name;  // the question
        std::string body;  // the DNS query
        std::vector<std::string> hashes;
        OvEventLoop *loop;
        std::function<void(DomainCheckStatus)> callback;
    };

    explicit OvDnsLookup(Setup setup) : s_(std::move(setup)) {}

    // On the loop: creates the request and arms the deadline; false (nothing
    // started) when the factory made no request.
    bool start();
    // On the loop, for a start handed over from another thread: a failure
    // to start answers 3.
    void startLater();
    // Any thread: no callback starts afterwards; the transport goes on the
    // loop.
    void abandon();
    void onDeadline();

  private:
    void onResponse(const char *error, OvHttpHeaders &&head, std::string &&body);
    DomainCheckStatus evaluate(const OvHttpHeaders &head, const std::string &body);
    void finish(DomainCheckStatus status);
    void releaseTransport();

    Setup s_;
    int64_t started_ = 0;
    bool done_ = false;
    std::unique_ptr<OvUrlRequest> request_;
    OvCPtr<event, event_free> deadline_;
    std::mutex callbackLock_;  // guards abandoned_ and s_.callback
    bool abandoned_ = false;
};

namespace {

void on_lookup_deadline(evutil_socket_t, short, void *arg) {
    ov_callback_guard("OvGm", "A lookup deadline",
                      [arg] { static_cast<OvDnsLookup *>(arg)->onDeadline(); });
}

}  // namespace

bool OvDnsLookup::start() {
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        if (abandoned_) {
            return true;
        }
    }
    const OvDnsApiClient::Config &config = s_.state->config;
    OvUrlRequest::Parameters params;
    params.loop = s_.loop;
    params.timeout = config.timeout;
    params.httpVersion = 2;
    params.url = s_.url;
    params.method = "POST";
    params.headers = {{"Content-Type", kDnsMessageType}, {"Accept", kDnsMessageType}};
    params.body = s_.body;
    params.trustStore = config.trustStore;
    std::weak_ptr<OvDnsLookup> self = weak_from_this();
    params.handler = [self](const char *error, OvHttpHeaders &&head, std::string &&body) {
        if (std::shared_ptr<OvDnsLookup> lookup = self.lock()) {
            lookup->onResponse(error, std::move(head), std::move(body));
        }
    };
    started_ = s_.state->now();
    request_ = config.requestFactory ? config.requestFactory(std::move(params))
                                     : OvUrlRequest::create(std::move(params));
    if (!request_) {
        s_.state->log.log(LOG_LEVEL_DEBUG, "Failed to start url request for %.*s",
                          static_cast<int>(s_.domain.size()), s_.domain.data());
        return false;
    }
    // The request's own time-out counts inactivity only: a server that
    // trickles bytes, or never finishes its handshake, would hold the
    // lookup open. The deadline bounds the whole lookup.
    deadline_ = s_.loop->newEvent(-1, 0, on_lookup_deadline, this);
    timeval limit{static_cast<time_t>(config.timeout), 0};
    event_add(deadline_.get(), &limit);
    return true;
}

void OvDnsLookup::startLater() {
    if (!start()) {
        finish(DOMAIN_CHECK_FAILED);
    }
}

void OvDnsLookup::abandon() {
    std::function<void(DomainCheckStatus)> callback;
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        abandoned_ = true;
        callback.swap(s_.callback);
    }
    if (OvEventLoop::running() == s_.loop) {
        releaseTransport();
    } else {
        s_.loop->submit([self = shared_from_this()] { self->releaseTransport(); });
    }
}

void OvDnsLookup::onDeadline() {
    // The callback may destroy the handle, and with it the last owner.
    std::shared_ptr<OvDnsLookup> self = shared_from_this();
    s_.state->log.log(LOG_LEVEL_TRACE, "Request failed: %s (from %s)",
                      "no answer within the lookup deadline", s_.url.c_str());
    s_.state->recordResult(true, started_);
    finish(DOMAIN_CHECK_FAILED);
}

void OvDnsLookup::onResponse(const char *error, OvHttpHeaders &&head, std::string &&body) {
    DomainCheckStatus status = DOMAIN_CHECK_FAILED;
    if (error != nullptr) {
        s_.state->log.log(LOG_LEVEL_TRACE, "Request failed: %s (from %s)", error, s_.url.c_str());
    } else {
        status = evaluate(head, body);
    }
    s_.state->recordResult(status == DOMAIN_CHECK_FAILED, started_);
    finish(status);
}

DomainCheckStatus OvDnsLookup::evaluate(const OvHttpHeaders &head, const std::string &body) {
    const LogHandle &log = s_.state->log;
    if (log.traceEnabled()) {
        std::string text = head.toString(false);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        log.log(LOG_LEVEL_TRACE, "Response headers for request: \n%s", text.c_str());
        log.log(LOG_LEVEL_TRACE, "Response body for request has size=%zu", body.size());
    }
    if (head.statusCode() != 200) {
        log.log(LOG_LEVEL_ERROR, "Response has bad status: %d (%s)", head.statusCode(),
                sb_quote(head.statusString()).c_str());
        return DOMAIN_CHECK_FAILED;
    }
    std::string_view type = head.getFieldOrEmpty("content-type");
    if (type != kDnsMessageType) {
        log.log(LOG_LEVEL_DEBUG, "Response has unexpected content type: %s",
                sb_quote(type).c_str());
        return DOMAIN_CHECK_FAILED;
    }
    dns_api_reply_t reply = dns_api_evaluate_reply(reinterpret_cast<const uint8_t *>(body.data()),
                                                   body.size(), s_.name, s_.hashes, log.get());
    if (reply.status != DOMAIN_CHECK_FAILED) {
        s_.state->store(s_.zone, reply.buckets);
    }
    return reply.status;
}

void OvDnsLookup::finish(DomainCheckStatus status) {
    if (done_) {
        return;
    }
    done_ = true;
    releaseTransport();
    std::function<void(DomainCheckStatus)> callback;
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        if (abandoned_) {
            return;
        }
        callback.swap(s_.callback);
    }
    callback(status);
}

void OvDnsLookup::releaseTransport() {
    deadline_.reset();
    request_.reset();
}

CheckHandle::~CheckHandle() {
    if (lookup) {
        lookup->abandon();
    }
}

OvDnsApiClient::OvDnsApiClient(Config config) {
    if (!config.clock) {
        config.clock = monotonic_nanos;
    }
    state_ = std::make_shared<State>(std::move(config));
}

OvDnsApiClient::~OvDnsApiClient() = default;

int64_t OvDnsApiClient::backoffSeconds() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->backoffDuration;
}

bool OvDnsApiClient::backoffActive() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->backoffActive;
}

std::unique_ptr<CheckHandle> OvDnsApiClient::checkDomain(CheckDomainParam param) {
    auto handle = std::make_unique<CheckHandle>();
    const LogHandle &log = state_->log;
    int domainLength = static_cast<int>(param.domain.size());
    handle->hashes = dns_api_hashes(dns_api_normalise(param.domain));
    if (handle->hashes.empty() || param.zone < 0 || param.zone > 1) {
        log.log(LOG_LEVEL_DEBUG, "Failed to extract hashes from %.*s", domainLength,
                param.domain.data());
        handle->status = DOMAIN_CHECK_FAILED;
        return handle;
    }
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        handle->status = state_->consultCache(param.zone, handle->hashes);
        if (handle->status == DOMAIN_CHECK_PENDING && !param.cacheOnly &&
            state_->backoffInEffect(state_->now())) {
            handle->status = DOMAIN_CHECK_NOT_BLOCKED;
        }
    }
    if (handle->status != DOMAIN_CHECK_PENDING || param.cacheOnly) {
        return handle;
    }
    // The callback would run inside a loop task, where an empty one throws:
    // refuse a lookup that could never report.
    if (!param.callback || param.loop == nullptr) {
        log.log(LOG_LEVEL_ERROR, "checkDomain(): a network lookup needs a loop and a callback");
        handle->status = DOMAIN_CHECK_FAILED;
        return handle;
    }
    std::string name = dns_api_query_name(handle->hashes, state_->config.zones[param.zone]);
    std::string body;
    if (dns_api_compose_query(name, &body, log.get()) != 0) {
        log.log(LOG_LEVEL_DEBUG, "Failed to compose request body for %.*s", domainLength,
                param.domain.data());
        handle->status = DOMAIN_CHECK_FAILED;
        return handle;
    }
    auto lookup = std::make_shared<OvDnsLookup>(OvDnsLookup::Setup{
        state_, param.zone, std::string(param.domain),
        "https://" + std::string(param.serverHost) + std::string(param.serverPath), std::move(name),
        std::move(body), handle->hashes, param.loop, std::move(param.callback)});
    if (OvEventLoop::running() != param.loop) {
        param.loop->submit([lookup] { lookup->startLater(); });
    } else if (!lookup->start()) {
        handle->status = DOMAIN_CHECK_FAILED;
        return handle;
    }
    handle->lookup = std::move(lookup);
    return handle;
}
