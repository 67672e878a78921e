/*
 * Table-driven tests of the Safe Browsing v2 protocol helpers: the data (update) response parser
 * with its redirect policy, the binary shavar chunk parser, chunk-range formatting, the failure
 * backoff schedule and the quoting used in error texts. summary() and chunks_summary() flatten
 * parsed results into one string, so each row compares either that string or the error message.
 */
#include "core/proxy/safebrowsing/safebrowsing_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Redirects may name the update host with exactly this port, or the listed CDN host. The rows show
// that hosts are matched without regard to case and stored as configured, and that any other host
// or port is refused.
const sb_redirect_policy_t kPolicy{"sb.test:8443", {"cdn.test"}};

// A compact text of a parsed response: "next=N reset" then per list
// "|name u=url,url a=1-3 s=7".
std::string summary(const sb_data_response_t &response) {
    // " reset" appears only when the body held the exact line "r:pleasereset".
    std::string out =
        "next=" + std::to_string(response.next_seconds) + (response.reset ? " reset" : "");
    // Every range prints as "first-last", even a single number, so "sd:7" reads back as "7-7".
    auto ranges = [](const std::vector<sb_range_t> &list) {
        std::string text;
        for (const sb_range_t &range : list) {
            text += (text.empty() ? "" : ",") + std::to_string(range.first) + "-" +
                    std::to_string(range.last);
        }
        return text;
    };
    for (const sb_list_update_t &list : response.lists) {
        out += "|" + list.name;
        for (const std::string &url : list.redirects) {
            out += " u=" + url;
        }
        // Add and sub deletes print only when present, keeping the rows short.
        out += list.add_deletes.empty() ? "" : " a=" + ranges(list.add_deletes);
        out += list.sub_deletes.empty() ? "" : " s=" + ranges(list.sub_deletes);
    }
    return out;
}

TEST(SafeBrowsingProtocol, DataResponse) {
    struct Row {
        const char *name;
        std::string body;
        std::string expected;  // summary, or the error message
    };
    // Lines may end in CRLF, and blank, short or unknown lines are skipped. "n:" is clamped to
    // 60..86400 seconds but must be a plain unsigned decimal that fits 64 bits. Chunk numbers run
    // from 1 to 2147483647, and a range may not run backwards. The whole body is checked as UTF-8
    // before any line is parsed. Quoted lines in errors escape control bytes as \xNN and are cut
    // at 96 bytes: "n:" plus 94 sevens, then "...".
    const Row rows[] = {
        {"deletes and schedule", "n:1800\ni:a-shavar\nad:1-3\n", "next=1800|a-shavar a=1-3"},
        {"CRLF, short and unknown lines", "n:1800\r\n\nx\nq:whatever\ni:a-shavar\r\nsd:7,9-9\r\n",
         "next=1800|a-shavar s=7-7,9-9"},
        {"reset", "n:600\nr:pleasereset\n", "next=600 reset"},
        {"reset must be exact", "n:600\nr:pleasereset2\n", "next=600"},
        {"redirects with MAC removed, hosts as configured",
         "n:60\ni:a-shavar\nu:SB.test:8443/c/1,bWFj\nu:CDN.test/c/2\n",
         "next=60|a-shavar u=sb.test:8443/c/1 u=cdn.test/c/2"},
        {"n:0 clamped up", "n:0\n", "next=60"},
        {"huge n: clamped down", "n:4294967296000\n", "next=86400"},
        {"n: beyond 64 bits", "n:99999999999999999999999\n",
         "Parsing data response line: n:99999999999999999999999"},
        {"n: negative", "n:-5\n", "Parsing data response line: n:-5"},
        {"n: not numeric", "n:soon\n", "Parsing data response line: n:soon"},
        {"n: plus sign", "n:+5\n", "Parsing data response line: n:+5"},
        {"missing next", "i:a-shavar\nad:1\n", "Parsing data response: missing NEXT"},
        {"empty body", "", "Parsing data response: missing NEXT"},
        {"foreign redirect host", "n:60\ni:a-shavar\nu:evil.test/c/1\n",
         "Parsing data response line: u:evil.test/c/1"},
        {"other port of the update host", "n:60\ni:a-shavar\nu:sb.test:9/c/1\n",
         "Parsing data response line: u:sb.test:9/c/1"},
        {"user information", "n:60\ni:a-shavar\nu:evil.test@sb.test:8443/c\n",
         "Parsing data response line: u:evil.test@sb.test:8443/c"},
        {"space in redirect", "n:60\ni:a-shavar\nu:sb.test:8443/c x\n",
         "Parsing data response line: u:sb.test:8443/c x"},
        {"CR inside redirect", "n:60\ni:a-shavar\nu:sb.test:8443/c\rHost: x\n",
         "Parsing data response line: u:sb.test:8443/c\\x0dHost: x"},
        {"NUL inside redirect", "n:60\ni:a-shavar\nu:sb.test:8443/c\0x\n"s,
         "Parsing data response line: u:sb.test:8443/c\\x00x"},
        {"redirect before any list", "n:60\nu:sb.test:8443/c\n",
         "Parsing data response line: u:sb.test:8443/c"},
        {"reversed range", "n:60\ni:a-shavar\nad:5-3\n", "Parsing data response line: ad:5-3"},
        {"range past 31 bits", "n:60\ni:a-shavar\nad:1-2147483648\n",
         "Parsing data response line: ad:1-2147483648"},
        {"widest range", "n:60\ni:a-shavar\nad:1-2147483647\n", "next=60|a-shavar a=1-2147483647"},
        {"empty range piece", "n:60\ni:a-shavar\nsd:1,,2\n", "Parsing data response line: sd:1,,2"},
        {"chunk number 0", "n:60\ni:a-shavar\nsd:0\n", "Parsing data response line: sd:0"},
        {"not UTF-8", "n:60\n\xff\xfe\n",
         "Data response body is not valid UTF-8: n:60\\x0a\\xff\\xfe\\x0a"},
        {"NUL bytes are UTF-8 and skipped in unknown lines", "n:60\nz\0\0\n"s, "next=60"},
        {"long line quoted cut and escaped", "n:" + std::string(200, '7') + "\\\n",
         "Parsing data response line: n:" + std::string(94, '7') + "..."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sb_data_response_t response;
        std::string error;
        // Only a zero return means the response is filled in. Any other return is judged by its
        // error text alone.
        int rc = sb_parse_data_response(row.body, kPolicy, &response, &error);
        EXPECT_EQ(rc == 0 ? summary(response) : error, row.expected);
    }
}

// Builds a chunk: header, then data.
std::string chunk(const std::string &header, const std::string &data) {
    // The header ends with the data length, so chunk("a:1:4:", "Hkey\x00") yields "a:1:4:5\n"
    // followed by the five data bytes.
    return header + std::to_string(data.size()) + "\n" + data;
}

// A chunk prints as type letter, number and hash length. Each entry prints as host key length, the
// key's first byte and prefix length, and in sub chunks "@" and the add chunk number.
std::string chunks_summary(const std::vector<sb_chunk_t> &chunks) {
    std::string out;
    for (const sb_chunk_t &c : chunks) {
        out += (out.empty() ? "" : "|") + std::string(c.is_add ? "a" : "s") +
               std::to_string(c.number) + "/" + std::to_string(c.hash_length);
        for (const sb_chunk_entry_t &e : c.entries) {
            out += " " + std::to_string(e.host_key.size()) + ":" + e.host_key.substr(0, 1) + "/" +
                   std::to_string(e.prefix.size()) +
                   (c.is_add ? "" : "@" + std::to_string(e.add_number));
        }
    }
    return out;
}

TEST(SafeBrowsingProtocol, Chunks) {
    const std::string prefix32(32, 'P');
    struct Row {
        const char *name;
        std::string data;
        std::string expected;  // summary, or the error message
    };
    // Chunk numbers must lie in 1..2147483647, and the hash length must be 4 or 32. The chunk
    // length must fit 32 bits and stay within the data. A header with no newline, or one too long,
    // reports "Malformed redirect response". A sub entry carries a 4-byte add chunk number per
    // prefix, or a single one when its count is 0. A trailing newline begins a header with an
    // empty type, so it fails.
    const Row rows[] = {
        {"empty response", "", ""},
        {"empty chunk body", "a:5:4:0\n", "a5/4"},
        // Host key "Hkey", count 2, two 4-byte prefixes; then host key alone.
        {"add with prefixes and a lone host key", chunk("a:1:4:", "Hkey\x02pre1pre2Ikey\x00"s),
         "a1/4 4:H/4 4:H/4 4:I/0"},
        {"32-byte prefixes", chunk("a:2:32:", "Hkey\x01" + prefix32), "a2/32 4:H/32"},
        // Sub: host key, count 1, add chunk number 0x00000102 = 258 big-endian, prefix.
        {"sub with big-endian add number", chunk("s:7:4:", "Hkey\x01\x00\x00\x01\x02pre1"s),
         "s7/4 4:H/4@258"},
        {"sub of a whole host key", chunk("s:8:4:", "Hkey\x00\x01\x00\x00\x00"s),
         "s8/4 4:H/0@16777216"},
        {"two chunks", chunk("a:1:4:", "") + chunk("s:2:4:", ""), "a1/4|s2/4"},
        {"widest chunk number", chunk("a:2147483647:4:", ""), "a2147483647/4"},
        {"chunk number past 31 bits", chunk("a:2147483648:4:", ""),
         "Failed to parse CHUNKNUM: 2147483648"},
        {"chunk number 0", chunk("a:0:4:", ""), "Failed to parse CHUNKNUM: 0"},
        {"signed chunk number", chunk("a:-1:4:", ""), "Failed to parse CHUNKNUM: -1"},
        {"hash length 0", chunk("a:1:0:", ""), "Failed to parse HASHLEN: 0"},
        {"hash length 8", chunk("a:1:8:", ""), "Failed to parse HASHLEN: 8"},
        {"chunk length not numeric", "a:1:4:x\n", "Failed to parse CHUNKLEN: x"},
        {"chunk length past the data", "a:1:4:10\nabc", "CHUNKLEN 10 is out of bounds"},
        {"chunk length past 32 bits", "a:1:4:4294967296\n", "Failed to parse CHUNKLEN: 4294967296"},
        {"chunk length at 32 bits", "a:1:4:4294967295\n", "CHUNKLEN 4294967295 is out of bounds"},
        {"unknown type", "x:1:4:0\n", "Invalid chunk type: x:1:4:0"},
        {"type with NUL and high bytes", "\0\xff:1:4:0\n"s, "Invalid chunk type: \\x00\\xff:1:4:0"},
        {"header without end", "a:1:4:0", "Malformed redirect response"},
        {"header too long", "a:1:4:" + std::string(100, '0') + "\n", "Malformed redirect response"},
        {"add data cut in the host key", chunk("a:1:4:", "Hke"),
         "Parsing shavar add chunk data, unexpected EOF"},
        // Count 255 of 32-byte prefixes: far more than the data holds.
        {"add count beyond the data", chunk("a:1:32:", "Hkey\xff" + prefix32),
         "Parsing shavar add chunk data, count > 0"},
        {"sub without its add number", chunk("s:1:4:", "Hkey\x00\x00\x00"s),
         "Parsing shavar sub chunk data, unexpected EOF"},
        {"sub count beyond the data", chunk("s:1:4:", "Hkey\x01pre1"),
         "Parsing shavar sub chunk data, count > 0"},
        {"a blank line after a chunk", chunk("a:1:4:", "") + "\n", "Invalid chunk type: "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<sb_chunk_t> chunks;
        std::string error;
        // Chunks are parsed back to back until the data ends. Empty data gives no chunks and no
        // error.
        int rc = sb_parse_chunks(row.data, &chunks, &error);
        EXPECT_EQ(rc == 0 ? chunks_summary(chunks) : error, row.expected);
    }
}

// Runs of consecutive numbers collapse to "first-last", and lone numbers stay bare, all joined by
// commas. The rows give the numbers in ascending order.
TEST(SafeBrowsingProtocol, FormatRanges) {
    struct Row {
        std::vector<uint32_t> numbers;
        const char *expected;
    };
    const Row rows[] = {
        {{}, ""},
        {{5}, "5"},
        {{1, 2, 3, 5}, "1-3,5"},
        {{1, 3, 4, 9, 10, 11}, "1,3-4,9-11"},
        {{2147483646, 2147483647}, "2147483646-2147483647"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(sb_format_ranges(row.numbers), row.expected);
    }
}

// Zero failures wait 60 s. From the first failure on, the wait is base × 2^(failures-1) × (1 +
// random), capped at 28800. With 4 failures and random 0.99 that is 1800×8×1.99 = 28656. A count
// of 4000000000 still reaches the cap and does not overflow.
TEST(SafeBrowsingProtocol, BackoffSchedule) {
    struct Row {
        uint32_t failures;
        double random;
        int64_t expected;
    };
    const Row rows[] = {
        {0, 0.9, 60},     {1, 0.0, 1800},
        {1, 0.5, 2700},   {2, 0.5, 5400},
        {3, 0.5, 10800},  {4, 0.5, 21600},
        {4, 0.99, 28656}, {5, 0.0, 28800},
        {6, 0.5, 28800},  {4000000000u, 0.5, 28800},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.failures) + " failures, random " +
                     std::to_string(row.random));
        EXPECT_EQ(sb_backoff_seconds(row.failures, 1800, row.random), row.expected);
    }
}

// Bytes below space, from 0x7f up, and the backslash become lowercase \xNN, one per byte even in
// valid UTF-8. Text over 96 bytes is cut to 96 and followed by "...".
TEST(SafeBrowsingProtocol, Quote) {
    struct Row {
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"plain text", "plain text"},
        {"tab\tnew\nline\\", "tab\\x09new\\x0aline\\x5c"},
        {"\0\x7f\xc3\xa9"s, "\\x00\\x7f\\xc3\\xa9"},
        {std::string(96, 'x'), std::string(96, 'x')},
        {std::string(97, 'x'), std::string(96, 'x') + "..."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(sb_quote(row.text), row.expected);
    }
}

}  // namespace
