// The wire side of the hash-prefix lookups: the names a domain is hashed
// under, the query, and replies built byte by byte.
#include "core/proxy/browsing/dns_api_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/safebrowsing/safebrowsing_hash.h"
#include "tests/support/log_capture.h"

namespace {

std::vector<std::string> Hashes(const std::vector<std::string> &names) {
    std::vector<std::string> out;
    for (const std::string &name : names) {
        out.push_back(sb_full_hash(name));
    }
    return out;
}

TEST(DnsApiReplyTest, HashesTheRegistrableDomainAndUpToThreeLongerNames) {
    struct {
        const char *domain;
        std::vector<std::string> names;
    } rows[] = {
        {"localhost.", {"localhost"}},
        {"WWW.Example.ORG.", {"example.org", "www.example.org"}},
        {"example.org", {"example.org"}},
        {"b.c.d.e.example.co.uk",
         {"example.co.uk", "e.example.co.uk", "d.e.example.co.uk", "c.d.e.example.co.uk"}},
        {"a.b.c.d.example.co.uk",
         {"example.co.uk", "d.example.co.uk", "c.d.example.co.uk", "b.c.d.example.co.uk"}},
        {"b.c.d.example.co.uk",
         {"example.co.uk", "d.example.co.uk", "c.d.example.co.uk", "b.c.d.example.co.uk"}},
        {"c.d.example.co.uk", {"example.co.uk", "d.example.co.uk", "c.d.example.co.uk"}},
        {"192.168.1.20", {"192.168.1.20"}},
        {"::1", {"::1"}},
        {"co.uk", {"co.uk"}},
        {"", {}},
        {".", {}},
        {".example.org", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.domain);
        EXPECT_EQ(dns_api_hashes(dns_api_normalise(row.domain)), Hashes(row.names));
    }
}

TEST(DnsApiReplyTest, ComposesTheQuestion) {
    std::vector<std::string> hashes = {std::string("\x12\xab", 2) + std::string(30, 'x'),
                                       std::string("\x00\x0f", 2) + std::string(30, 'y')};
    std::string name = dns_api_query_name(hashes, "sb.test.");
    EXPECT_EQ(name, "12AB.000F.sb.test.");
    std::string query;
    ASSERT_EQ(dns_api_compose_query(name, &query, nullptr), 0);
    // id 0, RD, one question, no EDNS record; 4 12AB 4 000F 2 sb 4 test 0, TXT, IN.
    std::string expected("\x00\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    expected += std::string(
        "\x04"
        "12AB"
        "\x04"
        "000F"
        "\x02"
        "sb"
        "\x04"
        "test",
        18);
    expected += std::string("\x00\x00\x10\x00\x01", 5);
    EXPECT_EQ(query, expected);
}

// A reply to "<prefix>.sb.test." of `answers` TXT records (each a list of
// strings), with `flags` and a question that may differ.
std::string Reply(uint16_t flags, const std::vector<std::vector<std::string>> &answers,
                  const std::string &question = "") {
    std::string out("\x00\x00", 2);
    out += static_cast<char>(flags >> 8);
    out += static_cast<char>(flags & 0xff);
    out += std::string("\x00\x01\x00", 3);
    out += static_cast<char>(answers.size());
    out += std::string(4, '\0');
    out += question;
    out += std::string("\x00\x10\x00\x01", 4);  // TXT, IN
    for (const auto &strings : answers) {
        std::string rdata;
        for (const std::string &s : strings) {
            rdata += static_cast<char>(s.size()) + s;
        }
        out += std::string("\xc0\x0c\x00\x10\x00\x01\x00\x00\x01\x2c", 10);  // owner, TXT, IN, TTL
        out += static_cast<char>(rdata.size() >> 8);
        out += static_cast<char>(rdata.size() & 0xff);
        out += rdata;
    }
    return out;
}

TEST(DnsApiReplyTest, AcceptsOnlyTheAnswerToOurQuestion) {
    std::vector<std::string> hashes = Hashes({"example.org"});
    std::string name = dns_api_query_name(hashes, "sb.test.");
    std::string question;
    ASSERT_EQ(dns_api_compose_query(name, &question, nullptr), 0);
    question = question.substr(12, question.size() - 16);
    std::string ours = sb_full_hash("example.org");
    std::string hex;
    for (unsigned char c : ours) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    struct {
        const char *name;
        std::string reply;
        int status;
        size_t cached;  // hashes cached under our prefix
    } rows[] = {
        {"listed", Reply(0x8180, {{hex}}, question), 2, 1},
        {"listed, upper-case question",
         Reply(0x8180, {{hex}},
               [&] {
                   std::string q = question;
                   for (char &c : q) {
                       c = static_cast<char>(toupper(c));
                   }
                   return q;
               }()),
         2, 1},
        {"split in two strings", Reply(0x8180, {{hex.substr(0, 10), hex.substr(10)}}, question), 2,
         1},
        {"no answers", Reply(0x8180, {}, question), 1, 0},
        {"NXDOMAIN", Reply(0x8183, {}, question), 1, 0},
        {"SERVFAIL", Reply(0x8182, {}, question), 3, 0},
        {"REFUSED", Reply(0x8185, {}, question), 3, 0},
        {"truncated", Reply(0x8380, {{hex}}, question), 3, 0},
        {"a query", Reply(0x0100, {{hex}}, question), 3, 0},
        {"opcode 2", Reply(0x9180, {{hex}}, question), 3, 0},
        {"another question", Reply(0x8180, {{hex}}, "\x01x" + question), 3, 0},
        {"odd record", Reply(0x8180, {{hex + "a"}}, question), 1, 0},
        {"header only", Reply(0x8180, {}, question).substr(0, 11), 3, 0},
        {"cut answer", Reply(0x8180, {{hex}}, question).substr(0, 60), 3, 0},
        {"a TXT string longer than its record",
         [&] {
             std::string reply = Reply(0x8180, {{hex}}, question);
             reply[reply.size() - 65] = '\x7f';  // the string's length byte
             return reply;
         }(),
         3, 0},
    };
    LogHandle log("OvGm", -1);
    LogCapture logs;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        dns_api_reply_t reply =
            dns_api_evaluate_reply(reinterpret_cast<const uint8_t *>(row.reply.data()),
                                   row.reply.size(), name, hashes, log.get());
        EXPECT_EQ(reply.status, row.status);
        if (row.status != 3) {
            ASSERT_EQ(reply.buckets.size(), 1u);
            EXPECT_EQ(reply.buckets[0].prefix, dns_api_prefix(ours));
            EXPECT_EQ(reply.buckets[0].hashes.size(), row.cached);
        } else {
            EXPECT_TRUE(reply.buckets.empty());
        }
    }
    EXPECT_TRUE(logs.contains("Failed to parse DNS reply: Misformatted DNS reply (10)"))
        << testing::PrintToString(logs.messages());
}

}  // namespace
