#include "core/filtering/urlfilter/urlfilter_index.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/filtering/rulecommon/public_suffix.h"
#include "core/filtering/urlfilter/rule_badfilter.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/urlfilter_engine.h"

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Shortcuts that are little more than a scheme occur in nearly every URL.
bool shortcut_indexable(std::string_view s) {
    if (s.size() < URLFILTER_SHORTCUT_KEY_LENGTH) {
        return false;
    }
    return !((s.size() <= 8 && (starts_with(s, "http") || starts_with(s, "|http"))) ||
             (s.size() == 9 && starts_with(s, "|http")) ||
             (s.size() <= 6 && starts_with(s, "|ws")) || (s.size() <= 5 && starts_with(s, "ws:")));
}

table_set_t *table_set_for(urlfilter_s *engine, const cached_rule_t *rule) {
    return (rule->flags & RULE_BADFILTER) ? &engine->badfilter_tables : &engine->request_tables;
}

bool page_level(const cached_rule_t *rule) {
    return (rule->flags & (RULE_URLBLOCK | RULE_GENERICBLOCK)) ||
           ((rule->flags & RULE_WHITELIST) && (rule->flags & RULE_DOCUMENT));
}

void set_bit(table_set_t *set, uint32_t key) {
    uint32_t bit = key >> (32 - set->shortcut_bits_log2);
    set->shortcut_bits[bit / 64] |= uint64_t{1} << (bit % 64);
}

// Sets the bit of `key`, first doubling the filter (and setting the bits of
// every key again) when the keys have outgrown it.
void set_shortcut_bit(table_set_t *set, uint32_t key) {
    uint32_t wanted = URLFILTER_SHORTCUT_BITS_MIN_LOG2;
    while (wanted < 32 && (size_t{1} << wanted) <
                              (set->shortcuts.size() << URLFILTER_SHORTCUT_BITS_PER_KEY_LOG2)) {
        ++wanted;
    }
    if (wanted > set->shortcut_bits_log2) {
        set->shortcut_bits.assign((size_t{1} << wanted) / 64, 0);
        set->shortcut_bits_log2 = wanted;
        set->shortcuts.each([set](uint32_t each, uint32_t) { set_bit(set, each); });
    }
    set_bit(set, key);
}

// Pieces nearly every URL holds (its scheme, "www", the big top-level
// domains): a bucket under one of them is searched by most requests, so a
// rule goes there only when its shortcut has no other piece.
bool common_url_piece(std::string_view piece) {
    for (std::string_view common :
         {":", "www", "http", ".com", "com/", ".net", "net/", ".org", "org/"}) {
        if (piece.find(common) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

struct Piece {
    uint32_t key;
    uint16_t offset;  // in the shortcut
    uint32_t link;    // walks the piece's bucket
};

// The first of `pieces` whose bucket is shortest. The buckets are walked side
// by side, one entry each a step, so that a long bucket costs no more than
// the shortest one.
const Piece &shortest(const entry_pool_t &pool, std::vector<Piece> &pieces) {
    for (;;) {
        for (const Piece &piece : pieces) {
            if (piece.link == 0) {
                return piece;
            }
        }
        for (Piece &piece : pieces) {
            piece.link = pool.at(piece.link).next;
        }
    }
}

// The rule's rarest five-byte piece: the one whose bucket is shortest now,
// as an index keyed on rare n-grams keeps every bucket short, a common piece
// only when there is no other. Returns its key and sets `*offset` to where it
// starts in the shortcut.
// Pieces whose slot (and filter word) are fetched ahead: a large table
// misses the cache on every lookup, and misses asked for together overlap.
constexpr size_t kPrefetchedPieces = 8;

uint32_t rarest_key(const table_set_t *set, std::string_view shortcut, uint16_t *offset) {
    size_t pieces = shortcut.size() - URLFILTER_SHORTCUT_KEY_LENGTH + 1;
    for (size_t i = 0; i < pieces && i < kPrefetchedPieces; ++i) {
        uint32_t key = shortcut_key(shortcut.data() + i);
        set->shortcuts.prefetch(key);
        shortcut_bit_prefetch(set, key);
    }
    std::vector<Piece> plain, common;
    for (size_t i = 0; i < pieces; ++i) {
        uint32_t key = shortcut_key(shortcut.data() + i);
        // Straight to the table: asking the filter first would cost a second
        // cache miss for every piece some rule holds, and save none.
        const uint32_t *found = set->shortcuts.find(key);
        Piece piece{key, static_cast<uint16_t>(i), found == nullptr ? 0 : *found};
        bool is_common = common_url_piece(shortcut.substr(i, URLFILTER_SHORTCUT_KEY_LENGTH));
        if (piece.link == 0 && !is_common) {
            *offset = piece.offset;
            return key;
        }
        (is_common ? common : plain).push_back(piece);
    }
    const Piece &best = shortest(set->entries, plain.empty() ? common : plain);
    *offset = best.offset;
    return best.key;
}

struct DomainKeys {
    std::vector<uint32_t> keys;
    bool reachable = true;  // every entry is found by the domain walk
};

// The domain walk stops at a host's registrable domain, so an entry that is a
// bare public suffix ("com", "co.uk") or a single label would never be
// reached: such rules go to the leftovers instead.
DomainKeys domain_keys(const cached_rule_t *rule) {
    DomainKeys out;
    if (rule->options == nullptr) {
        return out;
    }
    struct Ctx {
        DomainKeys *out;
        bool any_tld;
    };
    auto add = [](void *arg, const char *key, size_t length) {
        auto *ctx = static_cast<Ctx *>(arg);
        if (!ctx->any_tld && registry_length(key, length) == 0) {
            ctx->out->reachable = false;
        }
        ctx->out->keys.push_back(urlfilter_key_hash(key, length));
        return 0;
    };
    Ctx plain{&out, false}, any_tld{&out, true};
    string_set_foreach(rule->options->domains.permitted, add, &plain);
    string_set_foreach(rule->options->domains.permitted_any_tld, add, &any_tld);
    return out;
}

// A shortcut longer than an entry can say is indexed under its domains or
// in the leftovers, and checked by the rule's own match.
bool shortcut_placed(std::string_view shortcut) {
    return shortcut_indexable(shortcut) && shortcut.size() <= INDEX_SHORTCUT_MAX;
}

void add_to_set(table_set_t *set, const cached_rule_t *rule, index_entry_t entry) {
    std::string_view shortcut = rule->shortcut ? rule->shortcut : "";
    if (shortcut_placed(shortcut)) {
        uint32_t key = rarest_key(set, shortcut, &entry.key_offset);
        entry.head = shortcut_head(shortcut.data(), shortcut.size());
        set->entries.push(set->shortcuts.bucket(key), entry);
        set_shortcut_bit(set, key);
        return;
    }
    DomainKeys domains = domain_keys(rule);
    if (!domains.keys.empty() && domains.reachable) {
        for (uint32_t key : domains.keys) {
            set->entries.push(set->domains.bucket(key), entry);
        }
        return;
    }
    set->entries.push(&set->leftovers, entry);
}

bool erase_from_table(table_set_t *set, key_table_t *table, uint32_t key, int32_t id) {
    uint32_t *found = table->find(key);
    return found != nullptr && set->entries.erase(found, id);
}

void remove_from_set(table_set_t *set, const cached_rule_t *rule, int32_t id) {
    std::string_view shortcut = rule->shortcut ? rule->shortcut : "";
    bool done = false;
    for (size_t i = 0;
         !done && shortcut_placed(shortcut) && i + URLFILTER_SHORTCUT_KEY_LENGTH <= shortcut.size();
         ++i) {
        done = erase_from_table(set, &set->shortcuts, shortcut_key(shortcut.data() + i), id);
    }
    for (uint32_t key : domain_keys(rule).keys) {
        erase_from_table(set, &set->domains, key, id);
    }
    set->entries.erase(&set->leftovers, id);
}

}  // namespace

void index_add_rule(urlfilter_s *engine, const cached_rule_t *rule, int32_t id,
                    const char *prefilter, uint32_t prefilter_len) {
    // A prefilter too long for the entry is left to the rule's own match.
    uint16_t checked =
        prefilter_len <= INDEX_SHORTCUT_MAX ? static_cast<uint16_t>(prefilter_len) : 0;
    index_entry_t entry{0, prefilter, id, rule->user_tag, 0, checked, 0};
    add_to_set(table_set_for(engine, rule), rule, entry);
    if (!(rule->flags & RULE_BADFILTER) && page_level(rule)) {
        add_to_set(&engine->document_tables, rule, entry);
    }
    if (!(rule->flags & RULE_BADFILTER)) {
        return;
    }
    const rule_options_t *o = rule->options;
    bool has_domains =
        !string_set_empty(o->domains.permitted) || !string_set_empty(o->domains.permitted_any_tld);
    if (!has_domains) {
        engine->badfilter_by_text[o->badfilter_text].push_back(entry);
    } else {
        std::string stripped = strip_domain_option(o->badfilter_text);
        engine->badfilter_by_hash[urlfilter_key_hash(stripped.data(), stripped.size())].push_back(
            id);
    }
}

void index_remove_rule(urlfilter_s *engine, const cached_rule_t *rule, int32_t id) {
    remove_from_set(table_set_for(engine, rule), rule, id);
    if (rule->flags & RULE_BADFILTER) {
        const char *text = rule->options->badfilter_text;
        auto by_text = engine->badfilter_by_text.find(text);
        if (by_text != engine->badfilter_by_text.end() &&
            std::erase_if(by_text->second,
                          [id](const index_entry_t &entry) { return entry.id == id; }) > 0) {
            if (by_text->second.empty()) {
                engine->badfilter_by_text.erase(by_text);
            }
        } else {
            std::string stripped = strip_domain_option(text);
            auto bucket = engine->badfilter_by_hash.find(
                urlfilter_key_hash(stripped.data(), stripped.size()));
            if (bucket != engine->badfilter_by_hash.end()) {
                std::erase(bucket->second, id);
            }
        }
    } else if (page_level(rule)) {
        remove_from_set(&engine->document_tables, rule, id);
    }
}
