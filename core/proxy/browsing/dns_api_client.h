// OvDnsApiClient: is this domain listed as dangerous (zone 0, safebrowsing)
// or unsuitable (zone 1, parental control)? The domain never leaves the
// machine: the client hashes it and up to three parents with SHA-256, asks a
// DNS-over-HTTPS server (RFC 8484 POST over HTTP/2, through OvUrlRequest)
// for every listed hash under their 16-bit prefixes, and compares locally.
// Answers are cached per zone and prefix; repeated failures start a back-off
// during which undecided lookups answer "not blocked" (browsing fails open).
//
// Threads: checkDomain() and a handle's destruction may happen on any
// thread; the request is created and destroyed, and the callback runs, on
// the lookup's loop, which must outlive its pending lookups. The client's
// mutex guards the cache and the back-off state and is never held while a
// callback runs. Log lines go to the logger "OvGm".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/commons/logger.h"
#include "core/commons/lru_cache.h"
#include "core/proxy/browsing/dns_api_reply.h"
#include "core/proxy/net/ov_url_request.h"

class OvEventLoop;
class OvDnsLookup;

struct CheckDomainParam {
    int zone = 0;  // 0 safebrowsing, 1 parental control
    std::string_view domain;
    std::string_view serverHost;  // host[:port] of the DoH server
    std::string_view serverPath;  // e.g. "/dns-query"
    OvEventLoop *loop = nullptr;
    // Receives the result of a network lookup, once, on `loop`. Must not be
    // empty when a network lookup may start (checkDomain answers 3 then).
    std::function<void(DomainCheckStatus)> callback;
    bool cacheOnly = false;  // never ask the server
};

// The caller's side of one check. Destroying it abandons the lookup: no
// callback starts afterwards, and the request goes on the loop.
struct CheckHandle {
    CheckHandle() = default;
    ~CheckHandle();
    CheckHandle(const CheckHandle &) = delete;
    CheckHandle &operator=(const CheckHandle &) = delete;

    // The hashes still to be decided, in name order.
    std::vector<std::string> hashes;
    // 1, 2 or 3 when known at once; 0 with a lookup in flight (or, in
    // cache-only mode, when the cache could not decide: then final).
    DomainCheckStatus status = DOMAIN_CHECK_PENDING;
    // The network lookup (callback, request, deadline), living on the loop.
    std::shared_ptr<OvDnsLookup> lookup;
};

class OvDnsApiClient {
  public:
    using RequestFactory =
        std::function<std::unique_ptr<OvUrlRequest>(OvUrlRequest::Parameters params)>;
    // Monotonic nanoseconds.
    using Clock = std::function<int64_t()>;

    struct Config {
        // The two zones, fully qualified (ending in ".").
        std::string zones[2] = {"sb.dns.orvane.com.", "pc.dns.orvane.com."};
        // Seconds a lookup may take from the request's start to its answer
        // (also the request's inactivity time-out).
        uint32_t timeout = 10;
        // Prefix buckets kept (both zones together) and for how long.
        uint32_t cacheCapacity = 16384;
        int64_t cacheLifetime = 3600;
        // The most full hashes kept over all buckets (32 bytes each): a
        // server listing thousands under every prefix cannot fill memory.
        // Past it the least recently used buckets go until a quarter is
        // free.
        size_t cacheHashBudget = 262144;
        // Seconds after the last failure at which the back-off is forgotten.
        int64_t backoffResetPeriod = 4 * 3600;
        // PEM trust anchors for the server's certificate; empty: the system's.
        std::string trustStore;
        Clock clock;                    // default: CLOCK_MONOTONIC
        RequestFactory requestFactory;  // default: OvUrlRequest::create
    };

    // The back-off schedule (seconds): a second failure within kArmWindow of
    // the first starts kFirstBackoff, each later one doubles it while below
    // kDoublingLimit, then kMaxBackoff.
    static constexpr int64_t kArmWindow = 60;
    static constexpr int64_t kFirstBackoff = 120;
    static constexpr int64_t kDoublingLimit = 3600;
    static constexpr int64_t kMaxBackoff = 7200;

    explicit OvDnsApiClient(Config config);
    ~OvDnsApiClient();
    OvDnsApiClient(const OvDnsApiClient &) = delete;
    OvDnsApiClient &operator=(const OvDnsApiClient &) = delete;

    // Never null. See CheckHandle for what its status means.
    std::unique_ptr<CheckHandle> checkDomain(CheckDomainParam param);

    // The back-off duration in seconds (0: none) and whether it is armed.
    int64_t backoffSeconds() const;
    bool backoffActive() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};
