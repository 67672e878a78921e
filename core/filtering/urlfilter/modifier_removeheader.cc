/*
 * Validates a "$removeheader" value and produces a record naming the header to strip.
 * removeheader_parse passes a non-empty value to removeheader_extract and treats an empty one as
 * an exception, which is only accepted on whitelist rules. The extractor drops an optional
 * "request:" prefix and trims the name. It then checks the name byte by byte against the token
 * alphabet and compares it, ignoring case, with a fixed list of protected headers. Only then does
 * it copy the name into a new record.
 */
#include "core/filtering/urlfilter/modifier_removeheader.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/commons/strview.h"

namespace {

constexpr std::string_view kRequestPrefix = "request:";

// Removing any of these would weaken a page's security policy or break the
// framing and negotiation of the message itself.
constexpr std::string_view kForbiddenHeaders[] = {
    "access-control-allow-origin",
    "access-control-allow-credentials",
    "access-control-allow-headers",
    "access-control-allow-methods",
    "access-control-expose-headers",
    "access-control-max-age",
    "access-control-request-headers",
    "access-control-request-method",
    "origin",
    "timing-allow-origin",
    "allow",
    "cross-origin-embedder-policy",
    "cross-origin-opener-policy",
    "cross-origin-resource-policy",
    "content-security-policy",
    "content-security-policy-report-only",
    "expect-ct",
    "feature-policy",
    "origin-isolation",
    "strict-transport-security",
    "upgrade-insecure-requests",
    "x-content-type-options",
    "x-download-options",
    "x-frame-options",
    "x-permitted-cross-domain-policies",
    "x-powered-by",
    "x-xss-protection",
    "public-key-pins",
    "public-key-pins-report-only",
    "sec-websocket-key",
    "sec-websocket-extensions",
    "sec-websocket-accept",
    "sec-websocket-protocol",
    "sec-websocket-version",
    "p3p",
    "sec-fetch-mode",
    "sec-fetch-dest",
    "sec-fetch-site",
    "sec-fetch-user",
    "referrer-policy",
    "content-type",
    "content-length",
    "accept",
    "accept-encoding",
    "host",
    "connection",
    "transfer-encoding",
    "upgrade",
};

// RFC 7230 "tchar", plus the space that some lists write inside names.
bool is_name_byte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // A space is accepted inside a name, so "x y" passes; any space at the edges was already
    // trimmed by the caller.
    return std::string_view("!#$%&'*+-.^_`|~ ").find(c) != std::string_view::npos;
}

bool is_valid_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (!is_name_byte(c)) {
            return false;
        }
    }
    return true;
}

bool is_forbidden(std::string_view name) {
    // A linear scan that ignores case, so "Content-Type" and "CONTENT-TYPE" are both caught.
    for (std::string_view forbidden : kForbiddenHeaders) {
        if (strview::equals_nocase(name, forbidden)) {
            return true;
        }
    }
    return false;
}

// Parses "=[request:]name" into a new record in `*out`.
int removeheader_extract(rule_log_t diag, std::string_view value, removeheader_t **out) {
    static const char kFn[] = "removeheader_extract";
    if (value[0] != '=') {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Unexpected character at parameter start: %c", value[0]);
        return 1;
    }
    std::string_view name = value.substr(1);
    // The prefix is tested before trimming, so a space ahead of it makes it part of the name: "
    // request:host" trims to "request:host", which then fails on ':'.
    bool is_request = strview::starts_with(name, kRequestPrefix);
    if (is_request) {
        name.remove_prefix(kRequestPrefix.size());
    }
    // " Content-Type" names the same header as "Content-Type": trimmed, it
    // cannot slip past the protected names.
    name = strview::trim(name);
    // Checked after trimming, so a value made only of spaces becomes empty and is refused here.
    if (!is_valid_name(name)) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn, "Invalid header name");
        return 1;
    }
    if (is_forbidden(name)) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn, "Forbidden header name");
        return 1;
    }
    // Both allocations are tried before one check, so the failure path frees both; free() of null
    // does nothing.
    auto *record = static_cast<removeheader_t *>(calloc(1, sizeof(removeheader_t)));
    char *copy = strndup(name.data(), name.size());
    if (record == nullptr || copy == nullptr) {
        rule_report(diag, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Couldn't allocate rule options storage");
        free(record);
        free(copy);
        return -1;
    }
    // The record stores direction as "response", the inverse of the prefix test: no prefix gives
    // 1.
    record->is_response = is_request ? 0 : 1;
    record->name = copy;
    *out = record;
    return 0;
}

}  // namespace

int removeheader_parse(rule_log_t diag, const cached_rule_t *rule, size_t length, const char *value,
                       removeheader_t **out) {
    static const char kFn[] = "extract_removeheader";
    logger_log(diag.logger, LOG_LEVEL_TRACE,
               "%s(): Called with rule: %.*s -- option removeheader%.*s", kFn,
               static_cast<int>(rule->text_len), rule->text, static_cast<int>(length), value);
    if (length != 0) {
        return removeheader_extract(diag, {value, length}, out);
    }
    // Only an exception may leave out the header; a blocking rule with an empty value is refused.
    if (!(rule->flags & RULE_WHITELIST)) {
        rule_report(diag, LOG_LEVEL_WARN, RULE_REASON_BAD_VALUE, kFn,
                    "Blocking rule must have some header in parameters");
        return 1;
    }
    *out = nullptr;  // an exception for every header
    return 0;
}

// Releases the copied name and then the record.
void removeheader_free(removeheader_t *record) {
    if (record == nullptr) {
        return;
    }
    free(record->name);
    free(record);
}
