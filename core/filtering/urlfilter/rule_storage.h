// Where the engine's rules live: each rule text once, under an id, with a set
// of ids keyed by text, and the rules that requests needed lately, parsed, in
// an LRU cache (a rule the cache dropped is parsed again from its text). The
// storage owns its texts. Ids count up from 1, so the texts are a vector, not
// a map: a rule costs 8 bytes there and 9 to 18 in the set (its id and hash,
// at most seven slots in eight used), where node-based maps cost about 100.
// Texts are packed into 64 KiB blocks instead of an allocation each (which
// costs 16 bytes more a text on average); a block is freed when its last text
// is removed, and a text over 16 KiB gets a block of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "core/commons/lru_cache.h"
#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

// Each text is NUL-terminated; what a URL must contain for the rule to match
// (its lower-case shortcut, or a literal its expression requires) is part of
// it or stored after it.
struct rule_storage_t {
    std::vector<char *> texts;  // by id - 1; null once removed
    size_t count = 0;           // texts stored
    // Open-addressed, linear probing: id 0 is a free slot.
    struct known_slot_t {
        int32_t id;
        uint32_t hash;
    };
    std::vector<known_slot_t> known;
    struct block_t {
        size_t size;
        size_t used;
        size_t texts;  // stored there and not removed
    };
    std::map<char *, block_t> blocks;  // by start; freed by urlfilter_free()
    char *open_block = nullptr;        // where new texts go
    block_t *open_info = nullptr;      // its entry in `blocks`
    OvLRUCache<int32_t, rule_ptr> rule_cache;
    urlfilter_context_t *engine;  // what parsing a text again needs; borrowed

    explicit rule_storage_t(uint32_t capacity) : rule_cache(capacity) {}
};

// The parsed rule stored under `id`: the cached one, or its text parsed again
// (and cached). Null when no text has that id, or when the text no longer
// parses or memory ran out.
rule_ptr storage_get(rule_storage_t *storage, int32_t id);

// storage_get() of the id stored for `text`; null when no such text is
// stored.
rule_ptr storage_find_text(rule_storage_t *storage, std::string_view text);

// Starts fetching the slot where a search for `text` begins: asked for before
// parsing, the cache miss of a large set overlaps the parse.
void storage_prefetch(const rule_storage_t *storage, std::string_view text);

// The id of the stored `text`, 0 when none.
int32_t storage_find_id(const rule_storage_t *storage, std::string_view text);

// Frees the text stored under `id` and drops its id and cached rule; an id
// with nothing stored is ignored.
void storage_remove(rule_storage_t *storage, int32_t id);

// Stores `text` NUL-terminated under `id`, and `prefilter` (what a URL must
// contain for the rule to match) with it unless the text holds it as it is
// (most rules are lower case already: their shortcut is part of their text);
// returns where the prefilter is stored (`prefilter.size()` bytes, not
// NUL-terminated), or
// null when no memory was left for the text. Throws std::bad_alloc when memory
// for the tables runs out; either way nothing is stored.
const char *storage_add_text(rule_storage_t *storage, int32_t id, std::string_view text,
                             std::string_view prefilter);

// Frees every block of texts (the storage is being destroyed).
void storage_free_texts(rule_storage_t *storage);
