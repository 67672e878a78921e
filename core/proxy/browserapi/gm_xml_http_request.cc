/*
 * Runs GM_xmlhttpRequest for a userscript. The command builds a gmxhr record from the page's call,
 * checks the script, method, headers, data and target, composes an OvUrlRequest and starts it on
 * the record's event loop. It answers the page later through the context's respond callback.
 * processGmxhr is the state machine: START checks the whole call, SEND rechecks only each hop's
 * target, and ANSWERED (set just before a request starts) turns the result into a JSON envelope, a
 * failure or another hop. Once the command returns ASYNC the context owns the record, which is
 * freed on its loop thread. A private address is reachable only through an exact-IP @connect entry
 * or a process-wide address-and-port allowance.
 */
#include "core/proxy/browserapi/gm_xml_http_request.h"

#include <event2/event.h>

#include <array>
#include <mutex>
#include <optional>

#include "core/commons/c_owner.h"
#include "core/commons/encoding.h"
#include "core/commons/integer_text.h"
#include "core/commons/json_reader.h"
#include "core/commons/json_writer.h"
#include "core/commons/strview.h"
#include "core/commons/utf8.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/browserapi/browser_api_log.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/net/address_policy.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_url_target.h"

// One GM_xmlhttpRequest call. What it needs of the page's request (the
// origin, the User-Agent) is copied at creation: the request's head is the
// host's and may be gone once the handler returned. The context itself owns
// the record and so outlives it.
struct gmxhr {
    // The query is copied, so its parameters stay valid after the handler returns. The loop comes
    // from the context; ov_gmxhr_command refuses a context without one before creating the record.
    gmxhr(OvBrowserApi::Context &owner, const OvQueryParameters &parameters)
        : context(&owner), query(parameters), loop(owner.event_loop) {}
    // A start still queued on the loop would run on a freed record, so it is cancelled here.
    // start() zeroes `startTask` once it runs, so a start that already ran is not cancelled.
    ~gmxhr() {
        if (loop != nullptr) {
            loop->cancel(startTask);
        }
    }

    // START becomes SEND on composition, SEND becomes ANSWERED just before the request starts, and
    // ANSWERED goes back to SEND for each redirect hop.
    int32_t state = GMXHR_START;
    OvBrowserApi::Context *context;
    // The request's handler holds a raw pointer to this record; keeping the request here means it
    // never outlives that record.
    std::unique_ptr<OvUrlRequest> request;
    OvHttpHeaders response_headers;
    OvQueryParameters query;

    OvEventLoop *loop;
    // The registry snapshot the dispatcher checked the call against, and the
    // calling script, one of its records; null: userscripts are disabled.
    std::shared_ptr<const OvUserscripts> registry;
    const userscript *script = nullptr;
    uint32_t startTask = 0;         // the start handed to the loop, if any
    OvUrlRequest::Parameters next;  // the composed request, until it starts
    std::string url;                // of the request composed or running
    std::string method;             // upper case
    std::string body;               // "data", while the method carries one
    std::vector<std::pair<std::string, std::string>> fields;  // the script's, checked
    std::string origin;               // the page's origin: CORS, the host check
    std::string userAgent;            // of the page's request, if any
    std::string redirect = "follow";  // "follow", "manual" or "error"
    // The hops taken so far, compared with GMXHR_MAX_REDIRECTS before each new hop.
    int redirects = 0;
    bool credentials = true;  // "user" and "password" go along (same origin)
    // The whole-call limit in milliseconds from the 'timeout' parameter; 0 arms no deadline.
    uint64_t timeoutMs = 0;
    // Armed by the first start and kept across redirect hops, so the timeout bounds the whole
    // chain. The answering paths reset it, so it cannot fire after an answer.
    OvCPtr<event, event_free> deadline;
    // The running request's result, kept for the ANSWERED pass.
    std::optional<std::string> error;
    std::string response_body;
};

namespace {

using Result = CommandProcResult;

constexpr const char *kJsonType = "application/json";
constexpr std::string_view kHostReason = "userscript isn't allowed to access the specified host";
constexpr std::string_view kFailed = "GM_xmlhttpRequest request failed";

// Each log line starts with the call's prefix, so the relay's lines can be matched to the page's
// request.
const char *prefix(const gmxhr &record) {
    return record.context->log_prefix.c_str();
}

// --- allowances -------------------------------------------------------------

std::mutex allowance_lock;
// Filled by ov_gmxhr_allow_connect, emptied by ov_gmxhr_clear_allowances and read only through
// allowance_snapshot, all under `allowance_lock`.
std::vector<OvSocketAddress> allowances;  // address and port

// Returns a copy made under the lock, so the address policy never reads the shared vector while
// another thread changes it.
std::vector<OvSocketAddress> allowance_snapshot() {
    std::lock_guard<std::mutex> guard(allowance_lock);
    return allowances;
}

// --- headers ----------------------------------------------------------------

constexpr std::array<std::string_view, 22> kForbiddenHeaders{"Accept-Charset",
                                                             "Accept-Encoding",
                                                             "Access-Control-Request-Headers",
                                                             "Access-Control-Request-Method",
                                                             "Connection",
                                                             "Content-Length",
                                                             "Cookie",
                                                             "Cookie2",
                                                             "Date",
                                                             "DNT",
                                                             "Expect",
                                                             "Host",
                                                             "Keep-Alive",
                                                             "Origin",
                                                             "Referer",
                                                             "TE",
                                                             "Trailer",
                                                             "Transfer-Encoding",
                                                             "Upgrade",
                                                             "Via",
                                                             "Proxy-",
                                                             "Sec-"};

// Accepts only HTTP token characters: letters, digits and the listed specials. Example:
// "X-My_Header" passes, while "Bad Header" (a space) and "" fail.
bool is_token(std::string_view name) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && kSpecials.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Passed to the parser as user data: where accepted and dropped names go, and the reason a
// callback gave when it rejected a member.
struct HeaderParse {
    std::vector<std::pair<std::string, std::string>> *fields;
    std::vector<std::string> *dropped;
    std::string message;
};

// The checks run in order: the name must be a token, the value must hold no CR, LF or NUL,
// forbidden names are dropped, and then the count limit applies. Example: {"Cookie":"a","X-A":" 1
// "} drops Cookie and keeps ("X-A", "1").
int on_header_field(ffjson_state *sc) {
    auto *parse = static_cast<HeaderParse *>(sc->udata);
    if (sc->type == FFJSON_TOK_NULL) {
        return 0;  // a null member reads as an absent one
    }
    std::string_view name(sc->key, sc->key_len);
    std::string_view value(sc->str, sc->str_len);
    if (!is_token(name)) {
        parse->message = "header name is not a token";
        return FFJSON_EUNEXPECTED;
    }
    // The view is built with length 3 so the NUL is part of the set; a plain "\r\n\0" literal
    // would end at the NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        parse->message = "header '" + std::string(name) + "' holds CR, LF or NUL";
        return FFJSON_EUNEXPECTED;
    }
    if (ov_gmxhr_header_forbidden(name)) {
        parse->dropped->emplace_back(name);
        return 0;
    }
    // Dropped names count toward the limit, so a forbidden header leaves less room for allowed
    // ones after it, though it never fails the limit itself.
    if (parse->fields->size() + parse->dropped->size() >= GMXHR_MAX_HEADERS) {
        parse->message = "too many headers";
        return FFJSON_EUNEXPECTED;
    }
    parse->fields->emplace_back(name, strview::trim(value));
    return 0;
}

// Takes every member name, each typed as a string.
const ffjson_field kHeaderFields[] = {{"*", FFJSON_TSTR, on_header_field}};

int on_header_object(ffjson_state *sc) {
    ffjson_push(sc, kHeaderFields, FFCNT(kHeaderFields));
    return 0;
}

const ffjson_field kHeaderRoot[] = {{nullptr, FFJSON_TOBJ, on_header_object}};

// Header names compare without case, so "authorization" from the script counts as Authorization.
bool has_field(const std::vector<std::pair<std::string, std::string>> &fields,
               std::string_view name) {
    for (const auto &field : fields) {
        if (strview::equals_nocase(field.first, name)) {
            return true;
        }
    }
    return false;
}

// Removes every field of that name in any case, not just the first.
void remove_field(std::vector<std::pair<std::string, std::string>> &fields, std::string_view name) {
    std::erase_if(fields,
                  [name](const auto &field) { return strview::equals_nocase(field.first, name); });
}

// --- the page ---------------------------------------------------------------

// "scheme://host[:port]" -> "host", without IPv6 brackets, lower case.
std::string origin_host(std::string_view origin) {
    size_t slashes = origin.find("://");
    std::string_view authority =
        slashes == std::string_view::npos ? origin : origin.substr(slashes + 3);
    if (!authority.empty() && authority.front() == '[') {
        return strview::to_lower(authority.substr(1, authority.find(']') - 1));
    }
    return strview::to_lower(authority.substr(0, authority.find(':')));
}

// The origin the page's call comes from: the one the dispatcher checked the
// page capability against, else (a direct call) the Origin field.
std::string page_origin(const OvBrowserApi::Context &context) {
    // Without request headers there is nothing to fall back to, so the possibly empty page origin
    // is returned.
    if (!context.page_origin.empty() || context.request_headers == nullptr) {
        return context.page_origin;
    }
    return std::string(context.request_headers->getFieldOrEmpty("Origin"));
}

// --- answers ----------------------------------------------------------------

// The record's last act: the host may destroy the context, and with it the
// record, inside `respond`. The answer carries what the dispatcher gives
// every answer (ov_browser_api_finish: no caching, no sniffing), is never a
// document (sandboxed JSON), and is readable by the page's origin only,
// without credentials.
void respond(gmxhr &record, int code, std::string_view reason, std::string body) {
    // The answer is built complete before `respond` is called, because `respond` may free the
    // record and with it `record.origin`.
    OvBrowserApi::Context &context = *record.context;
    OvBrowserApiAnswer answer;
    answer.head.setStatusCode(code);
    answer.head.setStatusString(reason);
    answer.head.putField("Content-Type", kJsonType);
    answer.head.putField("Content-Security-Policy", "sandbox");
    // With no origin there is no Access-Control-Allow-Origin, so no cross-origin page can read the
    // answer.
    if (!record.origin.empty()) {
        answer.head.putField("Access-Control-Allow-Origin", record.origin);
        answer.head.putField("Vary", "Origin");
    }
    answer.body = std::move(body);
    // Content-Type is already set, so finish keeps application/json, and 0 cache seconds gives
    // no-store.
    ov_browser_api_finish(answer, CommandProcResult::OK, 0);
    // If there is no callback, the failure is only logged and the page gets no answer.
    if (context.respond == nullptr) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "%sno way to answer later",
                   prefix(record));
        return;
    }
    context.respond(context.respond_arg, answer.head, answer.body);
}

// A refusal or failure: while the handler runs it is the command's answer
// (the dispatcher writes the status line and CORS); later it is sent.
Result refuse(gmxhr &record, OvHttpHeaders *head, std::string *body, Result result,
              std::string_view message) {
    // A non-null `head` means the command is still inside ov_gmxhr_command. In that case only the
    // body and type are filled, and the returned result sets the status.
    if (head != nullptr) {
        head->putField("Content-Type", kJsonType);
        *body = ov_api_failure(message);
        return result;
    }
    respond(record, ov_command_status_code(result), ov_command_status_reason(result),
            ov_api_failure(message));
    return result;
}

void fail_later(gmxhr &record, int code, std::string_view reason, std::string_view message) {
    respond(record, code, reason, ov_api_failure(message));
}

// Tells the host which request a script made, without its secrets.
void notify_host(const gmxhr &record) {
    // Without an event callback the host hears nothing.
    const OvBrowserApi::Host &host = record.context->host;
    if (host.on_event == nullptr) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto &[name, value] : record.query.sorted()) {
        if (name != "password" && name != "sn" && name != "ust") {
            params.emplace_back(name, value);
        }
    }
    OvHostEvent event;
    event.name = "gm-xml-http-request";
    sendParameters(host.on_event, host.on_event_arg, event, params, nullptr);
}

std::string json_text(std::string_view text) {
    // Header bytes and status texts may not be valid UTF-8, so they are repaired before quoting to
    // keep the JSON valid.
    std::string valid = utf8_repair(text.data(), text.size());
    return json_quote(valid.data(), valid.size());
}

// {"status":N,"statusText":"...","finalUrl":"...","headers":[["name","value"],...],
//  "body":"<Base64>"}: data for the wrapper, never a document of the page's origin.
std::string envelope(const gmxhr &record) {
    // Example: a 404 with one field gives {"status":404,"statusText":"Not Found","finalUrl":"<last
    // hop>","headers":[["Server","x"]],"body":"..."}. finalUrl is the URL after any redirect hops.
    const http_headers *raw = record.response_headers.raw();
    std::string text = "{\"status\":" + std::to_string(record.response_headers.statusCode());
    text += ",\"statusText\":" + json_text(record.response_headers.statusString());
    text += ",\"finalUrl\":" + json_text(record.url) + ",\"headers\":[";
    // The array of pairs keeps repeated fields, such as several Set-Cookie lines, in their order.
    for (size_t i = 0; i < raw->fields.count; ++i) {
        const http_field &field = raw->fields.items[i];
        text += i == 0 ? "[" : ",[";
        text += json_text(std::string_view(field.name.data, field.name.length)) + "," +
                json_text(std::string_view(field.value.data, field.value.length)) + "]";
    }
    // Base64 lets binary bodies pass through JSON unchanged.
    text += "],\"body\":\"" +
            base64_encode(record.response_body.data(), record.response_body.size()) + "\"}";
    return text;
}

void relay(gmxhr &record) {
    if (logger_debug_enabled(ov_browser_api_log())) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_DEBUG,
                   "%sGM_xmlhttpRequest response headers: %s", prefix(record),
                   record.response_headers.toLogString().c_str());
    }
    // The body is the script's business: its size only.
    logger_log(ov_browser_api_log(), LOG_LEVEL_TRACE,
               "%sGM_xmlhttpRequest response body: %zu bytes", prefix(record),
               record.response_body.size());
    std::string text = envelope(record);
    // The deadline is cleared and the host notified before `respond`, which may free the record.
    record.deadline.reset();
    notify_host(record);
    respond(record, 200, "OK", std::move(text));
}

// --- redirects --------------------------------------------------------------

bool has_scheme(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            return false;
        }
    }
    return true;
}

// The URL a Location value names, read against the request's URL: absolute,
// scheme-relative, absolute-path, query-only or path-relative (RFC 3986, 5.2;
// dot segments are left for the server).
std::string resolve_location(const OvUrlTarget &base, std::string_view location) {
    if (has_scheme(location)) {
        return std::string(location);
    }
    if (strview::starts_with(location, "//")) {
        return base.scheme + ":" + std::string(location);
    }
    std::string root = base.scheme + "://" + base.authority;
    if (strview::starts_with(location, "/")) {
        return root + std::string(location);
    }
    std::string_view path = strview::split_once(base.target, '?', false).first;
    if (strview::starts_with(location, "?")) {
        return root + std::string(path) + std::string(location);
    }
    return root + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

// Only these codes are followed; 300, 304 and other 3xx answers are relayed as they are.
bool is_redirect(int code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Fetch's rules for the next hop: 303 (and 301/302 after POST) turn into
// GET without a body; credentials stay with the origin they were meant for.
void prepare_hop(gmxhr &record, int code, const std::string &next) {
    // Example: a POST answered with 302 becomes a GET with no body and no Content-Type. A HEAD
    // answered with 303 stays HEAD, and 307 or 308 keep the method and body.
    if ((code == 303 && record.method != "HEAD") ||
        ((code == 301 || code == 302) && record.method == "POST")) {
        record.method = "GET";
        record.body.clear();
        remove_field(record.fields, "Content-Type");
    }
    OvUrlTarget from;
    OvUrlTarget to;
    bool sameOrigin = !ov_url_target_parse(record.url, &from) && !ov_url_target_parse(next, &to) &&
                      from.scheme == to.scheme && from.host == to.host && from.port == to.port;
    if (!sameOrigin) {
        remove_field(record.fields, "Authorization");
        // Once cleared, credentials stay off for all later hops, even one that returns to the
        // first origin.
        record.credentials = false;
    }
    record.url = next;
    ++record.redirects;
}

void on_deadline(evutil_socket_t, short, void *arg) {
    // The whole-call timer has run out: the running request is dropped and the page gets a 504.
    auto &record = *static_cast<gmxhr *>(arg);
    record.request.reset();
    logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "%sGM_xmlhttpRequest request failed: %s",
               prefix(record), "timed out");
    fail_later(record, 504, "Gateway Timeout", "GM_xmlhttpRequest request timed out");
}

void arm_deadline(gmxhr &record) {
    if (record.timeoutMs == 0 || record.deadline) {
        return;
    }
    record.deadline = record.loop->newEvent(-1, 0, on_deadline, &record);
    // Example: 1500 ms gives 1 second and 500000 microseconds.
    timeval limit{static_cast<time_t>(record.timeoutMs / 1000),
                  static_cast<suseconds_t>(record.timeoutMs % 1000 * 1000)};
    event_add(record.deadline.get(), &limit);
}

// Starts the composed request on the loop thread; false when it could not
// be created (nothing answered yet).
bool start(gmxhr &record) {
    // The task, if there was one, is now running, so the destructor must not cancel it.
    record.startTask = 0;
    record.state = GMXHR_ANSWERED;  // before the start: the result finds it so
    arm_deadline(record);
    // The composed parameters are consumed here; a redirect hop composes `next` again.
    record.request = OvUrlRequest::create(std::move(record.next));
    if (record.request) {
        return true;
    }
    logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR,
               "%sGM_xmlhttpRequest request failed: no socket factory", prefix(record));
    // No request exists, so no deadline should remain to fire.
    record.deadline.reset();
    return false;
}

// Runs as the submitted loop task. The page was already told ASYNC, so a failure to start is sent
// later as a 500.
void start_later(gmxhr &record) {
    if (!start(record)) {
        fail_later(record, 500, "Internal Server Error", kFailed);
    }
}

// The answer to a failed request, by kind: the texts never say what lies
// behind a refused address (nothing was sent to it).
void answer_failure(gmxhr &record) {
    // Called only when `record.error` is set. The failure kind picks the status: 504 for a
    // timeout, 502 for a body over MAX_BODY_SIZE or another failure, and 403 for a refused
    // address.
    logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR, "%sGM_xmlhttpRequest request failed: %s",
               prefix(record), record.error->c_str());
    OvUrlRequest::Failure kind = record.request->failure();
    record.deadline.reset();
    switch (kind) {
        case OvUrlRequest::Failure::TIMEOUT:
            return fail_later(record, 504, "Gateway Timeout",
                              "GM_xmlhttpRequest request timed out");
        case OvUrlRequest::Failure::BODY_TOO_LARGE:
            return fail_later(record, 502, "Bad Gateway",
                              "GM_xmlhttpRequest response exceeds " +
                                  std::to_string(OvUrlRequest::MAX_BODY_SIZE) + " bytes");
        case OvUrlRequest::Failure::ADDRESS_REFUSED:
            return fail_later(record, 403, "Forbidden", kHostReason);
        default:
            return fail_later(record, 502, "Bad Gateway", kFailed);
    }
}

// The checks run in order: an error, then a non-redirect, a missing Location or "manual" (the 3xx
// and its Location reach the script), then the redirect limits, and only then a new hop.
void answered(gmxhr &record) {
    if (record.error) {
        return answer_failure(record);
    }
    int code = record.response_headers.statusCode();
    std::string_view location = record.response_headers.getFieldOrEmpty("Location");
    if (!is_redirect(code) || location.empty() || record.redirect == "manual") {
        return relay(record);
    }
    // Example: after GMXHR_MAX_REDIRECTS hops, the next 3xx answers 502 "too many redirects".
    if (record.redirect == "error" || record.redirects >= GMXHR_MAX_REDIRECTS) {
        record.deadline.reset();
        return fail_later(record, 502, "Bad Gateway",
                          record.redirect == "error" ? "GM_xmlhttpRequest redirect refused"
                                                     : "GM_xmlhttpRequest too many redirects");
    }
    OvUrlTarget base;
    ov_url_target_parse(record.url, &base);
    prepare_hop(record, code, resolve_location(base, location));
    record.state = GMXHR_SEND;
    // From inside the old request's handler: destroying it there is allowed.
    record.request.reset();
    // A null head and body mean any refusal of the new hop, such as a host the script may not
    // reach, is sent through `respond`.
    processGmxhr(record, nullptr, nullptr);
}

// --- checks -------------------------------------------------------------------

std::string upper_case(std::string_view text) {
    // Only ASCII letters change; other bytes pass through as they are.
    std::string upper(text);
    for (char &c : upper) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return upper;
}

// What does not change from hop to hop: the script and its grant, the
// method, the header list, the credentials, the limits.
Result check_call(gmxhr &record, std::string &message) {
    const OvQueryParameters &query = record.query;
    // No property is named: the grant for GM_xmlhttpRequest as a whole is checked.
    message = userscript_check_permission(*record.script, "GM_xmlhttpRequest", {});
    if (!message.empty()) {
        return Result::INTERNAL_ERROR;
    }
    // XHR and fetch upper-case the standard methods; so do we, for all we take.
    record.method = query.get("method").empty() ? "GET" : upper_case(query.get("method"));
    if (!OvBrowserApi::gmMethodAllowed(record.method)) {
        message = "unsupported method";
        return Result::INTERNAL_ERROR;
    }
    std::vector<std::string> dropped;
    if (!ov_gmxhr_parse_headers(query.get("headers"), &record.fields, &dropped, &message)) {
        return Result::BAD_REQUEST;
    }
    for (const std::string &name : dropped) {
        logger_log(ov_browser_api_log(), LOG_LEVEL_DEBUG,
                   "%sheader '%s' was removed from xhr as it's forbidden", prefix(record),
                   name.c_str());
    }
    // Basic credentials are "user:password" split at the first colon, so a colon in the user name
    // would move bytes into the password.
    if (query.get("user").find(':') != std::string_view::npos) {
        message = "user name must not contain ':'";
        return Result::BAD_REQUEST;
    }
    std::string_view timeout = query.get("timeout");
    // The whole text must parse as digits within GMXHR_MAX_TIMEOUT_MS. Example: "1500" gives 1500
    // ms, while "1500ms" is refused.
    if (!timeout.empty() && (parse_integer(timeout, 8, &record.timeoutMs) != timeout.size() ||
                             record.timeoutMs > GMXHR_MAX_TIMEOUT_MS)) {
        message = "'timeout' parameter is invalid";
        return Result::BAD_REQUEST;
    }
    std::string_view redirect = query.get("redirect");
    if (!redirect.empty() && redirect != "follow" && redirect != "manual" && redirect != "error") {
        message = "'redirect' parameter is invalid";
        return Result::BAD_REQUEST;
    }
    record.redirect = redirect.empty() ? "follow" : std::string(redirect);
    // GET and HEAD carry no body, as XHR sends none with them. Binary data
    // (an ArrayBuffer or Blob in the page) comes as Base64 with "binary=1".
    std::optional<std::string> data(query.get("data"));
    // Only the Base64 decoding can leave `data` without a value, so plain data is never refused
    // here.
    if (query.get("binary") == "1") {
        data = base64_decode_string(*data);
    }
    if (!data) {
        message = "'data' parameter is invalid";
        return Result::BAD_REQUEST;
    }
    // Data sent with GET or HEAD is dropped without an error.
    if (record.method != "GET" && record.method != "HEAD") {
        record.body = std::move(*data);
    }
    // The URL itself is checked on every hop by check_target.
    record.url = query.get("url");
    return Result::OK;
}

// What each hop must pass: http or https, a host the script may reach.
Result check_target(gmxhr &record, std::string &message) {
    std::string_view scheme = strview::split_once(record.url, ':', false).first;
    if (!strview::equals_nocase(scheme, "http") && !strview::equals_nocase(scheme, "https")) {
        message = "only http and https URLs can be requested";
        return Result::FORBIDDEN;
    }
    OvUrlTarget target;
    if (ov_url_target_parse(record.url, &target) || target.host.empty()) {
        message = "'url' parameter is invalid";
        return Result::BAD_REQUEST;
    }
    // This runs on every hop against the page's host, so a redirect to a host the script may not
    // reach is refused.
    message = userscript_check_host(*record.script, target.host, origin_host(record.origin));
    if (!message.empty()) {
        return Result::FORBIDDEN;
    }
    return Result::OK;
}

std::vector<std::pair<std::string, std::string>> request_fields(const gmxhr &record) {
    // A copy is used, so the added fields never enter `record.fields` that later hops start from.
    std::vector<std::pair<std::string, std::string>> fields = record.fields;
    std::string_view user = record.query.get("user");
    // The script's own Authorization or User-Agent wins over ours.
    if (record.credentials && !user.empty() && !has_field(fields, "Authorization")) {
        std::string pair = std::string(user) + ":" + std::string(record.query.get("password"));
        fields.emplace_back("Authorization", "Basic " + base64_encode(pair.data(), pair.size()));
    }
    if (!record.userAgent.empty() && !has_field(fields, "User-Agent")) {
        fields.emplace_back("User-Agent", record.userAgent);
    }
    // The client decodes these; the page sees the decoded body.
    fields.emplace_back("Accept-Encoding", "gzip, deflate, br");
    return fields;
}

void on_result(gmxhr &record, const char *error, OvHttpHeaders &&head, std::string &&body) {
    // A null error means success, and any error from an earlier hop is cleared.
    record.error = error != nullptr ? std::optional<std::string>(error) : std::nullopt;
    record.response_headers = std::move(head);
    record.response_body = std::move(body);
    // start() set the state to ANSWERED before the request began, so this pass handles the result.
    processGmxhr(record, nullptr, nullptr);
}

}  // namespace

// Entries ending in '-' match as prefixes: "Sec-Fetch-Mode" and "Proxy-Authorization" are
// forbidden, while "X-Sec" is not. All comparisons ignore case.
bool ov_gmxhr_header_forbidden(std::string_view name) {
    for (std::string_view forbidden : kForbiddenHeaders) {
        bool prefix = forbidden.back() == '-';
        if (prefix ? strview::starts_with_nocase(name, forbidden)
                   : strview::equals_nocase(name, forbidden)) {
            return true;
        }
    }
    return false;
}

// Both outputs are cleared first, and an empty text gives no headers and succeeds.
bool ov_gmxhr_parse_headers(std::string_view text,
                            std::vector<std::pair<std::string, std::string>> *fields,
                            std::vector<std::string> *dropped, std::string *message) {
    fields->clear();
    dropped->clear();
    if (text.empty()) {
        return true;
    }
    HeaderParse parse{fields, dropped, {}};
    int status =
        ffjson_parse(text.data(), text.size(), kHeaderRoot, FFCNT(kHeaderRoot), &parse, nullptr);
    if (status != FFJSON_OK) {
        *message = !parse.message.empty() ? parse.message
                                          : "'headers' parameter is not a JSON object of strings";
        // On failure both outputs are emptied again, so no partial header list is used.
        fields->clear();
        dropped->clear();
        return false;
    }
    return true;
}

// Public addresses always pass. A private one passes if its IP equals an exact @connect entry (any
// port) or if IP and port equal an allowance.
OvAddressPolicy ov_gmxhr_address_policy(const std::vector<std::string> &connects) {
    std::vector<OvSocketAddress> exact;
    for (const std::string &entry : connects) {
        // Host-name entries do not parse as addresses and are skipped here; checkHost handles
        // names. Port 0 is given because only the IP is compared.
        if (std::optional<OvSocketAddress> address = ov_address_parse(entry, 0)) {
            exact.push_back(*address);
        }
    }
    // The allowances are copied when the policy is built, so an allowance added later applies from
    // the next composed hop.
    return [exact, allowed = allowance_snapshot()](const OvSocketAddress &address) {
        if (ov_address_is_public(address)) {
            return true;
        }
        for (const OvSocketAddress &named : exact) {
            if (ov_address_same_ip(named, address)) {
                return true;
            }
        }
        for (const OvSocketAddress &allowance : allowed) {
            if (ov_address_same_ip(allowance, address) &&
                ov_address_port(allowance) == ov_address_port(address)) {
                return true;
            }
        }
        return false;
    };
}

bool ov_gmxhr_allow_connect(std::string_view addressAndPort) {
    size_t colon = addressAndPort.rfind(':');
    uint16_t port = 0;
    if (colon == std::string_view::npos ||
        parse_integer(addressAndPort.substr(colon + 1), 2, &port) !=
            addressAndPort.size() - colon - 1 ||
        port == 0) {
        return false;
    }
    std::optional<OvSocketAddress> address =
        ov_address_parse(addressAndPort.substr(0, colon), port);
    if (!address) {
        return false;
    }
    std::lock_guard<std::mutex> guard(allowance_lock);
    allowances.push_back(*address);
    return true;
}

void ov_gmxhr_clear_allowances() {
    std::lock_guard<std::mutex> guard(allowance_lock);
    allowances.clear();
}

CommandProcResult composeUrlRequestParams(gmxhr &record, OvUrlRequest::Parameters &parameters,
                                          std::string &message) {
    // A null script means no registry was there when the call came, so userscripts are disabled.
    if (record.script == nullptr) {
        message = "userscripts are disabled";
        return Result::INTERNAL_ERROR;
    }
    // The whole call is checked only once; redirect hops in SEND recheck just the target.
    if (record.state == GMXHR_START) {
        if (Result result = check_call(record, message); result != Result::OK) {
            return result;
        }
    }
    if (Result result = check_target(record, message); result != Result::OK) {
        return result;
    }
    parameters.loop = record.loop;
    // GMXHR_IDLE_SECONDS goes to the request's own timeout; the whole-call limit is the record's
    // deadline.
    parameters.timeout = GMXHR_IDLE_SECONDS;
    parameters.httpVersion = 1;
    parameters.url = record.url;
    parameters.method = record.method;
    parameters.headers = request_fields(record);
    parameters.body = record.body;
    // The policy is rebuilt for each hop from the script's @connect list.
    parameters.addressPolicy = ov_gmxhr_address_policy(record.script->connects);
    gmxhr *self = &record;  // the record owns the request: it outlives the handler
    parameters.handler = [self](const char *error, OvHttpHeaders &&head, std::string &&body) {
        on_result(*self, error, std::move(head), std::move(body));
    };
    return Result::OK;
}

// Called with a head and body only from ov_gmxhr_command; the loop's callbacks pass nulls, so
// their refusals are sent later. START and SEND compose the request into `record.next`.
CommandProcResult processGmxhr(gmxhr &record, OvHttpHeaders *head, std::string *body) {
    logger_log(ov_browser_api_log(), LOG_LEVEL_TRACE, "%sGM_xmlhttpRequest processing state %d",
               prefix(record), static_cast<int>(record.state));
    switch (record.state) {
        case GMXHR_START:
        case GMXHR_SEND: {
            std::string message;
            Result result = composeUrlRequestParams(record, record.next, message);
            if (result != Result::OK) {
                // A redirect hop may already have armed the deadline; the answer is being given
                // now, so it goes.
                record.deadline.reset();
                return refuse(record, head, body, result, message);
            }
            record.state = GMXHR_SEND;
            // The request must start on the record's loop, so a call from another thread hands the
            // start over and keeps the task id for cancellation.
            if (OvEventLoop::running() != record.loop) {
                gmxhr *self = &record;  // the record cancels the task when it goes first
                record.startTask = record.loop->submit([self] { start_later(*self); });
                return Result::ASYNC;
            }
            // On the loop thread a failed start is refused at once, with a head when there is one.
            if (!start(record)) {
                return refuse(record, head, body, Result::INTERNAL_ERROR, kFailed);
            }
            return Result::ASYNC;
        }
        case GMXHR_ANSWERED:
            // The OK result is returned to on_result, which does not use it; answers come through
            // `respond`.
            answered(record);
            return Result::OK;
        default:
            logger_log(ov_browser_api_log(), LOG_LEVEL_ERROR,
                       "%sGM_xmlhttpRequest wrong processing state (%d)", prefix(record),
                       static_cast<int>(record.state));
            return Result::INTERNAL_ERROR;
    }
}

namespace {

// Frees the record on its loop thread, where its request lives.
void release(void *pending) {
    // The record's request lives on its loop, so deletion moves there when called from elsewhere.
    auto *record = static_cast<gmxhr *>(pending);
    if (OvEventLoop::running() == record->loop) {
        delete record;
        return;
    }
    record->loop->submit([record] { delete record; });
}

}  // namespace

CommandProcResult ov_gmxhr_command(OvBrowserApi::Context &context, const OvQueryParameters &query,
                                   OvHttpHeaders &head, std::string &body) {
    // Without a loop nothing could run asynchronously, so the call fails at once as an internal
    // error.
    if (context.event_loop == nullptr) {
        head.putField("Content-Type", kJsonType);
        body = ov_api_failure("Internal error");
        return Result::INTERNAL_ERROR;
    }
    // If the result is not ASYNC, the unique_ptr frees the record on return, since the answer is
    // already in head and body.
    auto record = std::make_unique<gmxhr>(context, query);
    record->origin = page_origin(context);
    record->registry = context.userscripts;
    record->script = context.script;
    if (context.request_headers != nullptr) {
        record->userAgent = context.request_headers->getFieldOrEmpty("User-Agent");
    }
    Result result = processGmxhr(*record, &head, &body);
    if (result == Result::ASYNC) {
        // From here the context owns the record, and `release` frees it on the loop thread.
        context.pending = record.release();
        context.pending_release = release;
    }
    return result;
}
