/*
 * Holds script rules, both plain scripts and scriptlet calls, and builds the page script for one
 * domain, app and path. Adding or removing a rule passes the filter's whitelists_dirty flag along;
 * the next jsfilter_buildjs sees it, folds exceptions into storage, rebuilds the domain index,
 * collects the matching rules, sorts them by order and renders each into a js_buffer_t. The
 * scriptlets base created with the filter resolves scriptlet names while rules are parsed and
 * supplies their code when they render. A rule that fails to render is dropped from storage, and
 * that build returns an empty buffer.
 */
#include "core/filtering/cosmetic/jsfilter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/filtering/cosmetic/rule_match.h"
#include "core/filtering/rulecommon/rule_kind.h"

namespace {

// Marker plus "//scriptlet": 3 + 11 = 14 bytes, or 15 for the exception marker; skipping them
// leaves the "(...)" call text.
constexpr size_t kScriptletMarker = 14;           // "#%#//scriptlet"
constexpr size_t kScriptletExceptionMarker = 15;  // "#@%#//scriptlet"

// What an exception and a rule must share: a scriptlet rule's call (the text
// after its marker), a plain rule's script.
std::string_view script_key(const cosmetic_rule_t *rule) {
    if (rule->script_kind != COSMETIC_SCRIPT_SCRIPTLET) {
        return rule->content;
    }
    // For "example.org#%#//scriptlet('abort')", marker_pos is 11, skip is 25 and the key is
    // "('abort')"; "#@%#//scriptlet('abort')" skips 0 + 15 to reach the same key, so domains and
    // the '@' never affect pairing.
    size_t skip = rule->marker_pos +
                  (cosmetic_rule_is_exception(rule) ? kScriptletExceptionMarker : kScriptletMarker);
    std::string_view text(rule->text);
    // A skip past the end yields an empty key instead of letting substr throw std::out_of_range.
    return skip <= text.size() ? text.substr(skip) : std::string_view();
}

const rulecommon_pairing_t kPairing = {script_key, false};

// The kinds must match too, so a plain script whose text equals a scriptlet's call text is not
// suppressed by that scriptlet's exception.
bool same_script(const cosmetic_rule_t *a, const cosmetic_rule_t *b) {
    return a->script_kind == b->script_kind && script_key(a) == script_key(b);
}

// The lookup_arg handed in here is the filter's scriptlets base, set in jsfilter_create.
int32_t find_scriptlet(const void *arg, const char *name, size_t length) {
    return scriptlets_library_find(static_cast<const scriptlets_library_t *>(arg), name, length);
}

using Matches = std::vector<const cosmetic_rule_t *>;

// The matching rules: exceptions first (they are never rendered, only
// suppress the rules they equal), then the rules none of them suppresses.
void collect(jsfilter_s *filter, const rule_match_ctx_t *ctx, Matches *rules) {
    // Exceptions are matched against the context first, so that each candidate rule can then be
    // tested against only those that apply here.
    Matches exceptions;
    for (const auto &[text, rule] : filter->storage.exceptions) {
        if (rulecommon_match_rule(rule, ctx, filter->logger)) {
            exceptions.push_back(rule);
        }
    }
    auto consider = [&](const cosmetic_rule_t *rule) {
        bool suppressed =
            std::any_of(exceptions.begin(), exceptions.end(),
                        [rule](const cosmetic_rule_t *e) { return same_script(e, rule); });
        if (!suppressed && rulecommon_match_rule(rule, ctx, filter->logger)) {
            rules->push_back(rule);
        }
    };
    // Without a usable index, or while trace logging is on, every stored rule goes through full
    // matching instead of the index's candidates.
    if (!filter->index_ready || logger_trace_enabled(filter->logger)) {
        for (const auto &entry : filter->storage.rules) {
            consider(entry.second);
        }
        return;
    }
    Matches candidates;
    // Candidates are the rules indexed under this domain plus the domainless ones; each still
    // passes through full matching in consider.
    cosmetic_index_candidates(&filter->index, ctx->domain, ctx->domain_len,
                              COSMETIC_INDEX_DOMAINLESS | COSMETIC_INDEX_DOMAINLESS_EXTENDED,
                              &candidates);
    for (const cosmetic_rule_t *rule : candidates) {
        consider(rule);
    }
}

int render_plain(const cosmetic_rule_t *rule, js_buffer_t *buffer) {
    if (js_buffer_appendf(buffer, "%s", rule->content) != 0) {
        return -1;
    }
    // The content was just appended, so this checks its last byte: "alert(1)" gets ";\n", while
    // "alert(1);" gets only "\n".
    bool ends_with_semicolon = buffer->length > 0 && buffer->data[buffer->length - 1] == ';';
    return js_buffer_appendf(buffer, ends_with_semicolon ? "\n" : ";\n");
}

int render(jsfilter_s *filter, const cosmetic_rule_t *rule, js_buffer_t *buffer) {
    if (rule->script_kind == COSMETIC_SCRIPT_SCRIPTLET) {
        // Besides -1, scriptlets_rule_apply returns 1 for a bad base index or unloadable code;
        // build treats any nonzero result as a failure.
        return scriptlets_rule_apply(filter->scriptlets, rule, buffer);
    }
    return render_plain(rule, buffer);
}

// Drops a rule that failed to render, so that the next build goes on
// without it; comments, list headers and texts that are not script rules
// are left alone.
void remove_failed(jsfilter_s *filter, const cosmetic_rule_t *rule) {
    std::string text(rule->text);
    rule_class_t kind = rule_classify(text);
    // Only script-rule texts are removed; the storage is searched from where the classifier says
    // the rule starts.
    if (kind.kind != RULE_KIND_COSMETIC || kind.marker != RULE_MARKER_SCRIPT) {
        return;
    }
    std::string_view view = std::string_view(text).substr(kind.start);
    rulecommon_storage_remove_rule_by_text(&filter->storage, view, filter->logger);
    // Marking dirty makes the next build fold exceptions again and rebuild the index without the
    // removed rule.
    filter->whitelists_dirty = true;
}

js_buffer_t build(jsfilter_s *filter, const rule_match_ctx_t *ctx) {
    js_buffer_t buffer{};
    if (filter->whitelists_dirty) {
        // Cleared first: if folding fails, the filter stays dirty with no index, so the next build
        // retries and collect scans every rule.
        filter->index_ready = false;
        if (rulecommon_apply_whitelists(&filter->storage, &kPairing, filter->logger) != 0) {
            return buffer;
        }
        filter->whitelists_dirty = false;
        // A failed index build leaves index_ready false, and collect then falls back to the full
        // scan.
        filter->index_ready = cosmetic_index_build(&filter->index, &filter->storage) == 0;
    }
    Matches rules;
    collect(filter, ctx, &rules);
    // A script rule's order is the parser's count of script rules accepted before it, so scripts
    // come out in the order their rules arrived.
    std::sort(rules.begin(), rules.end(), [](const cosmetic_rule_t *a, const cosmetic_rule_t *b) {
        return a->order < b->order;
    });
    for (const cosmetic_rule_t *rule : rules) {
        if (render(filter, rule, &buffer) != 0) {
            logger_log(filter->logger, LOG_LEVEL_ERROR,
                       "%s(): Couldn't add matching rule to result (%s)", "jsfilter_buildjs",
                       rule->text);
            // The scripts rendered so far are discarded as well; releasing a buffer that render
            // already released is harmless, since it is all-zero.
            js_buffer_release(&buffer);
            remove_failed(filter, rule);
            return buffer;
        }
    }
    return buffer;
}

}  // namespace

jsfilter_s *jsfilter_create(logger_s *logger) {
    // Value-initialization starts with whitelists_dirty and index_ready false and the parser's
    // script_count at 0.
    auto *filter = new (std::nothrow) jsfilter_s{};
    if (filter == nullptr) {
        return nullptr;
    }
    filter->logger = logger;
    filter->scriptlets = scriptlets_library_create(logger);
    if (filter->scriptlets == nullptr) {
        delete filter;
        return nullptr;
    }
    filter->parser.logger = logger;
    // Only "#%#" and "#@%#" rules are parsed; CSS markers count as not cosmetic for this filter.
    filter->parser.families = COSMETIC_FAMILY_SCRIPT;
    filter->parser.lookup = find_scriptlet;
    filter->parser.lookup_arg = filter->scriptlets;
    return filter;
}

void jsfilter_free(jsfilter_s *filter) {
    if (filter != nullptr) {
        scriptlets_library_free(filter->scriptlets);
        delete filter;
    }
}

int jsfilter_add_rule(jsfilter_s *filter, const char *text, size_t length) {
    return rulecommon_add_rule_text(&filter->storage, &filter->parser, text, length,
                                    &filter->whitelists_dirty, "jsfilter_add_rule");
}

int jsfilter_remove_rule(jsfilter_s *filter, const char *text, size_t length) {
    return rulecommon_remove_rule_text(&filter->storage, text, length, &filter->whitelists_dirty,
                                       filter->logger);
}

js_buffer_t jsfilter_buildjs(jsfilter_s *filter, const char *domain, bool include_generic,
                             const char *app, uint32_t path_len, const char *path) {
    rule_match_ctx_t ctx{};
    ctx.domain = domain;
    ctx.domain_len = domain ? static_cast<uint32_t>(strlen(domain)) : 0;
    ctx.app = app;
    ctx.path_len = path_len;
    ctx.path = path;
    // Generic rules are left out unless the caller asks for them.
    ctx.exclude_generic = include_generic ? 0 : 1;
    // Allocation failures in the vectors and strings of build end as an empty buffer rather than
    // an exception.
    try {
        return build(filter, &ctx);
    } catch (const std::bad_alloc &) {
        logger_log(filter->logger, LOG_LEVEL_ERROR, "%s(): out of memory", "jsfilter_buildjs");
        return js_buffer_t{};
    }
}
