// The record behind urlfilter_s (urlfilter.h), shared by the engine's
// functions, its index and its matcher: the parsing context, the rule
// storage, the index tables and the badfilter lookups. The engine owns all of
// it; urlfilter_free() releases it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/filtering/urlfilter/key_table.h"
#include "core/filtering/urlfilter/rule_storage.h"
#include "core/filtering/urlfilter/urlfilter_context.h"
#include "core/filtering/urlfilter/urlfilter_index.h"

struct urlfilter_s {
    urlfilter_context_t context;  // logger, redirects, match context, parser expressions
    rule_storage_t storage;
    table_set_t document_tables;
    table_set_t request_tables;
    table_set_t badfilter_tables;
    // Several badfilter rules can cancel the same text ("$badfilter,image"
    // and "$image,badfilter"): each stays listed until it is removed.
    std::unordered_map<std::string, std::vector<index_entry_t>> badfilter_by_text;
    std::unordered_map<uint32_t, std::vector<int32_t>> badfilter_by_hash;
    int32_t next_id = 1;
    // Rules whose expression hit the match limit on some URL: each is
    // reported once, and kept (a hostile URL must not strip rules).
    std::unordered_set<int32_t> limit_reported;

    explicit urlfilter_s(uint32_t capacity) : storage(capacity) {}
};
