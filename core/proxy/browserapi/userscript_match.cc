#include "core/proxy/browserapi/userscript_match.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>

#include "core/commons/c_owner.h"
#include "core/commons/strview.h"
#include "core/filtering/rulecommon/regex_limits.h"

namespace {

struct origin_parts {
    std::string_view scheme;
    std::string_view host;
    std::string_view port;  // empty: the scheme's default
};

bool lower_equal(char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
}

origin_parts split_origin(std::string_view origin) {
    origin_parts parts;
    size_t scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) {
        return parts;
    }
    parts.scheme = origin.substr(0, scheme_end);
    std::string_view authority = origin.substr(scheme_end + 3);
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        parts.port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    parts.host = authority;
    return parts;
}

std::string_view default_port(std::string_view scheme) {
    return scheme == "https" ? "443" : scheme == "http" ? "80" : "";
}

bool host_allowed(std::string_view pattern, std::string_view host) {
    if (pattern == "*") {
        return true;
    }
    if (strview::starts_with(pattern, "*.")) {
        std::string_view name = pattern.substr(2);
        return strview::equals_nocase(host, name) ||
               (host.size() > name.size() &&
                strview::equals_nocase(host.substr(host.size() - name.size()), name) &&
                host[host.size() - name.size() - 1] == '.');
    }
    return strview::equals_nocase(host, pattern);
}

// Matches `subject` against the start of `pattern` ('*' matches any run of
// characters, ASCII case ignored): false when `subject` cannot be matched;
// otherwise true, with the pattern's position after the subject in `*rest`.
bool glob_walk(std::string_view pattern, std::string_view subject, size_t *rest) {
    size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    while (s < subject.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && lower_equal(pattern[p], subject[s])) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    *rest = p;
    return true;
}

// Whether `pattern` matches `subject` followed by some text.
bool glob_matches_with_some_suffix(std::string_view pattern, std::string_view subject) {
    size_t rest = 0;
    return glob_walk(pattern, subject, &rest);
}

// Whether `pattern` matches all of `subject`.
bool glob_matches(std::string_view pattern, std::string_view subject) {
    size_t p = 0;
    if (!glob_walk(pattern, subject, &p)) {
        return false;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool is_regex(std::string_view pattern) {
    return pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/';
}

// A /regex/ include can match a URL of the origin when the origin and "/"
// are a match or the beginning of one (a partial match at the end).
bool regex_allows_origin(std::string_view pattern, const std::string &subject) {
    std::string_view body = pattern.substr(1, pattern.size() - 2);
    int error = 0;
    PCRE2_SIZE offset = 0;
    OvCPtr<pcre2_code, pcre2_code_free> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(body.data()), body.size(),
                      PCRE2_CASELESS | PCRE2_UTF, &error, &offset, nullptr));
    if (!code) {
        return false;
    }
    // An unanchored pattern can match inside the path, which the page
    // chooses: it may match a URL of any origin.
    uint32_t options = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_ALLOPTIONS, &options);
    if ((options & PCRE2_ANCHORED) == 0) {
        return true;
    }
    OvCPtr<pcre2_match_data, pcre2_match_data_free> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         0, PCRE2_PARTIAL_HARD, data.get(), regex_match_context());
    return rc >= 0 || rc == PCRE2_ERROR_PARTIAL;
}

// A scheme as URLs write it: a letter, then letters, digits, '+', '-', '.'.
bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) {
        return false;
    }
    return scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") ==
           std::string_view::npos;
}

// A host (with its port) free of what no origin holds: controls, spaces,
// credentials.
bool valid_authority(std::string_view host) {
    for (char c : host) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '@' || c == '\\') {
            return false;
        }
    }
    return !host.empty();
}

// One port of digits at most, and a ':' in the host only inside the
// brackets of an IPv6 address.
bool valid_host_and_port(const origin_parts &parts) {
    bool bracketed = parts.host.front() == '[' && parts.host.back() == ']';
    return (bracketed || parts.host.find(':') == std::string_view::npos) &&
           parts.port.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string userscript_origin_of(std::string_view text) {
    size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    size_t end = text.find_first_of("/?#", scheme_end + 3);
    std::string origin = strview::to_lower(text.substr(0, end));
    origin_parts parts = split_origin(origin);
    if (!valid_scheme(parts.scheme) || !valid_authority(parts.host) ||
        !valid_authority(origin.substr(scheme_end + 3)) || !valid_host_and_port(parts)) {
        return {};
    }
    if (!parts.port.empty() && parts.port == default_port(parts.scheme)) {
        origin.resize(origin.size() - parts.port.size() - 1);
    }
    return origin;
}

bool userscript_match_allows_origin(std::string_view pattern, std::string_view origin) {
    origin_parts page = split_origin(origin);
    bool web = page.scheme == "http" || page.scheme == "https";
    if (pattern == "<all_urls>") {
        return web;
    }
    size_t scheme_end = pattern.find("://");
    if (scheme_end == std::string_view::npos) {
        return false;
    }
    std::string_view scheme = pattern.substr(0, scheme_end);
    std::string_view rest = pattern.substr(scheme_end + 3);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    std::string authority = "x://" + std::string(rest.substr(0, slash));
    origin_parts wanted = split_origin(authority);
    if (scheme == "*" ? !web : !strview::equals_nocase(scheme, page.scheme)) {
        return false;
    }
    std::string_view page_port = page.port.empty() ? default_port(page.scheme) : page.port;
    bool port_ok = wanted.port.empty() || wanted.port == "*" || wanted.port == page_port;
    return port_ok && host_allowed(wanted.host, page.host);
}

bool userscript_include_allows_origin(std::string_view pattern, std::string_view origin) {
    std::string subject = std::string(origin) + "/";
    return is_regex(pattern) ? regex_allows_origin(pattern, subject)
                             : glob_matches_with_some_suffix(pattern, subject);
}

bool userscript_exclude_covers_origin(std::string_view pattern, std::string_view origin) {
    if (is_regex(pattern) || pattern.empty() || pattern.back() != '*') {
        return false;
    }
    // A pattern ending in '*' covers every URL of the origin when the rest
    // of it matches the beginning of "origin/" (the star takes the rest).
    std::string_view head = pattern.substr(0, pattern.find_last_not_of('*') + 1);
    std::string subject = std::string(origin) + "/";
    for (size_t length = 0; length <= subject.size(); ++length) {
        if (glob_matches(head, std::string_view(subject).substr(0, length))) {
            return true;
        }
    }
    return false;
}

bool userscript_applies_to_origin(const userscript &script, std::string_view origin) {
    if (origin.empty()) {
        return false;
    }
    bool included = false;
    for (const std::string &pattern : script.matches) {
        included = included || userscript_match_allows_origin(pattern, origin);
    }
    for (const std::string &pattern : script.includes) {
        included = included || userscript_include_allows_origin(pattern, origin);
    }
    for (const std::string &pattern : script.excludes) {
        included = included && !userscript_exclude_covers_origin(pattern, origin);
    }
    return included;
}
