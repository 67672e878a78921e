// What the GM request relay asks of the userscripts: whether a script exists
// and may use an API, whether it may reach a host from a page, and which
// @connect entries it declares (an exact IP address there opens that one
// address even when it is private). The userscript registry implements it;
// the relay finds it in the facade's userscript slot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class OvGmScriptAccess {
  public:
    virtual ~OvGmScriptAccess() = default;
    // Empty when `script` may call `api` (grants and their aliases);
    // otherwise the reason: "unknown userscript name" or "userscript isn't
    // allowed to execute '<api>'".
    virtual std::string checkPermission(std::string_view script, std::string_view api) const = 0;
    // Whether `script` may send a request to `host` (a lower-case name, or
    // an IP address without brackets) from a page on `pageHost`.
    virtual bool checkHost(std::string_view script, std::string_view host,
                           std::string_view pageHost) const = 0;
    // The script's @connect entries as written; empty for an unknown script.
    virtual std::vector<std::string> connects(std::string_view script) const = 0;
};
