/*
 * Answers the browser API's commands. Each handler gets the request context and parsed query,
 * fills the response head and body, and returns a CommandProcResult that ov_command_status_code
 * and ov_command_status_reason turn into an HTTP status. Handlers reach the proxy filters through
 * the host's provider (facade_of, filter_of); a missing provider or filter gives an error answer.
 * The kCommands table maps names to handlers and marks which need a signature, and the
 * OvBrowserApi queries read it and the smaller name lists. Rule-changing handlers store the rule
 * text in the context and then notify the host. sfbr-script may answer later by leaving a pending
 * check in the context.
 */
#include "core/proxy/browserapi/browser_api.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/commons/c_owner.h"
#include "core/commons/integer_text.h"
#include "core/commons/json_writer.h"
#include "core/filtering/rulecommon/rule_kind.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/browserapi/browser_api_log.h"
#include "core/proxy/browserapi/change_time.h"
#include "core/proxy/browserapi/gm_store.h"
#include "core/proxy/browserapi/gm_xml_http_request.h"
#include "core/proxy/browserapi/temporary_rule.h"
#include "core/proxy/browserapi/userscript_match.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/browserapi/whitelist_cookie_manager.h"
#include "core/proxy/browsing/filter_parental.h"
#include "core/proxy/browsing/filter_safebrowsing.h"
#include "core/proxy/content/content_script_values.h"
#include "core/proxy/content/filter_content.h"
#include "core/proxy/content/page_templates.h"
#include "core/proxy/filter_kinds.h"
#include "core/proxy/proxy_filter.h"
#include "ovcore/ovcore.h"

namespace {

using Context = OvBrowserApi::Context;
using Facade = std::shared_ptr<OvProxyFilter>;

constexpr const char *kTextType = "text/plain; charset=utf-8";
constexpr const char *kJsonType = "application/json";
constexpr const char *kScriptType = "text/javascript; charset=utf-8";

// A provider without a get function yields no facade, which every handler treats as a disabled
// filter.
Facade facade_of(const Context &context) {
    const OvProxyFilterProvider &provider = context.host.proxy_filter;
    return provider.get ? provider.get(provider.arg) : nullptr;
}

template <typename Filter>
Filter *filter_of(const Facade &facade) {
    // Filters are looked up by their typeid. The cast relies on the facade returning an object of
    // exactly that type for that id.
    return facade ? static_cast<Filter *>(facade->getFilter(typeid(Filter))) : nullptr;
}

// Without request headers the cookie text is empty, which reads as a request carrying no whitelist
// cookies.
std::string_view request_cookies(const Context &context) {
    return context.request_headers ? context.request_headers->getFieldOrEmpty("Cookie")
                                   : std::string_view();
}

// Returns `result` unchanged, so a handler can fill the answer and return in one statement.
CommandProcResult text(OvHttpHeaders &head, std::string &body, CommandProcResult result,
                       std::string_view message) {
    head.putField("Content-Type", kTextType);
    body = message;
    return result;
}

CommandProcResult json(OvHttpHeaders &head, std::string &body, CommandProcResult result,
                       std::string_view error) {
    head.putField("Content-Type", kJsonType);
    // The error text is used only for a result other than OK; an OK answer is always the fixed
    // success object.
    body = result == CommandProcResult::OK ? ov_api_success() : ov_api_failure(error);
    return result;
}

// Tells the host what a page changed, so that a host can persist it.
void notify_rule(const Context &context, std::string_view type) {
    // Nothing is sent until a rule text is set, which is why each caller runs set_rule_text first.
    if (context.host.on_event == nullptr || !context.rule_text) {
        return;
    }
    OvHostEvent event;
    // The local string keeps the bytes behind event.name and the "type" parameter alive until
    // sendParameters returns.
    std::string name(type);
    event.name = name.c_str();
    sendParameters(context.host.on_event, context.host.on_event_arg, event,
                   {{"type", name.c_str()}, {"rule", context.rule_text->c_str()}}, nullptr);
}

void set_rule_text(Context &context, std::string_view rule) {
    context.rule_text = std::string(rule);
}

// The cookie goes in the X-Set-Cookie field, which Access-Control-Expose-Headers makes readable to
// the page's script. On success the body is left untouched for the caller to fill.
CommandProcResult cookie_answer(Context &context, int kind, std::string_view url,
                                OvHttpHeaders &head, std::string &body) {
    std::string host = ov_cookie_host(url);
    Facade facade = facade_of(context);
    if (host.empty() || !facade) {
        return text(head, body, CommandProcResult::BAD_REQUEST, "'url' parameter is invalid");
    }
    head.putField("Access-Control-Expose-Headers", "X-Set-Cookie");
    head.putField("X-Set-Cookie", facade->getCookieManager().makeCookie(kind, host));
    return CommandProcResult::OK;
}

CommandProcResult sfbr_tmp_exception(Context &context, const OvQueryParameters &query,
                                     const std::string *, OvHttpHeaders &head, std::string &body) {
    std::string_view url = query.get("url");
    if (url.empty()) {
        return text(head, body, CommandProcResult::BAD_REQUEST, "'url' parameter is empty");
    }
    logger_log(ov_browser_api_log(), LOG_LEVEL_DEBUG,
               "%sbrowser api request contains add safebrowsing exception parameter",
               context.log_prefix.c_str());
    // Only the URL's presence is checked here; cookie_answer rejects a URL from which no host can
    // be taken.
    return cookie_answer(context, WHITELIST_COOKIE_SAFEBROWSING, url, head, body);
}

CommandProcResult content_script(Context &context, const OvQueryParameters &query,
                                 const std::string *, OvHttpHeaders &head, std::string &body) {
    Facade facade = facade_of(context);
    auto *content = filter_of<OvFilterContent>(facade);
    if (content == nullptr) {
        return text(head, body, CommandProcResult::INTERNAL_ERROR, "content filter is disabled");
    }
    // The stealth and safebrowsing filters are optional: a null one only switches off its part of
    // the script.
    try {
        auto *stealth = filter_of<OvFilterStealthmode>(facade);
        auto *safebrowsing = filter_of<OvFilterSafebrowsing>(facade);
        std::string_view cookies = request_cookies(context);
        // A domain the user proceeded to gets no page-side check: its answer
        // would reload the page into the warning again.
        auto needsCheck = [safebrowsing, cookies](std::string_view domain) {
            return safebrowsing != nullptr &&
                   !ov_browsing_excepted(WHITELIST_COOKIE_SAFEBROWSING,
                                         ov_browsing_host_of("http://" + std::string(domain) + "/"),
                                         cookies) &&
                   safebrowsing->needsPageCheck(domain);
        };
        std::vector<substitution_pair> pairs =
            composeContentScriptValues(*content, query, context.api_host,
                                       stealth != nullptr && stealth->enabled(), needsCheck);
        body = renderTemplate(PAGE_TEMPLATE_CONTENT_SCRIPT, &pairs);
    } catch (const std::exception &error) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "%scontent script failed: %s",
                   context.log_prefix.c_str(), error.what());
        return text(head, body, CommandProcResult::INTERNAL_ERROR, "Internal error");
    }
    // The script embeds the rules and values of this moment: it is sent
    // uncacheable (cache_seconds stays 0) rather than for an hour.
    head.putField("Content-Type", kScriptType);
    return CommandProcResult::OK;
}

// Tells the host about a page-side check, with every query parameter.
void notify_script_check(ov_event_callback on_event, void *arg,
                         const std::vector<std::pair<std::string, std::string>> &params) {
    if (on_event == nullptr) {
        return;
    }
    OvHostEvent event;
    event.name = "sfbr-script";
    std::vector<OvEventParam> pairs;
    for (const auto &[name, value] : params) {
        pairs.push_back({name.c_str(), value.c_str()});
    }
    sendParameters(on_event, arg, event, std::move(pairs), nullptr);
}

// The check of an ASYNC "sfbr-script" answer, owned by the context.
struct ScriptCheck {
    // Destroying the ScriptCheck destroys the handle, so the check lives exactly as long as the
    // context keeps it.
    std::unique_ptr<CheckHandle> handle;
};

CommandProcResult sfbr_script(Context &context, const OvQueryParameters &query, const std::string *,
                              OvHttpHeaders &head, std::string &body) {
    auto *safebrowsing = filter_of<OvFilterSafebrowsing>(facade_of(context));
    if (safebrowsing == nullptr) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_TRACE, "%ssafebrowsing filter is disabled",
                   context.log_prefix.c_str());
        return text(head, body, CommandProcResult::INTERNAL_ERROR,
                    "safebrowsing filter is disabled");
    }
    // Without the page's URL the check could only answer that all is well.
    if (query.get("u").empty()) {
        return text(head, body, CommandProcResult::BAD_REQUEST, "'u' parameter is empty");
    }
    // Exactly one non-empty "u" is accepted: an empty first value or a repeated one answers 400
    // before any check starts.
    if (query.getAll("u").size() > 1) {
        return text(head, body, CommandProcResult::BAD_REQUEST, "'u' parameter is duplicated");
    }
    // The parameters are copied into owned strings because the deferred callback may run after the
    // query is gone.
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto &[name, value] : query.sorted()) {
        params.emplace_back(name, value);
    }
    // The callback captures the respond and event callbacks by value, not the context, so it still
    // works after this handler has returned.
    auto later = [respond = context.respond, respond_arg = context.respond_arg,
                  on_event = context.host.on_event, on_event_arg = context.host.on_event_arg,
                  params](OvFilterResult &result) {
        OvBrowserApiAnswer answer;
        answer.head = std::move(result.response);
        answer.body = std::move(result.body);
        // The deferred answer goes through ov_browser_api_finish itself, since no dispatcher
        // return path is left to do it.
        ov_browser_api_finish(answer, CommandProcResult::OK, 0);
        notify_script_check(on_event, on_event_arg, params);
        if (respond != nullptr) {
            respond(respond_arg, answer.head, answer.body);
        }
    };
    CheckScriptResult check = safebrowsing->scriptCheck(context.event_loop, query,
                                                        request_cookies(context), std::move(later));
    // On a deferred verdict the context takes the handle through pending and pending_release, and
    // the Context destructor frees it. ASYNC tells the caller that the answer will arrive through
    // respond.
    if (check.verdict == OV_VERDICT_DEFERRED) {
        context.pending = new ScriptCheck{std::move(check.handle)};
        context.pending_release = [](void *pending) { delete static_cast<ScriptCheck *>(pending); };
        return CommandProcResult::ASYNC;
    }
    // For an immediate verdict the host gets the same notification as on the deferred path, and
    // the check's own head and body become the response.
    notify_script_check(context.host.on_event, context.host.on_event_arg, params);
    head = std::move(check.head);
    body = std::move(check.body);
    return CommandProcResult::OK;
}

CommandProcResult userscripts_disabled(Context &context, OvHttpHeaders &head, std::string &body) {
    logger_log(ov_browser_api_log(), LOG_LEVEL_TRACE, "%suserscripts are disabled",
               context.log_prefix.c_str());
    return text(head, body, CommandProcResult::INTERNAL_ERROR, "userscripts are disabled");
}

int64_t wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The origin of the page that asks: its Origin field, else its Referer
// (which the default policy cuts to the origin across origins); empty when
// the browser tells neither.
std::string asking_origin(const Context &context) {
    // Requires context.request_headers to be set; this function dereferences it without a test.
    const OvHttpHeaders &request = *context.request_headers;
    std::string origin = userscript_origin_of(request.getFieldOrEmpty("Origin"));
    return origin.empty() ? userscript_origin_of(request.getFieldOrEmpty("Referer")) : origin;
}

// Selects the named scripts that run on `origin`; the others are logged
// and left out, so no page receives a script (or its values) that its
// origin does not run.
void select_scripts(const Context &context, const OvQueryParameters &query,
                    const OvUserscripts &registry, const std::string &origin,
                    OvUserscriptEmitter &emitter) {
    const char *prefix = context.log_prefix.c_str();
    // Every "name" value is tried in order. A repeated name that qualifies is passed to select
    // again.
    for (std::string_view name : query.getAll("name")) {
        const userscript *script = registry.find(name);
        // The %.*s format needs an int length, and name is a string_view that may not be
        // null-terminated.
        int length = static_cast<int>(name.size());
        if (script == nullptr) {
            logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "%sscript %.*s isn't found", prefix,
                       length, name.data());
        } else if (!userscript_applies_to_origin(*script, origin)) {
            logger_log(ov_browser_api_log(), LOG_LEVEL_WARN, "%sscript %.*s doesn't run on '%s'",
                       prefix, length, name.data(), origin.c_str());
        } else {
            emitter.select(name);
        }
    }
}

CommandProcResult user_script(Context &context, const OvQueryParameters &query, const std::string *,
                              OvHttpHeaders &head, std::string &body) {
    Facade facade = facade_of(context);
    // The snapshot is a shared pointer, so the registry read by the emitter and select_scripts
    // stays alive for this whole call.
    std::shared_ptr<const OvUserscripts> registry =
        facade ? facade->userscripts().snapshot() : nullptr;
    if (!registry) {
        return userscripts_disabled(context, head, body);
    }
    std::string origin = asking_origin(context);
    // The emitter is given wall-clock seconds, unlike the password check, which uses the steady
    // clock.
    OvUserscriptEmitter emitter(registry, context.api_host, origin, wall_seconds());
    select_scripts(context, query, *registry, origin, emitter);
    std::string wrapper;
    int written;
    // writeNextPiece returns 1 while pieces remain. The loop ends on 0 when done, or on a negative
    // value when a value could not be read.
    while ((written = emitter.writeNextPiece(wrapper)) == 1) {
    }
    if (written < 0) {
        return text(head, body, CommandProcResult::INTERNAL_ERROR, "Can't read userscript values");
    }
    // The wrapper carries values and a capability for this page's origin:
    // it is sent uncacheable (cache_seconds stays 0), as the content script.
    body = std::move(wrapper);
    head.putField("Content-Type", kScriptType);
    return CommandProcResult::OK;
}

// The steady clock does not move when the system time is changed, so the password throttle cannot
// be shifted by setting the clock.
int64_t monotonic_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CommandProcResult check_password(Context &context, const OvQueryParameters &query,
                                 const std::string *, OvHttpHeaders &head, std::string &body) {
    using Check = OvFilterParentalControl::PasswordCheck;
    auto *parental = filter_of<OvFilterParentalControl>(facade_of(context));
    const char *prefix = context.log_prefix.c_str();
    if (parental == nullptr) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_TRACE, "%sparental control is disabled", prefix);
        return text(head, body, CommandProcResult::INTERNAL_ERROR, "parental control is disabled");
    }
    // The password itself never reaches a log line: its length does.
    std::string_view password = query.get("password");
    logger_log(ov_browser_api_log(), LOG_LEVEL_TRACE, "%schecking password of %zu bytes", prefix,
               password.size());
    switch (parental->checkPassword(password, monotonic_seconds())) {
        case Check::CORRECT: {
            logger_log(ov_browser_api_log(), LOG_LEVEL_TRACE, "%spassword is correct", prefix);
            // An empty or hostless domain turns into a URL with no host, which cookie_answer
            // refuses; the answer is then "'domain' parameter is invalid".
            std::string domain(query.get("domain"));
            CommandProcResult result = cookie_answer(context, WHITELIST_COOKIE_PARENTAL,
                                                     "http://" + domain + "/", head, body);
            if (result == CommandProcResult::OK) {
                // The unlock uses the same host derivation as the cookie, so both refer to the
                // same host.
                parental->unlocked(ov_cookie_host("http://" + domain + "/"));
            }
            // On success cookie_answer left the body empty and this sets "True". On failure its
            // message is replaced with one that names the domain.
            return result == CommandProcResult::OK
                       ? text(head, body, CommandProcResult::OK, "True")
                       : text(head, body, result, "'domain' parameter is invalid");
        }
        // NOT_SET, THROTTLED and WRONG all fall through to the same 200 "False", so the page
        // cannot tell them apart; only the log can.
        case Check::NOT_SET:
            logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "password is not set");
            break;
        case Check::THROTTLED:
            logger_log(ov_browser_api_log(), LOG_LEVEL_WARN, "%spassword attempts are throttled",
                       prefix);
            break;
        case Check::WRONG:
            break;
    }
    logger_log(ov_browser_api_log(), LOG_LEVEL_TRACE, "%spassword is incorrect", prefix);
    return text(head, body, CommandProcResult::OK, "False");
}

CommandProcResult add(Context &context, const OvQueryParameters &query, const std::string *,
                      OvHttpHeaders &head, std::string &body) {
    std::string rule(query.get("rule"));
    if (rule.empty()) {
        return json(head, body, CommandProcResult::BAD_REQUEST, "'rule' parameter is empty");
    }
    Facade facade = facade_of(context);
    // The facade is passed by the address of its shared pointer, or as null when there is none.
    int status = OvCApiPFAddRule(facade ? &facade : nullptr, rule.c_str());
    if (status != OVCORE_RULE_OK) {
        return json(
            head, body, CommandProcResult::INTERNAL_ERROR,
            status == OVCORE_RULE_REFUSED ? "Invalid rule (extension)" : "Can't add a rule");
    }
    set_rule_text(context, rule);
    notify_rule(context, "add");
    return json(head, body, CommandProcResult::OK, {});
}

// The whole value must be decimal digits, at most the cap.
bool parse_timeout(std::string_view text, uint64_t *seconds) {
    // parse_integer must consume the whole text, so trailing characters fail. Zero is accepted,
    // and any value above TEMPORARY_RULE_MAX_LIFETIME fails.
    return parse_integer(text, 8, seconds) == text.size() &&
           *seconds <= TEMPORARY_RULE_MAX_LIFETIME;
}

CommandProcResult notblock(Context &context, const OvQueryParameters &query, const std::string *,
                           OvHttpHeaders &head, std::string &body) {
    std::string_view rule = query.get("rule");
    std::string_view timeout_text = query.get("timeout");
    if (rule.empty() || timeout_text.empty()) {
        return json(head, body, CommandProcResult::BAD_REQUEST,
                    "'rule' or 'timeout' parameter is empty");
    }
    uint64_t timeout = 0;
    if (!parse_timeout(timeout_text, &timeout)) {
        return json(head, body, CommandProcResult::BAD_REQUEST, "'timeout' parameter is invalid");
    }
    // The same refusal as the rule interface's: a page never puts content
    // into pages, not even for a while.
    if ((rule_classify(rule).flags & RULE_CLASS_INJECTS) != 0) {
        return json(head, body, CommandProcResult::INTERNAL_ERROR, "Invalid rule (extension)");
    }
    // addTemporaryRule needs an event loop, so a context without one answers 500 before anything
    // is added.
    if (context.event_loop == nullptr) {
        return json(head, body, CommandProcResult::INTERNAL_ERROR, "Internal error");
    }
    const char *error = nullptr;
    if (addTemporaryRule(context.host.proxy_filter, *context.event_loop, context.log_prefix.c_str(),
                         rule.data(), rule.size(), timeout, &error) != 0) {
        return json(head, body, CommandProcResult::INTERNAL_ERROR, error);
    }
    // The change time is touched only after the temporary rule was accepted.
    ov_rule_change_time_touch();
    set_rule_text(context, rule);
    notify_rule(context, "notblock");
    return json(head, body, CommandProcResult::OK, {});
}

CommandProcResult remove(Context &context, const OvQueryParameters &query, const std::string *,
                         OvHttpHeaders &head, std::string &body) {
    std::string rule(query.get("rule"));
    if (rule.empty()) {
        return json(head, body, CommandProcResult::BAD_REQUEST, "'rule' parameter is empty");
    }
    Facade facade = facade_of(context);
    if (OvCApiPFClearRule(facade ? &facade : nullptr, rule.c_str()) != OVCORE_RULE_OK) {
        return json(head, body, CommandProcResult::INTERNAL_ERROR, "Can't remove the rule");
    }
    set_rule_text(context, rule);
    notify_rule(context, "remove");
    return json(head, body, CommandProcResult::OK, {});
}

CommandProcResult is_filtered(Context &context, const OvQueryParameters &query, const std::string *,
                              OvHttpHeaders &head, std::string &body) {
    std::string url(query.get("url"));
    Facade facade = facade_of(context);
    char *rule = nullptr;
    // Any returned rule text is wrapped and becomes the context's rule text, whatever the answer
    // code.
    int answer = OvCApiPFIsFiltered(facade ? &facade : nullptr, url.c_str(), nullptr, &rule);
    OvMallocText owned(rule);
    if (owned) {
        set_rule_text(context, owned.get());
    }
    // Both filtered codes answer result true and both unfiltered codes answer result false. Any
    // other code, such as for an unreadable URL, answers 400 as plain text.
    switch (answer) {
        case OVCORE_FILTERED:
        case OVCORE_FILTERED_BADFILTER:
            return json(head, body, CommandProcResult::OK, {});
        case OVCORE_UNFILTERED_SITE:
        case OVCORE_UNFILTERED_EXCEPTION:
            head.putField("Content-Type", kJsonType);
            body = "{\"result\":false,\"error\":null}";
            return CommandProcResult::OK;
        default:
            return text(head, body, CommandProcResult::BAD_REQUEST, "'url' parameter is invalid");
    }
}

CommandProcResult change_filtering_state(Context &context, const OvQueryParameters &query,
                                         const std::string *, OvHttpHeaders &head,
                                         std::string &body) {
    std::string domain(query.get("domain"));
    std::string_view state = query.get("state");
    if (domain.empty() || state.empty()) {
        return json(head, body, CommandProcResult::BAD_REQUEST,
                    "'domain' or 'state' parameter is empty");
    }
    // Only the exact lower-case words "true" and "false" are accepted.
    if (state != "true" && state != "false") {
        return json(head, body, CommandProcResult::BAD_REQUEST, "invalid 'state' parameter");
    }
    Facade facade = facade_of(context);
    const char *error = nullptr;
    char *rule = nullptr;
    int status = OvCApiPFChangeFilteringState(facade ? &facade : nullptr, domain.c_str(),
                                              state == "true", &error, &rule);
    // The rule text is taken before the status check, so it is held even when the call fails; it
    // is stored only on success.
    OvMallocText owned(rule);
    if (status != 0) {
        return json(head, body, CommandProcResult::INTERNAL_ERROR,
                    error ? error : "Internal error");
    }
    if (owned) {
        set_rule_text(context, owned.get());
    }
    notify_rule(context, "change-filtering-state");
    return json(head, body, CommandProcResult::OK, {});
}

CommandProcResult gm_xml_http_request(Context &context, const OvQueryParameters &query,
                                      const std::string *, OvHttpHeaders &head, std::string &body) {
    return ov_gmxhr_command(context, query, head, body);
}

using GmStoreOperation = int (OvGmStore::*)(const OvUserscripts *, gm_value_record &, const char *);

// Runs a store operation for the script the dispatcher checked; the
// store's codes answer 400 (a refused record), 403 (not permitted) or 500.
CommandProcResult gm_store_call(Context &context, const OvQueryParameters &query,
                                GmStoreOperation operation, OvHttpHeaders &head,
                                std::string &body) {
    // The store is fetched before the userscript test, but a context without userscripts answers
    // "disabled" either way.
    std::shared_ptr<OvGmStore> store = ov_gm_store();
    if (!context.userscripts) {
        return userscripts_disabled(context, head, body);
    }
    if (!store) {
        return json(head, body, CommandProcResult::INTERNAL_ERROR, "GM value storage is disabled");
    }
    // An absent variable_value reads as empty, which deleteValue accepts and setValue never
    // receives because of its own check.
    gm_value_record record{
        query.get("unique_name"), query.get("variable_key"), query.get("variable_value"), {}};
    // The operation is called as a member of the store. Its code is mapped to 400, 403 or 500, and
    // the store's message is passed through.
    switch (((*store).*operation)(context.userscripts.get(), record, context.log_prefix.c_str())) {
        case GM_STORE_OK:
            return json(head, body, CommandProcResult::OK, {});
        case GM_STORE_BAD_RECORD:
            return json(head, body, CommandProcResult::BAD_REQUEST, record.message);
        case GM_STORE_REFUSED:
            return json(head, body, CommandProcResult::FORBIDDEN, record.message);
        default:
            return json(head, body, CommandProcResult::INTERNAL_ERROR,
                        record.message.empty() ? "Internal error" : record.message);
    }
}

CommandProcResult gm_set_value(Context &context, const OvQueryParameters &query,
                               const std::string *, OvHttpHeaders &head, std::string &body) {
    // An empty value is refused, so this command can never store an empty string.
    if (query.get("unique_name").empty() || query.get("variable_key").empty() ||
        query.get("variable_value").empty()) {
        return json(head, body, CommandProcResult::BAD_REQUEST,
                    "'unique_name' or 'variable_key' or 'variable_value' parameter is empty");
    }
    return gm_store_call(context, query, &OvGmStore::setValue, head, body);
}

CommandProcResult gm_delete_value(Context &context, const OvQueryParameters &query,
                                  const std::string *, OvHttpHeaders &head, std::string &body) {
    if (query.get("unique_name").empty() || query.get("variable_key").empty()) {
        return json(head, body, CommandProcResult::BAD_REQUEST,
                    "'unique_name' or 'variable_key' parameter is empty");
    }
    return gm_store_call(context, query, &OvGmStore::deleteValue, head, body);
}

// Only checks that "url" is present and answers success; nothing else happens.
CommandProcResult send_abuse(Context &, const OvQueryParameters &query, const std::string *,
                             OvHttpHeaders &head, std::string &body) {
    if (query.get("url").empty()) {
        return json(head, body, CommandProcResult::BAD_REQUEST, "'url' parameter is empty");
    }
    return json(head, body, CommandProcResult::OK, {});
}

CommandProcResult cert_page(Context &, const OvQueryParameters &, const std::string *,
                            OvHttpHeaders &head, std::string &body) {
    std::vector<substitution_pair> pairs{{"locale", ov_host_string(OvHostString::Locale), true}};
    body = renderTemplate(PAGE_TEMPLATE_CERTIFICATE, &pairs);
    head.setStatusCode(200);
    head.setStatusString("OK");
    head.putField("Content-Type", "text/html; charset=utf-8");
    return CommandProcResult::OK;
}

CommandProcResult cert_file(Context &context, const OvQueryParameters &, const std::string *,
                            OvHttpHeaders &head, std::string &body) {
    // The CA certificate text from the context is sent as it is.
    body = context.ca_cert;
    head.setStatusCode(200);
    head.setStatusString("OK");
    head.putField("Content-Type", "application/x-x509-ca-cert");
    return CommandProcResult::OK;
}

struct Command {
    std::string_view name;
    OvBrowserApi::Handler handler;
    bool signed_only;
};

// The certificate paths are not commands; findPath handles them. signed_only marks the entries
// that needsSignature reports.
constexpr std::array<Command, 14> kCommands{{
    {"sfbr-tmp-exception", sfbr_tmp_exception, true},
    {"content-script", content_script, false},
    {"sfbr-script", sfbr_script, false},
    {"user-script", user_script, false},
    {"check-password", check_password, true},
    {"add", add, true},
    {"notblock", notblock, true},
    {"remove", remove, true},
    {"is-filtered", is_filtered, true},
    {"change-filtering-state", change_filtering_state, true},
    {"gm-xml-http-request", gm_xml_http_request, false},
    {"gm-set-value", gm_set_value, false},
    {"gm-delete-value", gm_delete_value, false},
    {"send-abuse", send_abuse, false},
}};

// servesPageContent reads this list, which is separate from kCommands.
constexpr std::array<std::string_view, 5> kPageContentCommands{
    "sfbr-tmp-exception", "sfbr-script", "content-script", "user-script", "check-password"};

// Commands a userscript calls: the page capability guards them, since a
// page cannot sign what it sends (its values) with the core's secret.
constexpr std::array<std::string_view, 3> kUserscriptCommands{"gm-set-value", "gm-delete-value",
                                                              "gm-xml-http-request"};

// Matched exactly and case-sensitively, so "get" is not allowed.
constexpr std::array<std::string_view, 7> kGmMethods{"GET",    "HEAD",    "POST", "PUT",
                                                     "DELETE", "OPTIONS", "PATCH"};

// Linear search returning the first entry whose name matches; an unknown type gives null.
const Command *find(std::string_view type) {
    for (const Command &command : kCommands) {
        if (command.name == type) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace

// ASYNC and any other value map to 0, meaning no status line is produced for them here.
int ov_command_status_code(CommandProcResult result) {
    switch (result) {
        case CommandProcResult::INTERNAL_ERROR:
            return 500;
        case CommandProcResult::BAD_REQUEST:
            return 400;
        case CommandProcResult::OK:
            return 200;
        case CommandProcResult::FORBIDDEN:
            return 403;
        default:
            return 0;
    }
}

const char *ov_command_status_reason(CommandProcResult result) {
    switch (result) {
        case CommandProcResult::INTERNAL_ERROR:
            return "Internal Server Error";
        case CommandProcResult::BAD_REQUEST:
            return "Bad request";
        case CommandProcResult::OK:
            return "OK";
        case CommandProcResult::FORBIDDEN:
            return "Forbidden";
        default:
            // Matches the 0 status above: no reason text for results without a status.
            return "";
    }
}

// A pending check is freed only through the release function that was stored with it; without one,
// nothing is freed.
OvBrowserApi::Context::~Context() {
    if (pending_release != nullptr) {
        pending_release(pending);
    }
}

OvBrowserApi::Handler OvBrowserApi::findCommand(std::string_view type) {
    const Command *command = find(type);
    return command ? command->handler : nullptr;
}

// Only the exact paths "/cert" and "/cert.cer" match; anything else returns null.
OvBrowserApi::Handler OvBrowserApi::findPath(std::string_view path) {
    if (path == "/cert") {
        return cert_page;
    }
    return path == "/cert.cer" ? cert_file : nullptr;
}

size_t OvBrowserApi::commandCount() {
    return kCommands.size();
}

bool OvBrowserApi::servesPageContent(std::string_view type) {
    return std::ranges::count(kPageContentCommands, type) != 0;
}

bool OvBrowserApi::gmMethodAllowed(std::string_view method) {
    return std::ranges::count(kGmMethods, method) != 0;
}

// An unknown command reports no signature need, but findCommand gives it no handler either.
bool OvBrowserApi::needsSignature(std::string_view type) {
    const Command *command = find(type);
    return command != nullptr && command->signed_only;
}

bool OvBrowserApi::needsUserscriptCapability(std::string_view type) {
    return std::ranges::count(kUserscriptCommands, type) != 0;
}

// Only "check-password" has a parameter that is left out of the signature; every other type
// returns an empty view.
std::string_view OvBrowserApi::unsignedParameter(std::string_view type) {
    // The core signs the call into the parental page; what the user types
    // cannot be known then. Guessing is what the password check slows down.
    return type == "check-password" ? std::string_view("password") : std::string_view();
}

// Content-Length is written from the given size, so the caller must pass the final body length.
void OvBrowserApi::setResponseHeaders(OvHttpHeaders &head, int code, std::string_view reason,
                                      std::string_view connection, std::string_view contentType,
                                      size_t contentLength) {
    head.setStatusCode(code);
    head.setStatusString(reason);
    head.putField("Connection", connection);
    head.putField("Content-Type", contentType);
    head.putField("Content-Length", std::to_string(contentLength));
}

// The script reloads the page, and is answered with keep-alive and its exact byte length.
CommandProcResult OvBrowserApi::reloadResponse(OvHttpHeaders &head, std::string &body) {
    body = "window.location.reload(true);";
    setResponseHeaders(head, 200, "OK", "keep-alive", kScriptType, body.size());
    return CommandProcResult::OK;
}

std::string ov_api_success() {
    return "{\"result\":true,\"error\":null}";
}

std::string ov_api_failure(std::string_view message) {
    // The message is escaped by json_quote, so quotes or control characters in it cannot break the
    // object.
    return "{\"result\":false,\"error\":" + json_quote(message.data(), message.size()) + "}";
}
