// The browser API's per-process secret and what is derived from it: the
// signature of state-changing commands and the proof carried by whitelist
// cookies. The secret is 32 bytes from RAND_bytes, drawn on first use and
// never logged; nothing a page receives reveals it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/proxy/browserapi/query_parameters.h"

// Lower-case hexadecimal HMAC-SHA256 of `message` under the secret.
std::string ov_api_mac(std::string_view message);

// Whether `mac` is ov_api_mac(message); compared in constant time.
bool ov_api_mac_matches(std::string_view message, std::string_view mac);

// The canonical form a signature covers: every pair but "sn", sorted by name
// and value, each written as "<length>:<name><length>:<value>" so that no
// two different parameter lists give the same text. A non-empty `unsigned_name`
// is left out too: the one value a page adds to a call the core signed.
std::string ov_api_canonical_query(const OvQueryParameters &query,
                                   std::string_view unsigned_name = {});

// The "sn" for `query` (its own "sn", if any, and `unsigned_name` left out).
std::string ov_api_sign(const OvQueryParameters &query, std::string_view unsigned_name = {});

// Lower-case hexadecimal SHA-256 of `text`.
std::string ov_sha256_hex(std::string_view text);

// Whether two texts have equal SHA-256 digests, compared in constant time:
// the time taken tells nothing about where they differ.
bool ov_digests_equal(std::string_view a, std::string_view b);
