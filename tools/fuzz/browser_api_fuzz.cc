// Feeds arbitrary requests to the browser API dispatcher: a flag byte, then
// lines: the method, the target, and "Name: value" head fields. With bit 0
// of the flag byte the target's query is signed (as the core signs its own
// pages' calls) for the origin "https://a.test", bit 1 adds that Origin, bit 2
// the call header. Every request gets exactly one answer now (no command is
// asynchronous yet) with a status line of the table and a Content-Length
// equal to its body; a request that is not signed never changes the rules.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/commons/logger.h"
#include "core/commons/strview.h"
#include "core/proxy/browserapi/browser_api_dispatcher.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/proxy_filter_factory.h"

namespace {

constexpr const char *kOrigin = "https://a.test";

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "browser_api_fuzz: %s\n", what);
        abort();
    }
}

// The loop is never started: a temporary rule's expiry would change the
// rules in the middle of a later input, and timers need no running loop to
// be scheduled.
struct World {
    World() : facade(ov_make_proxy_filter({})) { logger_set_default_callback(nullptr, nullptr); }
    std::shared_ptr<OvProxyFilter> facade;
    OvEventLoop loop;
};

World &world() {
    static World *instance = new World();  // lives to the end of the run
    return *instance;
}

std::shared_ptr<OvProxyFilter> provide(void *arg) {
    return static_cast<World *>(arg)->facade;
}

size_t rule_count() {
    auto *url = static_cast<OvFilterUrl *>(world().facade->getFilter(typeid(OvFilterUrl)));
    return url->ruleCount();
}

std::string signed_target(const std::string &target) {
    size_t mark = target.find('?');
    OvQueryParameters query(mark == std::string::npos ? "" : target.substr(mark + 1));
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto &[name, value] : query.sorted()) {
        params.emplace_back(name, value);
    }
    return target.substr(0, mark) + "?" + ov_browser_api_signed_query(params, kOrigin, 600);
}

bool known_status(int code) {
    return code == 200 || code == 204 || code == 400 || code == 403 || code == 500;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    World &w = world();
    unsigned flags = data[0];
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string_view> lines = strview::split(rest, '\n', false);
    std::string method(lines.size() > 0 ? lines[0] : "GET");
    std::string target(lines.size() > 1 ? lines[1] : "/");
    OvHttpHeaders request;
    for (size_t i = 2; i < lines.size(); ++i) {
        auto [name, value] = strview::split_once(lines[i], ':', true);
        if (!name.empty()) {
            request.addField(name, value);
        }
    }
    if ((flags & 1) != 0) {
        target = signed_target(target);
    }
    if ((flags & 2) != 0) {
        request.putField("Origin", kOrigin);
    }
    if ((flags & 4) != 0) {
        request.putField(OV_API_CALL_HEADER, "1");
    }
    size_t before = rule_count();
    OvBrowserApi::Context context;
    context.host.proxy_filter = {provide, &w};
    context.request_headers = &request;
    context.event_loop = &w.loop;
    context.api_host = "api.ovcore.test";
    OvBrowserApiAnswer answer = ov_browser_api_dispatch({}, context, method, target);
    check(!answer.pending, "an answer left pending");
    check(known_status(answer.head.statusCode()), "a status outside the table");
    check(answer.head.getFieldOrEmpty("Content-Length") == std::to_string(answer.body.size()),
          "Content-Length differs from the body");
    if ((flags & 1) == 0) {
        check(rule_count() == before, "an unsigned request changed the rules");
    }
    return 0;
}
