/*
 * Adds, removes, counts and measures the network rules of one engine, and creates and frees the
 * engine record. Adding a rule runs in this order: reject texts holding a NUL, prefetch the
 * storage slot, parse, reject a duplicate parsed text, store the text with its prefilter under a
 * fresh id, and then place the rule in the index. Removal finds the stored rule by its text and
 * takes it out of the index before the storage drops it. The memory report reads the storage
 * blocks and the capacities of all three table sets.
 */
#include "core/filtering/urlfilter/urlfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/commons/c_owner.h"
#include "core/filtering/urlfilter/required_literal.h"
#include "core/filtering/urlfilter/rule_parser.h"
#include "core/filtering/urlfilter/urlfilter_engine.h"

// The record is built without throwing, so running out of memory yields null. The storage keeps a
// pointer to the context so that it can parse stored texts again when a rule is asked for.
urlfilter_s *urlfilter_new(logger_s *logger, uint32_t cache_capacity) {
    auto *engine = new (std::nothrow) urlfilter_s(cache_capacity);
    if (engine == nullptr) {
        return nullptr;
    }
    urlfilter_context_init(&engine->context, logger, true);
    engine->storage.engine = &engine->context;
    return engine;
}

// Null is ignored. The stored texts are freed first, then what the context holds, then the record
// itself.
void urlfilter_free(urlfilter_s *engine) {
    if (engine == nullptr) {
        return;
    }
    storage_free_texts(&engine->storage);
    urlfilter_context_release(&engine->context);
    delete engine;
}

const redirect_resources_t *urlfilter_redirects(const urlfilter_s *engine) {
    return engine->context.redirects;
}

size_t urlfilter_rule_count(const urlfilter_s *engine) {
    return engine->storage.count;
}

namespace {

// Each key of the table leads to the first link of its bucket, and the pool counts that bucket's
// entries; the largest count wins, and an empty table gives 0.
size_t longest_bucket(const table_set_t &set, const key_table_t &table) {
    size_t longest = 0;
    table.each(
        [&](uint32_t, uint32_t first) { longest = std::max(longest, set.entries.count(first)); });
    return longest;
}

}  // namespace

// The prefilter figure is what the blocks hold beyond the texts. For example, texts "ab" and "cd"
// give text_bytes 6 (NULs included), and blocks using 16 bytes leave 10 bytes. A negative
// difference is reported as 0.
void urlfilter_memory(const urlfilter_s *engine, urlfilter_memory_t *out) {
    *out = urlfilter_memory_t{};
    const rule_storage_t &storage = engine->storage;
    for (const char *text : storage.texts) {
        if (text != nullptr) {
            out->text_bytes += strlen(text) + 1;
        }
    }
    size_t stored = 0;
    for (const auto &[start, block] : storage.blocks) {
        out->text_alloc_bytes += block.size;
        stored += block.used;
    }
    out->prefilter_bytes = stored > out->text_bytes ? stored - out->text_bytes : 0;
    out->text_table_bytes = storage.texts.capacity() * sizeof(char *) +
                            storage.known.capacity() * sizeof(rule_storage_t::known_slot_t);
    for (const table_set_t *set :
         {&engine->request_tables, &engine->document_tables, &engine->badfilter_tables}) {
        out->entry_bytes += set->entries.capacity_bytes();
        out->key_table_bytes += set->shortcuts.capacity_bytes() + set->domains.capacity_bytes();
        out->filter_bytes += set->shortcut_bits.capacity() * sizeof(uint64_t);
    }
    // Key counts, bucket lengths and leftovers describe the request tables only.
    out->cached_rules = storage.rule_cache.size();
    const table_set_t &requests = engine->request_tables;
    out->shortcut_keys = requests.shortcuts.size();
    out->longest_shortcut_bucket = longest_bucket(requests, requests.shortcuts);
    out->domain_keys = requests.domains.size();
    out->longest_domain_bucket = longest_bucket(requests, requests.domains);
    out->leftovers = requests.entries.count(requests.leftovers);
}

namespace {

// Only an expression written between slashes yields a literal. For "/ab+c/" (length 6), the 4
// bytes "ab+c" are searched; any other pattern gives an empty string.
std::string required_literal_of(const cached_rule_t &rule) {
    if (rule.pattern_len >= 2 && rule.pattern[0] == '/' &&
        rule.pattern[rule.pattern_len - 1] == '/') {
        return regex_required_literal(rule.pattern + 1, rule.pattern_len - 2);
    }
    return "";
}

}  // namespace

int urlfilter_addrule(urlfilter_s *engine, const char *text, size_t length, int32_t user_tag) {
    // Stored texts are C strings, re-parsed on demand: a NUL inside would cut
    // the rule short later and make it another rule.
    if (memchr(text, '\0', length) != nullptr) {
        return RULE_PARSE_REJECTED;
    }
    // The stored text starts after the leading blanks (a guess: a wrong one
    // only wastes the prefetch).
    size_t blanks = 0;
    // Only spaces and tabs count as blanks here, the same ones urlfilter_clearrule() skips.
    while (blanks < length && (text[blanks] == ' ' || text[blanks] == '\t')) {
        ++blanks;
    }
    storage_prefetch(&engine->storage, std::string_view(text + blanks, length - blanks));
    cached_rule_t rule{};
    // Any status other than success goes straight back to the caller.
    int rc = parse_rule(&engine->context, text, length, user_tag, &rule);
    if (rc != RULE_PARSE_OK) {
        return rc;
    }
    // The parsed rule is released however this ends, memory running out
    // (std::bad_alloc) included.
    OvCPtr<cached_rule_t, rule_release> parsed(&rule);
    std::string_view parsed_text(rule.text, rule.text_len);
    // The check uses the text as the parser returned it, so two inputs that parse to the same text
    // count as one rule.
    if (storage_find_id(&engine->storage, parsed_text) != 0) {
        return URLFILTER_DUPLICATE;
    }
    // What the URL must contain for the rule to match: its shortcut, or for an
    // expression without one, a literal every match of it holds.
    std::string prefilter = rule.shortcut ? rule.shortcut : required_literal_of(rule);
    // The id is advanced only once the text is stored, so a failed store does not use up an id.
    int32_t id = engine->next_id;
    const char *shortcut = storage_add_text(&engine->storage, id, parsed_text, prefilter);
    if (shortcut == nullptr) {
        return RULE_PARSE_FAILED;
    }
    ++engine->next_id;
    try {
        index_add_rule(engine, &rule, id, shortcut, static_cast<uint32_t>(prefilter.size()));
    } catch (...) {
        // A rule half in the index would match without its text.
        index_remove_rule(engine, &rule, id);
        storage_remove(&engine->storage, id);
        throw;
    }
    return URLFILTER_ADDED;
}

// Takes the rule out of the index first, while its parsed form is still held, and then drops its
// stored text and id.
int urlfilter_clearrule(urlfilter_s *engine, const char *text) {
    logger_log(engine->context.logger, LOG_LEVEL_TRACE, "%s(): Called with rule: %s",
               "urlfilter_clearrule", text);
    while (*text == ' ' || *text == '\t') {
        ++text;  // stored texts start after their leading blanks
    }
    rule_ptr rule = storage_find_text(&engine->storage, text);
    if (rule == nullptr) {
        return 1;
    }
    int32_t id = rule->id;
    index_remove_rule(engine, rule.get(), id);
    storage_remove(&engine->storage, id);
    return 0;
}
