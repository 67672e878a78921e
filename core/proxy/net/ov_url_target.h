// Where a URL request goes and the head it sends: the URL checked and taken
// apart (scheme, host, port, authority, request target), and the request
// head built from it and the caller's fields. Nothing here does I/O; every
// refusal is an error text for the request's result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proxy/http/ov_http_headers.h"

struct OvUrlTarget {
    bool tls = false;            // the scheme is https (in any ASCII case)
    std::string scheme;          // "http" or "https", lower case
    std::string host;            // name (lower case, IDNA A-labels) or IP literal, no brackets
    uint16_t port = 0;           // the URL's port, else 443 or 80
    std::string authority;       // host ("[v6]" bracketed) and ":port" unless the default
    std::string target;          // path and "?query", "/" when empty; never the fragment
    bool hostIsAddress = false;  // an IPv4 or IPv6 literal
};

// Checks and takes `url` apart. Returns the error text, or nothing with
// `*out` filled. Refused: a control character, space or DEL anywhere; a URL
// that does not parse as an absolute http(s) URL; another scheme; an empty
// host; a port of 0 or over 65535.
std::optional<std::string> ov_url_target_parse(std::string_view url, OvUrlTarget *out);

// Builds the request head for `target` (version and scheme are set when the
// protocol is known): method, target, authority (a Host line in HTTP/1),
// then the caller's fields in order, then Content-Length when the body is
// not empty. The client owns the framing: a caller field named Host,
// Content-Length or Transfer-Encoding (any case), or a pseudo-header, is
// refused with an error text and `*out` is left alone.
std::optional<std::string> ov_url_request_head(
    const OvUrlTarget &target, std::string_view method,
    const std::vector<std::pair<std::string, std::string>> &fields, size_t bodyLength,
    OvHttpHeaders *out);
