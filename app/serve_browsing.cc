#include "app/serve_browsing.h"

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
        OvFilterResult pass;
        done(pass);
    }

    void resume(OvFilterResult &result) {
        context.pending.reset();
        if (result.verdict == OV_VERDICT_RESPOND) {
            done(result);
        } else {
            run();
        }
    }
};

}  // namespace

bool serve_is_page_request(const OvHttpHeaders &request) {
    std::optional<std::string_view> dest = request.getField("Sec-Fetch-Dest");
    if (dest) {
        return *dest == "document" || *dest == "iframe" || *dest == "frame";
    }
    return strview::find_nocase(request.getFieldOrEmpty("Accept"), "text/html") !=
           std::string_view::npos;
}

std::shared_ptr<void> serve_browsing_check(OvProxyFilter &facade, OvEventLoop *loop,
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
    walk->run();
    return walk;
}
