// `ovcore serve`: an HTTP/1.1 server on 127.0.0.1 that answers the browser
// API and serves the pages of a folder with the content script tag injected
// as a proxy injects it. Everything runs on one OvEventLoop; the main thread
// only waits for SIGTERM or SIGINT.
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/loop_host.h"
#include "app/serve_warnings.h"
#include "app/tool_browsing.h"
#include "app/tool_rules.h"
#include "app/tool_userscripts.h"
#include "core/commons/encoding.h"
#include "core/commons/integer_text.h"
#include "core/commons/strview.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/browserapi/gm_store.h"
#include "core/proxy/browserapi/gm_xml_http_request.h"
#include "core/proxy/browserapi/userscript_folder.h"
#include "core/proxy/browserapi/userscript_match.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/filter_kinds.h"
#include "core/proxy/host_interface.h"
#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"
#include "core/proxy/net/event_loop.h"

namespace {

// Limits on what one client may make the server hold or wait for.
constexpr size_t kMaxHeadBytes = 16 * 1024;  // request line and fields
constexpr size_t kMaxFields = 100;
constexpr size_t kMaxBodyBytes = 64 * 1024;
constexpr size_t kMaxFileBytes = 8 * 1024 * 1024;
constexpr int kIdleSeconds = 15;     // no byte at all on an open connection
constexpr int kRequestSeconds = 10;  // from a request's first byte to its end
constexpr size_t kMaxConnections = 512;
constexpr size_t kInputSlice = 4096;

struct ServeArgs {
    uint16_t port = 0;
    std::string dataDir;
    std::string siteDir;
    std::string userscriptsDir;
    std::string nonce;
    OvBrowserApiConfig api;
    std::vector<ServeWarning> warnings;
    std::string parentalPassword;
    std::string stealth;       // the stealth options the tag carries, "st-dnt&st-ua=..."
    OvProxyFilterSetup setup;  // the browsing lookups, when --browsing names a server
    std::vector<std::pair<const char *, const char *>> rules;  // --rules and --rule, in order
};

struct Server;

struct Request {
    std::string method;
    std::string target;
    OvHttpHeaders head;
    size_t bodyBytes = 0;
};

struct Connection {
    Server *server = nullptr;
    long id = 0;
    bufferevent *bev = nullptr;
    h12_session *session = nullptr;
    event *deadline = nullptr;  // the running request's time limit
    size_t headBytes = 0;       // bytes fed since the last head or body bytes
    bool inRequest = false;
    bool closing = false;  // flush what is queued, then close
    std::map<int32_t, Request> open;
    // An ASYNC answer being prepared: input waits until it is written.
    std::unique_ptr<OvBrowserApi::Context> pending;
    int32_t pendingStream = 0;
    // Requests read while an answer was pending (a pipelining client's):
    // answered in order once it is written.
    std::deque<int32_t> waiting;
    // A page request whose browsing check answers later: it holds the
    // connection's answers as a pending API answer does.
    std::shared_ptr<void> check;
    bool checking = false;
};

// Whether an answer is being prepared: later requests wait for it.
bool busy(const Connection *c) {
    return c->pending != nullptr || c->check != nullptr;
}

struct Server {
    ServeArgs args;
    std::shared_ptr<OvProxyFilter> facade;
    OvEventLoop *loop = nullptr;
    evconnlistener *listener = nullptr;
    std::map<long, std::unique_ptr<Connection>> connections;
    long nextId = 1;
};

std::shared_ptr<OvProxyFilter> provide(void *arg) {
    return *static_cast<std::shared_ptr<OvProxyFilter> *>(arg);
}

void destroy(Connection *c) {
    Server *server = c->server;
    if (c->deadline != nullptr) {
        event_free(c->deadline);
    }
    if (c->session != nullptr) {
        http_session_close(c->session);
    }
    bufferevent_free(c->bev);
    server->connections.erase(c->id);
}

void on_written(bufferevent *, void *arg) {
    auto *c = static_cast<Connection *>(arg);
    if (c->closing) {
        destroy(c);
    }
}

// Answers with `status` outside the session (its framing may be broken) and
// closes once written.
void refuse(Connection *c, const char *status) {
    if (c->closing) {
        return;
    }
    std::string text =
        std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    c->closing = true;
    bufferevent_disable(c->bev, EV_READ);
    bufferevent_write(c->bev, text.data(), text.size());
}

void send_answer(Connection *c, int32_t stream, OvHttpHeaders &head, const std::string &body,
                 bool headOnly) {
    head.setVersion(0x0101);
    bool eof = headOnly || body.empty();
    int rc = http_session_send_headers(c->session, stream, head.raw(), eof, false);
    if (rc == 0 && !eof) {
        rc = http_session_send_data(
            c->session, stream, reinterpret_cast<const uint8_t *>(body.data()), body.size(), true);
    }
    if (rc != 0) {
        refuse(c, "500 Internal Server Error");
    }
}

std::string content_type_of(std::string_view path) {
    static const std::pair<const char *, const char *> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto &[suffix, type] : kTypes) {
        if (strview::ends_with(path, suffix)) {
            return type;
        }
    }
    return "application/octet-stream";
}

// A site path that stays inside the folder: letters, digits and "-._/",
// no ".." segment; "/" and ".../" name index.html.
std::string site_file(std::string_view path) {
    if (path.empty() || path[0] != '/' || path.find("..") != std::string_view::npos) {
        return {};
    }
    for (char c : path) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c == '/';
        if (!ok) {
            return {};
        }
    }
    return std::string(path) + (path.back() == '/' ? "index.html" : "");
}

bool read_file(const std::string &name, std::string *text) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *text = bytes.str();
    return in.good() || in.eof() ? text->size() <= kMaxFileBytes : false;
}

std::string nonce_attribute() {
    const std::string &nonce = ov_host_string(OvHostString::Nonce);
    return nonce.empty() ? std::string() : " nonce=\"" + nonce + "\"";
}

// The tag a proxy puts into a page: the content script from the API path on
// the page's own host, for its domain and path, with the stealth options.
std::string script_tag(std::string_view host, std::string_view path, std::string_view stealth) {
    std::string domain = strview::to_lower(host.substr(0, host.rfind(':')));
    return "<script" + nonce_attribute() +
           " src=\"/.ovcore-api?type=content-script&dmn=" + percent_encode(domain) +
           "&pth=" + percent_encode(path) + "&js=1&css=3" +
           (stealth.empty() ? "" : "&" + std::string(stealth)) + "\"></script>";
}

// The userscript wrapper's tag, naming the scripts that run on the page's
// origin (the wrapper checks the whole URL); empty when none does.
std::string userscript_tag(OvProxyFilter &facade, std::string_view host) {
    std::shared_ptr<const OvUserscripts> registry = facade.userscripts().snapshot();
    std::string origin = userscript_origin_of("http://" + std::string(host));
    std::string names;
    for (const userscript &script : registry ? registry->scripts() : std::vector<userscript>()) {
        if (userscript_applies_to_origin(script, origin)) {
            names += "&name=" + percent_encode(userscript_unique_name(script));
        }
    }
    return names.empty() ? std::string()
                         : "<script" + nonce_attribute() + " src=\"/.ovcore-api?type=user-script" +
                               names + "\"></script>";
}

void inject(std::string &page, OvProxyFilter &facade, std::string_view host, std::string_view path,
            std::string_view stealth) {
    size_t head = strview::find_nocase(page, "<head>");
    size_t at = head < page.size() ? head + 6 : 0;
    page.insert(at, script_tag(host, path, stealth) + userscript_tag(facade, host));
}

// A nonce goes into attributes and policies as it stands: Base64 characters
// only, as CSP nonces are written.
bool nonce_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               strchr("+/=-_", c) != nullptr;
    });
}

// Stealth options go into an attribute as they stand: query characters only.
bool stealth_options(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               strchr("-_.=&%", c) != nullptr;
    });
}

void answer_site(Connection *c, int32_t stream, const Request &request) {
    OvHttpHeaders head;
    std::string body;
    std::string_view path = strview::split_once(request.target, '?', false).first;
    std::string name = site_file(path);
    const ServeArgs &args = c->server->args;
    if (args.siteDir.empty() || name.empty() || !read_file(args.siteDir + name, &body)) {
        body = "not found";
        OvBrowserApi::setResponseHeaders(head, 404, "Not Found", "keep-alive",
                                         "text/plain; charset=utf-8", body.size());
    } else {
        std::string type = content_type_of(name);
        if (strview::starts_with(type, "text/html")) {
            inject(body, *c->server->facade, request.head.getFieldOrEmpty("Host"), path,
                   args.stealth);
        }
        OvBrowserApi::setResponseHeaders(head, 200, "OK", "keep-alive", type, body.size());
        head.putField("Cache-Control", "no-store");
    }
    send_answer(c, stream, head, body, request.method == "HEAD");
}

// Later answers wait for one being prepared: no request is read until it is
// written. Reading goes on, bounded and without the idle limit, so that a
// client that goes away is seen and takes the work with it.
void hold_reading(Connection *c) {
    timeval idle{kIdleSeconds, 0};
    bufferevent_set_timeouts(c->bev, nullptr, &idle);
    bufferevent_setwatermark(c->bev, EV_READ, 0, kMaxHeadBytes);
}

// The answer was written: requests that arrived meanwhile are answered and
// read now, outside the operation that answered.
void resume_reading(Connection *c) {
    timeval idle{kIdleSeconds, 0};
    bufferevent_set_timeouts(c->bev, &idle, &idle);
    bufferevent_setwatermark(c->bev, EV_READ, 0, 0);
    bufferevent_trigger(c->bev, EV_READ, BEV_TRIG_IGNORE_WATERMARKS | BEV_TRIG_DEFER_CALLBACKS);
}

// A browsing check answered: the warning page, or the site.
void checked(Server *server, long id, int32_t stream, OvFilterResult &result) {
    auto found = server->connections.find(id);
    if (found == server->connections.end()) {
        return;
    }
    Connection *c = found->second.get();
    bool later = c->check != nullptr;
    c->checking = false;
    auto it = c->open.find(stream);
    if (it != c->open.end() && !c->closing) {
        if (result.verdict == OV_VERDICT_RESPOND) {
            send_answer(c, stream, result.response, result.body, it->second.method == "HEAD");
        } else {
            answer_site(c, stream, it->second);
        }
    }
    if (later && !c->closing) {
        c->check.reset();
        resume_reading(c);
    }
}

// A page goes through the warnings and the browsing filters first, as a
// proxy sends it.
void answer_page(Connection *c, int32_t stream, const Request &request) {
    Server *server = c->server;
    const ServeArgs &args = server->args;
    std::string url =
        "http://" + std::string(request.head.getFieldOrEmpty("Host")) + request.target;
    if (auto page = serve_warning_page(args.warnings, args.api, !args.parentalPassword.empty(),
                                       request.head, url)) {
        send_answer(c, stream, page->response, page->body, request.method == "HEAD");
        return;
    }
    long id = c->id;
    c->checking = true;
    std::shared_ptr<void> check = tool_browsing_check(
        *server->facade, server->loop, request.head, url,
        [server, id, stream](OvFilterResult &result) { checked(server, id, stream, result); });
    if (c->checking) {
        c->check = std::move(check);
        hold_reading(c);
    }
}

void respond_later(void *arg, const OvHttpHeaders &head, std::string_view body);

// What a page changed, as a host would be told: one line on standard output,
// "event NAME NAME=VALUE...".
void print_event(void *, const OvHostEvent *event) {
    std::string line = std::string("event ") + (event->name ? event->name : "");
    for (size_t i = 0; i < event->paramCount; ++i) {
        line += std::string(" ") + event->params[i].name + "=" + event->params[i].value;
    }
    printf("%s\n", line.c_str());
    fflush(stdout);
}

void answer_api(Connection *c, int32_t stream, const Request &request) {
    auto context = std::make_unique<OvBrowserApi::Context>();
    context->host.proxy_filter = {provide, &c->server->facade};
    context->host.on_event = print_event;
    context->request_headers = &c->open[stream].head;
    context->event_loop = c->server->loop;
    context->log_prefix = "[conn=" + std::to_string(c->id) + "] ";
    context->api_host = c->server->args.api.apiHost;
    context->respond = respond_later;
    context->respond_arg = c;
    OvBrowserApiAnswer answer =
        ov_browser_api_dispatch(c->server->args.api, *context, request.method, request.target);
    if (answer.pending) {
        c->pending = std::move(context);
        c->pendingStream = stream;
        hold_reading(c);
        return;
    }
    send_answer(c, stream, answer.head, answer.body, request.method == "HEAD");
}

void respond_later(void *arg, const OvHttpHeaders &head, std::string_view body) {
    auto *c = static_cast<Connection *>(arg);
    OvHttpHeaders copy(head);
    send_answer(c, c->pendingStream, copy, std::string(body), false);
    // The context goes here; its operation has answered and touches nothing
    // after `respond`.
    c->pending.reset();
    if (!c->closing) {
        resume_reading(c);
    }
}

void answer_now(Connection *c, int32_t stream) {
    auto it = c->open.find(stream);
    if (it == c->open.end() || c->closing) {
        return;
    }
    const Request &request = it->second;
    if (ov_browser_api_recognises(c->server->args.api, request.head.getFieldOrEmpty("Host"),
                                  request.target)) {
        answer_api(c, stream, request);
    } else if (tool_browsing_page_request(request.head)) {
        answer_page(c, stream, request);
    } else {
        answer_site(c, stream, request);
    }
}

// Answers go out in request order: a request complete while another's
// answer is pending waits for it.
void answer(Connection *c, int32_t stream) {
    c->inRequest = false;
    evtimer_del(c->deadline);
    if (busy(c) || !c->waiting.empty()) {
        c->waiting.push_back(stream);
        return;
    }
    answer_now(c, stream);
}

void answer_waiting(Connection *c) {
    while (!busy(c) && !c->waiting.empty() && !c->closing) {
        int32_t stream = c->waiting.front();
        c->waiting.pop_front();
        answer_now(c, stream);
    }
}

void on_headers(void *user, http_headers *h, int32_t stream) {
    auto *c = static_cast<Connection *>(user);
    if (h->method.length == 0) {
        return;  // a trailer block
    }
    if (h->fields.count > kMaxFields) {
        refuse(c, "431 Request Header Fields Too Large");
        return;
    }
    c->headBytes = 0;
    Request &request = c->open[stream];
    request.method.assign(h->method.data, h->method.length);
    request.target.assign(h->path.data, h->path.length);
    request.head = OvHttpHeaders(h);
    if (!request.head.hasField("Host") && h->authority.length > 0) {
        request.head.putField("Host", std::string_view(h->authority.data, h->authority.length));
    }
    if (!h->has_body) {
        answer(c, stream);
    }
}

void on_data(void *user, int32_t stream, const uint8_t *, size_t length) {
    auto *c = static_cast<Connection *>(user);
    c->headBytes = 0;  // body bytes, not head bytes
    Request &request = c->open[stream];
    request.bodyBytes += length;
    if (request.bodyBytes > kMaxBodyBytes) {
        refuse(c, "413 Content Too Large");
    }
}

void on_data_finished(void *user, int32_t stream) {
    answer(static_cast<Connection *>(user), stream);
}

void on_stream_close(void *user, int32_t stream, uint32_t) {
    static_cast<Connection *>(user)->open.erase(stream);
}

void on_send(void *user, const uint8_t *data, size_t length) {
    bufferevent_write(static_cast<Connection *>(user)->bev, data, length);
}

const http_session_callbacks kCallbacks = {
    on_headers, nullptr, on_data, on_data_finished, on_stream_close,
    nullptr,    nullptr, on_send, nullptr,
};

void on_deadline(evutil_socket_t, short, void *arg) {
    refuse(static_cast<Connection *>(arg), "408 Request Timeout");
}

void on_read(bufferevent *bev, void *arg) {
    auto *c = static_cast<Connection *>(arg);
    answer_waiting(c);
    evbuffer *input = bufferevent_get_input(bev);
    while (!c->closing && !busy(c) && evbuffer_get_length(input) > 0) {
        // Never more than one byte beyond the head limit: a head that has not
        // ended by then is too large, whatever follows it.
        size_t length = std::min(
            {evbuffer_get_contiguous_space(input), kInputSlice, kMaxHeadBytes + 1 - c->headBytes});
        const uint8_t *data = evbuffer_pullup(input, static_cast<ev_ssize_t>(length));
        if (!c->inRequest) {
            c->inRequest = true;
            timeval limit{kRequestSeconds, 0};
            evtimer_add(c->deadline, &limit);
        }
        c->headBytes += length;
        int used = http_session_input(c->session, data, length);
        if (used < 0) {
            c->session = used == HTTP_SESSION_CLOSED ? nullptr : c->session;
            refuse(c, "400 Bad Request");
            return;
        }
        evbuffer_drain(input, static_cast<size_t>(used));
        if (c->headBytes > kMaxHeadBytes) {
            refuse(c, "431 Request Header Fields Too Large");
            return;
        }
        if (used == 0) {
            break;
        }
    }
}

// End of input, an error, or an idle timeout (nothing to say to a client
// that sends nothing): the connection goes.
void on_event(bufferevent *, short, void *arg) {
    destroy(static_cast<Connection *>(arg));
}

bool open_connection(Server *server, evutil_socket_t fd) {
    auto c = std::make_unique<Connection>();
    c->server = server;
    c->id = server->nextId++;
    c->bev = bufferevent_socket_new(server->loop->eventBase(), fd, BEV_OPT_CLOSE_ON_FREE);
    if (c->bev == nullptr) {
        return false;
    }
    c->deadline = evtimer_new(server->loop->eventBase(), on_deadline, c.get());
    http_session_params params{
        nullptr, c->id, HTTP_SESSION_PROTOCOL_HTTP1, HTTP_SESSION_SIDE_LOCAL, &kCallbacks, c.get(),
        false,   0};
    if (c->deadline == nullptr || http_session_open(&params, &c->session) != 0) {
        c->session = nullptr;
        destroy(server->connections.emplace(c->id, std::move(c)).first->second.get());
        return true;
    }
    bufferevent_setcb(c->bev, on_read, on_written, on_event, c.get());
    timeval idle{kIdleSeconds, 0};
    bufferevent_set_timeouts(c->bev, &idle, &idle);
    bufferevent_enable(c->bev, EV_READ | EV_WRITE);
    server->connections.emplace(c->id, std::move(c));
    return true;
}

void on_accept(evconnlistener *, evutil_socket_t fd, sockaddr *, int, void *arg) {
    auto *server = static_cast<Server *>(arg);
    if (server->connections.size() >= kMaxConnections || !open_connection(server, fd)) {
        evutil_closesocket(fd);
    }
}

// Listens on the loop thread; answers the port, or 0.
uint16_t start_listening(Server &server) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.args.port);
    server.listener =
        evconnlistener_new_bind(server.loop->eventBase(), on_accept, &server,
                                LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC,
                                128, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    if (server.listener == nullptr) {
        return 0;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof(bound);
    getsockname(evconnlistener_get_fd(server.listener), reinterpret_cast<sockaddr *>(&bound),
                &size);
    return ntohs(bound.sin_port);
}

void stop_serving(Server &server) {
    if (server.listener != nullptr) {
        evconnlistener_free(server.listener);
    }
    while (!server.connections.empty()) {
        destroy(server.connections.begin()->second.get());
    }
}

// The facade's filter of a kind the tool facade may lack, added if need be.
template <typename Filter>
Filter &filter_of(OvProxyFilter &facade) {
    auto *filter = static_cast<Filter *>(facade.getFilter(typeid(Filter)));
    if (filter == nullptr) {
        auto added = std::make_unique<Filter>();
        filter = added.get();
        facade.getRegistry().add(std::move(added));
    }
    return *filter;
}

// Rules are kept in order and loaded once the facade is made.
int parse_args(int argc, char **argv, ServeArgs *args) {
    for (int i = 0; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return ovcore_usage_error("serve");
        }
        const char *name = argv[i], *value = argv[i + 1];
        std::string_view text(value);
        if (strcmp(name, "--rules") == 0 || strcmp(name, "--rule") == 0) {
            args->rules.emplace_back(name, value);
        } else if (strcmp(name, "--port") == 0 && !text.empty() &&
                   parse_integer(text, 2, &args->port) == text.size()) {
        } else if (strcmp(name, "--data-dir") == 0 && !text.empty()) {
            args->dataDir = value;
        } else if (strcmp(name, "--site") == 0 && !text.empty()) {
            args->siteDir = value;
        } else if (strcmp(name, "--allow-connect") == 0 && ov_gmxhr_allow_connect(text)) {
        } else if (strcmp(name, "--userscripts") == 0 && !text.empty()) {
            args->userscriptsDir = value;
        } else if (strcmp(name, "--nonce") == 0 && !text.empty() && nonce_text(text)) {
            args->nonce = value;
        } else if (strcmp(name, "--api-host") == 0 && !text.empty()) {
            args->api.apiHost = strview::to_lower(text);
        } else if (strcmp(name, "--warn") == 0 &&
                   serve_warning_parse(text, &args->warnings.emplace_back())) {
        } else if (strcmp(name, "--parental-password") == 0 && !text.empty()) {
            args->parentalPassword = value;
        } else if (strcmp(name, "--stealth") == 0 && !text.empty() && stealth_options(text)) {
            args->stealth = value;
        } else if (!tool_browsing_argument(name, text, &args->setup)) {
            return ovcore_usage_error("serve");
        }
    }
    tool_browsing_finish(&args->setup, args->api, args->parentalPassword);
    return 0;
}

}  // namespace

int ovcore_serve(int argc, char **argv) {
    Server server;
    if (int status = parse_args(argc, argv, &server.args); status != 0) {
        return status;
    }
    tool_rules rules = tool_rules_make("serve", server.args.setup);
    for (const auto &[name, value] : server.args.rules) {
        if (int taken = tool_rules_argument(rules, name, value); taken != 1) {
            return taken;
        }
    }
    server.facade = rules.facade;
    ov_host_string_set(OvHostString::Nonce, server.args.nonce);
    if (!tool_userscripts_start("serve", server.args.userscriptsDir, server.args.dataDir,
                                *server.facade)) {
        return 1;
    }
    if (!server.args.parentalPassword.empty()) {
        filter_of<OvFilterParentalControl>(*server.facade)
            .setPassword(server.args.parentalPassword);
    }
    if (!server.args.stealth.empty()) {
        filter_of<OvFilterStealthmode>(*server.facade).setEnabled(true);
    }
    sigset_t stops = loop_host_block_stops();
    OvEventLoop loop;
    server.loop = &loop;
    loop.start();
    uint16_t port = on_loop(loop, [&] { return start_listening(server); });
    if (port == 0) {
        fprintf(stderr, "ovcore serve: cannot listen on 127.0.0.1:%u\n", server.args.port);
        loop.stop();
        return 1;
    }
    int status = loop_host_serve_until_stopped(loop, stops, port, [&] { stop_serving(server); });
    ov_gm_store_install(nullptr);
    return status;
}
