// OvProxyFilterConfig: what the facade hands every filter's init. Filters
// copy what they keep; the record itself may go away after init returns.
// Every member may be left empty.
#pragma once

#include <functional>
#include <string_view>

class OvSqliteDatabase;
struct OvBrowsingSetup;

struct OvProxyFilterConfig {
    // Where filters keep state that must survive a restart. Borrowed: it has
    // to outlive the filters' shutdown. Null keeps such state in memory only.
    OvSqliteDatabase *database = nullptr;
    // The lookup client, server and owner hook of the safebrowsing and
    // parental-control filters. Borrowed for init; null: they pass everything.
    const OvBrowsingSetup *browsing = nullptr;
    // Host notifications for the host application. They run on the thread
    // that learned the fact, with no filter lock held; the view lasts only
    // for the call.
    //
    // The host was found to present an Extended Validation certificate.
    std::function<void(std::string_view host)> onEvHost;
    // TLS to the host is passed through without interception.
    std::function<void(std::string_view host)> onBypassedHost;
    // The host's certificate failed verification.
    std::function<void(std::string_view host)> onCertificateError;
    // A page of the host was answered with the parental-control page.
    std::function<void(std::string_view host)> onParentalBlocked;
    // The parental-control password unlocked the host.
    std::function<void(std::string_view host)> onParentalUnlocked;
};
