/*
 * Builds facades. Content and URL filters are always registered, and the safebrowsing and
 * parental-control filters only when browsing is set. The registry keeps the database, and each
 * registered filter, then the SSL domain filter, is initialised from one configuration.
 */
#include "core/proxy/proxy_filter_factory.h"

#include "core/commons/sqlite_database.h"
#include "core/proxy/browsing/filter_parental.h"
#include "core/proxy/browsing/filter_safebrowsing.h"
#include "core/proxy/content/filter_content.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/proxy_filter_config.h"
#include "core/proxy/tls/ssl_domain_filter.h"

namespace {

// The database lives in the registry's objects, which outlive the filters
// and the SSL domain filter's final flush.
OvSqliteDatabase *open_database(OvProxyFilter &facade, const std::string &directory) {
    if (directory.empty()) {
        return nullptr;
    }
    LogHandle log("OvProxyFilter", -1);
    auto database = OvSqliteDatabase::open(directory + "/" + OV_PROXY_DATABASE_NAME, log.get());
    // The registry takes ownership; callers get a borrowed pointer.
    return database ? facade.getRegistry().keep(std::move(database)) : nullptr;
}

// The empty setup gives no data directory, so no database and no browsing filters.
std::shared_ptr<OvProxyFilter> g_process_filter = ov_make_proxy_filter({});

}  // namespace

std::shared_ptr<OvProxyFilter> ov_make_proxy_filter(const OvProxyFilterSetup &setup) {
    auto facade = std::make_shared<OvProxyFilter>();
    facade->getRegistry().add(std::make_unique<OvFilterContent>());
    facade->getRegistry().add(std::make_unique<OvFilterUrl>());
    OvProxyFilterConfig config;
    config.database = open_database(*facade, setup.dataDirectory);
    // A local copy, so the client and owner hook can be filled in; config.browsing points into it,
    // so it lasts only through the init calls below.
    std::optional<OvBrowsingSetup> browsing = setup.browsing;
    if (browsing) {
        if (!browsing->client) {
            browsing->client = std::make_shared<OvDnsApiClient>(setup.browsingClient);
        }
        // A weak pointer, so the hook owns nothing and yields null once the facade is gone.
        std::weak_ptr<OvProxyFilter> owner = facade;
        browsing->owner = [owner]() -> std::shared_ptr<void> { return owner.lock(); };
        facade->getRegistry().add(std::make_unique<OvFilterSafebrowsing>());
        facade->getRegistry().add(std::make_unique<OvFilterParentalControl>());
        config.browsing = &*browsing;
    }
    for (auto &[type, filter] : facade->getRegistry().all()) {
        filter->init(config);
    }
    facade->getSslDomainFilter().init(config);
    return facade;
}

std::shared_ptr<OvProxyFilter> ov_process_proxy_filter() {
    return g_process_filter;
}
