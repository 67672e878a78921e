// Matches one request against the engine's index. urlfilter_matchurl() leases a per-thread pair of
// contexts; build_context() parses and normalises the URL and the referrer; and match_referrer()
// matches the referrer as a document against the page-level tables. apply_page_rules() turns those
// page rules into a generic-block flag and a whole-page whitelist, which selects the table set the
// request is then searched in. Each table set is searched by the domain suffixes of both hosts,
// then by every five-byte window of the URL, and then through its leftovers. Every candidate
// passes through match_rule()'s chain of checks and its badfilter lookup. Rules that fail to
// compile or match are removed after their bucket's walk, and the results are handed to
// build_multirules().
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/urlfilter_match.h"
#include "core/commons/c_owner.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/commons/host_text.h"
#include "core/commons/strview.h"
#include "core/filtering/rulecommon/plain_pattern.h"
#include "core/filtering/rulecommon/public_suffix.h"
#include "core/filtering/rulecommon/regex_limits.h"
#include "core/filtering/urlfilter/rule_badfilter.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/filtering/urlfilter/rule_parser.h"
#include "core/filtering/urlfilter/url_components.h"
#include "core/filtering/urlfilter/urlfilter.h"
#include "core/filtering/urlfilter/urlfilter_engine.h"

namespace {

const char kMatchRule[] = "match_rule";

// MATCH_BROKEN makes the bucket walk collect the rule for removal.
enum { MATCH_NOTFOUND = 0, MATCH_EXCEPTION = 1, MATCH_BLOCKING = 2, MATCH_BROKEN = -1 };

// A matched rule. The result builder clones what it keeps, so the match list
// holds the shared rule itself (alive even if the cache evicts it) and a
// shallow copy carrying the tag of the index entry that found it.
struct Found {
    // One of the URLFILTER_ITEM_ kinds handed to build_multirules().
    int32_t kind;
    rule_ptr rule;
    // Its user_tag is replaced by the tag of the index entry or badfilter that found it, and its
    // owner is pointed at `rule` only in as_items().
    cached_rule_t view;  // borrows everything from `rule`; never released
};

using FoundList = std::vector<Found>;

// Per-request state. url_lower has the same length as the matched URL, so offsets found in it hold
// for the URL too.
struct MatchContext {
    urlfilter_request_t request;  // its URL is the one matched (see build_context())
    url_components_t url;
    // Empty when the URL is used as given; in that case request.url keeps pointing at the caller's
    // text.
    std::string url_normal;  // the URL as browsers send it, when it differs
    std::string url_lower;
    // Null when the host has no registrable domain; the domain walk then runs down to the host's
    // last label.
    const char *url_domain = nullptr;
    bool url_has_line_break = false;
    bool has_referrer = false;
    url_components_t referrer;
    std::string referrer_normal;
    const char *referrer_domain = nullptr;
    std::vector<Found> results;
    // Set from the page's generic-block rules; while it is set, only rules naming domains can
    // match.
    bool generic_blocked = false;
    bool third_party = false;
    bool party_known = false;  // given by the caller or judged from the referrer
    bool trace = false;        // looked up once: matching tests it at every step
};

// Matching reuses one pair of contexts per thread, so that their buffers keep
// their capacity from request to request. A lease clears what the contexts
// hold when the match is over; a nested match on the same thread (a log
// callback asking again) gets a pair of its own.
struct ContextPair {
    MatchContext request;
    MatchContext page;
    bool busy = false;
};

// The destructor empties only the result lists, dropping their rule references. The strings and
// parsed parts stay until the next build_context() overwrites them.
class ContextLease {
  public:
    ContextLease() {
        thread_local ContextPair pair;
        // The thread's own pair is already in use by an outer match, so this lease takes a heap
        // pair instead.
        if (pair.busy) {
            owned_ = std::make_unique<ContextPair>();
        }
        pair_ = owned_ ? owned_.get() : &pair;
        pair_->busy = true;
    }
    ~ContextLease() {
        pair_->request.results.clear();
        pair_->page.results.clear();
        pair_->busy = false;
    }
    ContextLease(const ContextLease &) = delete;
    ContextLease &operator=(const ContextLease &) = delete;

    MatchContext *request() { return &pair_->request; }
    MatchContext *page() { return &pair_->page; }

  private:
    std::unique_ptr<ContextPair> owned_;
    ContextPair *pair_;
};

// Only ASCII letters are changed and the length stays the same, so a byte offset means the same
// place in both texts.
void lower_into(const char *text, size_t length, std::string *out) {
    out->assign(text, length);
    for (char &c : *out) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// Empty when there is no referrer, which makes the domain walk over it return at once.
std::string_view referrer_host(const MatchContext &ctx) {
    return ctx.has_referrer ? std::string_view(ctx.referrer.host.text, ctx.referrer.host.length)
                            : std::string_view();
}

std::string_view url_host(const MatchContext &ctx) {
    return {ctx.url.host.text, ctx.url.host.length};
}

// Longer URLs are matched on their first URLFILTER_URL_MAX bytes: scheme,
// host and path come first, and a page must not escape every rule by padding
// its URLs.
uint32_t clamped_length(logger_s *log, const char *what, uint32_t length) {
    // The clamp is applied before parsing, so a long URL is parsed and matched only on its first
    // URLFILTER_URL_MAX bytes.
    if (length <= URLFILTER_URL_MAX) {
        return length;
    }
    logger_log(log, LOG_LEVEL_DEBUG, "%s(): %s of %u bytes, matching its first %zu bytes",
               "build_context", what, length, URLFILTER_URL_MAX);
    return static_cast<uint32_t>(URLFILTER_URL_MAX);
}

// The site a party is judged on: the registrable domain or, where the host
// has none (localhost, an intranet name, a bare public suffix, an IP
// address), the host itself.
std::string_view site_of(const url_components_t &url, const char *domain) {
    std::string_view host(url.host.text, url.host.length);
    uint8_t address[4];
    return domain == nullptr || parse_ipv4(host, address) == 0 ? host : std::string_view(domain);
}

// Fills the URL and referrer parts; the request's URL becomes the text that
// rules match (its first URLFILTER_URL_MAX bytes, without userinfo or a
// trailing dot of the host). Returns false when the URL does not parse.
bool build_context(const urlfilter_request_t *request, logger_s *log, MatchContext *ctx) {
    // The copy keeps the caller's referrer, flags, type and exclusions, and only its URL is
    // replaced below.
    ctx->request = *request;
    ctx->trace = logger_trace_enabled(log);
    // The context may come from an earlier request on this thread, so its per-request fields are
    // reset before anything can fail.
    ctx->url_domain = ctx->referrer_domain = nullptr;
    ctx->has_referrer = ctx->generic_blocked = false;
    ctx->results.clear();
    ctx->third_party = (request->request_flags & URLFILTER_THIRD_PARTY) != 0;
    ctx->party_known = (request->request_flags & URLFILTER_PARTY_GIVEN) != 0;
    uint32_t url_len = clamped_length(log, "url", request->url_len);
    if (url_components_parse_normal(request->url, url_len, &ctx->url, &ctx->url_normal) != 0) {
        return false;
    }
    // The normalised text is what every rule sees; its length replaces the clamped one.
    if (!ctx->url_normal.empty()) {
        url_len = static_cast<uint32_t>(ctx->url_normal.size());
        ctx->request.url = ctx->url_normal.c_str();
    }
    ctx->request.url_len = url_len;
    lower_into(ctx->request.url, url_len, &ctx->url_lower);
    // A URL holding CR or LF is matched only through the compiled expressions, never through the
    // plain-pattern fast path.
    ctx->url_has_line_break = memchr(ctx->request.url, '\n', url_len) != nullptr ||
                              memchr(ctx->request.url, '\r', url_len) != nullptr;
    ctx->url_domain = registrable_domain(ctx->url.host.text);
    uint32_t referrer_len = clamped_length(log, "referer", request->referrer_len);
    // An unparsable referrer is not an error: the match goes on as if there were none.
    if (referrer_len > 0 &&
        url_components_parse_normal(request->referrer, referrer_len, &ctx->referrer,
                                    &ctx->referrer_normal) == 0) {
        ctx->has_referrer = true;
        ctx->referrer_domain = registrable_domain(ctx->referrer.host.text);
    }
    if (ctx->has_referrer && !ctx->party_known) {
        ctx->party_known = true;
        ctx->third_party = ctx->third_party ||
                           !strview::equals_nocase(site_of(ctx->url, ctx->url_domain),
                                                   site_of(ctx->referrer, ctx->referrer_domain));
    }
    return true;
}

// True when the rule's domain option names domains.
bool has_permitted_domains(const cached_rule_t *rule) {
    return rule->options != nullptr && !rule_domains_generic(&rule->options->domains);
}

bool is_excluded(const MatchContext &ctx, const cached_rule_t *rule) {
    for (uint32_t i = 0; i < ctx.request.excluded_count; ++i) {
        const urlfilter_text_t &t = ctx.request.excluded[i];
        // An excluded text must equal the rule's text byte for byte, length included.
        if (t.length == rule->text_len && memcmp(t.text, rule->text, t.length) == 0) {
            return true;
        }
    }
    return false;
}

bool party_ok(const MatchContext &ctx, const cached_rule_t *rule) {
    // Without a referrer or a party from the caller, only the caller's
    // third-party bit says anything: first-party rules need to know.
    if (rule->party == RULE_PARTY_THIRD) {
        return ctx.third_party;
    }
    if (rule->party == RULE_PARTY_FIRST) {
        // A first-party rule needs a known party, so with no referrer and no party flag it never
        // matches.
        return ctx.party_known && !ctx.third_party;
    }
    return true;
}

bool type_ok(const MatchContext &ctx, const cached_rule_t *rule) {
    uint32_t type = ctx.request.request_type;
    // Type 0 is an unknown type and passes every rule.
    if (type == 0) {
        return true;
    }
    const uint32_t kPageFlags = RULE_GENERICBLOCK | RULE_GENERICHIDE | RULE_ELEMHIDE |
                                RULE_JSINJECT | RULE_CONTENT | RULE_URLBLOCK | RULE_EXTENSION |
                                RULE_SPECIFICHIDE;
    // Page-level options apply only to document and subdocument requests.
    if (!(type & (CONTENT_DOCUMENT | CONTENT_SUBDOCUMENT)) && (rule->flags & kPageFlags)) {
        return false;
    }
    const rule_options_t *o = rule->options;
    if (o == nullptr) {
        return true;
    }
    // A permitted mask of 0 allows every type, while any restricted bit excludes the type.
    return (o->permitted_types == 0 || (o->permitted_types & type)) &&
           !(o->restricted_types & type);
}

rule_domains_match_t check_host(std::string_view host, const cached_rule_t *rule) {
    return match_rule_domains(host.data(), host.size(),
                              rule->options ? &rule->options->domains : nullptr);
}

bool domains_ok(const MatchContext &ctx, const cached_rule_t *rule) {
    uint32_t type = ctx.request.request_type;
    bool document = type == CONTENT_DOCUMENT || type == (CONTENT_DOCUMENT | CONTENT_SUBDOCUMENT);
    bool allowed;
    // The referrer decides for every request that is not a document, and also for a document
    // request whose pattern targets a domain, as long as the rule has no options or names domains.
    if (!document || (pattern_targets_domain(rule) &&
                      (rule->options == nullptr || has_permitted_domains(rule)))) {
        rule_domains_match_t r = check_host(referrer_host(ctx), rule);
        if (r.allowed || r.restricted_hit) {
            allowed = r.allowed;
        } else {
            allowed =
                (rule->flags & (RULE_CSP | RULE_COOKIE)) && check_host(url_host(ctx), rule).allowed;
        }
    } else {
        std::string_view ref = referrer_host(ctx);
        rule_domains_match_t r{false, false};
        if (!ref.empty()) {
            r = check_host(ref, rule);
        }
        // For a document request, an undecided or absent referrer leaves the decision to the URL's
        // own host.
        allowed =
            (r.allowed || r.restricted_hit) ? r.allowed : check_host(url_host(ctx), rule).allowed;
    }
    if (!allowed) {
        return false;
    }
    const rule_options_t *o = rule->options;
    // When the rule has a denyallow list, a URL host on it switches the rule off.
    if (o != nullptr && !string_set_empty(o->denyallow.permitted)) {
        std::string_view host = url_host(ctx);
        return !match_rule_domains(host.data(), host.size(), &o->denyallow).allowed;
    }
    return true;
}

logger_s *log_of(urlfilter_s *engine) {
    return engine->context.logger;
}

void append_result(MatchContext *ctx, int kind, const rule_ptr &rule, int32_t user_tag) {
    // The copy is shallow: it borrows the cached rule's data, and `rule` keeps that data alive.
    Found found{kind, rule, *rule};
    found.view.user_tag = user_tag;
    ctx->results.push_back(std::move(found));
}

bool host_in_badfilter(std::string_view host, const cached_rule_t *badfilter) {
    const rule_domains_t &d = badfilter->options->domains;
    // A host lies under a badfilter rule when one of its suffixes is a permitted domain, or when
    // its any-TLD key, the first `key` bytes as any_tld_key_length() measures them, is one.
    if (string_set_contains_suffix(d.permitted, host.data(), host.size())) {
        return true;
    }
    size_t key = any_tld_key_length(host.data(), host.size());
    return key > 0 && string_set_contains_suffix(d.permitted_any_tld, host.data(), key);
}

// Keeps `candidate` in `found` when it comes first in text order: of several
// badfilter rules that apply, the one reported must not depend on the order
// the rules were added in.
void keep_first_text(rule_ptr candidate, int32_t tag, rule_ptr *found, int32_t *user_tag) {
    // Texts compare as bytes, and an equal text keeps the rule found first.
    if (candidate != nullptr &&
        (*found == nullptr || std::string_view(candidate->text, candidate->text_len) <
                                  std::string_view((*found)->text, (*found)->text_len))) {
        *user_tag = tag;
        *found = std::move(candidate);
    }
}

// Finds the badfilter rule that switches `rule` off, if any.
rule_ptr find_badfilter(urlfilter_s *engine, const MatchContext &ctx, const cached_rule_t *rule,
                        int32_t *user_tag) {
    std::string text(rule->text, rule->text_len);
    rule_ptr found;
    // An exact text match settles the lookup: when any badfilter cancels this very text, the
    // domain-stripped lookup is not tried, even if none of those rules can be loaded.
    auto by_text = engine->badfilter_by_text.find(text);
    if (by_text != engine->badfilter_by_text.end()) {
        for (const index_entry_t &entry : by_text->second) {
            keep_first_text(storage_get(&engine->storage, entry.id), entry.user_tag, &found,
                            user_tag);
        }
        return found;
    }
    const rule_options_t *o = rule->options;
    // The domain-stripped lookup applies only to rules that name permitted domains and exclude
    // none.
    if (!has_permitted_domains(rule) || !string_set_empty(o->domains.restricted) ||
        !string_set_empty(o->domains.restricted_any_tld)) {
        return nullptr;
    }
    std::string stripped = strip_domain_option(text);
    auto bucket =
        engine->badfilter_by_hash.find(urlfilter_key_hash(stripped.data(), stripped.size()));
    if (bucket == engine->badfilter_by_hash.end()) {
        return nullptr;
    }
    // The site the badfilter's domains must cover is the referrer's host, or the URL's own host
    // without a referrer.
    std::string_view host = referrer_host(ctx).empty() ? url_host(ctx) : referrer_host(ctx);
    for (int32_t id : bucket->second) {
        rule_ptr b = storage_get(&engine->storage, id);
        // Buckets are keyed by hash, so each candidate is checked again by its stripped text. It
        // must also be a badfilter that excludes no domains and covers the host.
        if (b == nullptr || !(b->flags & RULE_BADFILTER) ||
            strip_domain_option(b->options->badfilter_text) != stripped ||
            !string_set_empty(b->options->domains.restricted) ||
            !string_set_empty(b->options->domains.restricted_any_tld) ||
            !host_in_badfilter(host, b.get())) {
            continue;
        }
        int32_t tag = b->user_tag;
        keep_first_text(std::move(b), tag, &found, user_tag);
    }
    return found;
}

bool is_limit_error(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT;
}

// Runs the rule's expression. Returns 1 matched, 0 not, -1 broken.
int match_regex(urlfilter_s *engine, const MatchContext &ctx, cached_rule_t *rule) {
    // The plain-pattern path matches lower-case patterns against url_lower, and case-sensitive
    // ones against the URL as it stands.
    if (!ctx.url_has_line_break && plain_pattern_supported(rule->pattern, rule->pattern_len)) {
        bool case_sensitive = (rule->flags & RULE_CASE_SENSITIVE) != 0;
        const char *subject = case_sensitive ? ctx.request.url : ctx.url_lower.data();
        return plain_pattern_match(rule->pattern, rule->pattern_len, case_sensitive, subject,
                                   ctx.request.url_len)
                   ? 1
                   : 0;
    }
    logger_s *log = log_of(engine);
    // A failed compile is reported as broken, and the rule is then removed after its bucket walk.
    if (rule->regex == nullptr && urlfilter_compile_rule(&engine->context, rule) != 0) {
        logger_log(log, LOG_LEVEL_WARN, "%s(): Delayed compilation of rule '%.*s' failed",
                   kMatchRule, static_cast<int>(rule->text_len), rule->text);
        return -1;
    }
    int rc = regex_match(rule->regex, ctx.request.url, ctx.request.url_len);
    // Only a result of 1 counts as a match; any other non-negative result or a partial match
    // counts as no match.
    if (rc >= 0 || rc == PCRE2_ERROR_PARTIAL) {
        return rc == 1 ? 1 : 0;
    }
    // A URL that drives an expression into its limits says nothing about the
    // rule: it stays (or any page could strip rules), this request just
    // does not match it.
    if (is_limit_error(rc)) {
        // The set records the rule's id, so the warning appears once per rule for the engine's
        // lifetime.
        if (engine->limit_reported.insert(rule->id).second) {
            logger_log(log, LOG_LEVEL_WARN,
                       "%s(): Matching rule '%.*s' hit the match limit on URL '%s': %d", kMatchRule,
                       static_cast<int>(rule->text_len), rule->text, ctx.request.url, rc);
        }
        return 0;
    }
    logger_log(log, LOG_LEVEL_WARN, "%s(): Matching rule '%.*s' failed against URL '%s': %d",
               kMatchRule, static_cast<int>(rule->text_len), rule->text, ctx.request.url, rc);
    return -1;
}

// Matching runs for every request: trace lines cost a level test, not a call.
#define TRACE_RULE(log, msg)                                            \
    do {                                                                \
        if (trace)                                                      \
            logger_log(log, LOG_LEVEL_TRACE, "%s(): " msg, kMatchRule); \
    } while (0)

// Cheap checks run first and the expression runs last. A matched rule that a badfilter switches
// off reports that badfilter in its place and returns MATCH_NOTFOUND.
int match_rule(urlfilter_s *engine, MatchContext *ctx, cached_rule_t *rule) {
    logger_s *log = log_of(engine);
    bool trace = ctx->trace;
    if (trace) {
        logger_log(log, LOG_LEVEL_TRACE, "%s(): URL '%s' -- considering rule '%.*s'...", kMatchRule,
                   ctx->request.url, static_cast<int>(rule->text_len), rule->text);
    }
    if (is_excluded(*ctx, rule)) {
        TRACE_RULE(log, "...rule is excluded from matching");
        return MATCH_NOTFOUND;
    }
    // A rule whose shortcut is not in the lower-cased URL stops here, before any option is looked
    // at.
    if (rule->shortcut != nullptr && rule->shortcut[0] != '\0' &&
        ctx->url_lower.find(rule->shortcut) == std::string::npos) {
        if (trace) {
            logger_log(log, LOG_LEVEL_TRACE, "%s(): ...url doesn't contain shortcut (%s)",
                       kMatchRule, rule->shortcut);
        }
        return MATCH_NOTFOUND;
    }
    if (!party_ok(*ctx, rule)) {
        TRACE_RULE(log, "...thirdparty check failed");
        return MATCH_NOTFOUND;
    }
    if (!type_ok(*ctx, rule)) {
        TRACE_RULE(log, "...request type check failed");
        return MATCH_NOTFOUND;
    }
    // The caller's flag skips the domain check altogether.
    if (!(ctx->request.request_flags & URLFILTER_SKIP_DOMAIN_CHECK) && !domains_ok(*ctx, rule)) {
        TRACE_RULE(log, "...domain check failed");
        return MATCH_NOTFOUND;
    }
    if (ctx->generic_blocked && !has_permitted_domains(rule)) {
        TRACE_RULE(log, "...generic rules check failed");
        return MATCH_NOTFOUND;
    }
    // The app check is skipped by the caller's flag and for rules without options.
    if (!(ctx->request.request_flags & URLFILTER_SKIP_APP_CHECK) && rule->options != nullptr &&
        !match_rule_apps(ctx->request.app_name, &rule->options->apps)) {
        TRACE_RULE(log, "...appname check failed");
        return MATCH_NOTFOUND;
    }
    int matched = match_regex(engine, *ctx, rule);
    if (matched <= 0) {
        if (matched == 0) {
            TRACE_RULE(log, "...url was not matched against rule regex");
        }
        // A broken expression is told apart from a plain miss so that the walk can remove the
        // rule.
        return matched < 0 ? MATCH_BROKEN : MATCH_NOTFOUND;
    }
    if (trace) {
        logger_log(log, LOG_LEVEL_TRACE, "%s(): URL '%s' matched rule '%.*s'!", kMatchRule,
                   ctx->request.url, static_cast<int>(rule->text_len), rule->text);
    }
    TRACE_RULE(log, "making sure this rule is not disabled by badfilter rules");
    int32_t badfilter_tag = 0;
    rule_ptr badfilter = find_badfilter(engine, *ctx, rule, &badfilter_tag);
    if (badfilter == nullptr) {
        return (rule->flags & RULE_WHITELIST) ? MATCH_EXCEPTION : MATCH_BLOCKING;
    }
    TRACE_RULE(log, "Rule is disabled by $badfilter, returning URLFILTER_NOTFOUND");
    // The badfilter itself goes into the results, as an exception or a block according to its own
    // whitelist flag.
    append_result(
        ctx,
        (badfilter->flags & RULE_WHITELIST) ? URLFILTER_ITEM_EXCEPTION : URLFILTER_ITEM_BLOCKING,
        badfilter, badfilter_tag);
    return MATCH_NOTFOUND;
}

// A rule can be reached through several buckets, for example under both hosts, several domain keys
// or several URL windows. Texts are compared so that it is reported once, under the tag of the
// first entry that found it.
bool already_found(const MatchContext &ctx, const cached_rule_t *rule) {
    for (const Found &found : ctx.results) {
        if (found.view.text_len == rule->text_len &&
            memcmp(found.view.text, rule->text, rule->text_len) == 0) {
            return true;
        }
    }
    return false;
}

// Removes rules that cannot be compiled or matched, after their bucket.
void remove_broken(urlfilter_s *engine, const std::vector<int32_t> &broken) {
    // Removal goes through urlfilter_clearrule(), which takes a text, so the text is copied before
    // removal drops the stored one. Ids whose rule can no longer be loaded are passed over.
    for (int32_t id : broken) {
        rule_ptr rule = storage_get(&engine->storage, id);
        if (rule != nullptr) {
            std::string text(rule->text, rule->text_len);
            rule = nullptr;
            urlfilter_clearrule(engine, text.c_str());
        }
    }
}

// Whether the URL holds the entry's shortcut. Through a shortcut bucket the
// shortcut can only sit where the key was found (`window`), which the entry's
// first bytes check without touching the shortcut itself; every occurrence of
// the key is a window of its own.
bool has_shortcut(const MatchContext &ctx, const index_entry_t &entry, long window) {
    // A length of 0 means the entry carries no prefilter to check, so every URL passes.
    if (entry.shortcut_len == 0) {
        return true;
    }
    const std::string &url = ctx.url_lower;
    if (window < 0) {
        return url.find(entry.shortcut, 0, entry.shortcut_len) != std::string::npos;
    }
    size_t start = static_cast<size_t>(window);
    // For example, take the shortcut "adserver" (8 bytes) keyed at offset 2 ("serve") and found at
    // window 10. It must start at byte 8 and end by byte 16 of the URL. Its 8-byte head is
    // compared, and the rest (0 bytes here) by memcmp.
    if (start < entry.key_offset || start - entry.key_offset + entry.shortcut_len > url.size()) {
        return false;
    }
    start -= entry.key_offset;
    size_t head_length = entry.shortcut_len < 8 ? entry.shortcut_len : 8;
    return shortcut_head(url.data() + start, head_length) == entry.head &&
           memcmp(url.data() + start + head_length, entry.shortcut + head_length,
                  entry.shortcut_len - head_length) == 0;
}

// The bucket starting at link `first` of `set` must stay untouched while it is
// walked: broken rules are removed only after the walk. `window` is where a
// shortcut bucket's key was found in the URL, -1 for the other tables.
void match_rules_from_table(urlfilter_s *engine, MatchContext *ctx, const table_set_t &set,
                            uint32_t first, long window) {
    // Removing a rule changes the entry pool, so broken ids are only collected during the walk and
    // removed once it is over.
    std::vector<int32_t> broken;
    logger_s *log = log_of(engine);
    for (uint32_t link = first; link != 0; link = set.entries.at(link).next) {
        const index_entry_t &entry = set.entries.at(link);
        // The shortcut check without the parsed rule: most candidates stop here.
        if (!has_shortcut(*ctx, entry, window)) {
            continue;
        }
        rule_ptr rule = storage_get(&engine->storage, entry.id);
        if (rule == nullptr) {
            broken.push_back(entry.id);
            continue;
        }
        // The check runs before matching, so a rule already reported is not matched again.
        if (already_found(*ctx, rule.get())) {
            continue;
        }
        if (ctx->trace) {
            logger_log(log, LOG_LEVEL_TRACE, "%s(): -> examining rule %.*s",
                       "match_rules_from_table", static_cast<int>(rule->text_len), rule->text);
        }
        int rc = match_rule(engine, ctx, rule.get());
        if (rc == MATCH_BROKEN) {
            broken.push_back(entry.id);
        } else if (rc == MATCH_EXCEPTION || rc == MATCH_BLOCKING) {
            append_result(
                ctx, rc == MATCH_EXCEPTION ? URLFILTER_ITEM_EXCEPTION : URLFILTER_ITEM_BLOCKING,
                rule, entry.user_tag);
        }
    }
    remove_broken(engine, broken);
}

void search_domain_key(urlfilter_s *engine, MatchContext *ctx, table_set_t *set, const char *key,
                       size_t length) {
    const char kFn[] = "search_by_domain";
    logger_s *log = log_of(engine);
    // Domain keys are urlfilter_key_hash() of the suffix text, and a hit yields the first link of
    // its bucket.
    const uint32_t *found = set->domains.find(urlfilter_key_hash(key, length));
    if (found == nullptr) {
        if (ctx->trace) {
            logger_log(log, LOG_LEVEL_TRACE,
                       "%s(): ...domains table did not find anything for %.*s", kFn,
                       static_cast<int>(length), key);
        }
        return;
    }
    size_t before = ctx->results.size();
    if (ctx->trace) {
        logger_log(log, LOG_LEVEL_TRACE, "%s(): url %s has %zu rules for domain %.*s", kFn,
                   ctx->request.url, set->entries.count(*found), static_cast<int>(length), key);
    }
    match_rules_from_table(engine, ctx, *set, *found, -1);
    if (ctx->trace) {
        logger_log(log, LOG_LEVEL_TRACE, "%s(): ...domains table found %u rules for %.*s", kFn,
                   static_cast<unsigned>(ctx->results.size() - before), static_cast<int>(length),
                   key);
    }
}

// Down to the registrable domain every suffix of a host keeps the host's
// public suffix: what follows the registrable domain's first label (a
// trailing dot left out, as the suffix lookup does).
size_t registry_of_domain(const char *domain, size_t length) {
    // For example, "example.co.uk" (13 bytes) has its first dot at 7, which gives 13 - 7 - 1 = 5,
    // the length of "co.uk".
    if (length > 0 && domain[length - 1] == '.') {
        --length;
    }
    const char *dot = static_cast<const char *>(memchr(domain, '.', length));
    return dot ? length - static_cast<size_t>(dot - domain) - 1 : 0;
}

// Walks the host's suffixes down to its registrable domain (or its last
// label), looking up each suffix and its any-TLD key.
void search_domains_for_host(urlfilter_s *engine, MatchContext *ctx, table_set_t *set,
                             std::string_view host, const char *domain) {
    if (host.empty() || set->domains.empty()) {
        return;
    }
    if (ctx->trace) {
        logger_log(log_of(engine), LOG_LEVEL_TRACE,
                   "%s(): searching for '%.*s' in domains table (%zu elements)...",
                   "urlfilter_search_domains_for_host", static_cast<int>(host.size()), host.data(),
                   set->domains.size());
    }
    // With a registrable domain, the walk stops before any suffix shorter than it, and the public
    // suffix length is computed once from it. Without one, the walk runs down to the last label
    // and measures each suffix.
    size_t min_length = domain ? strlen(domain) : 0;
    size_t host_registry = domain ? registry_of_domain(domain, min_length) : 0;
    for (size_t start = 0; start < host.size();) {
        std::string_view suffix = host.substr(start);
        if (suffix.size() < min_length) {
            break;
        }
        search_domain_key(engine, ctx, set, suffix.data(), suffix.size());
        size_t l = suffix.size();
        size_t r = domain ? host_registry : registry_length(suffix.data(), l);
        // The second key is the suffix without its public suffix and dot. For example,
        // "a.b.example.co.uk" with domain "example.co.uk" looks up "a.b.example.co.uk" and
        // "a.b.example", then "b.example.co.uk" and "b.example", then "example.co.uk" and
        // "example", and stops at "co.uk", which is shorter than 13 bytes.
        if (l <= 255 && r + 1 < l) {
            search_domain_key(engine, ctx, set, suffix.data(), l - r - 1);
        }
        size_t dot = suffix.find('.');
        if (dot == std::string_view::npos) {
            break;
        }
        start += dot + 1;
    }
}

void search_shortcuts(urlfilter_s *engine, MatchContext *ctx, table_set_t *set) {
    if (set->shortcuts.empty()) {
        return;
    }
    const char kFn[] = "urlfilter_search_shortcuts";
    logger_s *log = log_of(engine);
    if (ctx->trace) {
        logger_log(log, LOG_LEVEL_TRACE,
                   "%s(): searching for '%s' in shortcuts table (%zu elements)...", kFn,
                   ctx->url_lower.c_str(), set->shortcuts.size());
    }
    const std::string &url = ctx->url_lower;
    // Every five-byte window of the lower-cased URL is tried. The bit filter rules out most
    // windows before the table lookup, and the window's position lets has_shortcut() check where
    // the shortcut must sit.
    for (size_t p = 0; p + URLFILTER_SHORTCUT_KEY_LENGTH <= url.size(); ++p) {
        uint32_t key = shortcut_key(url.data() + p);
        if (!shortcut_bit_set(set, key)) {
            continue;
        }
        const uint32_t *found = set->shortcuts.find(key);
        if (found == nullptr) {
            continue;
        }
        if (ctx->trace) {
            logger_log(log, LOG_LEVEL_TRACE,
                       "%s(): shortcut %.*s matched for url %s, rules table has %zu elements", kFn,
                       static_cast<int>(URLFILTER_SHORTCUT_KEY_LENGTH), url.data() + p,
                       ctx->request.url, set->entries.count(*found));
        }
        match_rules_from_table(engine, ctx, *set, *found, static_cast<long>(p));
    }
    if (ctx->trace) {
        logger_log(log, LOG_LEVEL_TRACE, "%s(): ...shortcuts table found %u rules", kFn,
                   static_cast<unsigned>(ctx->results.size()));
    }
}

void search_leftovers(urlfilter_s *engine, MatchContext *ctx, table_set_t *set) {
    // Link 0 ends a bucket, so no leftovers means nothing to walk.
    if (set->leftovers == 0) {
        return;
    }
    const char kFn[] = "urlfilter_search_leftovers";
    logger_s *log = log_of(engine);
    if (ctx->trace) {
        logger_log(log, LOG_LEVEL_TRACE,
                   "%s(): searching for '%s' in leftovers table (%zu elements)...", kFn,
                   ctx->url_lower.c_str(), set->entries.count(set->leftovers));
    }
    // Every leftover entry is considered for every URL; only its prefilter, searched anywhere in
    // the URL, narrows the walk.
    match_rules_from_table(engine, ctx, *set, set->leftovers, -1);
    if (ctx->trace) {
        logger_log(log, LOG_LEVEL_TRACE, "%s(): ...leftovers table found %u rules", kFn,
                   static_cast<unsigned>(ctx->results.size()));
    }
}

void search_table_set(urlfilter_s *engine, MatchContext *ctx, table_set_t *set) {
    // The order decides the order of results, and which index entry's tag a rule reached twice
    // keeps: both hosts' domains come first, then the shortcuts, then the leftovers.
    search_domains_for_host(engine, ctx, set, referrer_host(*ctx), ctx->referrer_domain);
    search_domains_for_host(engine, ctx, set, url_host(*ctx), ctx->url_domain);
    search_shortcuts(engine, ctx, set);
    search_leftovers(engine, ctx, set);
}

// The page's own rules: the referrer matched as a document against itself,
// left in `page`'s results.
void match_referrer(urlfilter_s *engine, const urlfilter_request_t *request, MatchContext *page) {
    page->results.clear();
    // Without a referrer there is no page, and the page's results stay empty.
    if (request->referrer_len == 0) {
        return;
    }
    // The copy keeps the request's referrer, so the page is compared with itself and is judged
    // first-party.
    urlfilter_request_t document = *request;
    document.url = request->referrer;
    document.url_len = request->referrer_len;
    document.request_type = CONTENT_DOCUMENT;
    document.request_flags &= static_cast<uint8_t>(~URLFILTER_THIRD_PARTY);
    if (!build_context(&document, log_of(engine), page)) {
        logger_log(log_of(engine), LOG_LEVEL_WARN, "%s(): Couldn't parse referer '%.*s'",
                   "match_referrer", static_cast<int>(request->referrer_len), request->referrer);
        page->results.clear();
        return;
    }
    // Only the page-level tables are searched for the page.
    search_table_set(engine, page, &engine->document_tables);
}

// Applies the page's rules to the request context; true when the page is
// whitelisted as a whole.
bool apply_page_rules(MatchContext *ctx, const FoundList &page) {
    bool whitelisted = false;
    for (const Found &found : page) {
        uint32_t flags = found.view.flags;
        // These are the badfilter rules match_rule() reported in place of the rules they switched
        // off, and they do not change the page.
        if (flags & RULE_BADFILTER) {
            continue;
        }
        ctx->generic_blocked = ctx->generic_blocked || (flags & RULE_GENERICBLOCK);
        // A page-level rule carrying urlblock or document makes the request be searched only in
        // the page-level tables.
        whitelisted = whitelisted || (flags & (RULE_URLBLOCK | RULE_DOCUMENT));
    }
    return whitelisted;
}

std::vector<urlfilter_item_t> as_items(FoundList &found) {
    std::vector<urlfilter_item_t> items;
    items.reserve(found.size());
    for (Found &f : found) {
        // Each item points into the found list, so the list must stay alive and unchanged until
        // build_multirules() has taken what it keeps.
        f.view.owner = &f.rule;  // the list no longer moves
        items.push_back({f.kind, &f.view});
    }
    return items;
}

urlfilter_multirules_t finish(MatchContext *ctx, MatchContext *page) {
    std::vector<urlfilter_item_t> request_items = as_items(ctx->results);
    std::vector<urlfilter_item_t> page_items = as_items(page->results);
    urlfilter_rule_list_t request_list{request_items.data(), request_items.size()};
    urlfilter_rule_list_t page_list{page_items.data(), page_items.size()};
    // This runs before the lease's destructor clears both result lists, which the items point
    // into.
    return build_multirules(&request_list, &page_list);
}

}  // namespace

urlfilter_multirules_t urlfilter_matchurl(urlfilter_s *engine, const urlfilter_request_t *request) {
    ContextLease lease;
    MatchContext *ctx = lease.request();
    // An unparsable URL gives an empty result, and the page is never looked at.
    if (!build_context(request, log_of(engine), ctx)) {
        logger_log(
            log_of(engine), LOG_LEVEL_DEBUG, "%s(): Couldn't parse url '%.*s' and referer '%.*s'",
            "urlfilter_matchurl", static_cast<int>(request->url_len), request->url,
            static_cast<int>(request->referrer_len), request->referrer ? request->referrer : "");
        return {};
    }
    match_referrer(engine, request, lease.page());
    bool whitelisted = apply_page_rules(ctx, lease.page()->results);
    // On a whitelisted page, only the page-level rules are tried against the request.
    search_table_set(engine, ctx, whitelisted ? &engine->document_tables : &engine->request_tables);
    return finish(ctx, lease.page());
}

urlfilter_multirules_t urlfilter_match_rule_text(urlfilter_s *engine, const char *text,
                                                 size_t length,
                                                 const urlfilter_request_t *request) {
    cached_rule_t rule{};
    // The text is parsed with tag 0 and never stored or indexed; it is matched on its own under
    // the same page context as a stored rule.
    if (parse_rule(&engine->context, text, length, 0, &rule) != RULE_PARSE_OK) {
        return {};
    }
    // Released however the match ends, std::bad_alloc included.
    OvCPtr<cached_rule_t, rule_release> parsed(&rule);
    ContextLease lease;
    MatchContext *ctx = lease.request();
    if (!build_context(request, log_of(engine), ctx)) {
        return {};
    }
    // The third-party bit is set back to the caller's, so the referrer comparison in
    // build_context() does not set it here.
    ctx->third_party = (request->request_flags & URLFILTER_THIRD_PARTY) != 0;
    match_referrer(engine, request, lease.page());
    bool whitelisted = apply_page_rules(ctx, lease.page()->results);
    // On a whitelisted page, the rule is tried only when it is itself a page-level exception.
    bool page_exception = (rule.flags & RULE_WHITELIST) && (rule.flags & RULE_DOCUMENT);
    if (!whitelisted || page_exception) {
        match_rule(engine, ctx, &rule);
    }
    return finish(ctx, lease.page());
}
