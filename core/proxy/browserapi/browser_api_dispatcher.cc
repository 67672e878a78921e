/*
 * Routes browser-API requests: it answers CORS preflights, refuses methods other than GET and
 * HEAD, strips the API path prefix, decodes the query, then picks a path handler or a command
 * handler by "type". Before a command runs, one of three gates applies. Userscript commands need
 * the wrapper signature, an Origin, a valid page capability and a script that applies to that
 * origin. Signed commands need a MAC, a current "exp" and a matching Origin or Host. Other
 * commands run directly. ov_browser_api_finish completes the headers of every synchronous answer,
 * and ov_browser_api_signed_query builds the queries that the signature gate checks.
 */
#include "core/proxy/browserapi/browser_api_dispatcher.h"

#include <chrono>
#include <exception>
#include <optional>

#include "core/commons/encoding.h"
#include "core/commons/integer_text.h"
#include "core/commons/strview.h"
#include "core/proxy/browserapi/api_secret.h"
#include "core/proxy/browserapi/browser_api_log.h"
#include "core/proxy/browserapi/userscript_match.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/host_interface.h"
#include "core/proxy/proxy_filter.h"

namespace {

using Context = OvBrowserApi::Context;

// Unix time in whole seconds; both the signature expiry and the capability check compare against
// it.
int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "host[:port]" without the port; IPv6 brackets kept.
std::string_view host_without_port(std::string_view authority) {
    // The last colon is a port separator only if no ']' follows it: "[::1]" comes back unchanged,
    // while "[::1]:8080" gives "[::1]".
    size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) {
        return authority;
    }
    return authority.substr(0, colon);
}

// "scheme://authority" -> "authority".
std::string_view origin_authority(std::string_view origin) {
    // Without "://" the authority is empty, which never equals a non-empty Host in refusal.
    size_t slashes = origin.find("://");
    return slashes == std::string_view::npos ? std::string_view() : origin.substr(slashes + 3);
}

// Either the exact path or a child of it: with apiPath "/api", both "/api" and "/api/cert" match,
// but "/apiary" does not.
bool on_api_path(const OvBrowserApiConfig &config, std::string_view path) {
    return path == config.apiPath || (path.size() > config.apiPath.size() &&
                                      path.substr(0, config.apiPath.size()) == config.apiPath &&
                                      path[config.apiPath.size()] == '/');
}

}  // namespace

void ov_browser_api_finish(OvBrowserApiAnswer &answer, CommandProcResult result,
                           uint32_t cache_seconds) {
    // A status already set by a handler or by preflight's 204 is kept; otherwise the result
    // chooses it.
    if (answer.head.statusCode() == 0) {
        answer.head.setStatusCode(ov_command_status_code(result));
        answer.head.setStatusString(ov_command_status_reason(result));
    }
    answer.head.setVersion(0x0101);
    if (!answer.head.hasField("Content-Type")) {
        answer.head.putField("Content-Type", "text/plain; charset=utf-8");
    }
    // Set from the final body size, so handlers need not keep it in step with the body.
    answer.head.putField("Content-Length", std::to_string(answer.body.size()));
    // cache_seconds 30 gives "max-age=30", and 0 gives "no-store"; plain passes 0, so its answers
    // are never cached.
    answer.head.putField("Cache-Control", cache_seconds > 0
                                              ? "max-age=" + std::to_string(cache_seconds)
                                              : std::string("no-store"));
    answer.head.putField("X-Content-Type-Options", "nosniff");
}

namespace {

OvBrowserApiAnswer plain(CommandProcResult result, std::string_view message) {
    OvBrowserApiAnswer answer;
    answer.body = message;
    ov_browser_api_finish(answer, result, 0);
    return answer;
}

// Logs the reason under the request's prefix and returns it to the caller as "Forbidden: <why>".
OvBrowserApiAnswer forbidden(const Context &context, const char *why) {
    logger_log(ov_browser_api_log(), LOG_LEVEL_WARN, "%sforbidden: %s", context.log_prefix.c_str(),
               why);
    return plain(CommandProcResult::FORBIDDEN, std::string("Forbidden: ") + why);
}

// Why a state-changing call is refused, or null when it may go on.
const char *refusal(std::string_view type, const OvQueryParameters &query,
                    const OvHttpHeaders &request) {
    // A repeated name is refused before anything else is read.
    if (!query.duplicatedName().empty()) {
        return "duplicated parameter";
    }
    if (!request.hasField(OV_API_CALL_HEADER)) {
        return "missing call header";
    }
    // The MAC covers the canonical query minus the command's unsigned parameter, so the page can
    // fill that one in without breaking "sn".
    if (!ov_api_mac_matches(ov_api_canonical_query(query, OvBrowserApi::unsignedParameter(type)),
                            query.get("sn"))) {
        return "bad signature";
    }
    std::string_view exp_text = query.get("exp");
    int64_t exp = 0;
    int64_t now = now_seconds();
    // "exp" must parse in full as a signed integer and lie in [now, now +
    // OV_API_SIGNATURE_MAX_SECONDS]. With now 1000 and a maximum of 300, 1200 passes, while 999,
    // 1301 and "12x" fail.
    if (exp_text.empty() ||
        parse_integer(exp_text, 8 | PARSE_INT_SIGNED, &exp) != exp_text.size() || exp < now ||
        exp > now + OV_API_SIGNATURE_MAX_SECONDS) {
        return "signature expired";
    }
    std::string_view origin = query.get("origin");
    std::optional<std::string_view> sent_origin = request.getField("Origin");
    // When the browser sends an Origin, it must equal the signed origin exactly.
    if (sent_origin) {
        return *sent_origin == origin ? nullptr : "wrong origin";
    }
    // No Origin: only a same-origin call on the page's own host, whose Host
    // must then be the signed origin's (which also stops DNS rebinding).
    std::string_view host = request.getFieldOrEmpty("Host");
    return !host.empty() && strview::equals_nocase(host, origin_authority(origin)) ? nullptr
                                                                                   : "wrong host";
}

// The wrapper's "sn": SHA-256 of the left token, the values of the signed
// members the call has, and the right token. Every page can compute it (the
// tokens are in every wrapper); it tells a broken caller apart, nothing more.
bool wrapper_signature_matches(const OvQueryParameters &query) {
    std::string text = ov_host_string(OvHostString::LeftToken);
    // Values are joined without separators in this fixed order; a member the call lacks adds
    // nothing.
    for (const char *name : {"type", "unique_name", "variable_key", "variable_value", "url"}) {
        text += query.get(name);
    }
    text += ov_host_string(OvHostString::RightToken);
    return ov_sha256_hex(text) == query.get("sn");
}

// Why a userscript call is refused, or null when it may go on; then the
// context holds the registry snapshot, the script and the page's origin.
const char *userscript_refusal(const OvQueryParameters &query, Context &context) {
    // Requires request_headers to be set, as preflight and the signed gate also do.
    const OvHttpHeaders &request = *context.request_headers;
    if (!query.duplicatedName().empty()) {
        return "duplicated parameter";
    }
    if (!request.hasField(OV_API_CALL_HEADER)) {
        return "missing call header";
    }
    if (!wrapper_signature_matches(query)) {
        return "bad signature";
    }
    // The wrapper calls the API host from the page, so the browser names
    // the page's origin; a call without one is not the wrapper's.
    std::string origin = userscript_origin_of(request.getFieldOrEmpty("Origin"));
    if (origin.empty()) {
        return "missing origin";
    }
    const OvProxyFilterProvider &provider = context.host.proxy_filter;
    // A missing provider, facade or snapshot ends as "bad capability", the same answer as a wrong
    // "ust".
    std::shared_ptr<OvProxyFilter> facade = provider.get ? provider.get(provider.arg) : nullptr;
    std::shared_ptr<const OvUserscripts> registry =
        facade ? facade->userscripts().snapshot() : nullptr;
    if (!registry || !registry->capabilityValid(query.get("ust"), origin, now_seconds())) {
        return "bad capability";
    }
    // The script is looked up in the same snapshot, and context.userscripts keeps that snapshot
    // alive while context.script points into it.
    const userscript *script = registry->find(query.get("unique_name"));
    if (script == nullptr || !userscript_applies_to_origin(*script, origin)) {
        return "script doesn't run on this origin";
    }
    // The context is filled only after every check passes; a refusal leaves it untouched.
    context.userscripts = std::move(registry);
    context.script = script;
    context.page_origin = std::move(origin);
    return nullptr;
}

OvBrowserApiAnswer preflight(const Context &context) {
    OvBrowserApiAnswer answer;
    std::string_view origin = context.request_headers->getFieldOrEmpty("Origin");
    // CORS headers are added only when an Origin is sent; the answer is an empty 204 either way.
    if (!origin.empty()) {
        // Allowing the preflight grants nothing: the call itself is checked.
        answer.head.putField("Access-Control-Allow-Origin", origin);
        answer.head.putField("Access-Control-Allow-Methods", "GET");
        answer.head.putField("Access-Control-Allow-Headers", OV_API_CALL_HEADER);
        answer.head.putField("Access-Control-Max-Age", "600");
        answer.head.putField("Vary", "Origin");
    }
    answer.head.setStatusCode(204);
    answer.head.setStatusString("No Content");
    ov_browser_api_finish(answer, CommandProcResult::OK, 0);
    return answer;
}

OvBrowserApiAnswer run(Context &context, OvBrowserApi::Handler handler,
                       const OvQueryParameters &query) {
    OvBrowserApiAnswer answer;
    // No handler is given a request body.
    CommandProcResult result = handler(context, query, nullptr, answer.head, answer.body);
    // An ASYNC answer gets no finished headers; the caller must wait for the handler to write
    // through context.respond.
    if (result == CommandProcResult::ASYNC) {
        answer.pending = true;
        return answer;
    }
    ov_browser_api_finish(answer, result, context.cache_seconds);
    return answer;
}

OvBrowserApiAnswer dispatch(const OvBrowserApiConfig &config, Context &context,
                            std::string_view method, std::string_view target) {
    // Checked before the method filter so that preflights are not rejected as a disallowed method.
    if (method == "OPTIONS") {
        return preflight(context);
    }
    if (method != "GET" && method != "HEAD") {
        return plain(CommandProcResult::BAD_REQUEST, "method not allowed");
    }
    auto [path, raw_query] = strview::split_once(target, '?', false);
    if (on_api_path(config, path)) {
        // "/api/cert" becomes "/cert" for findPath, and a bare "/api" becomes empty.
        path = path.substr(config.apiPath.size());
    }
    OvQueryParameters query(raw_query);
    if (!query.valid()) {
        return plain(CommandProcResult::BAD_REQUEST, "bad escape in query");
    }
    // Path handlers skip every gate and ignore "type".
    if (OvBrowserApi::Handler handler = OvBrowserApi::findPath(path)) {
        return run(context, handler, query);
    }
    std::string_view type = query.get("type");
    OvBrowserApi::Handler handler = OvBrowserApi::findCommand(type);
    if (handler == nullptr) {
        return plain(CommandProcResult::BAD_REQUEST, "unknown command");
    }
    // The userscript gate is tried first, so a type that both predicates accept goes through this
    // gate only.
    if (OvBrowserApi::needsUserscriptCapability(type)) {
        if (const char *why = userscript_refusal(query, context)) {
            return forbidden(context, why);
        }
        OvBrowserApiAnswer answer = run(context, handler, query);
        // The raw request Origin is echoed; userscript_refusal has already required one.
        answer.head.putField("Access-Control-Allow-Origin",
                             context.request_headers->getFieldOrEmpty("Origin"));
        answer.head.putField("Vary", "Origin");
        return answer;
    }
    // Unsigned commands answer without any CORS header.
    if (!OvBrowserApi::needsSignature(type)) {
        return run(context, handler, query);
    }
    if (const char *why = refusal(type, query, *context.request_headers)) {
        return forbidden(context, why);
    }
    OvBrowserApiAnswer answer = run(context, handler, query);
    // The signed origin, which refusal matched against Origin or Host.
    answer.head.putField("Access-Control-Allow-Origin", query.get("origin"));
    answer.head.putField("Vary", "Origin");
    return answer;
}

}  // namespace

// A request is recognised by the API host (port ignored, case-insensitive) or by the API path on
// any host.
bool ov_browser_api_recognises(const OvBrowserApiConfig &config, std::string_view host,
                               std::string_view target) {
    std::string_view path = strview::split_once(target, '?', false).first;
    return strview::equals_nocase(host_without_port(host), config.apiHost) ||
           on_api_path(config, path);
}

OvBrowserApiAnswer ov_browser_api_dispatch(const OvBrowserApiConfig &config, Context &context,
                                           std::string_view method, std::string_view target) {
    // Any std::exception from parsing or from a handler becomes a logged plain 500.
    try {
        return dispatch(config, context, method, target);
    } catch (const std::exception &error) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "%sdispatch failed: %s",
                   context.log_prefix.c_str(), error.what());
        return plain(CommandProcResult::INTERNAL_ERROR, "Internal error");
    }
}

// "origin" and "exp" are appended before signing so the MAC covers them. "sn" is computed over all
// the other parameters and goes last. Each name and value is percent-encoded, and the pairs are
// joined with '&'.
std::string ov_browser_api_signed_query(std::vector<std::pair<std::string, std::string>> params,
                                        std::string_view origin, int64_t lifetime) {
    params.emplace_back("origin", std::string(origin));
    params.emplace_back("exp", std::to_string(now_seconds() + lifetime));
    OvQueryParameters query;
    for (const auto &[name, value] : params) {
        query.add(name, value);
    }
    params.emplace_back("sn",
                        ov_api_sign(query, OvBrowserApi::unsignedParameter(query.get("type"))));
    std::string text;
    for (const auto &[name, value] : params) {
        text += (text.empty() ? "" : "&") + percent_encode(name) + "=" + percent_encode(value);
    }
    return text;
}
