// The wire formats of Safe Browsing v2 updates, without the database: the
// text response of a data request ("n:", "i:", "u:", "ad:", "sd:",
// "r:pleasereset"), the binary shavar chunks of a redirect response, the
// chunk ranges of a request body, the back-off schedule and the quoting of
// server bytes in messages. Everything here is pure: parsers fill records the
// caller owns and return 0, or -1 with a message in `*error`. Server bytes
// are hostile: every size is checked before it is read and every number is
// bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Chunk numbers are positive 31-bit values on the wire and in the database.
constexpr uint32_t SB_CHUNK_NUMBER_MAX = 0x7fffffff;

// "n:" is clamped to this window: 0 would poll without pause, and a server
// must not silence updates for more than a day.
constexpr int64_t SB_NEXT_MIN_SECONDS = 60;
constexpr int64_t SB_NEXT_MAX_SECONDS = 86400;

// The longest piece of a server line a message quotes (before escaping).
constexpr size_t SB_QUOTE_MAX = 96;

// An inclusive range of chunk numbers, first <= last.
struct sb_range_t {
    uint32_t first;
    uint32_t last;
};

// What a text response says about one list ("i:" and the lines after it).
struct sb_list_update_t {
    std::string name;
    std::vector<std::string> redirects;  // checked "host/path" values, ",MAC" removed
    std::vector<sb_range_t> add_deletes;
    std::vector<sb_range_t> sub_deletes;
};

struct sb_data_response_t {
    int64_t next_seconds = 0;  // clamped to [SB_NEXT_MIN_SECONDS, SB_NEXT_MAX_SECONDS]
    bool reset = false;
    std::vector<sb_list_update_t> lists;
};

// The hosts a "u:" redirect may name: the update host ("host" or
// "host:port", compared ignoring ASCII case) and the operator's extra hosts.
struct sb_redirect_policy_t {
    std::string update_host;
    std::vector<std::string> extra_hosts;
};

// Parses the text response of a data request. The body must be UTF-8; lines
// end with "\n" (a "\r" before it is dropped) and lines shorter than two
// bytes or unknown are skipped. "u:", "ad:" and "sd:" before any "i:" are
// refused. A "u:" value must name an allowed host and hold no CR, LF, space,
// NUL, other control byte or "@". Messages quote the line through
// sb_quote(): "Data response body is not valid UTF-8: ...", "Parsing data
// response line: ...", "Parsing data response: missing NEXT".
int sb_parse_data_response(std::string_view body, const sb_redirect_policy_t &policy,
                           sb_data_response_t *out, std::string *error);

// Parses "1-3,5" (ascending or not, each number 1 to SB_CHUNK_NUMBER_MAX,
// first <= last in a range). Returns 0 or -1.
int sb_parse_ranges(std::string_view text, std::vector<sb_range_t> *out);

// Writes ascending chunk numbers as ranges: {1,2,3,5} gives "1-3,5".
std::string sb_format_ranges(const std::vector<uint32_t> &numbers);

// One entry of a shavar chunk. For an add chunk: `host_key` and `prefix`
// (empty for a host key sent alone). For a sub chunk also the add chunk it
// removes from; an empty prefix removes every entry of the host key there.
struct sb_chunk_entry_t {
    std::string host_key;  // 4 bytes
    std::string prefix;    // 0 or hash length bytes
    uint32_t add_number;   // sub chunks only
};

struct sb_chunk_t {
    bool is_add;
    uint32_t number;
    uint32_t hash_length;  // 4 or 32
    std::vector<sb_chunk_entry_t> entries;
};

// Parses the chunks of a redirect response: "a:" or "s:", then
// CHUNKNUM ":" HASHLEN ":" CHUNKLEN "\n" (digits only, at most
// SB_CHUNK_NUMBER_MAX; HASHLEN 4 or 32), then CHUNKLEN bytes of shavar data.
// The 4-byte add chunk numbers inside sub data are big-endian.
int sb_parse_chunks(std::string_view data, std::vector<sb_chunk_t> *out, std::string *error);

// Seconds until the next round after a failed one. `failures` is the number
// of consecutive failed rounds before this one, `base` the first back-off
// threshold and `random` a value in [0, 1): 60 s for none, then base, twice
// and four and eight times base, each times (1 + random), then 28800 s (the
// schedule never exceeds 28800).
int64_t sb_backoff_seconds(uint32_t failures, int64_t base, double random);

// `text` cut to SB_QUOTE_MAX bytes (then "...") with every byte outside
// printable ASCII, and the backslash, written as "\xHH": safe in a log line
// whatever the server sent.
std::string sb_quote(std::string_view text);
