// The network rule engine: rules added as text are indexed by domain, by a
// five-byte piece of their shortcut or as leftovers, parsed on demand into a
// bounded cache, and matched against a request with its referrer
// (urlfilter_match.h: urlfilter_matchurl(), whose match may remove a rule
// whose pattern fails to compile). The engine is not thread-safe: its owner
// serialises every call. Results belong to the caller
// (urlfilter_multirules_free()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/commons/logger.h"
#include "core/filtering/urlfilter/urlfilter_match.h"
#include "core/filtering/urlfilter/urlfilter_results.h"

struct urlfilter_s;
struct redirect_resources_t;

// Rules kept parsed at once by default.
constexpr uint32_t URLFILTER_DEFAULT_CACHE_CAPACITY = 4096;

// Creates an engine logging through `logger` (borrowed), keeping at least
// `cache_capacity` rules parsed (one in 64 when that is more; 0 keeps none).
// Returns null when memory runs out.
urlfilter_s *urlfilter_new(logger_s *logger, uint32_t cache_capacity);
void urlfilter_free(urlfilter_s *engine);

// urlfilter_addrule() results.
enum { URLFILTER_ADDED = 0, URLFILTER_NOT_ADDED = 1, URLFILTER_DUPLICATE = 4 };

// Adds one rule text. Returns 0 when added, 4 when the same text is already
// there (the engine keeps one), or the parser's status otherwise: 1 not a
// network rule, rejected, or holding a NUL byte, 3 rejected silently, -1
// failure.
int urlfilter_addrule(urlfilter_s *engine, const char *text, size_t length, int32_t user_tag);

// Removes a rule by its text. Returns 0 when removed, 1 when not present.
int urlfilter_clearrule(urlfilter_s *engine, const char *text);

// The redirect resources "$redirect=" names resolve in (null when they failed
// to load); immutable, lives as long as the engine.
const redirect_resources_t *urlfilter_redirects(const urlfilter_s *engine);

// Number of rules in the engine.
size_t urlfilter_rule_count(const urlfilter_s *engine);

// What the engine holds, in bytes of allocated capacity (malloc's own chunk
// headers left out) and in counts, for measuring it.
struct urlfilter_memory_t {
    size_t text_bytes;        // rule texts, NULs included
    size_t prefilter_bytes;   // shortcuts stored beside them (and texts removed)
    size_t text_alloc_bytes;  // what malloc set aside for them
    size_t text_table_bytes;  // texts by id and ids by text
    size_t entry_bytes;       // index entries of every table set
    size_t key_table_bytes;   // shortcut and domain tables
    size_t filter_bytes;      // shortcut filter bits
    size_t cached_rules;      // parsed rules in the cache
    size_t shortcut_keys;     // of the request tables
    size_t longest_shortcut_bucket;
    size_t domain_keys;
    size_t longest_domain_bucket;
    size_t leftovers;
};
void urlfilter_memory(const urlfilter_s *engine, urlfilter_memory_t *out);
