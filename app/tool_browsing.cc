/*
 * Reads the browsing options into an OvProxyFilterSetup, completes it once every option is read,
 * tells page requests apart, and runs a page request through the facade's safebrowsing filter and
 * then its parental-control filter. Walk carries one check: run calls the filters in turn until
 * one answers or defers; a deferring filter later calls context.complete, which queues resume on
 * the loop through a weak pointer, so only the pointer returned to the caller keeps the walk
 * alive.
 */
#include "app/tool_browsing.h"

#include <cstring>
#include <typeinfo>
#include <vector>

#include "core/commons/strview.h"
#include "core/proxy/browsing/filter_parental.h"
#include "core/proxy/browsing/filter_safebrowsing.h"
#include "core/proxy/filtering_context.h"
#include "core/proxy/net/event_loop.h"

namespace {

// One page request on its way through the filters, in order; a filter that
// answers later resumes the walk from its completion.
struct Walk : std::enable_shared_from_this<Walk> {
    std::vector<OvFilter *> filters;
    // Index of the next filter; it is advanced before the call, so a resumed walk starts after the
    // filter that deferred.
    size_t next = 0;
    OvFilteringContext context;
    std::function<void(OvFilterResult &)> done;

    // Runs filters until one answers, defers, or none is left.
    void run() {
        while (next < filters.size()) {
            OvFilter *filter = filters[next++];
            // The walk goes on in a task of its own: the filter's completion
            // returns before the check behind it is released.
            std::weak_ptr<Walk> self = weak_from_this();
            OvEventLoop *loop = context.loop;
            // Replaced for each filter, so a completion resumes the walk from the right place; the
            // result is copied into the queued task.
            context.complete = [self, loop](OvFilterResult &result) {
                loop->submit([self, result]() mutable {
                    if (auto walk = self.lock()) {
                        walk->resume(result);
                    }
                });
            };
            OvFilterResult result = filter->processHttpRequest(context);
            if (result.verdict == OV_VERDICT_DEFERRED) {
                return;
            }
            if (result.verdict == OV_VERDICT_RESPOND) {
                done(result);
                return;
            }
        }
        // Reached when every filter let the request through, or when the facade has neither
        // filter.
        OvFilterResult pass;
        done(pass);
    }

    void resume(OvFilterResult &result) {
        context.pending.reset();
        if (result.verdict == OV_VERDICT_RESPOND) {
            done(result);
        } else {
            // Any verdict other than RESPOND goes on to the next filter.
            run();
        }
    }
};

// "--browsing-zones SB,PC": two fully qualified zone names.
bool browsing_zones(std::string_view text, OvProxyFilterSetup *setup) {
    // "sb.example.,pc.example." is taken; "sb.example.,pc.example" fails because the second zone
    // lacks its final dot, as does a list with either side empty.
    auto [sb, pc] = strview::split_once(text, ',', false);
    if (sb.empty() || pc.empty() || sb.back() != '.' || pc.back() != '.') {
        return false;
    }
    setup->browsingClient.zones[0] = sb;
    setup->browsingClient.zones[1] = pc;
    return true;
}

}  // namespace

bool tool_browsing_argument(const char *name, std::string_view text, OvProxyFilterSetup *setup) {
    // emplace builds a fresh browsing setup, so a repeated --browsing drops the values of the
    // earlier one.
    if (strcmp(name, "--browsing") == 0 && ov_browsing_server_valid(text)) {
        setup->browsing.emplace().server.host = text;
        return true;
    }
    if (strcmp(name, "--browsing-ca") == 0 && !text.empty()) {
        setup->browsingClient.trustStore = text;
        return true;
    }
    // A known option with a bad value also gives false, the same as an unknown option.
    return strcmp(name, "--browsing-zones") == 0 && browsing_zones(text, setup);
}

void tool_browsing_finish(OvProxyFilterSetup *setup, const OvBrowserApiConfig &api,
                          const std::string &parentalPassword) {
    // Only when --browsing was given; the trust store is copied here, so a --browsing-ca taken
    // after this call would not reach hashTrustStore.
    if (setup->browsing) {
        setup->browsing->api = api;
        setup->browsing->parentalPassword = parentalPassword;
        setup->browsing->hashTrustStore = setup->browsingClient.trustStore;
    }
}

bool tool_browsing_page_request(const OvHttpHeaders &request) {
    std::optional<std::string_view> dest = request.getField("Sec-Fetch-Dest");
    if (dest) {
        return *dest == "document" || *dest == "iframe" || *dest == "frame";
    }
    std::string_view accept = request.getFieldOrEmpty("Accept");
    // npos is the largest size_t, so any index below the size means text/html was found, in any
    // letter case.
    return strview::find_nocase(accept, "text/html") < accept.size();
}

std::shared_ptr<void> tool_browsing_check(OvProxyFilter &facade, OvEventLoop *loop,
                                          const OvHttpHeaders &request, const std::string &url,
                                          std::function<void(OvFilterResult &)> done) {
    auto walk = std::make_shared<Walk>();
    for (const std::type_info *type :
         {&typeid(OvFilterSafebrowsing), &typeid(OvFilterParentalControl)}) {
        if (OvFilter *filter = facade.getFilter(*type)) {
            walk->filters.push_back(filter);
        }
    }
    walk->context.request = request;
    walk->context.url = url;
    walk->context.loop = loop;
    walk->done = std::move(done);
    // When no filter defers, done runs before this function returns.
    walk->run();
    return walk;
}
