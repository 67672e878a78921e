// Feeds DNS-over-HTTPS server replies to the hash-prefix lookup's reply
// evaluation. The first byte picks the domain asked about and whether the
// rest is a whole message or, after 4 bytes of flags and answer count, the
// answers to our exact question (so that most inputs reach the answers).
// Checks: the status is 1, 2 or 3; a failed reply keeps nothing; otherwise
// there is one bucket per asked prefix and nothing else, every kept hash is
// 32 bytes under its bucket's prefix, and the status is 2 exactly when a
// bucket holds one of our hashes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/browsing/dns_api_reply.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "dns_api_reply_fuzz: %s\n", what);
        abort();
    }
}

const char *const kDomains[] = {"example.org", "www.evil.example.org", "a.b.c.d.example.co.uk",
                                "localhost"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        logger_set_default_callback([](void *, const char *, int, const char *) {}, nullptr);
        return true;
    }();
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    std::vector<std::string> hashes = dns_api_hashes(kDomains[data[0] % 4]);
    std::string name = dns_api_query_name(hashes, "sb.test.");
    std::string message;
    if ((data[0] & 4) != 0 && size >= 5) {
        std::string query;
        check(dns_api_compose_query(name, &query, nullptr) == 0, "query not composed");
        // id 0, the input's flags and answer count, our question, its answers.
        message = std::string(2, '\0') + std::string(reinterpret_cast<const char *>(data + 1), 2);
        message +=
            std::string("\x00\x01", 2) + std::string(reinterpret_cast<const char *>(data + 3), 2);
        message += std::string(4, '\0') + query.substr(12);
        message.append(reinterpret_cast<const char *>(data + 5), size - 5);
    } else {
        message.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    }
    dns_api_reply_t reply = dns_api_evaluate_reply(
        reinterpret_cast<const uint8_t *>(message.data()), message.size(), name, hashes, nullptr);
    check(reply.status >= 1 && reply.status <= 3, "status out of range");
    if (reply.status == DOMAIN_CHECK_FAILED) {
        check(reply.buckets.empty(), "a failed reply kept buckets");
        return 0;
    }
    std::set<uint16_t> asked;
    for (const std::string &hash : hashes) {
        asked.insert(dns_api_prefix(hash));
    }
    check(reply.buckets.size() == asked.size(), "buckets differ from the asked prefixes");
    bool ours = false;
    for (const dns_api_bucket_t &bucket : reply.buckets) {
        check(asked.count(bucket.prefix) == 1, "a bucket nobody asked for");
        for (const std::string &hash : bucket.hashes) {
            check(hash.size() == 32 && dns_api_prefix(hash) == bucket.prefix,
                  "a hash outside its bucket");
            ours = ours || std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
        }
    }
    check((reply.status == DOMAIN_CHECK_BLOCKED) == ours, "status disagrees with the buckets");
    return 0;
}
