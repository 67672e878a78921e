#include "core/filtering/urlfilter/rule_storage.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/commons/c_owner.h"

#include "core/filtering/urlfilter/rule_parser.h"

namespace {

using slot_t = rule_storage_t::known_slot_t;

uint32_t text_hash(std::string_view text) {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(text));
}

const char *text_of(const rule_storage_t *storage, int32_t id) {
    return id >= 1 && static_cast<size_t>(id) <= storage->texts.size() ? storage->texts[id - 1]
                                                                       : nullptr;
}

// Whether the NUL-terminated `stored` is `text`.
bool same_text(const char *stored, std::string_view text) {
    return memcmp(stored, text.data(), text.size()) == 0 && stored[text.size()] == '\0';
}

// The slot of `text`, or the free slot that ends its probe sequence.
size_t slot_of(const rule_storage_t *storage, std::string_view text, uint32_t hash) {
    size_t mask = storage->known.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const slot_t &slot = storage->known[i];
        if (slot.id == 0 || (slot.hash == hash && same_text(text_of(storage, slot.id), text))) {
            return i;
        }
    }
}

void place(std::vector<slot_t> *slots, slot_t slot) {
    size_t mask = slots->size() - 1;
    size_t i = slot.hash & mask;
    while ((*slots)[i].id != 0) {
        i = (i + 1) & mask;
    }
    (*slots)[i] = slot;
}

// Keeps at most seven slots in eight used: the set is searched once for each
// rule added or removed, never when matching, and its probes run along one
// or two cache lines.
void reserve_one(rule_storage_t *storage) {
    if ((storage->count + 1) * 8 <= storage->known.size() * 7) {
        return;
    }
    std::vector<slot_t> old = std::move(storage->known);
    storage->known.assign(old.empty() ? 64 : old.size() * 2, slot_t{0, 0});
    for (const slot_t &slot : old) {
        if (slot.id != 0) {
            place(&storage->known, slot);
        }
    }
}

// Empties slot `i`, moving back the slots after it that probed past it.
void erase_slot(std::vector<slot_t> *slots, size_t i) {
    size_t mask = slots->size() - 1;
    for (size_t j = (i + 1) & mask; (*slots)[j].id != 0; j = (j + 1) & mask) {
        size_t home = (*slots)[j].hash & mask;
        // Slot j stays when its home lies cyclically in (i, j].
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
            (*slots)[i] = (*slots)[j];
            i = j;
        }
    }
    (*slots)[i] = slot_t{0, 0};
}

constexpr size_t kBlockSize = 64 * 1024;

// The parsed-rule cache holds at least one rule in this many.
constexpr size_t kRulesPerCachedRule = 64;

// Room for `size` bytes: in the open block, or in a new one (a block of its
// own for a large text). Null when malloc fails.
char *allocate_text(rule_storage_t *storage, size_t size) {
    rule_storage_t::block_t *open = storage->open_info;
    if (open != nullptr && open->size - open->used >= size) {
        char *at = storage->open_block + open->used;
        open->used += size, ++open->texts;
        return at;
    }
    bool own = size > kBlockSize / 4;
    size_t block_size = own ? size : kBlockSize;
    OvMallocText block(static_cast<char *>(malloc(block_size)));
    if (block == nullptr) {
        return nullptr;
    }
    auto added = storage->blocks.emplace(block.get(), rule_storage_t::block_t{block_size, size, 1});
    if (!own) {
        storage->open_block = block.get();
        storage->open_info = &added.first->second;
    }
    return block.release();
}

// Drops a text from its block, freeing the block with its last text.
void release_text(rule_storage_t *storage, char *text) {
    auto block = std::prev(storage->blocks.upper_bound(text));
    if (--block->second.texts > 0) {
        return;
    }
    if (block->first == storage->open_block) {
        block->second.used = 0;  // reused from its start
        return;
    }
    free(block->first);
    storage->blocks.erase(block);
}

}  // namespace

rule_ptr storage_get(rule_storage_t *storage, int32_t id) {
    if (rule_ptr *cached = storage->rule_cache.get(id)) {
        return *cached;
    }
    const char *text = text_of(storage, id);
    if (text == nullptr) {
        return nullptr;
    }
    cached_rule_t parsed{};
    if (parse_rule(storage->engine, text, strlen(text), 0, &parsed) != RULE_PARSE_OK) {
        return nullptr;
    }
    parsed.id = id;
    rule_ptr rule = rule_share(&parsed);
    if (rule != nullptr) {
        storage->rule_cache.put(id, rule);
    }
    return rule;
}

void storage_prefetch(const rule_storage_t *storage, std::string_view text) {
    if (!storage->known.empty()) {
        __builtin_prefetch(&storage->known[text_hash(text) & (storage->known.size() - 1)]);
    }
}

int32_t storage_find_id(const rule_storage_t *storage, std::string_view text) {
    if (storage->known.empty()) {
        return 0;
    }
    return storage->known[slot_of(storage, text, text_hash(text))].id;
}

rule_ptr storage_find_text(rule_storage_t *storage, std::string_view text) {
    int32_t id = storage_find_id(storage, text);
    return id == 0 ? nullptr : storage_get(storage, id);
}

void storage_remove(rule_storage_t *storage, int32_t id) {
    if (const char *text = text_of(storage, id)) {
        erase_slot(&storage->known, slot_of(storage, text, text_hash(text)));
        release_text(storage, storage->texts[id - 1]);
        storage->texts[id - 1] = nullptr;
        --storage->count;
    }
    storage->rule_cache.take(id);
}

const char *storage_add_text(rule_storage_t *storage, int32_t id, std::string_view text,
                             std::string_view prefilter) {
    if (storage->texts.size() < static_cast<size_t>(id)) {
        storage->texts.resize(static_cast<size_t>(id), nullptr);
    }
    reserve_one(storage);
    size_t within = text.find(prefilter);
    size_t copy = within == std::string_view::npos ? prefilter.size() : 0;
    char *stored = allocate_text(storage, text.size() + 1 + copy);
    if (stored == nullptr) {
        return nullptr;
    }
    memcpy(stored, text.data(), text.size());
    stored[text.size()] = '\0';
    char *stored_prefilter = stored + (copy != 0 ? text.size() + 1 : within);
    memcpy(stored + text.size() + 1, prefilter.data(), copy);
    uint32_t hash = text_hash(text);
    storage->known[slot_of(storage, text, hash)] = slot_t{id, hash};
    storage->texts[id - 1] = stored;
    ++storage->count;
    // Requests touch more rules the more there are: a cache that stays small
    // re-parses rules on every pass over the same pages.
    uint32_t capacity = storage->rule_cache.capacity();
    if (capacity != 0 && storage->count / kRulesPerCachedRule > capacity) {
        storage->rule_cache.grow(static_cast<uint32_t>(storage->count / kRulesPerCachedRule));
    }
    return stored_prefilter;
}

void storage_free_texts(rule_storage_t *storage) {
    for (auto &[start, block] : storage->blocks) {
        free(start);
    }
    storage->blocks.clear();
    storage->open_block = nullptr;
    storage->open_info = nullptr;
}
