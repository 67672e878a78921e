/*
 * Table-driven tests of the Safe Browsing hashing helpers: expanding a host into lookup
 * expressions, SHA-256 full hashes, 4-byte host keys, the full-hash request body, and parsing of
 * full-hash responses. Each row runs under SCOPED_TRACE, so a failure names its input.
 */
#include "core/proxy/safebrowsing/safebrowsing_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commons/encoding.h"

namespace {

// The rows expect lowercasing, a dropped trailing dot, and the full host followed by at most four
// suffixes taken from its last five labels, ending at the two-label domain. For example,
// "1.2.3.4.5.6.example.com" keeps "4.5.6.example.com/" but skips "2.3..." and "3.4...". IP
// literals and single labels stay as one expression.
TEST(SafeBrowsingHash, HostExpressions) {
    struct Row {
        const char *host;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"example.com", {"example.com/"}},
        {"A.B.C.Example.COM.",
         {"a.b.c.example.com/", "b.c.example.com/", "c.example.com/", "example.com/"}},
        {"1.2.3.4.5.6.example.com",
         {"1.2.3.4.5.6.example.com/", "4.5.6.example.com/", "5.6.example.com/", "6.example.com/",
          "example.com/"}},
        {"192.168.0.1", {"192.168.0.1/"}},
        {"localhost", {"localhost/"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(sb_host_expressions(row.host), row.expected);
    }
}

TEST(SafeBrowsingHash, HashesKeysAndRequest) {
    // SHA-256("abc"), the FIPS 180-2 example.
    EXPECT_EQ(hex_encode(sb_full_hash("abc").data(), 32),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::vector<std::string> keys = sb_host_keys("www.news.example.com");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], sb_full_hash("example.com/").substr(0, 4));
    EXPECT_EQ(keys[1], sb_full_hash("news.example.com/").substr(0, 4));
    // The body is "prefix length:total bytes", a newline, then the prefixes back to back: two
    // 4-byte prefixes give "4:8".
    EXPECT_EQ(sb_full_hash_request({"abcd", "efgh"}), "4:8\nabcdefgh");
}

// A response is a run of "list:add chunk:length" header lines, each followed by that many bytes,
// where the length is a multiple of 32. A nonzero return sets the error text.
TEST(SafeBrowsingHash, FullHashResponse) {
    const std::string h1(32, 'x'), h2(32, 'y');
    struct Row {
        const char *name;
        std::string data;
        std::string expected;  // "list/chunk/first byte" entries, or the error
    };
    // Empty list names, lengths that do not fit 32 bits and chunk numbers that do not fit 31 bits
    // are all malformed headers. Control bytes in a header show up escaped in the error.
    const Row rows[] = {
        {"empty", "", ""},
        {"two hashes then one", "m-shavar:5:64\n" + h1 + h2 + "p-shavar:7:32\n" + h1,
         "m-shavar/5/x m-shavar/5/y p-shavar/7/x"},
        {"length not a multiple of 32", "m-shavar:5:31\n" + h1,
         "Malformed full hash header: m-shavar:5:31"},
        {"length past the data", "m-shavar:5:64\n" + h1, "Full hash length 64 is out of bounds"},
        {"length past 32 bits", "m-shavar:5:4294967328\n",
         "Malformed full hash header: m-shavar:5:4294967328"},
        {"chunk past 31 bits", "m-shavar:2147483648:32\n" + h1,
         "Malformed full hash header: m-shavar:2147483648:32"},
        {"no list", ":5:32\n" + h1, "Malformed full hash header: :5:32"},
        {"header without end", "m-shavar:5:32", "Malformed full hash response"},
        {"header with control bytes", std::string("m\x01:x:32\n"),
         "Malformed full hash header: m\\x01:x:32"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<sb_full_hash_t> hashes;
        std::string error;
        std::string got;
        // Entries left in hashes would be appended after the error, so the error rows also require
        // a failed parse to leave the vector empty.
        if (sb_parse_full_hash_response(row.data, &hashes, &error) != 0) {
            got = error;
        }
        for (const sb_full_hash_t &hash : hashes) {
            // The first byte of each hash ('x' or 'y') tells h1 from h2.
            got += (got.empty() ? "" : " ") + hash.list + "/" + std::to_string(hash.add_chunk) +
                   "/" + hash.hash[0];
        }
        EXPECT_EQ(got, row.expected);
    }
}

}  // namespace
