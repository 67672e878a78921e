/*
 * Tests host_to_ascii, which rewrites a host into its ASCII form one dot-separated label at a
 * time, and host_needs_ascii, which tells whether that rewrite would change anything. The first
 * test checks converted rows and ties the two functions together. The second checks that refused
 * hosts give -1 and the exact reason text.
 */
#include "core/commons/host_idna.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostToAscii, ConvertsLabelByLabel) {
    struct Row {
        std::string host;
        std::string ascii;
    };
    // Each row pairs a host with its expected ASCII form. Rows whose two strings are equal are the
    // ones host_needs_ascii must report as needing nothing, as for "a_b.example" and the empty
    // host.
    const Row rows[] = {
        // International names as browsers send them.
        {"пример2.рф", "xn--2-itbiqngd.xn--p1ai"},
        {"ПРИМЕР.РФ", "xn--e1afmkfd.xn--p1ai"},
        {"straße.de", "xn--strae-oqa.de"},  // non-transitional: not "strasse"
        {"München.DE", "xn--mnchen-3ya.de"},
        {"例え.テスト", "xn--r8jz45g.xn--zckzah"},
        {"пример", "xn--e1afmkfd"},                 // the name of an any-TLD entry
        {"a\xe3\x80\x82пример", "a.xn--e1afmkfd"},  // an ideographic full stop separates
        // ASCII labels are only lower-cased, whatever IDNA thinks of them.
        {"Ads.Example.ORG", "ads.example.org"},
        {"*.пример.рф", "*.xn--e1afmkfd.xn--p1ai"},
        {"my--site.пример", "my--site.xn--e1afmkfd"},
        {"a_b.example", "a_b.example"},
        {".пример.", ".xn--e1afmkfd."},
        {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
        {"", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(host_needs_ascii(row.host), row.host != row.ascii);
        // The output is pre-filled so the comparison proves it is replaced, including for the
        // empty host, whose result must be empty.
        std::string out = "stale";
        // ASSERT ends this row on failure, so a refused host is not also compared against its
        // expected text.
        ASSERT_EQ(host_to_ascii(row.host, &out), 0);
        EXPECT_EQ(out, row.ascii);
    }
}

TEST(HostToAscii, RefusesWhatIdnaRefuses) {
    struct Row {
        std::string host;
        std::string error;
    };
    const Row rows[] = {
        {"\xff\xfe.com", "string encoding error"},
        {"ok.\xd0", "string encoding error"},  // UTF-8 cut short
        {"-пример.рф", "string start/ends with forbidden hyphen"},
        {"при*мер.рф", "A-label roundtrip failed"},
        {"\xf0\x9f\x99\x82.example", "string contains a disallowed character"},
        {std::string("пр\0x", 5), "string encoding error"},
        {"ж" + std::string(70, 'x') + ".рф", "punycode encoded data will be too large"},
        {[] {
             // Each label converts on its own, so only the joined length fails: nine 32-byte
             // A-labels with their dots already take 9 × 33 = 297 bytes before the final label.
             std::string name;
             for (int i = 0; i < 9; ++i) {
                 name += "жжжжжжжжжжжжжжжжжжжжжжжжжж.";  // a 32-byte A-label each
             }
             return name + "рф";
         }(),
         "domain name longer than 255 characters"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        std::string out;
        const char *error = nullptr;
        // A refusal returns -1 and sets error to the reason text compared below.
        EXPECT_EQ(host_to_ascii(row.host, &out, &error), -1);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error), row.error);
        EXPECT_EQ(host_to_ascii(row.host, &out), -1);  // the reason is optional
    }
}

}  // namespace
