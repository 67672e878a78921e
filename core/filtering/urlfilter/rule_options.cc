/*
 * Gives each option record slot one type-erased table entry, built at compile time from that
 * slot's field type, with the field's address, how its record is released and how it moves. The
 * options block is created zero-filled the first time a record is installed.
 * rule_options_install_record releases whatever the slot held and then moves the new record in, so
 * installing the same slot twice keeps only the second record. rule_options_free walks the same
 * table and releases every slot, then frees the block.
 */
#include "core/filtering/urlfilter/rule_options.h"

#include <cstdlib>
#include <type_traits>

#include "core/commons/c_owner.h"
#include "core/filtering/urlfilter/modifier_cookie.h"
#include "core/filtering/urlfilter/modifier_hls.h"
#include "core/filtering/urlfilter/modifier_removeheader.h"
#include "core/filtering/urlfilter/modifier_removeparam.h"
#include "core/filtering/urlfilter/redirect_resources.h"
#include "core/filtering/urlfilter/rule.h"

namespace {

// Indexed by bit number, not by mask: content_type_name(1) gives "IMAGE" for CONTENT_IMAGE (1u <<
// 1), so the order must follow the enum.
const char *const kContentTypeNames[CONTENT_TYPE_COUNT] = {
    "OTHER", "IMAGE", "SCRIPT",   "STYLESHEET", "OBJECT", "XMLHTTPREQUEST",
    "MEDIA", "FONT",  "DOCUMENT", "WEBSOCKET",  "PING",   "SUBDOCUMENT",
};

// One slot of the options, type-erased so that every slot sits in one table:
// where its field is, how a record of its type is freed and how one moves.
struct RecordSlot {
    // The slot this entry serves; slots_in_order() proves it equals the entry's index, which is
    // what lets kSlots[slot] be a plain array lookup.
    rule_record_t slot;
    const char *handler;  // fills the slot; named in the message about the options
    void *(*field)(rule_options_t *options);
    void (*release)(void *record);       // frees what it holds, leaves it empty
    void (*move)(void *to, void *from);  // leaves `from` empty
};

// The slot's entry. A pointer slot is freed with `Free(pointer)`, a record
// held by value with `Free(&record)`.
template <rule_record_t Slot, auto Free>
constexpr RecordSlot record_slot(const char *handler) {
    using T = rule_record_type_t<Slot>;
    // move copies by assignment and clears the source by writing T{}, which is a real move only
    // for a type with no copy behaviour of its own, including records held by value such as
    // rule_domains_t.
    static_assert(std::is_trivially_copyable_v<T>);
    return {
        Slot,
        handler,
        [](rule_options_t *options) -> void * { return &(options->*rule_record_field<Slot>); },
        [](void *record) {
            // Resetting the field to T{} after freeing makes release idempotent, so releasing an
            // already empty slot before a move, or twice during rule_options_free, frees nothing
            // twice.
            T *held = static_cast<T *>(record);
            if constexpr (std::is_pointer_v<T>) {
                Free(*held);
            } else {
                Free(held);
            }
            *held = T{};
        },
        [](void *to, void *from) {
            *static_cast<T *>(to) = *static_cast<T *>(from);
            *static_cast<T *>(from) = T{};
        },
    };
}

// The stealth bits own nothing.
void keep_stealth_bits(uint16_t *) {}

// Indexed by slot.
constexpr RecordSlot kSlots[RULE_RECORD_COUNT] = {
    record_slot<RULE_RECORD_BADFILTER_TEXT, ov_free_text>("prepare_badfilter_ruletext"),
    record_slot<RULE_RECORD_REPLACE_TEXT, ov_free_text>("extract_replace"),
    record_slot<RULE_RECORD_CSP_TEXT, ov_free_text>("extract_csp"),
    record_slot<RULE_RECORD_COOKIE, cookie_rule_free>("extract_cookie"),
    record_slot<RULE_RECORD_REDIRECT, redirect_rule_free>("extract_redirect"),
    record_slot<RULE_RECORD_REMOVEPARAM, removeparam_free>("extract_removeparam"),
    record_slot<RULE_RECORD_REMOVEHEADER, removeheader_free>("extract_removeheader"),
    record_slot<RULE_RECORD_HLS, hls_rule_free>("extract_hls"),
    record_slot<RULE_RECORD_STEALTH, keep_stealth_bits>("extract_stealth"),
    record_slot<RULE_RECORD_DOMAINS, rule_domains_release>("extract_domains"),
    record_slot<RULE_RECORD_DENYALLOW, rule_domains_release>("extract_denyallow"),
    record_slot<RULE_RECORD_APPS, rule_apps_release>("extract_apps"),
};

// Runs at compile time, so a table entry written out of enum order fails the build instead of
// freeing the wrong field.
constexpr bool slots_in_order() {
    for (unsigned slot = 0; slot < RULE_RECORD_COUNT; ++slot) {
        if (kSlots[slot].slot != slot) {
            return false;
        }
    }
    return true;
}
static_assert(slots_in_order());

}  // namespace

// Bits 12 and up, or any bit past the table, give null rather than reading past the array.
const char *content_type_name(unsigned bit) {
    return bit < CONTENT_TYPE_COUNT ? kContentTypeNames[bit] : nullptr;
}

// Zero-filled, so every pointer slot starts null and every masked field starts at 0.
rule_options_t *rule_options_ensure(cached_rule_t *rule) {
    if (rule->options == nullptr) {
        rule->options = static_cast<rule_options_t *>(calloc(1, sizeof(rule_options_t)));
    }
    return rule->options;
}

rule_options_t *rule_options_ensure_logged(cached_rule_t *rule, rule_log_t diag, const char *fn) {
    rule_options_t *options = rule_options_ensure(rule);
    if (options == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, fn,
                    "Couldn't allocate rule options storage");
    }
    return options;
}

// If the options cannot be created, the incoming record is released here, so the caller never
// keeps ownership whatever the outcome. The handler name from the table is the function named in
// the ERROR message.
int rule_options_install_record(cached_rule_t *rule, rule_record_t slot, void *record,
                                rule_log_t diag) {
    const RecordSlot &entry = kSlots[slot];
    rule_options_t *options = rule_options_ensure_logged(rule, diag, entry.handler);
    if (options == nullptr) {
        entry.release(record);
        return -1;
    }
    void *field = entry.field(options);
    // The old record goes first: moving straight over it would leak, for example, the first of two
    // RULE_RECORD_CSP_TEXT installs.
    entry.release(field);
    entry.move(field, record);
    return 0;
}

void rule_options_free(rule_options_t *options) {
    if (options == nullptr) {
        return;
    }
    // Every slot is visited, including stealth, whose release does nothing.
    for (const RecordSlot &entry : kSlots) {
        entry.release(entry.field(options));
    }
    free(options);
}
