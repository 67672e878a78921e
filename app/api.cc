// `ovcore api`: one request through the browser API dispatcher, printed as
// status line, head and body, for debugging and shell tests.
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/tool_rules.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/net/event_loop.h"

namespace {

// Filled by parse_args. target has already gone through target_of, and headers keep the order and
// repeats of the command line.
struct ApiArgs {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string signFor;  // origin to sign the query for, or empty
};

// This is the proxy_filter callback that ask installs. arg must point at a
// std::shared_ptr<OvProxyFilter>, as &rules.facade does, and each call returns a new shared_ptr to
// the same filter.
std::shared_ptr<OvProxyFilter> provide(void *arg) {
    return *static_cast<std::shared_ptr<OvProxyFilter> *>(arg);
}

// "type=x", "?type=x" and "/path?type=x" all name a target.
std::string target_of(const std::string &query) {
    // "/cert" stays as it is, "?type=x" becomes "/?type=x", "type=x" becomes "/?type=x", and an
    // empty query becomes "/".
    if (!query.empty() && query[0] == '/') {
        return query;
    }
    return query.empty() || query[0] == '?' ? "/" + query : "/?" + query;
}

// argv[0] is the query and the rest are name/value pairs. tool_rules_argument returns 0 for a name
// it does not handle, 1 when it took the pair, and any other value is an exit status passed
// straight up.
int parse_args(int argc, char **argv, tool_rules &rules, ApiArgs *args) {
    if (argc < 1) {
        return ovcore_usage_error("api");
    }
    args->target = target_of(argv[0]);
    for (int i = 1; i < argc; i += 2) {
        // A trailing name with no value is a usage error.
        if (i + 1 >= argc) {
            return ovcore_usage_error("api");
        }
        const char *name = argv[i], *value = argv[i + 1];
        const char *colon = strchr(value, ':');
        if (int taken = tool_rules_argument(rules, name, value); taken != 0) {
            if (taken != 1) {
                return taken;
            }
        } else if (strcmp(name, "--header") == 0 && colon != nullptr && colon != value) {
            std::string field_value(colon + 1);
            field_value.erase(0, field_value.find_first_not_of(' '));
            args->headers.emplace_back(std::string(value, colon), field_value);
        } else if (strcmp(name, "--sign") == 0 && *value != '\0') {
            args->signFor = value;
        } else {
            return ovcore_usage_error("api");
        }
    }
    return 0;
}

// The query's parameters, signed for the origin, in place of the query.
std::string signed_target(const std::string &target, const std::string &origin) {
    // With no '?', the query is empty and substr(0, npos) keeps the whole target. "/cert"
    // therefore becomes "/cert?" followed by the signed query built from no parameters.
    size_t mark = target.find('?');
    OvQueryParameters query(mark == std::string::npos ? "" : target.substr(mark + 1));
    std::vector<std::pair<std::string, std::string>> params;
    // The parameters go to the signer in sorted order, not in the order they appeared.
    for (const auto &[name, value] : query.sorted()) {
        params.emplace_back(name, value);
    }
    return target.substr(0, mark) + "?" + ov_browser_api_signed_query(params, origin, 600);
}

// Its address becomes respond_arg, so that respond can fulfil the promise that ask is waiting on.
struct Later {
    std::promise<OvBrowserApiAnswer> answer;
};

// This is the dispatcher's callback for an answer that came back pending. It packs head and body
// into one answer and hands it to the waiting future.
void respond(void *arg, const OvHttpHeaders &head, std::string_view body) {
    OvBrowserApiAnswer later;
    later.head = head;
    later.body = body;
    static_cast<Later *>(arg)->answer.set_value(std::move(later));
}

// Dispatches on the loop thread, as a server does, and waits for a later
// answer (GM_xmlhttpRequest) when there is one; the context goes on the
// loop too.
OvBrowserApiAnswer ask(OvEventLoop &loop, tool_rules &rules, const OvBrowserApiConfig &config,
                       const OvHttpHeaders &request, const std::string &target) {
    // later, request and context are captured by reference in the loop tasks. That holds only
    // because ask does not return until both submitted tasks have finished.
    Later later;
    std::future<OvBrowserApiAnswer> future = later.answer.get_future();
    auto context = std::make_unique<OvBrowserApi::Context>();
    loop.submit([&] {
        context->host.proxy_filter = {provide, &rules.facade};
        context->request_headers = &request;
        context->event_loop = &loop;
        context->api_host = config.apiHost;
        context->respond = respond;
        context->respond_arg = &later;
        OvBrowserApiAnswer answer = ov_browser_api_dispatch(config, *context, "GET", target);
        // A pending answer arrives later through respond; otherwise it is fulfilled right here.
        // Only one of the two paths sets the promise.
        if (!answer.pending) {
            later.answer.set_value(std::move(answer));
        }
    });
    // Blocks until the loop thread has produced an answer, either here or through respond.
    OvBrowserApiAnswer answer = future.get();
    std::promise<void> gone;
    // The context is destroyed on the loop thread, as it was filled, and ask waits for that before
    // later and the context go out of scope.
    loop.submit([&] {
        context.reset();
        gone.set_value();
    });
    gone.get_future().wait();
    return answer;
}

}  // namespace

int ovcore_api(int argc, char **argv) {
    tool_rules rules = tool_rules_make("api");
    ApiArgs args;
    if (int status = parse_args(argc, argv, rules, &args); status != 0) {
        return status;
    }
    OvBrowserApiConfig config;
    OvHttpHeaders request;
    // Host is put first, then the --header fields in order; signing happens after parsing, so
    // --sign may come anywhere among the arguments.
    request.putField("Host", config.apiHost);
    for (const auto &[name, value] : args.headers) {
        request.putField(name, value);
    }
    if (!args.signFor.empty()) {
        args.target = signed_target(args.target, args.signFor);
    }
    // ask submits its work to this loop, so it must already be running, and it is stopped only
    // after the answer is in.
    OvEventLoop loop;
    loop.start();
    OvBrowserApiAnswer answer = ask(loop, rules, config, request, args.target);
    loop.stop();
    std::ostringstream head;
    head << answer.head;
    fwrite(head.str().data(), 1, head.str().size(), stdout);
    fwrite(answer.body.data(), 1, answer.body.size(), stdout);
    // A failed write to standard output gives 2, which keeps it apart from 1 for a non-2xx answer.
    if (fflush(stdout) != 0) {
        return 2;
    }
    // For example, 204 exits with 0 and 404 or 500 with 1.
    int code = answer.head.statusCode();
    return code >= 200 && code < 300 ? 0 : 1;
}
