/*
 * Computes the lookup side of Safe Browsing v2 without I/O: a host name is normalised (one
 * trailing dot dropped, lower-cased) and expanded either into "name/" expressions or into 4-byte
 * host keys, each key being the leading bytes of a SHA-256 of such an expression. It also builds
 * the full-hash request body and splits a full-hash response into one entry per 32-byte hash,
 * tagged with its list and chunk. The functions share no state.
 */
#include "core/proxy/safebrowsing/safebrowsing_hash.h"

#include <openssl/sha.h>

#include "core/commons/host_text.h"
#include "core/commons/integer_text.h"
#include "core/commons/strview.h"
#include "core/proxy/safebrowsing/safebrowsing_protocol.h"

namespace {

// Protocol limits: the host and at most four suffixes of it.
constexpr size_t MAX_COMPONENTS = 5;
// A full-hash header ("name:chunk:length") longer than this is malformed.
constexpr size_t HEADER_MAX = 256;

// Only one trailing dot is removed, so "EXAMPLE.com." and "example.com" normalise to the same
// "example.com".
std::string normalised(std::string_view host) {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    return strview::to_lower(host);
}

// True only when the whole field is consumed as a number no greater than max; an empty field is
// refused.
bool whole_number(std::string_view text, uint64_t max, uint64_t *out) {
    return !text.empty() && parse_integer(text, 8, out) == text.size() && *out <= max;
}

}  // namespace

std::vector<std::string> sb_host_expressions(std::string_view host) {
    std::string name = normalised(host);
    uint8_t address[4];
    std::vector<std::string_view> parts = strview::split(name, '.', false);
    // A name of one component has no suffix to add; this branch also returns the bare name when
    // parse_ipv4 returns 0.
    if (parse_ipv4(name, address) == 0 || parts.size() < 2) {
        return {name + "/"};
    }
    std::vector<std::string> out{name + "/"};
    // Starting at index 1 keeps the full name out of the loop; past five components the first
    // suffix starts later: "a.b.c.d.e.f.g" (7 parts) gives first 2, so "c.d.e.f.g/", "d.e.f.g/",
    // "e.f.g/" and "f.g/" follow the full name.
    size_t first = parts.size() > MAX_COMPONENTS ? parts.size() - MAX_COMPONENTS : 1;
    for (size_t start = first; start + 2 <= parts.size(); ++start) {
        std::string suffix;
        for (size_t i = start; i < parts.size(); ++i) {
            suffix += std::string(i > start ? "." : "") + std::string(parts[i]);
        }
        out.push_back(suffix + "/");
    }
    return out;
}

std::string sb_full_hash(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::vector<std::string> sb_host_keys(std::string_view host) {
    std::string name = normalised(host);
    std::vector<std::string_view> parts = strview::split(name, '.', false);
    std::vector<std::string> out;
    for (size_t count : {size_t{2}, size_t{3}}) {
        if (parts.size() < count) {
            continue;
        }
        std::string suffix;
        for (size_t i = parts.size() - count; i < parts.size(); ++i) {
            suffix += std::string(suffix.empty() ? "" : ".") + std::string(parts[i]);
        }
        out.push_back(sb_full_hash(suffix + "/").substr(0, 4));
    }
    // A one-component name matches neither count, so its own "name/" gives the only key; the
    // result is never empty.
    if (out.empty()) {
        out.push_back(sb_full_hash(name + "/").substr(0, 4));
    }
    return out;
}

std::string sb_full_hash_request(const std::vector<std::string> &prefixes) {
    // The count is in bytes, four per prefix: three prefixes give "4:12\n" followed by 12 bytes.
    std::string body = "4:" + std::to_string(prefixes.size() * 4) + "\n";
    for (const std::string &prefix : prefixes) {
        body += prefix.substr(0, 4);
    }
    return body;
}

int sb_parse_full_hash_response(std::string_view data, std::vector<sb_full_hash_t> *out,
                                std::string *error) {
    // Blocks are read until the data is used up; entries from earlier blocks stay in *out when a
    // later one fails.
    while (!data.empty()) {
        // The newline is searched only within the first HEADER_MAX bytes, so a long line without
        // one fails without scanning the rest.
        size_t eol = strview::find_char(data.substr(0, HEADER_MAX), '\n');
        if (eol >= data.size() || eol >= HEADER_MAX) {
            *error = "Malformed full hash response";
            return -1;
        }
        std::string_view header = data.substr(0, eol);
        auto [list, rest] = strview::split_once(header, ':', false);
        auto [chunk_text, length_text] = strview::split_once(rest, ':', false);
        uint64_t chunk = 0, length = 0;
        // Header "L:7:64" passes with chunk 7 and length 64, a multiple of 32, giving two hashes
        // below; a length of 0 is accepted and yields none.
        if (list.empty() || !whole_number(chunk_text, SB_CHUNK_NUMBER_MAX, &chunk) ||
            !whole_number(length_text, UINT32_MAX, &length) || length % SB_FULL_HASH_LENGTH != 0) {
            *error = "Malformed full hash header: " + sb_quote(header);
            return -1;
        }
        data.remove_prefix(eol + 1);
        // Checked after the header is removed, so the length is measured against the hash bytes
        // alone.
        if (length > data.size()) {
            *error = "Full hash length " + std::to_string(length) + " is out of bounds";
            return -1;
        }
        // Each 32-byte slice becomes one entry tagged with the block's list and chunk number.
        for (size_t at = 0; at < length; at += SB_FULL_HASH_LENGTH) {
            out->push_back({std::string(list), static_cast<uint32_t>(chunk),
                            std::string(data.substr(at, SB_FULL_HASH_LENGTH))});
        }
        data.remove_prefix(static_cast<size_t>(length));
    }
    return 0;
}
