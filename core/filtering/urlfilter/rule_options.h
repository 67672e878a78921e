// The options of a network rule ("$third-party,image,domain=a.com"): content
// types, domain, deny-allow and app lists and the records of the value
// modifiers. Created zero-filled when the first option needs it and owned by
// the rule. Options own their records: rule_options_install() is the one way
// a parsed record gets in, rule_options_free() releases them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/commons/logger.h"
#include "core/filtering/rulecommon/rule_apps.h"
#include "core/filtering/rulecommon/rule_domains.h"
#include "core/filtering/rulecommon/rule_reason.h"

struct cached_rule_t;
struct cookie_rule_t;
struct hls_rule_t;
struct redirect_rule_t;
struct removeheader_t;
struct removeparam_t;

// Content types: bits of the permitted and restricted masks, and of a
// request's type. content_type_name() gives the names messages use.
enum : uint32_t {
    CONTENT_OTHER = 1u << 0,
    CONTENT_IMAGE = 1u << 1,
    CONTENT_SCRIPT = 1u << 2,
    CONTENT_STYLESHEET = 1u << 3,
    CONTENT_OBJECT = 1u << 4,
    CONTENT_XMLHTTPREQUEST = 1u << 5,
    CONTENT_MEDIA = 1u << 6,
    CONTENT_FONT = 1u << 7,
    CONTENT_DOCUMENT = 1u << 8,
    CONTENT_WEBSOCKET = 1u << 9,
    CONTENT_PING = 1u << 10,
    CONTENT_SUBDOCUMENT = 1u << 11,
};
constexpr unsigned CONTENT_TYPE_COUNT = 12;

// "OTHER", "IMAGE", ... for bits 0 to 11; null otherwise.
const char *content_type_name(unsigned bit);

struct rule_options_t {
    char *badfilter_text;  // the rule text without its badfilter option
    char *replace_text;    // "$replace=" value
    char *csp_text;        // "$csp=" value
    cookie_rule_t *cookie;
    redirect_rule_t *redirect;
    removeparam_t *removeparam;
    removeheader_t *removeheader;
    hls_rule_t *hls;
    uint16_t stealth;  // stealth options the rule switches off
    rule_domains_t domains;
    rule_domains_t denyallow;  // only `permitted` is ever filled
    rule_apps_t apps;
    uint32_t permitted_types;
    uint32_t restricted_types;
};

// The records an option stores in the options, one slot each.
enum rule_record_t : uint8_t {
    RULE_RECORD_BADFILTER_TEXT,
    RULE_RECORD_REPLACE_TEXT,
    RULE_RECORD_CSP_TEXT,
    RULE_RECORD_COOKIE,
    RULE_RECORD_REDIRECT,
    RULE_RECORD_REMOVEPARAM,
    RULE_RECORD_REMOVEHEADER,
    RULE_RECORD_HLS,
    RULE_RECORD_STEALTH,
    RULE_RECORD_DOMAINS,
    RULE_RECORD_DENYALLOW,
    RULE_RECORD_APPS,
    RULE_RECORD_COUNT,
};

// The field behind each slot: a record pointer (texts are malloc'd) or a
// record held by value.
template <rule_record_t Slot>
inline constexpr auto rule_record_field = nullptr;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_BADFILTER_TEXT> =
    &rule_options_t::badfilter_text;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_REPLACE_TEXT> = &rule_options_t::replace_text;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_CSP_TEXT> = &rule_options_t::csp_text;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_COOKIE> = &rule_options_t::cookie;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_REDIRECT> = &rule_options_t::redirect;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_REMOVEPARAM> = &rule_options_t::removeparam;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_REMOVEHEADER> = &rule_options_t::removeheader;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_HLS> = &rule_options_t::hls;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_STEALTH> = &rule_options_t::stealth;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_DOMAINS> = &rule_options_t::domains;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_DENYALLOW> = &rule_options_t::denyallow;
template <>
inline constexpr auto rule_record_field<RULE_RECORD_APPS> = &rule_options_t::apps;

// Never called: decltype() reads the field's type off its member pointer.
template <typename T>
T rule_record_type_of(T rule_options_t::*field);

// The type a slot holds (cookie_rule_t * for RULE_RECORD_COOKIE, ...).
template <rule_record_t Slot>
using rule_record_type_t = decltype(rule_record_type_of(rule_record_field<Slot>));

// Returns the rule's options, creating them when missing; null when memory
// runs out (the caller logs).
rule_options_t *rule_options_ensure(cached_rule_t *rule);

// rule_options_ensure() that logs "<fn>(): Couldn't allocate rule options
// storage" (ERROR) when memory runs out.
rule_options_t *rule_options_ensure_logged(cached_rule_t *rule, rule_log_t diag, const char *fn);

// The untyped rule_options_install(): `record` is the address of a value of
// the slot's type. Call rule_options_install(), which checks that type.
int rule_options_install_record(cached_rule_t *rule, rule_record_t slot, void *record,
                                rule_log_t diag);

// Moves `*record` into the slot of the rule's options, creating the options
// when missing and freeing what the slot held before. Returns 0, or -1 when
// the options cannot be created: then "<handler>(): Couldn't allocate rule
// options storage" is logged at ERROR through `logger` (null: nothing is
// logged), naming the option handler that fills the slot ("extract_hls" for
// RULE_RECORD_HLS, ...), and the record is freed. Either way `*record` is
// left empty.
template <rule_record_t Slot>
int rule_options_install(cached_rule_t *rule, rule_record_type_t<Slot> *record, rule_log_t diag) {
    return rule_options_install_record(rule, Slot, record, diag);
}

// Frees every record through the slot table, then the options; null is fine.
void rule_options_free(rule_options_t *options);
