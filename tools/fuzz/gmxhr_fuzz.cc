// Feeds a GM_xmlhttpRequest call's query (as the page percent-encodes it)
// to the command, on the loop thread, as the dispatcher hands it over once
// the page capability is checked, for two scripts: "f\nopen" may reach any
// host, "f\nshut" only "allowed.test"; another name finds no script. No socket factory is
// installed, so a call that passes every check ends with the request's creation failing, and
// nothing ever leaves the process. Every call gets exactly one answer at
// once: 500, 403 or 400 with a JSON status object. A call that got as far as
// the request is checked against its parameters: an http(s) URL with a host
// the script may reach, a method of the allowed set, and a header list that
// parses, with every kept name a token that is not forbidden and every value
// free of CR, LF, NUL and outer spaces.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commons/logger.h"
#include "core/commons/strview.h"
#include "core/proxy/browserapi/gm_xml_http_request.h"
#include "core/proxy/browserapi/userscript.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_url_target.h"
#include "core/proxy/net/ov_vsocket.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "gmxhr_fuzz: %s\n", what);
        abort();
    }
}

userscript script(const char *name, std::vector<std::string> connects) {
    userscript made;
    made.name = name;
    made.namespace_ = "f";
    made.matches = {"https://page.test/*"};
    made.grants = {"GM_xmlhttpRequest"};
    made.connects = std::move(connects);
    return made;
}

struct World {
    World() {
        logger_set_default_callback(nullptr, nullptr);
        logger_set_default_log_level(LOG_LEVEL_ERROR);
        registry = OvUserscripts::create({script("open", {"*"}), script("shut", {"allowed.test"})},
                                         nullptr);
        ov_vsocket_set_default_factory(std::nullopt);
        loop.start();
    }
    std::shared_ptr<const OvUserscripts> registry;
    OvEventLoop loop;
};

World &world() {
    static World *instance = new World();  // lives to the end of the run
    return *instance;
}

void never_later(void *, const OvHttpHeaders &, std::string_view) {
    check(false, "an answer came later");
}

bool is_token(std::string_view name) {
    for (char c : name) {
        if (c <= ' ' || c >= 0x7f ||
            std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return !name.empty();
}

// What a call that reached the request must have had.
void check_passed(const OvQueryParameters &query) {
    std::string url(query.get("url"));
    OvUrlTarget target;
    check(!ov_url_target_parse(url, &target) && !target.host.empty(), "a bad URL passed");
    check(query.get("unique_name") == "f\nopen" || target.host == "allowed.test",
          "a host the script may not reach passed");
    std::string method(query.get("method"));
    for (char &c : method) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    check(method.empty() || OvBrowserApi::gmMethodAllowed(method), "a method passed");
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> dropped;
    std::string message;
    check(ov_gmxhr_parse_headers(query.get("headers"), &fields, &dropped, &message),
          "headers that do not parse passed");
    check(fields.size() + dropped.size() <= GMXHR_MAX_HEADERS, "too many headers passed");
    for (const auto &[name, value] : fields) {
        check(is_token(name) && !ov_gmxhr_header_forbidden(name), "a header name passed");
        check(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
              "a line break passed");
        check(value.empty() || (value.front() != ' ' && value.back() != ' '), "spaces passed");
    }
    check(query.get("user").find(':') == std::string_view::npos, "a user with ':' passed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = world();
    OvQueryParameters query(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!query.valid()) {
        return 0;
    }
    OvHttpHeaders request;
    request.putField("Origin", "https://page.test");
    OvHttpHeaders head;
    std::string body;
    CommandProcResult result = CommandProcResult::ASYNC;
    std::promise<void> done;
    w.loop.submit([&] {
        OvBrowserApi::Context context;
        context.request_headers = &request;
        context.event_loop = &w.loop;
        context.respond = never_later;
        // As the dispatcher leaves it once the page capability is checked.
        context.userscripts = w.registry;
        context.script = w.registry->find(query.get("unique_name"));
        context.page_origin = "https://page.test";
        result = ov_gmxhr_command(context, query, head, body);
        done.set_value();
    });
    done.get_future().wait();
    check(result == CommandProcResult::INTERNAL_ERROR || result == CommandProcResult::FORBIDDEN ||
              result == CommandProcResult::BAD_REQUEST,
          "an answer outside the table");
    check(head.getFieldOrEmpty("Content-Type") == "application/json", "not JSON");
    check(strview::starts_with(body, "{\"result\":false,\"error\":\""), "not a status object");
    if (body == "{\"result\":false,\"error\":\"GM_xmlhttpRequest request failed\"}") {
        check_passed(query);
    }
    return 0;
}
