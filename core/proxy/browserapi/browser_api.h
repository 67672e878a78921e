// OvBrowserApi: the commands pages send to the core. A request names its
// command with the query parameter "type" (or is one of the paths "/cert" and
// "/cert.cer"); the handler reads the decoded parameters and fills the
// response head and body. The dispatcher (browser_api_dispatcher.h) decides
// which requests reach a handler at all; see README.md for its rules.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/proxy/browserapi/query_parameters.h"
#include "core/proxy/host_interface.h"
#include "core/proxy/http/ov_http_headers.h"

class OvEventLoop;
class OvUserscripts;
struct userscript;

// What every handler answers, and the status line that goes with it.
enum class CommandProcResult {
    INTERNAL_ERROR = 0,  // 500 "Internal Server Error"
    BAD_REQUEST = 1,     // 400 "Bad request"
    OK = 2,              // 200 "OK"
    ASYNC = 3,           // no answer yet: `respond` writes it later
    FORBIDDEN = 4,       // 403 "Forbidden"
};

// The status code of a result; 0 for ASYNC (and any other value).
int ov_command_status_code(CommandProcResult result);
// The reason phrase; empty for ASYNC.
const char *ov_command_status_reason(CommandProcResult result);

// Writes a later answer of an ASYNC command.
using OvBrowserApiRespond = void (*)(void *arg, const OvHttpHeaders &head, std::string_view body);

class OvBrowserApi {
  public:
    // The host's side of a request.
    struct Host {
        OvProxyFilterProvider proxy_filter{};
        ov_event_callback on_event = nullptr;
        void *on_event_arg = nullptr;
    };

    // One request; the dispatcher creates it, the handler reads and fills it.
    struct Context {
        Context() = default;
        Context(const Context &) = delete;
        Context &operator=(const Context &) = delete;
        ~Context();

        Host host;
        OvBrowserApiRespond respond = nullptr;
        void *respond_arg = nullptr;
        const OvHttpHeaders *request_headers = nullptr;
        std::string_view ca_cert;  // DER bytes of the root certificate
        OvEventLoop *event_loop = nullptr;
        std::string log_prefix;
        std::string_view api_host;
        uint32_t cache_seconds = 0;  // applied by the dispatcher; 0: no-store
        std::optional<std::string> rule_text;
        void *pending = nullptr;  // the deferred operation of ASYNC
        void (*pending_release)(void *) = nullptr;
        // Set by the dispatcher for the userscript commands once the page
        // capability is checked: the registry snapshot, the calling script
        // (a record of that snapshot) and the page's origin.
        std::shared_ptr<const OvUserscripts> userscripts;
        const userscript *script = nullptr;
        std::string page_origin;
    };

    // Every handler. `body_in` is the request body (no handler reads it).
    using Handler = CommandProcResult (*)(Context &context, const OvQueryParameters &query,
                                          const std::string *body_in, OvHttpHeaders &head,
                                          std::string &body);

    // The handler of a command ("type"), of a path, or null.
    static Handler findCommand(std::string_view type);
    static Handler findPath(std::string_view path);
    static size_t commandCount();
    // The five commands served to injected page content.
    static bool servesPageContent(std::string_view type);
    // The methods GM_xmlhttpRequest may use.
    static bool gmMethodAllowed(std::string_view method);
    // Commands that change state or reveal the user's exemptions: the
    // dispatcher lets them through only with a valid signature.
    static bool needsSignature(std::string_view type);
    // The userscript commands: the dispatcher lets them through only with
    // the page capability ("ust") of the calling origin, for a script that
    // applies to it.
    static bool needsUserscriptCapability(std::string_view type);
    // The one parameter of a signed command the page fills in itself (the
    // password the user typed); empty for the others.
    static std::string_view unsignedParameter(std::string_view type);

    // Status line, "Connection", "Content-Type" and "Content-Length".
    static void setResponseHeaders(OvHttpHeaders &head, int code, std::string_view reason,
                                   std::string_view connection, std::string_view contentType,
                                   size_t contentLength);
    // The answer that makes the page reload itself.
    static CommandProcResult reloadResponse(OvHttpHeaders &head, std::string &body);
};

// The JSON status bodies: {"result":true,"error":null} and
// {"result":false,"error":"<message>"}.
std::string ov_api_success();
std::string ov_api_failure(std::string_view message);
