/*
 * Checks domain lists for rules. extract_rule_domains_with_delim splits text on a chosen delimiter
 * into four string sets: permitted names, restricted ('~') names, and their any-TLD forms written
 * as "name.*". Names are stored lower-cased and in IDNA form. match_rule_domains then reports
 * whether a host is allowed and whether an exclusion hit it. extract_rule_domains handles a
 * cosmetic rule's prefix with a generic flag, and copy_domains_as_restrictions adds one list's
 * permitted names to another's restrictions.
 */
#include "core/filtering/rulecommon/rule_domains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Each key is gathered using its stated length and the list is then sorted, so comparisons never
// depend on the set's iteration order.
std::vector<std::string> keys(const string_set_t *set) {
    std::vector<std::string> out;
    string_set_foreach(
        set,
        [](void *arg, const char *key, size_t length) {
            static_cast<std::vector<std::string> *>(arg)->emplace_back(key, length);
            return 0;
        },
        &out);
    std::sort(out.begin(), out.end());
    return out;
}

// The whole parsed state in one comparable value.
struct Parsed {
    std::vector<std::string> permitted, restricted, permitted_any_tld, restricted_any_tld;
    // Defaulted equality compares the four lists in declaration order, the same order the row
    // literals follow.
    bool operator==(const Parsed &) const = default;
};

Parsed breakdown(const rule_domains_t &d) {
    return {keys(d.permitted), keys(d.restricted), keys(d.permitted_any_tld),
            keys(d.restricted_any_tld)};
}

using V = std::vector<std::string>;

// Spaces around entries are trimmed, a trailing delimiter is ignored, and duplicates collapse even
// across case. "name.*" is stored without ".*" in its own set, apart from a plain "name". ".*"
// alone is too short for that and stays a plain entry. A 255-byte name is still accepted.
TEST(RuleDomains, ParsesLists) {
    struct Row {
        std::string text;
        char delimiter;
        Parsed expected;
    } rows[] = {
        {"example.com,~example.net", ',', {{"example.com"}, {"example.net"}, {}, {}}},
        {" example.com , example.net ", ',', {{"example.com", "example.net"}, {}, {}, {}}},
        {"example.com,", ',', {{"example.com"}, {}, {}, {}}},
        {"example.*|~other.*", '|', {{}, {}, {"example"}, {"other"}}},
        {"example.com|example.com", '|', {{"example.com"}, {}, {}, {}}},
        // Stored as requests carry hosts: lower case, international names in
        // their IDNA form.
        {"Example.COM", '|', {{"example.com"}, {}, {}, {}}},
        {"пример2.рф|~Straße.de|ü.DE",
         '|',
         {{"xn--2-itbiqngd.xn--p1ai", "xn--tda.de"}, {"xn--strae-oqa.de"}, {}, {}}},
        {"例え.テスト,~ПРИМЕР.*,Münch.*",
         ',',
         {{"xn--r8jz45g.xn--zckzah"}, {}, {"xn--mnch-0ra"}, {"xn--e1afmkfd"}}},
        {"Example.com,example.COM", ',', {{"example.com"}, {}, {}, {}}},
        {"a.*|a", '|', {{"a"}, {}, {"a"}, {}}},  // kinds are separate
        {"~a.*|a", '|', {{"a"}, {}, {}, {"a"}}},
        {".*", '|', {{".*"}, {}, {}, {}}},  // too short to be any-TLD
        {"", '|', {}},
        {std::string(255, 'd'), '|', {{std::string(255, 'd')}, {}, {}, {}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        rule_domains_t d;
        // A null logger is passed, and every row must return 0.
        ASSERT_EQ(extract_rule_domains_with_delim(row.text.data(), row.text.size(), row.delimiter,
                                                  &d, nullptr),
                  0);
        EXPECT_EQ(breakdown(d), row.expected);
        rule_domains_release(&d);
    }
}

// Every row is parsed with ',' as delimiter. An empty entry before the end fails, and its message
// quotes the text from that entry's delimiter onward. A name both enabled and excluded fails once
// lower-cased, as with "EXAMPLE.com". A name without an IDNA form fails with the converter's
// reason, and 256 bytes exceeds the length limit.
TEST(RuleDomains, RejectsBadListsWithTheirMessage) {
    struct Row {
        std::string text;
        std::string message;
    } rows[] = {
        {"example.com,,example.net",
         "extract_rule_domains_with_delim(): Empty domain: ,example.net"},
        {",a.com", "extract_rule_domains_with_delim(): Empty domain: ,a.com"},
        {"a.com, ~ ,b.com", "extract_rule_domains_with_delim(): Empty domain:  ~ ,b.com"},
        {"example.com,~example.com",
         "extract_rule_domains_with_delim(): Domain can't be both enabled and excluded: "
         "example.com"},
        {"~x.*,x.*",
         "extract_rule_domains_with_delim(): Domain can't be both enabled and excluded: x"},
        {"example.com,~EXAMPLE.com",
         "extract_rule_domains_with_delim(): Domain can't be both enabled and excluded: "
         "example.com"},
        {"a.com,~-пример.рф",
         "extract_rule_domains_with_delim(): Domain '-пример.рф' cannot be converted to its "
         "IDNA form: string start/ends with forbidden hyphen"},
        {"\xff.*",
         "extract_rule_domains_with_delim(): Domain '\xff' cannot be converted to its "
         "IDNA form: string encoding error"},
        {std::string(256, 'd'), "extract_rule_domains_with_delim(): Specified domain '" +
                                    std::string(256, 'd') +
                                    "' is too long (maximum allowed length=255)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        LogCapture capture;
        rule_domains_t d;
        logger_s *logger = logger_open("test", -1);
        EXPECT_EQ(
            extract_rule_domains_with_delim(row.text.data(), row.text.size(), ',', &d, logger), -1);
        // A refused list must leave all four sets empty, so no partial result reaches the caller.
        EXPECT_EQ(breakdown(d), Parsed{});
        EXPECT_EQ(capture.messages(LOG_LEVEL_WARN), V{row.message});
        logger_close(logger);
    }
}

// A listed name matches itself and its subdomains on a label boundary, ignoring a trailing dot and
// a port. An any-TLD name needs the rest of the host to be a public suffix, so "example" and
// "co.uk" fail. An empty host is refused by a permitted list but passes a list of exclusions
// alone. Hosts are compared in IDNA form, and "straße.de" keeps its ß rather than matching
// "strasse.de".
TEST(RuleDomains, Matching) {
    struct Row {
        const char *list;
        const char *host;
        bool allowed;
        bool restricted_hit;
    } rows[] = {
        {"example.org", "sub.example.org", true, false},
        {"org", "sub.example.org", true, false},
        {"example.org", "example.org.", true, false},
        {"example.org", "badexample.org", false, false},
        {"example.org", "example.org:8080", true, false},
        {"example.org", "", false, false},
        {"example.*", "example.co.uk", true, false},
        {"example.*", "www.example.com", true, false},
        {"example.*", "example.unknowntld", true, false},
        {"example.*", "notexample.com", false, false},
        {"example.*", "example", false, false},  // no public suffix: any-TLD never applies
        {"example.*", "co.uk", false, false},
        {"~example.com", "x.example.com", false, true},
        {"~example.com", "example.net", true, false},
        {"~example.com", "", true, false},
        {"~example.*", "example.de", false, true},
        {"example.org,~ads.example.org", "ads.example.org", false, true},
        {"example.org,~ads.example.org", "www.example.org", true, false},
        {"EXAMPLE.ORG", "sub.example.org", true, false},
        {"~Ads.Example.org", "ads.example.org", false, true},
        {"пример.рф", "www.xn--e1afmkfd.xn--p1ai", true, false},
        {"ПРИМЕР.*", "xn--e1afmkfd.de", true, false},
        {"~straße.de", "xn--strae-oqa.de", false, true},
        {"straße.de", "strasse.de", false, false},  // not mapped away as in IDNA 2003
        {"::1", "[::1]", false, false},
        {"[::1]", "[::1]", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.list) + " @ " + row.host);
        rule_domains_t d;
        ASSERT_EQ(extract_rule_domains_with_delim(row.list, strlen(row.list), ',', &d, nullptr), 0);
        // In every row, restricted_hit is set only when an exclusion matched, and allowed is then
        // false.
        rule_domains_match_t m = match_rule_domains(row.host, strlen(row.host), &d);
        EXPECT_EQ(m.allowed, row.allowed);
        EXPECT_EQ(m.restricted_hit, row.restricted_hit);
        rule_domains_release(&d);
    }
    // With no domain list at all, every host is allowed.
    rule_domains_match_t none = match_rule_domains("", 0, nullptr);
    EXPECT_TRUE(none.allowed);
}

// "*" marks the rule generic without adding domains, so a following list is still accepted and
// clears the flag. d is value-initialized and then reused across all the calls.
TEST(RuleDomains, CosmeticPrefix) {
    LogCapture capture;
    rule_domains_t d{};
    bool generic = false;
    ASSERT_EQ(extract_rule_domains("*", 1, &d, &generic, nullptr), 0);
    EXPECT_TRUE(generic);
    ASSERT_EQ(extract_rule_domains("~a.com,b.com", 12, &d, &generic, nullptr), 0);
    EXPECT_FALSE(generic);
    EXPECT_EQ(breakdown(d), (Parsed{{"b.com"}, {"a.com"}, {}, {}}));

    // A second non-empty prefix on a rule with domains is refused; nothing changes.
    logger_s *logger = logger_open("test", -1);
    EXPECT_EQ(extract_rule_domains("c.com", 5, &d, &generic, logger), -1);
    EXPECT_EQ(capture.messages(),
              V{"extract_rule_domains(): Rule already has domain restrictions"});
    EXPECT_EQ(breakdown(d), (Parsed{{"b.com"}, {"a.com"}, {}, {}}));

    // An empty prefix keeps the domains the rule already has, and so its
    // specific status.
    ASSERT_EQ(extract_rule_domains("", 0, &d, &generic, logger), 0);
    EXPECT_FALSE(generic);
    EXPECT_EQ(breakdown(d), (Parsed{{"b.com"}, {"a.com"}, {}, {}}));
    logger_close(logger);
    rule_domains_release(&d);
}

TEST(RuleDomains, CopyAsRestrictions) {
    rule_domains_t source, target;
    ASSERT_EQ(extract_rule_domains_with_delim("a.com,~b.com,c.*", 16, ',', &source, nullptr), 0);
    ASSERT_EQ(extract_rule_domains_with_delim("x.com", 5, ',', &target, nullptr), 0);
    // The source's permitted names, plain and any-TLD, join the target's restrictions. The
    // source's own exclusion b.com is not copied, and the target keeps its permitted x.com.
    ASSERT_EQ(copy_domains_as_restrictions(&target, &source), 0);
    EXPECT_EQ(breakdown(target), (Parsed{{"x.com"}, {"a.com"}, {}, {"c"}}));
    rule_domains_release(&source);
    rule_domains_release(&target);
}

}  // namespace
