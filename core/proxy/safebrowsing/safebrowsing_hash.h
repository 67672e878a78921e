// The lookup side of Safe Browsing v2, without I/O: the host expressions a
// domain is checked under, their SHA-256 full hashes and 4-byte host keys,
// the full-hash request body and the parser of its hostile response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t SB_FULL_HASH_LENGTH = 32;

// The expressions of a host ("host/"): the host itself and the suffixes
// formed from its last five components by dropping leading ones, down to two
// components ("a.b.c.example.com" gives "a.b.c.example.com/",
// "b.c.example.com/", "c.example.com/", "example.com/"). An IPv4 address, or
// a name of one component, gives only itself. Lower-cased; a trailing dot is
// dropped.
std::vector<std::string> sb_host_expressions(std::string_view host);

// SHA-256 of `text` (32 bytes).
std::string sb_full_hash(std::string_view text);

// The host keys a host's entries can be stored under: the first 4 bytes of
// the full hash of its last two and (when it has them) three components.
std::vector<std::string> sb_host_keys(std::string_view host);

// "4:<4 × n>\n" and the prefixes.
std::string sb_full_hash_request(const std::vector<std::string> &prefixes);

struct sb_full_hash_t {
    std::string list;
    uint32_t add_chunk;
    std::string hash;  // 32 bytes
};

// Parses "LIST:ADDCHUNK:LENGTH\n" and LENGTH bytes of 32-byte hashes,
// repeated. Returns 0, or -1 with a message (server bytes quoted through
// sb_quote) for a malformed header, a length past the data or not a multiple
// of 32.
int sb_parse_full_hash_response(std::string_view data, std::vector<sb_full_hash_t> *out,
                                std::string *error);
