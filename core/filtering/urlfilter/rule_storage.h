// Where the engine's rules live: each rule text once, under an id, with a map
// from text to id, and the rules that requests needed lately, parsed, in an
// LRU cache (a rule the cache dropped is parsed again from its text). The
// storage owns its texts (malloc'd); urlfilter_free() frees the ones left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/commons/c_owner.h"
#include "core/commons/lru_cache.h"
#include "core/filtering/urlfilter/rule.h"
#include "core/filtering/urlfilter/urlfilter_context.h"

// Each text is followed by a NUL and what a URL must contain for the rule to
// match (its lower-case shortcut, or a literal its expression requires).
struct rule_storage_t {
    std::unordered_map<int32_t, char *> rule_texts;
    std::unordered_map<std::string_view, int32_t> known_texts;  // views of rule_texts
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

// Frees the text stored under `id` and drops its id and cached rule; an id
// with nothing stored is ignored.
void storage_remove(rule_storage_t *storage, int32_t id);

// Stores a text (malloc'ed; `length` bytes before its NUL) under `id` and
// takes it over. Throws std::bad_alloc, after which nothing is stored and the
// text is freed.
void storage_add_text(rule_storage_t *storage, int32_t id, OvMallocText text, size_t length);
