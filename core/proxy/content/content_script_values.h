// The values a page's content script (template 5) and stealth script
// (template 6) are rendered with, composed from the decoded query of the
// page's "content-script" request.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/proxy/browserapi/query_parameters.h"
#include "core/proxy/content/page_templates.h"

class OvFilterContent;

// The eight pairs of template 5: "commonCss", "specificCss", "extendedCss",
// "script" (with the stealth script appended when "js" is "1" and
// `stealthEnabled`), "filteringContext", "interceptionContext", "nonce",
// "safeBrowsingUrl"; empty when "dmn" is absent. The safebrowsing link,
// "//<apiHost>?type=sfbr-script&ltt=<link token>", is given only when "sbe"
// is not "1" and `needsSafebrowsingCheck` (the safebrowsing filter, null
// when there is none) answers true for "dmn"; otherwise it is "null".
std::vector<substitution_pair> composeContentScriptValues(
    OvFilterContent &content, const OvQueryParameters &query, std::string_view apiHost,
    bool stealthEnabled,
    const std::function<bool(std::string_view domain)> &needsSafebrowsingCheck = {});

// The ten pairs of template 6, or none when "stealth" is "0". "st-ua" and
// "st-ref" are Base64 of the text ("null" when absent, empty or not
// Base64); "st-1pcttl" goes in only when it is decimal digits (at most 10),
// else "null"; the block options are true when present at all.
std::vector<substitution_pair> composeStealthValues(const OvQueryParameters &query);
