/*
 * Builds the substitution pairs for the content-script template and the stealth-script template
 * from a page's decoded query parameters. composeContentScriptValues asks OvFilterContent for the
 * injection texts, then adds the filtering context, an empty interception context, the nonce and
 * the safebrowsing link. composeStealthValues maps the "st-*" parameters to the stealth template's
 * values. Absent or unusable texts become the raw value null rather than failing.
 */
#include "core/proxy/content/content_script_values.h"

#include <optional>

#include "core/commons/encoding.h"
#include "core/commons/string_format.h"
#include "core/proxy/content/filter_content.h"
#include "core/proxy/host_interface.h"

namespace {

// Longer "st-1pcttl" texts are refused by all_digits.
constexpr size_t kMaxCookieTtlDigits = 10;

// A null text goes in unquoted, so the script receives JavaScript null rather than the string
// "null".
substitution_pair text_or_null(const char *name, const OvMallocText &text) {
    return text ? substitution_pair{name, text.get(), true}
                : substitution_pair{name, "null", false};
}

// Only presence counts: "st-wrtc=0" still gives true.
substitution_pair presence(const char *name, const OvQueryParameters &query, const char *param) {
    return {name, query.contains(param) ? "true" : "false", false};
}

// An empty parameter is never decoded; a failed decode and an empty decoded text both give raw
// null.
substitution_pair base64_text(const char *name, std::string_view value) {
    std::optional<std::string> decoded;
    if (!value.empty()) {
        decoded = base64_decode_string(value);
    }
    return decoded && !decoded->empty() ? substitution_pair{name, *decoded, true}
                                        : substitution_pair{name, "null", false};
}

// The TTL goes into the script unquoted, so only 1 to 10 decimal digits pass: "3600" passes, while
// "", "-1", "36a0" and an 11-digit text give null.
bool all_digits(std::string_view text) {
    if (text.empty() || text.size() > kMaxCookieTtlDigits) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string interception_context() {
    return "{}";
}

// The "sbe" and null-function tests come first, so an empty function is never called. Otherwise
// apiHost "api.x" gives "//api.x?type=sfbr-script&ltt=<percent-encoded link token>", a link
// without a scheme that takes the page's own.
substitution_pair safebrowsing_link(
    const OvQueryParameters &query, std::string_view apiHost,
    const std::function<bool(std::string_view domain)> &needsSafebrowsingCheck) {
    if (query.get("sbe") == "1" || !needsSafebrowsingCheck ||
        !needsSafebrowsingCheck(query.get("dmn"))) {
        return {"safeBrowsingUrl", "null", false};
    }
    return {"safeBrowsingUrl",
            string_format("//%.*s?%s=%s&%s=%s", static_cast<int>(apiHost.size()), apiHost.data(),
                          "type", "sfbr-script", "ltt",
                          percent_encode(ov_host_string(OvHostString::LinkToken)).c_str()),
            true};
}

}  // namespace

std::vector<substitution_pair> composeStealthValues(const OvQueryParameters &query) {
    // Only exactly "0" turns stealth off; an absent "stealth" still yields all ten pairs.
    if (query.get("stealth") == "0") {
        return {};
    }
    std::string_view ttl = query.get("st-1pcttl");
    return {
        base64_text("userAgent", query.get("st-ua")),
        presence("blockWebRtc", query, "st-wrtc"),
        presence("blockPush", query, "st-push"),
        presence("blockLocation", query, "st-loc"),
        presence("blockFlash", query, "st-flash"),
        presence("blockJava", query, "st-java"),
        presence("doNotTrack", query, "st-dnt"),
        base64_text("referrer", query.get("st-ref")),
        {"nonce", ov_host_string(OvHostString::Nonce), true},
        {"cookieTtl", all_digits(ttl) ? std::string(ttl) : std::string("null"), false},
    };
}

std::vector<substitution_pair> composeContentScriptValues(
    OvFilterContent &content, const OvQueryParameters &query, std::string_view apiHost,
    bool stealthEnabled,
    const std::function<bool(std::string_view domain)> &needsSafebrowsingCheck) {
    // Without "dmn" nothing is composed, not even the injection, and the caller gets an empty
    // list.
    if (!query.contains("dmn")) {
        return {};
    }
    OvContentInjection injection = content.composeInjection(query, stealthEnabled);
    return {
        text_or_null("commonCss", injection.commonCss),
        text_or_null("specificCss", injection.specificCss),
        text_or_null("extendedCss", injection.extendedCss),
        text_or_null("script", injection.script),
        {"filteringContext", injection.filteringContext, false},
        {"interceptionContext", interception_context(), false},
        {"nonce", ov_host_string(OvHostString::Nonce), true},
        safebrowsing_link(query, apiHost, needsSafebrowsingCheck),
    };
}
