/*
 * Decides what the proxy does with each request and response from the URL filter's match lists.
 * onRequest works out the request type, matches the URL with its page-level context, then either
 * answers in place (block or redirect) or edits a copy of the URL and request head through
 * removeparam, removeheader, cookie and stealth rules. The match moves into the decision and comes
 * back to onResponseHead, which edits the response head, adds CSP policies and plans body edits
 * (script injection, replace, HLS). Body edits are kept only when the Content-Encoding can be
 * decoded. Beyond the facade and options, nothing is kept between calls.
 */
#include "core/proxy/traffic/traffic_filter.h"

#include <algorithm>
#include <array>
#include <functional>

#include "core/commons/encoding.h"
#include "core/commons/strview.h"
#include "core/filtering/rulecommon/public_suffix.h"
#include "core/filtering/urlfilter/redirect_resources.h"
#include "core/filtering/urlfilter/rule_options.h"
#include "core/proxy/browserapi/userscript_match.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "core/proxy/content/page_templates.h"
#include "core/proxy/filter_url.h"
#include "core/proxy/host_interface.h"
#include "core/proxy/http/http_decompressor.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/traffic/traffic_edits.h"

namespace {

// A lowercase text paired with a content type bit; each table below is searched in its own order
// and the first match wins.
struct TypeName {
    std::string_view name;
    uint32_t type;
};

// Sec-Fetch-Dest values (Fetch "destination"); "empty" is fetch() and XHR.
constexpr std::array<TypeName, 22> kDestinations{{
    {"document", CONTENT_DOCUMENT},   {"iframe", CONTENT_SUBDOCUMENT},
    {"frame", CONTENT_SUBDOCUMENT},   {"fencedframe", CONTENT_SUBDOCUMENT},
    {"script", CONTENT_SCRIPT},       {"worker", CONTENT_SCRIPT},
    {"sharedworker", CONTENT_SCRIPT}, {"serviceworker", CONTENT_SCRIPT},
    {"audioworklet", CONTENT_SCRIPT}, {"paintworklet", CONTENT_SCRIPT},
    {"xslt", CONTENT_SCRIPT},         {"style", CONTENT_STYLESHEET},
    {"image", CONTENT_IMAGE},         {"font", CONTENT_FONT},
    {"audio", CONTENT_MEDIA},         {"video", CONTENT_MEDIA},
    {"track", CONTENT_MEDIA},         {"object", CONTENT_OBJECT},
    {"embed", CONTENT_OBJECT},        {"report", CONTENT_PING},
    {"websocket", CONTENT_WEBSOCKET}, {"empty", CONTENT_XMLHTTPREQUEST},
}};

// Accept media ranges, in the order they are looked for: browsers put the
// type they want first and a wildcard last, so the first known range wins.
constexpr std::array<TypeName, 9> kAccepts{{
    {"text/html", CONTENT_DOCUMENT},
    {"application/xhtml+xml", CONTENT_DOCUMENT},
    {"text/css", CONTENT_STYLESHEET},
    {"image/", CONTENT_IMAGE},
    {"video/", CONTENT_MEDIA},
    {"audio/", CONTENT_MEDIA},
    {"font/", CONTENT_FONT},
    {"javascript", CONTENT_SCRIPT},
    {"application/json", CONTENT_XMLHTTPREQUEST},
}};

// Compared with the lowercased text after the last dot of the last path segment, so "/a/b.min.JS"
// gives "js".
constexpr std::array<TypeName, 27> kExtensions{{
    {"js", CONTENT_SCRIPT},     {"mjs", CONTENT_SCRIPT},   {"css", CONTENT_STYLESHEET},
    {"png", CONTENT_IMAGE},     {"jpg", CONTENT_IMAGE},    {"jpeg", CONTENT_IMAGE},
    {"gif", CONTENT_IMAGE},     {"webp", CONTENT_IMAGE},   {"avif", CONTENT_IMAGE},
    {"svg", CONTENT_IMAGE},     {"ico", CONTENT_IMAGE},    {"bmp", CONTENT_IMAGE},
    {"woff", CONTENT_FONT},     {"woff2", CONTENT_FONT},   {"ttf", CONTENT_FONT},
    {"otf", CONTENT_FONT},      {"eot", CONTENT_FONT},     {"mp4", CONTENT_MEDIA},
    {"webm", CONTENT_MEDIA},    {"mp3", CONTENT_MEDIA},    {"ogg", CONTENT_MEDIA},
    {"m4a", CONTENT_MEDIA},     {"m3u8", CONTENT_MEDIA},   {"mpd", CONTENT_MEDIA},
    {"html", CONTENT_DOCUMENT}, {"htm", CONTENT_DOCUMENT}, {"json", CONTENT_XMLHTTPREQUEST},
}};

// Stealth option bits (the "$stealth" names).
enum : uint16_t {
    // The 1p cookie bit caps first-party Set-Cookie lifetimes; the 3p cookie bit drops Cookie from
    // third-party requests and Set-Cookie from their responses.
    kStealth1pCookie = 1u << 0,
    kStealth3pCookie = 1u << 1,
    kStealthXClientData = 1u << 3,
    kStealthDoNotTrack = 1u << 4,
    kStealth3pAuth = 1u << 6,
    kStealthReferrer = 1u << 8,
    kStealthUserAgent = 1u << 9,
    // WebRtc, Push, Location, Flash and Java are only passed on as content script query flags; no
    // header here depends on them.
    kStealthWebRtc = 1u << 10,
    kStealthPush = 1u << 11,
    kStealthLocation = 1u << 12,
    kStealthFlash = 1u << 13,
    kStealthJava = 1u << 14,
};

// Requests that get the blocked page when blocked and may get script injection.
constexpr uint32_t kPageTypes = CONTENT_DOCUMENT | CONTENT_SUBDOCUMENT;

std::string_view path_of(std::string_view url) {
    size_t scheme = url.find("://");
    size_t start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    if (start == std::string_view::npos) {
        return "/";
    }
    std::string_view path = url.substr(start);
    return path.substr(0, path.find_first_of("?#"));
}

std::string host_of(std::string_view url) {
    size_t scheme = url.find("://");
    std::string_view rest = url.substr(scheme == std::string_view::npos ? 0 : scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    authority = authority.substr(authority.rfind('@') + 1);
    if (strview::starts_with(authority, "[")) {
        return strview::to_lower(authority.substr(0, authority.find(']') + 1));
    }
    return strview::to_lower(authority.substr(0, authority.find(':')));
}

std::string origin_of(std::string_view url) {
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    std::string_view rest = url.substr(scheme + 3);
    return std::string(url.substr(0, scheme + 3)) +
           std::string(rest.substr(0, rest.find_first_of("/?#"))) + "/";
}

// Falls back to the whole host when no registrable domain is found, so such hosts compare as they
// stand.
std::string site_of(const std::string &host) {
    const char *domain = registrable_domain(host.c_str());
    return domain ? domain : host;
}

// Third party: the browser's own judgement (Sec-Fetch-Site) when it sent
// one, else the registrable domains of the URL and the referrer differ.
bool third_party(const OvHttpHeaders &head, std::string_view url) {
    // Only "cross-site" counts as third party; "same-site", "same-origin" and "none" do not.
    if (std::optional<std::string_view> site = head.getField("Sec-Fetch-Site")) {
        return strview::equals_nocase(strview::trim(*site), "cross-site");
    }
    // With neither header the request counts as first party.
    std::string_view referrer = head.getFieldOrEmpty("Referer");
    return !referrer.empty() && site_of(host_of(referrer)) != site_of(host_of(url));
}

// Reads only the first item; decide takes it as the list's outcome.
const cached_rule_t *first_rule(const urlfilter_rule_list_t &list) {
    return list.count ? list.items[0].rule : nullptr;
}

bool first_is_exception(const urlfilter_rule_list_t &list) {
    return list.count && list.items[0].kind == URLFILTER_ITEM_EXCEPTION;
}

std::string text_of(const cached_rule_t &rule) {
    return std::string(rule.text, rule.text_len);
}

// The exception flags that page-level and request exceptions give a page.
uint32_t exception_flags(const OvTrafficMatch &match) {
    // Blocking items add nothing; every exception in either list adds all its flags.
    uint32_t flags = 0;
    for (int index : {URLFILTER_LIST_BASIC, URLFILTER_LIST_PAGE}) {
        const urlfilter_rule_list_t &list = match.list(index);
        for (size_t i = 0; i < list.count; ++i) {
            flags |= list.items[i].kind == URLFILTER_ITEM_EXCEPTION ? list.items[i].rule->flags : 0;
        }
    }
    return flags;
}

// An exception without options exempts nothing; one with options exempts its stealth bits.
uint16_t stealth_exempt(const OvTrafficMatch &match) {
    uint16_t exempt = 0;
    const urlfilter_rule_list_t &list = match.list(URLFILTER_LIST_STEALTH);
    for (size_t i = 0; i < list.count; ++i) {
        const rule_options_t *options = list.items[i].rule->options;
        exempt |= list.items[i].kind == URLFILTER_ITEM_EXCEPTION && options ? options->stealth : 0;
    }
    return exempt;
}

// A 204 gets no Content-Length, an empty type no Content-Type; no-store keeps the made-up answer
// from being cached.
void answer_head(OvHttpHeaders &head, int code, std::string_view reason, std::string_view type,
                 size_t length) {
    head.setStatusCode(code);
    head.setStatusString(reason);
    if (!type.empty()) {
        head.putField("Content-Type", type);
    }
    if (code != 204) {
        head.putField("Content-Length", std::to_string(length));
    }
    head.putField("Cache-Control", "no-store");
}

// The answer for a blocked request: the blocked page for pages, an empty
// answer of the request's type otherwise.
void block_answer(OvRequestDecision &decision, std::string_view url) {
    // Page types are tested first, so a type with page and image bits gets the blocked page;
    // script and style get an empty 200 of their type, anything else a 204.
    uint32_t type = decision.requestType;
    if (type & kPageTypes) {
        std::vector<substitution_pair> pairs{
            {"requestUrl", std::string(url), true}, {"url", std::string(url), true},
            {"host", host_of(url), true},           {"ruleText", decision.rule, true},
            {"strictMode", "true", false},
        };
        decision.body = renderTemplate(PAGE_TEMPLATE_BLOCKED, &pairs);
        answer_head(decision.response, 403, "Forbidden", "text/html; charset=utf-8",
                    decision.body.size());
    } else if (type & CONTENT_IMAGE) {
        decision.body = renderTemplate(PAGE_TEMPLATE_PIXEL, nullptr);
        answer_head(decision.response, 200, "OK", "image/png", decision.body.size());
    } else if (type & CONTENT_SCRIPT) {
        answer_head(decision.response, 200, "OK", "application/javascript", 0);
    } else if (type & CONTENT_STYLESHEET) {
        answer_head(decision.response, 200, "OK", "text/css", 0);
    } else {
        answer_head(decision.response, 204, "No Content", "", 0);
    }
}

// The resource a redirect rule names; false when it has none or it does not
// decode.
bool redirect_answer(OvRequestDecision &decision, const cached_rule_t &rule,
                     const redirect_resources_t *base) {
    // The resource index is checked against base->count before the array is read.
    const redirect_rule_t *redirect = rule.options ? rule.options->redirect : nullptr;
    if (!base || !redirect || !redirect->has_resource || redirect->resource >= base->count) {
        return false;
    }
    const redirect_resource_t &resource = base->array[redirect->resource];
    std::optional<std::string> body =
        base64_decode_string(std::string_view(resource.content.pointer, resource.content.length));
    if (!body) {
        return false;
    }
    std::string_view type(resource.content_type.pointer, resource.content_type.length);
    // A stored type such as "text/javascript;base64" is cut to "text/javascript".
    type = type.substr(0, type.find(";base64"));
    decision.body = std::move(*body);
    answer_head(decision.response, 200, "OK", type, decision.body.size());
    // Pages load some surrogates with CORS (module scripts, crossorigin).
    decision.response.putField("Access-Control-Allow-Origin", "*");
    return true;
}

bool has_blocking(const urlfilter_rule_list_t &list) {
    for (size_t i = 0; i < list.count; ++i) {
        if (list.items[i].kind == URLFILTER_ITEM_BLOCKING) {
            return true;
        }
    }
    return false;
}

// Block, redirect or pass by the basic and page lists.
void decide(OvRequestDecision &decision, std::string_view url, const redirect_resources_t *base) {
    const urlfilter_rule_list_t &basic = decision.match.list(URLFILTER_LIST_BASIC);
    const urlfilter_rule_list_t &page = decision.match.list(URLFILTER_LIST_PAGE);
    const cached_rule_t *page_rule = first_rule(page);
    if (first_is_exception(page) && (page_rule->flags & (RULE_DOCUMENT | RULE_URLBLOCK))) {
        decision.rule = text_of(*page_rule);
        return;
    }
    const cached_rule_t *rule = first_rule(basic);
    if (!rule) {
        return;
    }
    if (first_is_exception(basic)) {
        decision.rule = has_blocking(basic) ? text_of(*rule) : "";
        return;
    }
    decision.rule = text_of(*rule);
    if ((rule->flags & RULE_REDIRECT) && redirect_answer(decision, *rule, base)) {
        decision.action = OV_TRAFFIC_REDIRECT;
        return;
    }
    decision.action = OV_TRAFFIC_BLOCK;
    block_answer(decision, url);
}

// The stealth options that apply to a request.
uint16_t stealth_of(const OvTrafficOptions &options, const OvTrafficMatch &match) {
    // The cast keeps the complement to 16 bits, since ~ promotes to int.
    return options.stealth & static_cast<uint16_t>(~stealth_exempt(match));
}

// Cookie and Authorization go only on third-party requests, X-Client-Data on any; true when a
// field was removed or a value actually changed.
bool stealth_request(OvRequestDecision &decision, uint16_t stealth, bool third,
                     const OvTrafficOptions &options) {
    OvHttpHeaders &head = decision.requestHead;
    size_t removed = 0;
    if (third && (stealth & kStealth3pCookie)) {
        removed += http_headers_remove_fields(head.raw(), "Cookie", 6);
    }
    if (third && (stealth & kStealth3pAuth)) {
        removed += http_headers_remove_fields(head.raw(), "Authorization", 13);
    }
    if (stealth & kStealthXClientData) {
        removed += http_headers_remove_fields(head.raw(), "X-Client-Data", 13);
    }
    bool changed = removed > 0;
    if (stealth & kStealthDoNotTrack) {
        // Counts as a change only when DNT or Sec-GPC was not already "1", though both are set
        // either way.
        changed |= head.getFieldOrEmpty("DNT") != "1" || head.getFieldOrEmpty("Sec-GPC") != "1";
        head.putField("DNT", "1");
        head.putField("Sec-GPC", "1");
    }
    std::string_view referrer = head.getFieldOrEmpty("Referer");
    if (third && (stealth & kStealthReferrer) && !referrer.empty() &&
        origin_of(referrer) != referrer) {
        std::string origin = origin_of(referrer);
        head.putField("Referer", origin);
        changed = true;
    }
    // Replaced only when an override is set and differs from what the browser sent.
    if ((stealth & kStealthUserAgent) && !options.userAgent.empty() &&
        head.getFieldOrEmpty("User-Agent") != options.userAgent) {
        head.putField("User-Agent", options.userAgent);
        changed = true;
    }
    return changed;
}

// A nonce goes into attributes and policies as it stands: Base64 characters
// only, as CSP nonces are written; another text is not used.
std::string usable_nonce() {
    // An empty host nonce or one with other characters yields "", and the tags then go without a
    // nonce attribute.
    const std::string &nonce = ov_host_string(OvHostString::Nonce);
    bool plain = std::all_of(nonce.begin(), nonce.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=' || c == '-' || c == '_';
    });
    return plain ? nonce : std::string();
}

// Nonce "abc" and src "/api?x" give <script nonce="abc" src="/api?x"></script>.
std::string script_tag(std::string_view nonce, const std::string &src) {
    return "<script" + (nonce.empty() ? std::string() : " nonce=\"" + std::string(nonce) + "\"") +
           " src=\"" + src + "\"></script>";
}

// The content script's query: the page, what the exceptions leave of the
// cosmetic content, and the page-side stealth options.
std::string content_script_query(std::string_view url, uint32_t exceptions, uint16_t stealth,
                                 const OvTrafficOptions &options) {
    // Elemhide wins over the others and gives 0; generichide gives 2, specifichide 1, no exception
    // 3.
    int css = exceptions & RULE_ELEMHIDE       ? 0
              : exceptions & RULE_GENERICHIDE  ? 2
              : exceptions & RULE_SPECIFICHIDE ? 1
                                               : 3;
    // Host and path are percent-encoded; a jsinject exception turns js to "0".
    std::string query = "?type=content-script&dmn=" + percent_encode(host_of(url)) +
                        "&pth=" + percent_encode(path_of(url)) +
                        "&js=" + (exceptions & RULE_JSINJECT ? "0" : "1") +
                        "&css=" + std::to_string(css);
    // With no stealth bit left, only "&stealth=0" is sent and none of the st- flags.
    if (!stealth) {
        return query + "&stealth=0";
    }
    const std::pair<uint16_t, const char *> flags[] = {
        {kStealthWebRtc, "&st-wrtc=1"},  {kStealthPush, "&st-push=1"},
        {kStealthLocation, "&st-loc=1"}, {kStealthFlash, "&st-flash=1"},
        {kStealthJava, "&st-java=1"},    {kStealthDoNotTrack, "&st-dnt=1"},
    };
    for (const auto &[bit, text] : flags) {
        query += (stealth & bit) ? text : "";
    }
    if ((stealth & kStealthUserAgent) && !options.userAgent.empty()) {
        // The user agent is Base64-encoded and then percent-encoded, since Base64 output may hold
        // "+", "/" and "=".
        query += "&st-ua=" +
                 percent_encode(base64_encode(options.userAgent.data(), options.userAgent.size()));
    }
    if ((stealth & kStealth1pCookie) && options.firstPartyCookieTtl > 0) {
        query += "&st-1pcttl=" + std::to_string(options.firstPartyCookieTtl);
    }
    return query;
}

// The snapshot's shared pointer keeps the registry alive through the loop; empty when no script
// applies, so no second tag is added.
std::string userscript_query(OvProxyFilter &facade, std::string_view url) {
    std::shared_ptr<const OvUserscripts> registry = facade.userscripts().snapshot();
    if (!registry) {
        return {};
    }
    std::string origin = userscript_origin_of(url);
    std::string names;
    for (const userscript &script : registry->scripts()) {
        if (userscript_applies_to_origin(script, origin)) {
            names += "&name=" + percent_encode(userscript_unique_name(script));
        }
    }
    return names.empty() ? names : "?type=user-script" + names;
}

// Case-insensitive substring tests: "application/ld+json" matches "json", "image/svg+xml" matches
// "xml".
bool text_type(std::string_view type) {
    for (std::string_view text : {"text/", "javascript", "json", "xml", "mpegurl"}) {
        if (strview::find_nocase(type, text) < type.size()) {
            return true;
        }
    }
    return false;
}

// A playlist is found by an mpegurl type or a path ending in ".m3u8", whatever the case.
bool playlist(std::string_view type, std::string_view url) {
    return strview::find_nocase(type, "mpegurl") < type.size() ||
           strview::ends_with(strview::to_lower(path_of(url)), ".m3u8");
}

// Only blocking items are handed on; exceptions in the list are skipped.
void collect(const urlfilter_rule_list_t &list,
             const std::function<void(const cached_rule_t &)> &use) {
    for (size_t i = 0; i < list.count; ++i) {
        if (list.items[i].kind == URLFILTER_ITEM_BLOCKING) {
            use(*list.items[i].rule);
        }
    }
}

// The same policy text is added once even when several rules carry it, and only the rule that
// added it is recorded.
void add_csp(OvHttpHeaders &head, const OvTrafficMatch &match, OvResponsePlan &plan) {
    std::vector<std::string> added;
    collect(match.list(URLFILTER_LIST_CSP), [&](const cached_rule_t &rule) {
        const char *text = rule.options ? rule.options->csp_text : nullptr;
        if (text && std::find(added.begin(), added.end(), text) == added.end()) {
            added.emplace_back(text);
            head.addField("Content-Security-Policy", text);
            plan.applied.push_back(text_of(rule));
        }
    });
}

// The amended values are built as separate strings before any field is removed, then re-added in
// their order; a field with null data reads as empty.
void amend_csp_fields(OvHttpHeaders &head, std::string_view nonce) {
    std::vector<std::string> policies;
    size_t index = 0;
    for (const http_string *value =
             http_headers_find_field(head.raw(), "Content-Security-Policy", 23, 0, &index);
         value; value = http_headers_find_field(head.raw(), "Content-Security-Policy", 23,
                                                index + 1, &index)) {
        policies.push_back(traffic_amend_csp(
            std::string_view(value->data ? value->data : "", value->length), nonce));
    }
    http_headers_remove_fields(head.raw(), "Content-Security-Policy", 23);
    for (const std::string &policy : policies) {
        head.addField("Content-Security-Policy", policy);
    }
}

// 1xx, 204 and 304 responses carry no body.
bool body_expected(const OvHttpHeaders &head) {
    int code = head.statusCode();
    return code >= 200 && code != 204 && code != 304;
}

}  // namespace

// An empty match with a default result.
OvTrafficMatch::OvTrafficMatch() = default;
OvTrafficMatch::OvTrafficMatch(urlfilter_multirules_t result) : result_(result) {}
// The source gives up its result so that only one destructor frees it.
OvTrafficMatch::OvTrafficMatch(OvTrafficMatch &&other) noexcept : result_(other.result_) {
    other.result_ = {};
}
OvTrafficMatch &OvTrafficMatch::operator=(OvTrafficMatch &&other) noexcept {
    // Swapping hands the old result to the source, whose destructor frees it.
    std::swap(result_, other.result_);
    return *this;
}
OvTrafficMatch::~OvTrafficMatch() {
    urlfilter_multirules_free(&result_);
}

OvTrafficFilter::OvTrafficFilter(std::shared_ptr<OvProxyFilter> facade, OvTrafficOptions options)
    : facade_(std::move(facade)), options_(std::move(options)) {}

// Sec-Fetch-Dest is tried first, then Upgrade, then Accept, then the file extension; CONTENT_OTHER
// when none decides.
uint32_t OvTrafficFilter::requestType(const OvHttpHeaders &head, std::string_view url) {
    std::string dest = strview::to_lower(strview::trim(head.getFieldOrEmpty("Sec-Fetch-Dest")));
    for (const TypeName &entry : kDestinations) {
        if (dest == entry.name) {
            bool socket = strview::equals_nocase(head.getFieldOrEmpty("Upgrade"), "websocket");
            // Dest "empty" with "Upgrade: websocket" is a socket, not an XHR.
            return entry.type == CONTENT_XMLHTTPREQUEST && socket ? CONTENT_WEBSOCKET : entry.type;
        }
    }
    if (strview::equals_nocase(strview::trim(head.getFieldOrEmpty("Upgrade")), "websocket")) {
        return CONTENT_WEBSOCKET;
    }
    // The table order decides, not the header's: "application/json, text/html" gives a document,
    // because "text/html" comes first in kAccepts.
    std::string accept = strview::to_lower(head.getFieldOrEmpty("Accept"));
    for (const TypeName &entry : kAccepts) {
        if (accept.find(entry.name) != std::string::npos) {
            return entry.type;
        }
    }
    std::string_view path = path_of(url);
    // path_of always starts with "/", so rfind finds one and the segment after it is taken.
    std::string_view last = path.substr(path.rfind('/') + 1);
    size_t dot = last.rfind('.');
    std::string extension =
        dot == std::string_view::npos ? "" : strview::to_lower(last.substr(dot + 1));
    for (const TypeName &entry : kExtensions) {
        if (extension == entry.name) {
            return entry.type;
        }
    }
    return CONTENT_OTHER;
}

// The method is not used. Without a URL filter, the request passes with an empty match and no
// edits.
OvRequestDecision OvTrafficFilter::onRequest(std::string_view method, std::string_view url,
                                             const OvHttpHeaders &head) {
    (void)method;
    OvRequestDecision decision;
    decision.url = std::string(url);
    decision.requestHead = head;
    decision.requestType = requestType(head, url);
    auto *filter =
        facade_ ? static_cast<OvFilterUrl *>(facade_->getFilter(typeid(OvFilterUrl))) : nullptr;
    if (!filter) {
        return decision;
    }
    // A page is its own page-level context; a subresource's is its referrer.
    std::string referrer = decision.requestType == CONTENT_DOCUMENT
                               ? decision.url
                               : std::string(head.getFieldOrEmpty("Referer"));
    urlfilter_request_t request{};
    request.url = decision.url.c_str();
    request.url_len = static_cast<uint32_t>(decision.url.size());
    request.referrer = referrer.c_str();
    request.referrer_len = static_cast<uint32_t>(referrer.size());
    request.request_type = decision.requestType;
    // The party flag is set only for top-level documents.
    if (decision.requestType == CONTENT_DOCUMENT) {
        request.request_flags = URLFILTER_PARTY_GIVEN;
    }
    decision.match = OvTrafficMatch(filter->matchUrl(request));
    decide(decision, url, filter->redirects());
    // A blocked or redirected request keeps its URL and head unedited.
    if (decision.action != OV_TRAFFIC_PASS) {
        return decision;
    }
    // Edits act on the copies in the decision; third_party still judges by the head and URL the
    // browser sent.
    decision.urlChanged = traffic_remove_params(
        decision.url, decision.match.list(URLFILTER_LIST_REMOVEPARAM), &decision.applied);
    bool headers = traffic_remove_headers(decision.requestHead,
                                          decision.match.list(URLFILTER_LIST_REMOVEHEADER), false,
                                          &decision.applied);
    bool cookies = traffic_cookie_request(
        decision.requestHead, decision.match.list(URLFILTER_LIST_COOKIE), &decision.applied);
    bool stealth = stealth_request(decision, stealth_of(options_, decision.match),
                                   third_party(head, url), options_);
    decision.headChanged = headers || cookies || stealth;
    return decision;
}

// Head edits run for every response, even a blocked request's, before the pass check.
OvResponsePlan OvTrafficFilter::onResponseHead(const OvRequestDecision &decision,
                                               OvHttpHeaders &head) {
    OvResponsePlan plan;
    const OvTrafficMatch &match = decision.match;
    traffic_remove_headers(head, match.list(URLFILTER_LIST_REMOVEHEADER), true, &plan.applied);
    traffic_cookie_response(head, match.list(URLFILTER_LIST_COOKIE), &plan.applied);
    uint16_t stealth = stealth_of(options_, match);
    bool third = third_party(decision.requestHead, decision.url);
    // Third-party responses lose every Set-Cookie; first-party ones get lifetimes capped only when
    // a positive TTL is set.
    if (third && (stealth & kStealth3pCookie)) {
        http_headers_remove_fields(head.raw(), "Set-Cookie", 10);
    } else if (!third && (stealth & kStealth1pCookie) && options_.firstPartyCookieTtl > 0) {
        traffic_cap_cookies(head, options_.firstPartyCookieTtl);
    }
    add_csp(head, match, plan);
    // Blocked requests and bodiless statuses get head edits only.
    if (decision.action != OV_TRAFFIC_PASS || !body_expected(head)) {
        return plan;
    }
    std::string type(head.getFieldOrEmpty("Content-Type"));
    uint32_t exceptions = exception_flags(match);
    // Injection needs a page type, an HTML content type and no content or document exception.
    bool page = (decision.requestType & kPageTypes) &&
                strview::find_nocase(type, "text/html") < type.size() &&
                !(exceptions & (RULE_CONTENT | RULE_DOCUMENT));
    if (page) {
        plan.nonce = usable_nonce();
        plan.tags = script_tag(
            plan.nonce,
            options_.apiPath + content_script_query(decision.url, exceptions, stealth, options_));
        std::string scripts = options_.injectUserscripts && facade_
                                  ? userscript_query(*facade_, decision.url)
                                  : std::string();
        plan.tags += scripts.empty() ? "" : script_tag(plan.nonce, options_.apiPath + scripts);
        plan.edits |= OV_BODY_INJECT;
    }
    // Body rule texts are held apart so they reach applied only when the body edits stay.
    std::vector<std::string> body_rules;
    if (text_type(type)) {
        collect(match.list(URLFILTER_LIST_REPLACE), [&](const cached_rule_t &rule) {
            if (rule.options && rule.options->replace_text) {
                plan.replaces.emplace_back(rule.options->replace_text);
                body_rules.push_back(text_of(rule));
            }
        });
        // OV_BODY_REPLACE is set only when at least one rule carries a replacement.
        plan.edits |= plan.replaces.empty() ? 0u : unsigned{OV_BODY_REPLACE};
    }
    if (playlist(type, decision.url)) {
        collect(match.list(URLFILTER_LIST_HLS), [&](const cached_rule_t &rule) {
            plan.hls.push_back(&rule);
            body_rules.push_back(text_of(rule));
        });
        plan.edits |= plan.hls.empty() ? 0u : unsigned{OV_BODY_HLS};
    }
    std::string_view coding = head.getFieldOrEmpty("Content-Encoding");
    // With no edit, or a coding that cannot be decoded, the plan keeps only the applied head
    // rules; injection is then dropped as well, and CSP is not amended.
    if (!plan.edits ||
        http_decompressor_kind_of(coding.data(), coding.size()) == HTTP_DECOMPRESSOR_UNSUPPORTED) {
        plan = OvResponsePlan{0, std::move(plan.applied), {}, {}, {}, {}, {}};
        return plan;
    }
    plan.applied.insert(plan.applied.end(), body_rules.begin(), body_rules.end());
    // CSP is amended only when scripts are injected, so that their nonce or 'self' is allowed.
    if (plan.edits & OV_BODY_INJECT) {
        amend_csp_fields(head, plan.nonce);
    }
    // The rewritten body will differ in length; the original coding is kept in the plan before
    // both fields are removed.
    plan.contentEncoding = coding;
    http_headers_remove_fields(head.raw(), "Content-Encoding", 16);
    http_headers_remove_fields(head.raw(), "Content-Length", 14);
    return plan;
}
