/*
 * Builds and reads the DNS messages of the hash-prefix lookup, with c-ares as builder and parser.
 * On the way out, dns_api_hashes picks and hashes the names, dns_api_query_name turns their
 * prefixes into one question name, and dns_api_compose_query wraps it in a TXT query. On the way
 * back, dns_api_evaluate_reply runs check_message over the header, the question and every answer
 * record, then txt_records joins each record's strings, then take_hash files each 64-character
 * chunk into the bucket of its prefix. Any refusal returns a default dns_api_reply_t: status
 * DOMAIN_CHECK_FAILED, no buckets.
 */
#include "core/proxy/browsing/dns_api_reply.h"

#include <ares.h>
#include <arpa/nameser.h>

#include <algorithm>
#include <cstdio>

#include "core/commons/byte_reader.h"
#include "core/commons/c_owner.h"
#include "core/commons/encoding.h"
#include "core/commons/host_text.h"
#include "core/commons/logger.h"
#include "core/commons/strview.h"
#include "core/filtering/rulecommon/public_suffix.h"
#include "core/proxy/safebrowsing/safebrowsing_hash.h"
#include "core/proxy/safebrowsing/safebrowsing_protocol.h"

namespace {

// Each 32-byte hash is written as 64 hex characters, so a record's joined text is cut into chunks
// of this length.
constexpr size_t kHexHashLength = 2 * DNS_API_HASH_LENGTH;
// A real prefix bucket holds a few hundred hashes at most (tens of millions
// of listed names over 65536 prefixes); more is a server trying to fill our
// memory, and the whole reply is refused.
constexpr size_t kMaxHashesPerBucket = 4096;

// Gives ares_free_string a fixed function that can act as the deleter of AresText, which owns the
// names ares_expand_name allocates.
void free_ares_string(char *text) {
    ares_free_string(text);
}
// Releases, through ares_free_data, the record list that ares_parse_txt_reply_ext allocates.
void free_ares_txt(ares_txt_ext *txt) {
    ares_free_data(txt);
}
using AresText = OvCPtr<char, free_ares_string>;
using AresTxt = OvCPtr<ares_txt_ext, free_ares_txt>;

// The DNS header flags we check (RFC 1035, 4.1.1).
constexpr uint16_t kFlagResponse = 0x8000;
// Any non-zero opcode means the message is not a standard query's response, and it is refused.
constexpr uint16_t kOpcodeMask = 0x7800;
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint16_t kRcodeMask = 0x000f;
constexpr uint16_t kRcodeNxdomain = 3;

// Reads a (possibly compressed) name at the reader's cursor and consumes it.
bool fetch_name(byte_reader_t *reader, std::string *name) {
    // ares_expand_name gets the whole message (reader->data and length) so that compression
    // pointers can reach back before the cursor. `used` counts the bytes the name occupies at the
    // cursor, not the expanded length, which is why only that much is skipped.
    char *raw = nullptr;
    long used = 0;
    if (ares_expand_name(byte_reader_cursor(reader), reader->data, static_cast<int>(reader->length),
                         &raw, &used) != ARES_SUCCESS) {
        return false;
    }
    AresText owner(raw);
    *name = owner.get();
    // A negative `used`, or one running past the message, fails here instead of moving the cursor
    // out of bounds.
    return used >= 0 && byte_reader_skip(reader, static_cast<size_t>(used)) == BYTE_READER_OK;
}

// Why the message is not the answer to `name`, or null when it is.
const char *check_message(const uint8_t *reply, size_t length, std::string_view name,
                          uint16_t *answers) {
    // c-ares takes an int length and the casts below assume it fits; txt_records depends on this
    // check having passed first.
    if (length > static_cast<size_t>(INT32_MAX)) {
        return "message too long";
    }
    byte_reader_t reader = byte_reader_init(reply, length);
    uint16_t id = 0, flags = 0, questions = 0;
    // Reads id, flags, question count and answer count, then skips the authority and additional
    // counts, whose sections are never read.
    if (byte_reader_fetch_be16(&reader, &id) != BYTE_READER_OK ||
        byte_reader_fetch_be16(&reader, &flags) != BYTE_READER_OK ||
        byte_reader_fetch_be16(&reader, &questions) != BYTE_READER_OK ||
        byte_reader_fetch_be16(&reader, answers) != BYTE_READER_OK ||
        byte_reader_skip(&reader, 4) != BYTE_READER_OK) {  // authority and additional counts
        return "short header";
    }
    // dns_api_compose_query always builds its query with id 0, so a reply carrying any other id is
    // not an answer to one of ours.
    if (id != 0 || (flags & kFlagResponse) == 0 || (flags & kOpcodeMask) != 0) {
        return "not a response to our query";
    }
    if ((flags & kFlagTruncated) != 0) {
        return "truncated";
    }
    // NXDOMAIN passes just like NOERROR, meaning nothing is listed. Flags 0x8183 give rcode 3 and
    // pass; 0x8182 give rcode 2 and are refused.
    uint16_t rcode = flags & kRcodeMask;
    if (rcode != 0 && rcode != kRcodeNxdomain) {
        return "server failure";
    }
    std::string owner;
    uint16_t type = 0, dnsClass = 0;
    // The expanded owner name has no trailing dot, so it is compared with `name` minus its one
    // dot, e.g. "1A2B.zone." becomes "1A2B.zone".
    std::string_view asked = name.substr(0, name.size() - (strview::ends_with(name, ".") ? 1 : 0));
    if (questions != 1 || !fetch_name(&reader, &owner) ||
        byte_reader_fetch_be16(&reader, &type) != BYTE_READER_OK ||
        byte_reader_fetch_be16(&reader, &dnsClass) != BYTE_READER_OK ||
        !strview::equals_nocase(owner, asked) || type != ns_t_txt || dnsClass != ns_c_in) {
        return "not our question";
    }
    // Each answer's header is read and its RDATA skipped by its declared size, so a message cut
    // short is refused before c-ares parses it a second time.
    for (uint16_t i = 0; i < *answers; ++i) {
        uint32_t ttl = 0;
        uint16_t size = 0;
        if (!fetch_name(&reader, &owner) ||
            byte_reader_fetch_be16(&reader, &type) != BYTE_READER_OK ||
            byte_reader_fetch_be16(&reader, &dnsClass) != BYTE_READER_OK ||
            byte_reader_fetch_be32(&reader, &ttl) != BYTE_READER_OK ||
            byte_reader_fetch_be16(&reader, &size) != BYTE_READER_OK ||
            byte_reader_skip(&reader, size) != BYTE_READER_OK) {
            return "short answer";
        }
        // Every answer must be a TXT record owned by the asked name, so records for any other
        // owner or type are refused rather than followed.
        if (type != ns_t_txt || dnsClass != ns_c_in || !strview::equals_nocase(owner, asked)) {
            return "answer for another name, type or class";
        }
    }
    return nullptr;
}

// The TXT records of the reply, each record's strings joined.
bool txt_records(const uint8_t *reply, size_t length, std::vector<std::string> *records,
                 const logger_s *log) {
    ares_txt_ext *raw = nullptr;
    int code = ares_parse_txt_reply_ext(reply, static_cast<int>(length), &raw);
    AresTxt txt(raw);
    if (code != ARES_SUCCESS) {
        logger_log(log, LOG_LEVEL_DEBUG, "Failed to parse DNS reply: %s (%d)", ares_strerror(code),
                   code);
        return false;
    }
    for (const ares_txt_ext *piece = txt.get(); piece != nullptr; piece = piece->next) {
        // The empty() test also opens a first record when the first piece lacks record_start, so
        // back() never runs on an empty vector.
        if (piece->record_start || records->empty()) {
            records->emplace_back();
        }
        records->back().append(reinterpret_cast<const char *>(piece->txt), piece->length);
    }
    return true;
}

// A linear search is enough: there is at most one bucket per asked prefix, so at most
// DNS_API_MAX_NAMES buckets.
dns_api_bucket_t *bucket_of(std::vector<dns_api_bucket_t> &buckets, uint16_t prefix) {
    auto it = std::find_if(buckets.begin(), buckets.end(),
                           [prefix](const dns_api_bucket_t &b) { return b.prefix == prefix; });
    return it == buckets.end() ? nullptr : &*it;
}

// Takes one hexadecimal hash of a record; false when the reply must be
// refused (a bucket past its bound).
bool take_hash(std::string_view text, const std::vector<std::string> &hashes, dns_api_reply_t *out,
               const logger_s *log) {
    // A chunk that does not decode to exactly 32 bytes is dropped on its own; the rest of the
    // reply is still used.
    std::string hash = hex_decode(text);
    if (hash.size() != DNS_API_HASH_LENGTH) {
        logger_log(log, LOG_LEVEL_DEBUG, "Discarding bad hash from DNS reply: %s",
                   sb_quote(text).c_str());
        return true;
    }
    logger_log(log, LOG_LEVEL_TRACE, "Checking against hash from DNS reply: %.*s",
               static_cast<int>(text.size()), text.data());
    // The bucket is chosen by the decoded hash's own first two bytes, not by where the hash sat in
    // the reply, so a hash under a prefix we never asked for finds no bucket.
    dns_api_bucket_t *bucket = bucket_of(out->buckets, dns_api_prefix(hash));
    if (bucket == nullptr) {
        logger_log(log, LOG_LEVEL_DEBUG, "Discarding unasked hash from DNS reply: %.*s",
                   static_cast<int>(text.size()), text.data());
        return true;
    }
    // A match sets BLOCKED but the hash is still stored, so the bucket keeps the server's full
    // list for caching.
    if (std::find(hashes.begin(), hashes.end(), hash) != hashes.end()) {
        out->status = DOMAIN_CHECK_BLOCKED;
        logger_log(log, LOG_LEVEL_DEBUG, "Found blocked domain hash in DNS reply: %.*s",
                   static_cast<int>(text.size()), text.data());
    }
    // The bound is checked before the push, so a bucket holds at most 4096 hashes. The 4097th
    // refuses the whole reply, and the caller then returns a default reply, dropping any BLOCKED
    // status already found.
    if (bucket->hashes.size() >= kMaxHashesPerBucket) {
        logger_log(log, LOG_LEVEL_DEBUG,
                   "Rejecting DNS reply: more than %zu hashes under one prefix",
                   kMaxHashesPerBucket);
        return false;
    }
    bucket->hashes.push_back(std::move(hash));
    return true;
}

}  // namespace

// "Example.COM." becomes "example.com"; only one trailing dot goes, so "a.." becomes "a.".
std::string dns_api_normalise(std::string_view domain) {
    if (strview::ends_with(domain, ".")) {
        domain.remove_suffix(1);
    }
    return strview::to_lower(domain);
}

std::vector<std::string> dns_api_hashes(std::string_view domain) {
    std::vector<std::string> hashes;
    // With nothing to hash, the caller has no prefixes to ask about.
    if (domain.empty() || domain.front() == '.') {
        return hashes;
    }
    uint8_t address[4];
    // An address has no parent domains: "2.3.4" of 1.2.3.4 names nothing.
    bool literal = parse_ipv4(domain, address) == 0 || domain.find(':') != std::string_view::npos;
    size_t suffix = literal ? 0 : registry_length(domain.data(), domain.size());
    // A registry_length of 0 (no known suffix), or a suffix covering the whole domain, such as
    // "com", hashes only the domain itself.
    if (suffix == 0 || suffix >= domain.size()) {
        hashes.push_back(sb_full_hash(domain));
        return hashes;
    }
    // Trace for "a.b.example.com": suffix 3, pos 11; rfind gives 3 and pushes "example.com", then
    // 1 and pushes "b.example.com", then npos and pushes the whole host: three hashes in name
    // order.
    size_t pos = domain.size() - suffix - 1;  // the dot in front of the suffix
    while (hashes.size() < DNS_API_MAX_NAMES) {
        // When pos is 0 there is no text before it, and the test keeps pos - 1 from wrapping
        // around.
        size_t dot = pos == 0 ? std::string_view::npos : domain.rfind('.', pos - 1);
        if (dot == std::string_view::npos) {
            hashes.push_back(sb_full_hash(domain));
            break;
        }
        hashes.push_back(sb_full_hash(domain.substr(dot + 1)));
        pos = dot;
    }
    return hashes;
}

// Reads big-endian: first bytes 0x1A and 0x2B give 0x1A2B. A string shorter than two bytes gives
// 0.
uint16_t dns_api_prefix(std::string_view hash) {
    if (hash.size() < 2) {
        return 0;
    }
    return static_cast<uint16_t>(static_cast<uint8_t>(hash[0]) << 8 |
                                 static_cast<uint8_t>(hash[1]));
}

// Prefixes 0x1A2B and 0x00FF with zone "z." give "1A2B.00FF.z."; a repeated prefix repeats its
// label. label[8] holds four hex digits, the dot and the NUL.
std::string dns_api_query_name(const std::vector<std::string> &hashes, std::string_view zone) {
    std::string name;
    for (const std::string &hash : hashes) {
        char label[8];
        snprintf(label, sizeof label, "%04X.", dns_api_prefix(hash));
        name += label;
    }
    name += zone;
    return name;
}

int dns_api_compose_query(std::string_view name, std::string *out, const logger_s *log) {
    unsigned char *raw = nullptr;
    int length = 0;
    std::string text(name);
    // Recursion desired; no EDNS record (max_udp_size 0): the answer comes over
    // HTTP, not UDP.
    int code = ares_create_query(text.c_str(), ns_c_in, ns_t_txt, 0, 1, &raw, &length, 0);
    // `out` is cleared so that a failed call never leaves an earlier query in it.
    if (code != ARES_SUCCESS) {
        logger_log(log, LOG_LEVEL_DEBUG, "Failed to create DNS query: %s (%d)", ares_strerror(code),
                   code);
        out->clear();
        return code;
    }
    out->assign(reinterpret_cast<const char *>(raw), static_cast<size_t>(length));
    // The c-ares buffer is freed once it has been copied into `out`.
    ares_free_string(raw);
    return 0;
}

dns_api_reply_t dns_api_evaluate_reply(const uint8_t *reply, size_t length, std::string_view name,
                                       const std::vector<std::string> &hashes,
                                       const logger_s *log) {
    dns_api_reply_t out;
    uint16_t answers = 0;
    if (const char *why = check_message(reply, length, name, &answers)) {
        logger_log(log, LOG_LEVEL_DEBUG, "Rejecting DNS reply: %s", why);
        return out;
    }
    std::vector<std::string> records;
    // With no answers, c-ares is not called at all, so an empty answer section reads as "nothing
    // listed" rather than as a parse error.
    if (answers > 0 && !txt_records(reply, length, &records, log)) {
        return out;
    }
    // One empty bucket is made for each distinct asked prefix before any record is read, so a
    // prefix with nothing listed is still reported, and can be cached, as empty.
    out.status = DOMAIN_CHECK_NOT_BLOCKED;
    for (const std::string &hash : hashes) {
        if (bucket_of(out.buckets, dns_api_prefix(hash)) == nullptr) {
            out.buckets.push_back({dns_api_prefix(hash), {}});
        }
    }
    for (const std::string &record : records) {
        // A whole record is dropped when its length is not a multiple of 64: 128 characters are
        // two hashes, 100 are none.
        if (record.empty() || record.size() % kHexHashLength != 0) {
            logger_log(log, LOG_LEVEL_DEBUG, "Discarding bad hash from DNS reply: %s",
                       sb_quote(record).c_str());
            continue;
        }
        for (size_t at = 0; at < record.size(); at += kHexHashLength) {
            if (!take_hash(std::string_view(record).substr(at, kHexHashLength), hashes, &out,
                           log)) {
                // Returns a default reply (FAILED, no buckets), discarding everything gathered so
                // far.
                return dns_api_reply_t{};
            }
        }
    }
    return out;
}
