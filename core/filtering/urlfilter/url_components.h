// Splits a request URL into the parts rules look at:
//   scheme "://" [user [":" password] "@"] host [":" port] [path] ["?" query] ["#" fragment]
// Every part is copied NUL-terminated into one buffer of at most
// URL_COMPONENTS_MAX bytes: a URL whose parts do not fit does not parse.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t URL_COMPONENTS_MAX = 16384;

struct url_part_t {
    const char *text;  // NUL-terminated, inside the record's buffer
    size_t length;
};

struct url_components_t {
    url_part_t scheme, user, password, host, port, path, query, fragment;
    size_t host_offset;  // where the host starts in the parsed URL
    std::string buffer;  // sized for the URL at hand, never reallocated after parsing
};

// Returns 0 when the URL parses, -1 otherwise (no "://", bad scheme, empty
// host, a ':' after the host without a port number, or too long).
int url_components_parse(const char *url, size_t length, url_components_t *out);

// Parses the URL as a browser sends it: without userinfo, without a trailing
// dot of the host and with the host in lower case ("https://u:p@Ads.Example./x"
// is "https://ads.example/x"). When the URL differs, `*normal` receives that
// form and `out` describes it; otherwise `*normal` is left empty and `out`
// describes `url`. Returns 0 or -1 as url_components_parse().
int url_components_parse_normal(const char *url, size_t length, url_components_t *out,
                                std::string *normal);
