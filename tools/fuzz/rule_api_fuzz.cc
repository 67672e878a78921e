// The exported rule functions as a hostile caller drives them: every line is
// one call, its first byte choosing which (add, clear, verdict, site off,
// site on) and the rest its text. Checked: results stay among the documented
// ones; a switched-off site's root page is a usable URL; and once every text
// added is cleared and every site switched on again, no filter holds a rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/content/filter_content.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/proxy_filter_factory.h"
#include "ovcore/ovcore.h"

namespace {

void discard(void *, const char *, int, const char *) {}

void check(bool ok) {
    if (!ok) {
        abort();
    }
}

struct Session {
    std::shared_ptr<OvProxyFilter> facade = ov_make_proxy_filter({});
    std::vector<std::string> added;
    std::vector<std::string> switched;

    void *handle() { return &facade; }

    void add(const std::string &text) {
        int rc = OvCApiPFAddRule(handle(), text.c_str());
        check(rc == 0 || rc == 1 || rc == 3 || rc == 4);
        added.push_back(text);  // cleared at the end whatever the answer
    }

    void verdict(const std::string &url) {
        char *rule = nullptr;
        int rc = OvCApiPFIsFiltered(handle(), url.c_str(), nullptr, &rule);
        check(rc >= 0 && rc <= 4 && ((rc == 1 || rc == 2 || rc == 3) == (rule != nullptr)));
        free(rule);
    }

    void site(const std::string &domain, bool enable) {
        const char *error = nullptr;
        char *rule = nullptr;
        int rc = OvCApiPFChangeFilteringState(handle(), domain.c_str(), enable, &error, &rule);
        check((rc == 0 && rule != nullptr && error == nullptr) ||
              (rc == -1 && rule == nullptr && error != nullptr));
        if (rc == 0 && !enable) {
            switched.push_back(domain);
            // The site rule names the domain as a URL writes its host.
            std::string_view text(rule);
            std::string host(text.substr(4, text.find('^') - 4));
            char *found = nullptr;
            int verdict =
                OvCApiPFIsFiltered(handle(), ("http://" + host + "/").c_str(), nullptr, &found);
            // 2, or what the user's own rules make of it (a $badfilter, an
            // exception of their own): never "no usable URL".
            check(verdict >= 0 && verdict <= 3);
            free(found);
        }
        free(rule);
    }

    void clearAll() {
        for (const std::string &text : added) {
            int rc = OvCApiPFClearRule(handle(), text.c_str());
            check(rc == 0 || rc == 1);
        }
        for (const std::string &domain : switched) {
            OvCApiPFChangeFilteringState(handle(), domain.c_str(), true, nullptr, nullptr);
        }
        auto *url = static_cast<OvFilterUrl *>(facade->getFilter(typeid(OvFilterUrl)));
        auto *content = static_cast<OvFilterContent *>(facade->getFilter(typeid(OvFilterContent)));
        check(url->ruleCount() == 0 && content->ruleCount() == 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        logger_set_default_callback(discard, nullptr);
        return true;
    }();
    (void)quiet;
    Session session;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (line.empty()) {
            continue;
        }
        // The text ends at a NUL, as a C caller's would.
        std::string text(line.substr(1, line.substr(1).find('\0')));
        switch (static_cast<unsigned char>(line[0]) % 5) {
            case 0:
                session.add(text);
                break;
            case 1:
                check(OvCApiPFClearRule(session.handle(), text.c_str()) != 4);
                break;
            case 2:
                session.verdict(text);
                break;
            case 3:
                session.site(text, false);
                break;
            default:
                session.site(text, true);
                break;
        }
    }
    session.clearAll();
    return 0;
}
