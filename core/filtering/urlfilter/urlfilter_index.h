// Where each rule of the engine goes so that a URL finds its candidates: a
// table set (requests, page-level rules, badfilter rules) holds a shortcut
// table keyed on five-byte pieces, with a bit filter in front, a domain
// table and the leftovers; badfilter rules are also found by the text they
// cancel. Index entries point into the storage's texts; the engine record
// (urlfilter_engine.h) owns the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/filtering/urlfilter/key_table.h"
#include "core/filtering/urlfilter/rule.h"

struct urlfilter_s;

// Index keys: h = 5381, then h = (h * 33) ^ byte over the bytes, each taken as
// a signed char. Inline: a URL hashes every five-byte window of itself.
inline uint32_t urlfilter_key_hash(const char *bytes, size_t length) {
    uint32_t h = 5381;
    for (size_t i = 0; i < length; ++i) {
        h = (h * 33) ^
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
    }
    return h;
}

constexpr size_t URLFILTER_SHORTCUT_KEY_LENGTH = 5;

struct table_set_t {
    entry_pool_t entries;  // the entries of all three
    key_table_t shortcuts;
    key_table_t domains;
    uint32_t leftovers = 0;  // first link
    // One bit per shortcut key (its top bits): most windows of a URL are
    // ruled out without looking them up. At least 32 bits per key, so that
    // about one window in forty reaches the table without a key behind it
    // however many rules there are.
    std::vector<uint64_t> shortcut_bits;
    uint32_t shortcut_bits_log2 = 0;
};

// 4 Mi bits (512 KiB), enough for the ~100k keys of EasyList + EasyPrivacy;
// the filter doubles when keys outgrow it.
constexpr uint32_t URLFILTER_SHORTCUT_BITS_MIN_LOG2 = 22;
constexpr uint32_t URLFILTER_SHORTCUT_BITS_PER_KEY_LOG2 = 5;

// The shortcut key of the five bytes at `piece`: the bytes taken as one
// number and mixed by one multiplication, exact for distinct pieces but for
// rare collisions (which only share a bucket).
inline uint32_t shortcut_key(const char *piece) {
    uint32_t low;
    memcpy(&low, piece, 4);
    uint64_t bytes = low | (uint64_t{static_cast<unsigned char>(piece[4])} << 32);
    return static_cast<uint32_t>((bytes * 0x9E3779B97F4A7C15u) >> 32);
}

// Whether the filter has the bit of `key` (none before the first key).
inline bool shortcut_bit_set(const table_set_t *set, uint32_t key) {
    if (set->shortcut_bits.empty()) {
        return false;
    }
    uint32_t bit = key >> (32 - set->shortcut_bits_log2);
    return (set->shortcut_bits[bit / 64] >> (bit % 64)) & 1;
}

// The first 8 bytes of a shortcut (fewer, zero-padded, when it is shorter).
inline uint64_t shortcut_head(const char *bytes, size_t length) {
    uint64_t head = 0;
    memcpy(&head, bytes, length < 8 ? length : 8);
    return head;
}

// Starts fetching the filter word of `key`.
inline void shortcut_bit_prefetch(const table_set_t *set, uint32_t key) {
    if (!set->shortcut_bits.empty()) {
        __builtin_prefetch(&set->shortcut_bits[(key >> (32 - set->shortcut_bits_log2)) / 64]);
    }
}

// Places the rule stored under `id` in the index. `prefilter` (stored with
// the rule's text) is what the URL must contain. Throws std::bad_alloc, after
// which the rule may be partly placed: index_remove_rule() takes it out.
void index_add_rule(urlfilter_s *engine, const cached_rule_t *rule, int32_t id,
                    const char *prefilter, uint32_t prefilter_len);

// Takes the rule stored under `id` out of every table it was placed in.
void index_remove_rule(urlfilter_s *engine, const cached_rule_t *rule, int32_t id);
