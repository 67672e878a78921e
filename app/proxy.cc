// `ovcore proxy`: a filtering HTTP/1.1 forward proxy on the core, and the
// example of how a host embeds it. The pieces:
// - a facade (OvProxyFilter) loaded with the rules, as every host makes one;
// - one OvEventLoop thread that runs everything: the listener, the sockets,
//   the codecs (proxy_connection.cc) and the filters' deferred checks;
// - the main thread, which only parses the options and waits for SIGTERM or
//   SIGINT.
#include <arpa/inet.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/loop_host.h"
#include "app/proxy_connection.h"
#include "app/proxy_hosts.h"
#include "app/tool_browsing.h"
#include "app/tool_rules.h"
#include "app/tool_userscripts.h"
#include "core/commons/integer_text.h"
#include "core/commons/logger.h"
#include "core/commons/strview.h"
#include "core/proxy/browserapi/gm_store.h"
#include "core/proxy/net/address_policy.h"
#include "core/proxy/net/ov_tcp_connector.h"
#include "core/proxy/net/ov_tcp_socket.h"
#include "core/proxy/tls/ov_mitm_authority.h"

namespace {

constexpr size_t kMaxConnections = 4096;

struct ProxyArgs {
    sockaddr_storage listen{};
    std::string dataDir;
    std::string upstreamCa;
    std::vector<std::string> bypassed;
    std::vector<std::pair<std::string, std::string>> hostMap;  // --map-host, for tests
    std::string userscriptsDir;
    std::string parentalPassword;
    OvProxyFilterSetup setup;  // the browsing lookups, when --browsing names a server
    int logLevel = LOG_LEVEL_INFO;
    std::vector<const char *> rules;
};

struct Proxy {
    ProxyArgs args;
    ProxyShared shared;
    evconnlistener *listener = nullptr;
    std::map<long, std::unique_ptr<ProxyConnection>> connections;
    long nextId = 1;
};

void on_accept(evconnlistener *, evutil_socket_t fd, sockaddr *, int, void *arg) {
    auto *proxy = static_cast<Proxy *>(arg);
    if (proxy->connections.size() >= kMaxConnections) {
        evutil_closesocket(fd);
        return;
    }
    evutil_make_socket_nonblocking(fd);
    // Answers are written as they come, head and body apart: Nagle's
    // algorithm would hold the second write for the browser's delayed ACK.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    try {
        auto socket =
            std::make_unique<OvTcpSocket>(*proxy->shared.loop, fd, proxy->shared.outputBound);
        long id = proxy->nextId++;
        proxy->connections.emplace(id, std::make_unique<ProxyConnection>(
                                           proxy->shared, id, std::move(socket),
                                           [proxy](long gone) { proxy->connections.erase(gone); }));
    } catch (const std::exception &) {
        // Out of memory: the socket closed its descriptor, so the browser
        // sees the connection end.
    }
}

// Listens on the loop thread; answers the port, or 0.
uint16_t start_listening(Proxy &proxy) {
    proxy.listener = evconnlistener_new_bind(
        proxy.shared.loop->eventBase(), on_accept, &proxy,
        LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC, 512,
        reinterpret_cast<sockaddr *>(&proxy.args.listen), sizeof(sockaddr_in));
    if (proxy.listener == nullptr) {
        return 0;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof(bound);
    getsockname(evconnlistener_get_fd(proxy.listener), reinterpret_cast<sockaddr *>(&bound), &size);
    return ntohs(bound.sin_port);
}

void stop_proxying(Proxy &proxy) {
    if (proxy.listener != nullptr) {
        evconnlistener_free(proxy.listener);
    }
    proxy.connections.clear();
    proxy.shared.connector.reset();
}

// "127.0.0.1:PORT": an IPv4 address and a port (0: any free one).
bool listen_address(std::string_view text, sockaddr_storage *out) {
    size_t colon = text.rfind(':');
    uint16_t port = 0;
    std::string host(text.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::string_view portText = text.substr(colon == std::string_view::npos ? 0 : colon + 1);
    auto *address = reinterpret_cast<sockaddr_in *>(out);
    address->sin_family = AF_INET;
    address->sin_port = 0;
    if (colon == std::string_view::npos || portText.empty() ||
        parse_integer(portText, 2, &port) != portText.size() ||
        inet_pton(AF_INET, host.c_str(), &address->sin_addr) != 1) {
        return false;
    }
    address->sin_port = htons(port);
    return true;
}

bool log_level(std::string_view text, int *level) {
    static const char *const kNames[] = {"error", "warn", "info", "debug", "trace"};
    for (int i = 0; i < 5; ++i) {
        if (text == kNames[i]) {
            *level = i;
            return true;
        }
    }
    return false;
}

int parse_args(int argc, char **argv, ProxyArgs *args) {
    listen_address("127.0.0.1:8080", &args->listen);
    for (int i = 0; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return ovcore_usage_error("proxy");
        }
        const char *name = argv[i], *value = argv[i + 1];
        std::string_view text(value);
        if (strcmp(name, "--rules") == 0) {
            args->rules.push_back(value);
        } else if (strcmp(name, "--listen") == 0 && listen_address(text, &args->listen)) {
        } else if (strcmp(name, "--data-dir") == 0 && !text.empty()) {
            args->dataDir = value;
        } else if (strcmp(name, "--userscripts") == 0 && !text.empty()) {
            args->userscriptsDir = value;
        } else if (strcmp(name, "--upstream-ca") == 0 && !text.empty()) {
            args->upstreamCa = value;
        } else if (strcmp(name, "--map-host") == 0 &&
                   proxy_host_map_entry(text, &args->hostMap.emplace_back())) {
        } else if (strcmp(name, "--bypass") == 0 && !text.empty()) {
            args->bypassed.push_back(strview::to_lower(text));
        } else if (strcmp(name, "--parental-password") == 0 && !text.empty()) {
            args->parentalPassword = value;
        } else if (tool_browsing_argument(name, text, &args->setup)) {
        } else if (strcmp(name, "--log-level") != 0 || !log_level(text, &args->logLevel)) {
            return ovcore_usage_error("proxy");
        }
    }
    if (args->dataDir.empty()) {
        const char *data = getenv("XDG_DATA_HOME");
        const char *home = getenv("HOME");
        args->dataDir = data && *data ? std::string(data) + "/ovcore"
                        : home        ? std::string(home) + "/.local/share/ovcore"
                                      : std::string();
    }
    return args->dataDir.empty() ? ovcore_usage_error("proxy") : 0;
}

// The CA that signs the leaves the browser sees: made on the first start,
// its key readable by the user only.
bool open_authority(Proxy &proxy) {
    std::string error;
    proxy.shared.authority = OvMitmAuthority::open({proxy.args.dataDir}, &error);
    if (!proxy.shared.authority) {
        fprintf(stderr, "ovcore proxy: %s\n", error.c_str());
        return false;
    }
    if (proxy.shared.authority->created()) {
        fprintf(stderr, "ovcore proxy: created the CA %s/%s: trust it in the browser\n",
                proxy.args.dataDir.c_str(), OV_MITM_CA_CERT_FILE);
    }
    return true;
}

}  // namespace

int ovcore_proxy(int argc, char **argv) {
    Proxy proxy;
    if (int status = parse_args(argc, argv, &proxy.args); status != 0) {
        return status;
    }
    tool_browsing_finish(&proxy.args.setup, proxy.shared.api, proxy.args.parentalPassword);
    tool_rules rules = tool_rules_make("proxy", proxy.args.setup);
    for (const char *file : proxy.args.rules) {
        if (int taken = tool_rules_argument(rules, "--rules", file); taken != 1) {
            return taken;
        }
    }
    // The rules load quietly; from here on the chosen level holds.
    logger_set_default_log_level(proxy.args.logLevel);
    proxy.shared.facade = rules.facade;
    proxy.shared.traffic = std::make_unique<OvTrafficFilter>(rules.facade, OvTrafficOptions{});
    proxy.shared.upstreamCa = proxy.args.upstreamCa;
    proxy.shared.bypassed = proxy.args.bypassed;
    if (!open_authority(proxy) || !tool_userscripts_start("proxy", proxy.args.userscriptsDir,
                                                          proxy.args.dataDir, *rules.facade)) {
        return 1;
    }
    sigset_t stops = loop_host_block_stops();
    OvEventLoop loop;
    proxy.shared.loop = &loop;
    loop.start();
    uint16_t port = on_loop(loop, [&] {
        proxy.shared.connector =
            OvTcpConnector::create(loop, {}, proxy_mapped_lookup(loop, proxy.args.hostMap));
        return start_listening(proxy);
    });
    if (port == 0) {
        fprintf(stderr, "ovcore proxy: cannot listen there\n");
        on_loop(loop, [&] {
            stop_proxying(proxy);
            return 0;
        });
        loop.stop();
        return 1;
    }
    int status = loop_host_serve_until_stopped(loop, stops, port, [&] { stop_proxying(proxy); });
    ov_gm_store_install(nullptr);
    return status;
}
