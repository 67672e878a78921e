// The wire side of the DNS hash-prefix lookups, without I/O: which names of
// a domain are hashed, the DNS query that asks for their 16-bit prefixes,
// and the evaluation of the DNS-over-HTTPS server's reply. The reply is
// hostile bytes: it is accepted only as the answer to the exact question we
// asked, and only hashes under prefixes we asked for are ever kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct logger_s;

// What a lookup answers (0 no answer yet, 1 not blocked, 2 blocked, 3 the
// lookup failed).
enum DomainCheckStatus : int {
    DOMAIN_CHECK_PENDING = 0,
    DOMAIN_CHECK_NOT_BLOCKED = 1,
    DOMAIN_CHECK_BLOCKED = 2,
    DOMAIN_CHECK_FAILED = 3,
};

constexpr size_t DNS_API_HASH_LENGTH = 32;
// A domain is checked under at most this many names.
constexpr size_t DNS_API_MAX_NAMES = 4;

// The host as names are compared: ASCII lower-cased, one trailing dot
// dropped.
std::string dns_api_normalise(std::string_view domain);

// The SHA-256 digests of the names a domain is checked under: its
// registrable domain, then each longer name up to the domain itself, at most
// DNS_API_MAX_NAMES (a longer host stops before reaching itself). A name of
// one label, a public suffix and an IP address give only themselves. Empty for an empty domain, one
// starting with '.', or only ".". `domain` must be normalised.
std::vector<std::string> dns_api_hashes(std::string_view domain);

// The 16-bit prefix of a hash (its first two bytes).
uint16_t dns_api_prefix(std::string_view hash);

// "XXXX." (upper-case hex of each hash's prefix, in order) followed by
// `zone`, which ends in ".".
std::string dns_api_query_name(const std::vector<std::string> &hashes, std::string_view zone);

// The DNS message asking for the TXT records of `name` (class IN, id 0,
// recursion desired, no EDNS), built with c-ares. 0, or the c-ares code
// (logged at DEBUG "Failed to create DNS query: %s (%d)" on `log`).
int dns_api_compose_query(std::string_view name, std::string *out, const logger_s *log);

// One prefix bucket of a reply: every full hash the server listed under it.
struct dns_api_bucket_t {
    uint16_t prefix;
    std::vector<std::string> hashes;
};

struct dns_api_reply_t {
    DomainCheckStatus status = DOMAIN_CHECK_FAILED;
    // One bucket per asked prefix (empty when the server listed nothing under
    // it), only when status is not DOMAIN_CHECK_FAILED.
    std::vector<dns_api_bucket_t> buckets;
};

// Evaluates the DNS message `reply` to the question `name` (as composed, with
// its trailing dot) about `hashes`. The message must be a response (QR 1,
// opcode 0, TC 0, id 0) with RCODE 0 or 3, one question equal to `name`
// (ASCII case ignored), type TXT, class IN, and every answer a TXT record of
// class IN owned by that name; anything else fails ("Rejecting DNS reply:
// REASON"). No answers means nothing listed. Each TXT record's strings are
// joined (a server may split a long string) and read as hexadecimal hashes of
// 32 bytes; anything else is discarded ("Discarding bad hash from DNS reply:
// %.*s"), and so is a hash under a prefix that was not asked ("Discarding
// unasked hash from DNS reply: %.*s"). Lines go to `log`.
dns_api_reply_t dns_api_evaluate_reply(const uint8_t *reply, size_t length, std::string_view name,
                                       const std::vector<std::string> &hashes, const logger_s *log);
