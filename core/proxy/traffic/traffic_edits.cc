/*
 * Applies filter-rule modifiers to proxied HTTP traffic: removes query parameters, header fields
 * and cookies, rewrites or caps Set-Cookie attributes, adds a nonce to Content-Security-Policy,
 * edits bodies with regular-expression replaces, drops HLS playlist segments and inserts tags into
 * HTML. Each rule list mixes blocking items and exceptions; active_rules keeps the blocking rules
 * that no exception cancels, comparing the option values found by traffic_option_value, and note
 * records each rule that changed something once in the caller's list. Expression matching goes
 * through PCRE2 with a bounded match context, and a search that hits its limits counts as no
 * match.
 */
#include "core/proxy/traffic/traffic_edits.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/commons/c_owner.h"
#include "core/commons/strview.h"
#include "core/filtering/urlfilter/modifier_cookie.h"
#include "core/filtering/urlfilter/modifier_hls.h"
#include "core/filtering/urlfilter/modifier_removeheader.h"
#include "core/filtering/urlfilter/modifier_removeparam.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/proxy/traffic/traffic_filter.h"

namespace {

// Hostile bodies meet rule expressions here: every search is bounded so that
// a backtracking expression costs a known amount per body.
constexpr uint32_t kMatchLimit = 1000000;
// A search that reaches either limit fails; regex_search reports that as -1, and its callers,
// which test for 1, treat it as no match.
constexpr uint32_t kDepthLimit = 10000;

using MatchData = OvCPtr<pcre2_match_data, pcre2_match_data_free>;
using MatchContext = OvCPtr<pcre2_match_context, pcre2_match_context_free>;
using Code = OvCPtr<pcre2_code, pcre2_code_free>;

MatchContext limited_context() {
    // Creation can fail and give null; callers then treat the search or replace as failed.
    MatchContext context(pcre2_match_context_create(nullptr));
    if (context) {
        pcre2_set_match_limit(context.get(), kMatchLimit);
        pcre2_set_depth_limit(context.get(), kDepthLimit);
    }
    return context;
}

// 1 found, 0 not found, -1 the search failed (limits, memory).
int regex_search(const pcre2_code *code, std::string_view text) {
    // Match data and context are made afresh on each call and freed on return; a failed allocation
    // gives -1.
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
    MatchContext context = limited_context();
    if (!data || !context) {
        return -1;
    }
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                         data.get(), context.get());
    // A non-negative result is a match and PCRE2_ERROR_NOMATCH is none; other negatives, such as
    // the limits above, are errors.
    return rc >= 0 ? 1 : rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
}

bool is_exception(const urlfilter_item_t &item) {
    return item.kind == URLFILTER_ITEM_EXCEPTION;
}

// Whether an exception of the list cancels `rule`: one with no value cancels
// every rule of the kind, one with a value the rules with the same value.
bool cancelled(const urlfilter_rule_list_t &rules, const cached_rule_t &rule,
               std::string_view option) {
    // Values include their leading '=': for $removeparam=utm_source this is "=utm_source", and it
    // is empty for a bare $removeparam.
    std::string_view value = traffic_option_value(rule, option);
    for (size_t i = 0; i < rules.count; ++i) {
        if (is_exception(rules.items[i])) {
            std::string_view other = traffic_option_value(*rules.items[i].rule, option);
            // An exception with no value cancels every rule; otherwise the values must be equal
            // byte for byte, case included.
            if (other.empty() || other == value) {
                return true;
            }
        }
    }
    return false;
}

// The blocking rules of a list that no exception cancels, in list order.
std::vector<const cached_rule_t *> active_rules(const urlfilter_rule_list_t &rules,
                                                std::string_view option) {
    std::vector<const cached_rule_t *> active;
    for (size_t i = 0; i < rules.count; ++i) {
        const cached_rule_t *rule = rules.items[i].rule;
        // Each blocking rule scans the whole list for exceptions, so the cost grows with the
        // square of the list length.
        if (!is_exception(rules.items[i]) && !cancelled(rules, *rule, option)) {
            active.push_back(rule);
        }
    }
    return active;
}

void note(OvAppliedRules *applied, const cached_rule_t &rule) {
    std::string text(rule.text, rule.text_len);
    // A null list records nothing, and a text already listed is not added again, so a rule that
    // edits many fields appears once.
    if (applied && std::find(applied->begin(), applied->end(), text) == applied->end()) {
        applied->push_back(std::move(text));
    }
}

const removeparam_t *removeparam_of(const cached_rule_t &rule) {
    return rule.options ? rule.options->removeparam : nullptr;
}

bool param_matches(const removeparam_t *record, std::string_view param) {
    if (!record) {
        // A rule with no removeparam record matches every parameter.
        return true;
    }
    // An expression is searched in the whole "name=value" piece; a plain name must equal the part
    // before '=', so "id" removes "id=5" and "id" but not "uid=5". A negated record removes the
    // parameters that do not match.
    bool hit = record->is_regex ? regex_search(record->regex, param) == 1
                                : strview::split_once(param, '=', false).first ==
                                      std::string_view(record->name, record->name_len);
    return record->negate ? !hit : hit;
}

std::string join(const std::vector<std::string_view> &pieces, std::string_view separator) {
    std::string out;
    for (std::string_view piece : pieces) {
        // The separator is added only once out is non-empty, so leading empty pieces add nothing:
        // "", "a", "b" joined with "&" give "a&b".
        out.append(out.empty() ? "" : separator).append(piece);
    }
    return out;
}

std::string lower(std::string_view text) {
    return strview::to_lower(text);
}

// A cookie pair's name ("name=value", "name").
std::string_view cookie_name(std::string_view pair) {
    // Surrounding whitespace is trimmed, so " sid=1" gives "sid".
    return strview::trim(strview::split_once(pair, '=', false).first);
}

bool cookie_matches(const cookie_rule_t *record, std::string_view name) {
    // No record, or a record without a name, matches every cookie.
    if (!record || !record->name_or_regex) {
        return true;
    }
    if (record->flags & COOKIE_RULE_REGEX) {
        return regex_search(static_cast<const pcre2_code *>(record->name_or_regex), name) == 1;
    }
    // A plain name is compared with the NUL-terminated rule name exactly, case included.
    return name == static_cast<const char *>(record->name_or_regex);
}

bool cookie_edits(const cookie_rule_t *record) {
    // A record that caps Max-Age or sets SameSite edits matching Set-Cookie values instead of
    // removing them.
    return record &&
           ((record->flags & COOKIE_RULE_MAX_AGE) || record->same_site != COOKIE_SAME_SITE_UNSET);
}

const cookie_rule_t *cookie_of(const cached_rule_t &rule) {
    return rule.options ? rule.options->cookie : nullptr;
}

// All Set-Cookie values, removed from the head.
std::vector<std::string> take_fields(OvHttpHeaders &head, std::string_view name) {
    // The values are copied out before the fields are removed; callers add back what they keep.
    std::vector<std::string> values = head.getFieldValues(name);
    http_headers_remove_fields(head.raw(), name.data(), name.size());
    return values;
}

std::optional<int64_t> decimal(std::string_view text) {
    int64_t value = 0;
    // The whole text must parse as an optionally negative decimal: "3600" gives 3600, while "+60",
    // " 60" and "" give nullopt.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The directive of a policy that governs script elements: its index among
// the pieces, or npos.
size_t script_directive(const std::vector<std::string_view> &directives) {
    // Names are tried in priority order, each against every directive, so a script-src-elem later
    // in the policy still wins over an earlier script-src.
    for (std::string_view name : {"script-src-elem", "script-src", "default-src"}) {
        for (size_t i = 0; i < directives.size(); ++i) {
            std::string_view directive = strview::trim(directives[i]);
            std::string_view first = strview::split_once(directive, ' ', false).first;
            if (strview::equals_nocase(strview::trim(first), name)) {
                return i;
            }
        }
    }
    return std::string_view::npos;
}

std::string amend_directive(std::string_view directive, std::string_view nonce) {
    std::vector<std::string_view> words;
    // Runs of spaces give empty words, which are dropped; words[0] is the directive name, so the
    // source scan below starts at 1.
    for (std::string_view word : strview::split(directive, ' ', true)) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    std::string nonce_source = "'nonce-" + std::string(nonce) + "'";
    bool inline_allowed = false, keyed = false, has_nonce = false, has_self = false;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string word = lower(words[i]);
        inline_allowed |= word == "'unsafe-inline'";
        // Nonces, hashes and 'strict-dynamic' count as keys; CSP ignores 'unsafe-inline' when a
        // nonce or hash is present.
        keyed |= strview::starts_with(word, "'nonce-") || strview::starts_with(word, "'sha") ||
                 word == "'strict-dynamic'";
        // Our own nonce source is compared with its case; the other checks use the lowered word.
        has_nonce |= !nonce.empty() && words[i] == nonce_source;
        has_self |= word == "'self'";
    }
    // With no nonce to add, or when inline scripts are allowed and no key turns that off, 'self'
    // is added instead of a nonce: "script-src 'unsafe-inline'" with nonce abc becomes "script-src
    // 'unsafe-inline' 'self'".
    bool use_self = nonce.empty() || (inline_allowed && !keyed);
    // Left as it is when it already carries our nonce, or when 'self' would be added and it
    // already has 'self' or a key.
    if (has_nonce || (use_self && (has_self || keyed))) {
        return std::string(directive);
    }
    std::vector<std::string_view> kept;
    for (std::string_view word : words) {
        // 'none' is dropped because a source is being added: "script-src 'none'" with nonce abc
        // becomes "script-src 'nonce-abc'".
        if (!strview::equals_nocase(word, "'none'")) {
            kept.push_back(word);
        }
    }
    std::string added = use_self ? std::string("'self'") : nonce_source;
    kept.push_back(added);
    // Rejoining with single spaces normalizes the directive's spacing.
    return join(kept, " ");
}

std::string amend_policy(std::string_view policy, std::string_view nonce) {
    std::vector<std::string_view> directives = strview::split(policy, ';', false);
    size_t at = script_directive(directives);
    if (at == std::string_view::npos) {
        return std::string(policy);
    }
    std::string_view directive = strview::trim(directives[at]);
    // Leading whitespace of the chosen directive is kept, trailing whitespace is lost with the
    // trimmed text. Example: "default-src 'self'; img-src *" with nonce n gives "default-src
    // 'self' 'nonce-n'; img-src *".
    size_t indent = static_cast<size_t>(directive.data() - directives[at].data());
    std::string out;
    for (size_t i = 0; i < directives.size(); ++i) {
        out.append(i ? ";" : "");
        if (i == at) {
            out.append(directives[i].substr(0, indent)).append(amend_directive(directive, nonce));
        } else {
            out.append(directives[i]);
        }
    }
    return out;
}

// The pieces of a replace value: expression, replacement, options, split at
// the slashes no backslash escapes.
bool split_replace(std::string_view value, std::string *regex, std::string *with,
                   std::string *options) {
    std::vector<size_t> slashes;
    // A backslash skips the character after it, so an escaped slash is not a separator.
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == '/') {
            slashes.push_back(i);
        }
    }
    // Exactly three slashes with the first at the start: "/a\/b/c/i" has them at 0, 5 and 7,
    // giving expression "a/b", replacement "c" and options "i".
    if (slashes.size() != 3 || slashes[0] != 0) {
        return false;
    }
    *regex = strview::unescape(value.substr(1, slashes[1] - 1), '\\', "/,");
    *with =
        strview::unescape(value.substr(slashes[1] + 1, slashes[2] - slashes[1] - 1), '\\', "/,");
    *options = value.substr(slashes[2] + 1);
    return true;
}

bool is_uri_line(std::string_view line) {
    // Called on lines with any trailing carriage return removed; an empty line is neither a tag
    // nor a URI.
    return !line.empty() && line[0] != '#';
}

bool hls_line_matches(const hls_rule_t *record, std::string_view line) {
    // A record without a compiled expression matches nothing, and a failed search counts as no
    // match.
    return record && record->regex && regex_search(record->regex, line) == 1;
}

// Whether the rules remove the segment made of `lines` (tags, then its URI).
bool hls_removes(const std::vector<const cached_rule_t *> &rules,
                 const std::vector<std::string_view> &lines) {
    for (const cached_rule_t *rule : rules) {
        const hls_rule_t *record = rule->options ? rule->options->hls : nullptr;
        if (!record) {
            continue;
        }
        // With t zero the expression is tried on the segment's URI, its last line; otherwise on
        // each tag line before that URI.
        if (!record->t && hls_line_matches(record, lines.back())) {
            return true;
        }
        for (size_t i = 0; record->t && i + 1 < lines.size(); ++i) {
            if (strview::starts_with(lines[i], "#") && hls_line_matches(record, lines[i])) {
                return true;
            }
        }
    }
    return false;
}

// The next place of `needle` at or after `from`, ignoring case; npos when none.
size_t find_from(std::string_view s, std::string_view needle, size_t from) {
    // The start is clamped so one past the end yields an empty view; a result at or past the end
    // means none.
    size_t at = from + strview::find_nocase(s.substr(std::min(from, s.size())), needle);
    return at < s.size() ? at : std::string_view::npos;
}

// Where the opening tag `name` ("<head") ends; npos when there is none.
size_t find_tag(std::string_view html, std::string_view name) {
    for (size_t at = find_from(html, name, 0); at != std::string_view::npos;
         at = find_from(html, name, at + 1)) {
        size_t end = at + name.size();
        // The character after the name is checked so "<header" is not taken for "<head"; the
        // result lies just past the tag's '>', or is npos when the tag never closes.
        if (end < html.size() && strchr(">/ \t\r\n", html[end])) {
            size_t close = html.find('>', end);
            return close == std::string_view::npos ? close : close + 1;
        }
    }
    return std::string_view::npos;
}

// The value range of an attribute inside one tag's text ("name=\"v\"",
// "name='v'", "name=v"); false when it is not there.
bool attribute(std::string_view tag, std::string_view name, size_t *begin, size_t *end) {
    for (size_t at = find_from(tag, name, 0); at != std::string_view::npos;
         at = find_from(tag, name, at + 1)) {
        // The name must follow whitespace, so "data-content" is not taken for "content"; an
        // occurrence not followed by '=' is skipped.
        bool word_start = at > 0 && strchr(" \t\r\n", tag[at - 1]);
        size_t eq = tag.find_first_not_of(" \t\r\n", at + name.size());
        if (!word_start || eq == std::string_view::npos || tag[eq] != '=') {
            continue;
        }
        size_t v = tag.find_first_not_of(" \t\r\n", eq + 1);
        if (v == std::string_view::npos) {
            return false;
        }
        // A quoted value ends at the same quote and fails when it is missing; an unquoted one ends
        // at whitespace or the end of the tag text.
        char quote = tag[v] == '"' || tag[v] == '\'' ? tag[v] : 0;
        *begin = quote ? v + 1 : v;
        *end = quote ? tag.find(quote, *begin) : tag.find_first_of(" \t\r\n", v);
        *end = !quote && *end == std::string_view::npos ? tag.size() : *end;
        return *end != std::string_view::npos;
    }
    return false;
}

// Entities a policy may carry in an attribute; amending adds none.
bool plain_attribute(std::string_view value) {
    // Values with '&' may hold character references the amending would not read, so those meta
    // elements are left as they are.
    return value.find('&') == std::string_view::npos;
}

}  // namespace

std::string_view traffic_option_value(const cached_rule_t &rule, std::string_view option) {
    std::string_view text(rule.text, rule.text_len);
    // An occurrence counts only when preceded by '$' or ',' and followed by the end, '=' or ','.
    // The value runs from the '=' to the next unescaped ',': "$removeparam=a\,b,third-party" gives
    // "=a\,b". An absent option and a bare one both give an empty view.
    for (size_t at = text.find(option); at != std::string_view::npos;
         at = text.find(option, at + 1)) {
        size_t end = at + option.size();
        bool starts = at > 0 && (text[at - 1] == '$' || text[at - 1] == ',');
        bool ends = end == text.size() || text[end] == '=' || text[end] == ',';
        if (!starts || !ends) {
            continue;
        }
        size_t stop = end;
        while (stop < text.size() && text[stop] != ',') {
            stop += text[stop] == '\\' ? 2 : 1;
        }
        // A backslash as the last character steps past the text, hence the min.
        return text.substr(end, std::min(stop, text.size()) - end);
    }
    return {};
}

bool traffic_remove_params(std::string &url, const urlfilter_rule_list_t &rules,
                           OvAppliedRules *applied) {
    size_t hash = url.find('#');
    // The fragment is set aside and put back unchanged; a '?' after the '#' does not start a
    // query.
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    std::string_view before = std::string_view(url).substr(0, hash);
    size_t question = before.find('?');
    if (question == std::string_view::npos) {
        return false;
    }
    std::vector<std::string_view> params = strview::split(before.substr(question + 1), '&', false);
    bool changed = false;
    for (const cached_rule_t *rule : active_rules(rules, "removeparam")) {
        size_t count = params.size();
        // Each active rule removes from what earlier rules left; empty pieces from "&&" are not
        // matched.
        std::erase_if(params, [&](std::string_view param) {
            return !param.empty() && param_matches(removeparam_of(*rule), param);
        });
        if (params.size() != count) {
            note(applied, *rule);
            changed = true;
        }
    }
    if (!changed) {
        return false;
    }
    // Empty pieces are dropped only once something was removed, so an untouched URL keeps its
    // form. Example: "/p?utm_source=x&id=1#top" with removeparam=utm_source gives "/p?id=1#top";
    // removing id too gives "/p#top".
    std::erase_if(params, [](std::string_view param) { return param.empty(); });
    std::string query = join(params, "&");
    url = std::string(before.substr(0, question)) + (query.empty() ? "" : "?" + query) + fragment;
    return true;
}

bool traffic_remove_headers(OvHttpHeaders &head, const urlfilter_rule_list_t &rules, bool response,
                            OvAppliedRules *applied) {
    bool changed = false;
    for (const cached_rule_t *rule : active_rules(rules, "removeheader")) {
        const removeheader_t *record = rule->options ? rule->options->removeheader : nullptr;
        // Request rules skip responses and the other way round; a rule is noted only when a field
        // of its name was there to remove.
        if (!record || (record->is_response != 0) != response) {
            continue;
        }
        if (http_headers_remove_fields(head.raw(), record->name, strlen(record->name)) > 0) {
            note(applied, *rule);
            changed = true;
        }
    }
    return changed;
}

bool traffic_cookie_request(OvHttpHeaders &head, const urlfilter_rule_list_t &rules,
                            OvAppliedRules *applied) {
    std::optional<std::string_view> field = head.getField("Cookie");
    if (!field) {
        return false;
    }
    // The pairs are views of this copy, which stays valid when the Cookie fields are removed
    // below.
    std::string cookies(*field);
    std::vector<std::string_view> pairs = strview::split(cookies, ';', true);
    bool changed = false;
    for (const cached_rule_t *rule : active_rules(rules, "cookie")) {
        // Rules that cap Max-Age or set SameSite only edit Set-Cookie values, so they remove
        // nothing here.
        if (cookie_edits(cookie_of(*rule))) {
            continue;
        }
        size_t count = pairs.size();
        std::erase_if(pairs, [&](std::string_view pair) {
            return cookie_matches(cookie_of(*rule), cookie_name(pair));
        });
        if (pairs.size() != count) {
            note(applied, *rule);
            changed = true;
        }
    }
    if (changed) {
        http_headers_remove_fields(head.raw(), "Cookie", 6);
        // The Cookie fields give way to one holding the kept pairs joined with "; ", or to none
        // when every pair was removed.
        if (!pairs.empty()) {
            head.addField("Cookie", join(pairs, "; "));
        }
    }
    return changed;
}

std::string traffic_edit_set_cookie(std::string_view value, std::optional<int32_t> seconds,
                                    std::string_view sameSite) {
    std::vector<std::string_view> parts = strview::split(value, ';', true);
    if (parts.empty()) {
        return std::string(value);
    }
    // The first part, the cookie's own pair, is kept as it was.
    std::vector<std::string> out{std::string(parts[0])};
    std::optional<int64_t> age;
    bool had_expires = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string_view name = cookie_name(parts[i]);
        std::string_view attribute_value =
            strview::trim(strview::split_once(parts[i], '=', false).second);
        // When capping, an existing Max-Age is parsed and Expires is dropped, both to be replaced
        // by one Max-Age below; an existing SameSite goes only when a new one is set.
        if (seconds && strview::equals_nocase(name, "Max-Age")) {
            age = decimal(attribute_value);
        } else if (seconds && strview::equals_nocase(name, "Expires")) {
            had_expires = true;
        } else if (!(sameSite.size() && strview::equals_nocase(name, "SameSite")) &&
                   !parts[i].empty()) {
            out.emplace_back(parts[i]);
        }
    }
    // Only a cookie that had a lifetime gets one, so a session cookie stays one, and the new
    // Max-Age does not exceed the old: "id=1; Max-Age=86400; Path=/" capped at 3600 gives "id=1;
    // Path=/; Max-Age=3600". An unreadable Max-Age with no Expires is dropped and none added.
    if (seconds && (age || had_expires)) {
        out.push_back("Max-Age=" +
                      std::to_string(age ? std::min<int64_t>(*age, *seconds) : *seconds));
    }
    if (!sameSite.empty()) {
        out.push_back("SameSite=" + std::string(sameSite));
    }
    std::string text;
    for (const std::string &part : out) {
        text.append(text.empty() ? "" : "; ").append(part);
    }
    return text;
}

bool traffic_cookie_response(OvHttpHeaders &head, const urlfilter_rule_list_t &rules,
                             OvAppliedRules *applied) {
    std::vector<const cached_rule_t *> active = active_rules(rules, "cookie");
    if (active.empty() || !head.hasField("Set-Cookie")) {
        return false;
    }
    bool changed = false;
    // Every Set-Cookie field is taken out and the kept values added back in their order.
    for (std::string &value : take_fields(head, "Set-Cookie")) {
        std::string kept = value;
        bool removed = false;
        for (const cached_rule_t *rule : active) {
            const cookie_rule_t *record = cookie_of(*rule);
            // The name is read from the current text each time; once a rule removes the cookie the
            // remaining rules are skipped.
            if (removed ||
                !cookie_matches(record, cookie_name(strview::split_once(kept, ';', false).first))) {
                continue;
            }
            note(applied, *rule);
            // Each matching rule is noted, whether it removes or edits; edits chain, each working
            // on the previous rule's result.
            if (!cookie_edits(record)) {
                removed = true;
                continue;
            }
            std::optional<int32_t> cap;
            if (record->flags & COOKIE_RULE_MAX_AGE) {
                cap = record->max_age;
            }
            std::string_view site = record->same_site == COOKIE_SAME_SITE_STRICT ? "Strict"
                                    : record->same_site == COOKIE_SAME_SITE_LAX  ? "Lax"
                                                                                 : "";
            kept = traffic_edit_set_cookie(kept, cap, site);
        }
        // Changed when the value was dropped or its text differs.
        changed |= removed || kept != value;
        if (!removed) {
            head.addField("Set-Cookie", kept);
        }
    }
    return changed;
}

bool traffic_cap_cookies(OvHttpHeaders &head, int32_t seconds) {
    if (!head.hasField("Set-Cookie")) {
        return false;
    }
    bool changed = false;
    for (std::string &value : take_fields(head, "Set-Cookie")) {
        // Every value is capped and none removed; SameSite stays as it was.
        std::string capped = traffic_edit_set_cookie(value, seconds, "");
        changed |= capped != value;
        head.addField("Set-Cookie", capped);
    }
    return changed;
}

std::string traffic_amend_csp(std::string_view policy, std::string_view nonce) {
    std::vector<std::string> policies;
    // A header value may carry several policies split by ','; browsers enforce each one, so each
    // is amended on its own.
    for (std::string_view one : strview::split(policy, ',', false)) {
        policies.push_back(amend_policy(one, nonce));
    }
    std::string out;
    for (size_t i = 0; i < policies.size(); ++i) {
        out.append(i ? "," : "").append(policies[i]);
    }
    return out;
}

std::optional<std::string> traffic_replace(std::string_view body, std::string_view value) {
    std::string regex, with, options;
    if (!split_replace(value, &regex, &with, &options)) {
        return std::nullopt;
    }
    // PCRE2_MATCH_INVALID_UTF lets bodies that are not valid UTF-8 be searched rather than fail;
    // only the letters i and s of the options are read.
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    flags |= options.find('i') != std::string::npos ? PCRE2_CASELESS : 0;
    flags |= options.find('s') != std::string::npos ? PCRE2_DOTALL : 0;
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(), flags, &error,
                            &offset, nullptr));
    MatchContext context = limited_context();
    if (!code || !context) {
        return std::nullopt;
    }
    // A first guess at the output size: body plus an eighth plus 256, so 8000 bytes give 9256.
    // With OVERFLOW_LENGTH a short buffer yields PCRE2_ERROR_NOMEMORY and the size needed in
    // length, which the one retry uses.
    std::string out(body.size() + body.size() / 8 + 256, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        int rc =
            pcre2_substitute(code.get(), reinterpret_cast<PCRE2_SPTR>(body.data()), body.size(), 0,
                             PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr,
                             context.get(), reinterpret_cast<PCRE2_SPTR>(with.data()), with.size(),
                             reinterpret_cast<PCRE2_UCHAR *>(out.data()), &length);
        if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
            out.resize(length);
            continue;
        }
        // rc counts the substitutions, so 0 means nothing matched and negatives are errors; both
        // give nullopt and the caller keeps its body.
        if (rc <= 0) {
            return std::nullopt;
        }
        out.resize(length);
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> traffic_apply_hls(std::string_view playlist,
                                             const std::vector<const cached_rule_t *> &rules) {
    // A body not starting with #EXTM3U, or an empty rule list, is left as it is.
    if (!strview::starts_with(playlist, "#EXTM3U") || rules.empty()) {
        return std::nullopt;
    }
    std::vector<std::string_view> lines;  // every line, the empty one after a last "\n" too
    for (size_t at = 0;;) {
        size_t end = playlist.find('\n', at);
        lines.push_back(playlist.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    std::string out;
    std::vector<std::string_view> segment;  // the lines since the last URI
    bool removed = false;
    bool in_segments = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // A trailing '\r' is left out for the tests and the rule match but kept in the output.
        std::string_view bare = line.substr(0, line.size() - strview::ends_with(line, "\r"));
        // Lines before the first #EXTINF, #EXT-X-STREAM-INF or URI are header tags and pass
        // straight through.
        in_segments |= strview::starts_with(bare, "#EXTINF") ||
                       strview::starts_with(bare, "#EXT-X-STREAM-INF") || is_uri_line(bare);
        if (!in_segments) {
            out.append(line).append(i + 1 < lines.size() ? "\n" : "");
            continue;
        }
        segment.push_back(bare);
        // Lines gather until a URI closes the segment; the playlist's last line is flushed too,
        // even without one.
        if (!is_uri_line(bare) && i + 1 < lines.size()) {
            continue;
        }
        // Only a group ending in a URI can be dropped, with all its tags:
        // "#EXTM3U\n#EXTINF:5,\nad.ts\n#EXTINF:5,\nmain.ts\n" with a rule matching ad.ts gives
        // "#EXTM3U\n#EXTINF:5,\nmain.ts\n".
        bool drop = is_uri_line(bare) && hls_removes(rules, segment);
        removed |= drop;
        for (size_t k = 0; !drop && k < segment.size(); ++k) {
            // The group is the segment.size() lines ending at i, written with their '\r' and a
            // '\n' after each but the playlist's last line, so a final newline survives.
            size_t index = i + 1 - segment.size() + k;
            out.append(lines[index]).append(index + 1 < lines.size() ? "\n" : "");
        }
        segment.clear();
    }
    // Nothing removed gives nullopt, so the caller keeps the body as it came.
    return removed ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

std::string traffic_inject_html(std::string_view html, std::string_view tags,
                                std::string_view nonce) {
    std::string out(html);
    // Amend the policies of CSP meta elements, from the last so that offsets
    // hold. Elements do not nest: each search starts after the last tag.
    std::string_view window = std::string_view(out).substr(0, OV_TRAFFIC_HTML_WINDOW);
    std::vector<std::pair<size_t, size_t>> metas;
    for (size_t at = find_from(window, "<meta", 0), close = 0; at != std::string::npos;
         at = find_from(window, "<meta", close)) {
        // A meta tag whose '>' lies past the window ends the search.
        close = window.find('>', at);
        if (close == std::string::npos) {
            break;
        }
        std::string_view tag = window.substr(at, close - at);
        size_t b = 0, e = 0, cb = 0, ce = 0;
        // Amended only when http-equiv is Content-Security-Policy, compared without case, and the
        // content value has no '&'.
        if (attribute(tag, "http-equiv", &b, &e) &&
            strview::equals_nocase(tag.substr(b, e - b), "Content-Security-Policy") &&
            attribute(tag, "content", &cb, &ce) && plain_attribute(tag.substr(cb, ce - cb))) {
            metas.emplace_back(at + cb, at + ce);
        }
    }
    for (auto it = metas.rbegin(); it != metas.rend(); ++it) {
        std::string_view policy = std::string_view(out).substr(it->first, it->second - it->first);
        out.replace(it->first, it->second - it->first, traffic_amend_csp(policy, nonce));
    }
    // Tags go just after the opening head tag, else after the html tag, else at the start but
    // after a UTF-8 byte order mark.
    size_t at = find_tag(out, "<head");
    if (at == std::string::npos) {
        at = find_tag(out, "<html");
    }
    if (at == std::string::npos) {
        at = strview::starts_with(out, "\xEF\xBB\xBF") ? 3 : 0;
    }
    out.insert(at, tags);
    return out;
}
