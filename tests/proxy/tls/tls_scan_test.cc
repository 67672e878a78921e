/*
 * Exercises the TLS handshake scanner through tls_events, which turns each scanner step into a
 * string such as CLIENT_HELLO 0303 2 suites, RECORD_DONE or ERROR; every case runs with its second
 * argument false and then true and must give the same events both ways. Inputs come from
 * handshakes recorded from real clients and servers, from wire bytes built by the small builders
 * below, and from certificates made at run time with OpenSSL. One test drives tls_scan_step
 * directly to show that a partial record is left unconsumed.
 */
#include "core/proxy/tls/tls_scan.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/commons/c_owner.h"
#include "tests/support/tls_events.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

// Reads a recorded file whole, in binary; a missing file gives an empty vector, which the test
// rejects before scanning.
Bytes fixture(const std::string &name) {
    std::ifstream in(std::string(OVCORE_TEST_DATA) + "/proxy/tls/data/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Handshakes recorded on loopback by data/record_handshakes.sh.
TEST(TlsScan, RecordedHandshakes) {
    struct Row {
        const char *file;
        Events events;
    } rows[] = {
        {"openssl_client_hello.bin",
         {"CLIENT_HELLO 0303 31 suites", "SERVER_NAME leaf.ovcore.test", "ALPN h2,http/1.1",
          "SUPPORTED_VERSIONS 0301-0304", "RECORD_DONE"}},
        {"curl_client_hello.bin",
         {"CLIENT_HELLO 0303 31 suites", "SERVER_NAME leaf.ovcore.test", "ALPN h2,http/1.1",
          "SUPPORTED_VERSIONS 0301-0304", "RECORD_DONE"}},
        // Chromium shuffles its extensions and brackets them with GREASE.
        {"chromium_client_hello.bin",
         {"CLIENT_HELLO 0303 16 suites", "GREASE", "SCT", "ALPN h2,http/1.1",
          "SUPPORTED_VERSIONS 0303-0304", "SERVER_NAME leaf.ovcore.test", "GREASE", "RECORD_DONE"}},
        // A TLS 1.2 server asking for a client certificate; after the
        // ServerHelloDone it sends a NewSessionTicket, which the scanner
        // does not know.
        {"openssl_server_flight.bin",
         {"SERVER_HELLO", "RECORD_DONE", "CERTIFICATE leaf.ovcore.test", "RECORD_DONE",
          "SERVER_KEY_EXCHANGE", "RECORD_DONE", "CERTIFICATE_REQUEST", "RECORD_DONE",
          "SERVER_HELLO_DONE", "RECORD_DONE", "ERROR"}},
        // A leaf without a common name reads as an empty name; the flight
        // goes on.
        {"nocn_server_flight.bin",
         {"SERVER_HELLO", "RECORD_DONE", "CERTIFICATE ", "RECORD_DONE", "SERVER_KEY_EXCHANGE",
          "RECORD_DONE", "SERVER_HELLO_DONE", "RECORD_DONE", "ERROR"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        Bytes bytes = fixture(row.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(tls_events(bytes, false), row.events);
        EXPECT_EQ(tls_events(bytes, true), row.events);
    }
}

TEST(TlsScan, ChromiumOffersBrotliCertificateCompression) {
    auto last = std::make_unique<tls_scan_state>();
    // The third argument receives the scanner's state after the last step; its certificate
    // compression list and version are read below.
    tls_events(fixture("chromium_client_hello.bin"), false, last.get());
    std::vector<uint16_t> algorithms(last->cert_compression_algs,
                                     last->cert_compression_algs + last->cert_compression_count);
    EXPECT_EQ(algorithms, std::vector<uint16_t>{2});  // brotli
    // Equals the top of the supported_versions range 0303-0304, not the legacy 0x0303 that the
    // CLIENT_HELLO event shows.
    EXPECT_EQ(last->version, 0x0304);
}

// Wire builders for the cases no real peer sends; each field is commented.
Bytes u16(uint32_t v) {
    // Big-endian, keeping only the low 16 bits: u16(0x0303) is {3, 3}.
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
Bytes u24(uint32_t v) {
    // Big-endian 24-bit length, as handshake messages use: u24(500) is {0, 1, 0xf4}.
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes record(const Bytes &payload, uint16_t version = 0x0301) {
    // Record header of type 22, the version and a two-byte length, then the payload: record({}) is
    // {22, 3, 1, 0, 0}.
    return cat({{22}, u16(version), u16(static_cast<uint32_t>(payload.size())), payload});
}
Bytes handshake(uint8_t type, const Bytes &body) {
    // One-byte message type and three-byte body length; several messages can be placed in one
    // record.
    return cat({{type}, u24(static_cast<uint32_t>(body.size())), body});
}
Bytes extension(uint16_t type, const Bytes &data) {
    // Type, two-byte length, then data; extension(18, {}) is four bytes, the size the
    // declared-extensions rows rely on.
    return cat({u16(type), u16(static_cast<uint32_t>(data.size())), data});
}
// A ClientHello body up to the extensions length.
Bytes hello_fixed(const Bytes &session_id = {}) {
    // 43 bytes plus the session id: version 2, random 32, id length 1, suites length 2, the two
    // suites 4, compression 2.
    return cat({u16(0x0303),                                // client version
                Bytes(32, 0x11),                            // random
                {static_cast<uint8_t>(session_id.size())},  // session id
                session_id,                                 //
                u16(4),                                     //
                u16(0x1301),                                // two cipher suites
                u16(0xc02f),                                //
                {1, 0}});                                   // compression: null only
}
Bytes client_hello(const Bytes &extensions) {
    // Message type 1, with the extensions block prefixed by its two-byte length.
    return handshake(
        1, cat({hello_fixed(), u16(static_cast<uint32_t>(extensions.size())), extensions}));
}
Bytes server_name(const Bytes &entries) {
    // Extension 0, whose data is a two-byte list length followed by the entries.
    return extension(0, cat({u16(static_cast<uint32_t>(entries.size())), entries}));
}
Bytes host_name(uint8_t type, const std::string &name) {
    // Entry type byte, two-byte name length, then the name: host_name(0, "a.test") is 9 bytes.
    return cat({{type}, u16(static_cast<uint32_t>(name.size())), text(name)});
}
Bytes versions(const Bytes &list) {
    // Extension 43 with a one-byte length counted in bytes, not versions: two versions give 4.
    return extension(43, cat({{static_cast<uint8_t>(list.size())}, list}));
}

TEST(TlsScan, ClientHelloCases) {
    struct Row {
        const char *name;
        // In the running-past row the server name extension is 15 bytes (a 9-byte entry, a 2-byte
        // list length, a 4-byte header) against 6 declared; in the after row the 4 declared bytes
        // cover only extension 18, and the server name trails outside them.
        Bytes bytes;
        // A row that fails before the hello is read has ERROR alone: a 33-byte session id is over
        // the 32 allowed, a 34-byte body stops after the random, and a hello version of 0x0301
        // under a 0x0303 record is refused.
        Events events;
    } rows[] = {
        {"no reported extension",
         record(client_hello(extension(10, u16(0)))),
         {"CLIENT_HELLO 0303 2 suites", "RECORD_DONE"}},
        {"no extensions block",
         record(handshake(1, hello_fixed())),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"extensions longer than the body",
         record(handshake(
             1,
             cat({u16(0x0303), Bytes(32, 0), {0}, u16(2), u16(0x1301), {1, 0}, u16(9), u16(0)}))),
         {"CLIENT_HELLO 0303 1 suites", "ERROR"}},
        // Only the declared extensions are read, as the server reads them:
        // bytes after them, or an extension running past them, are refused.
        {"server name after the declared extensions",
         record(handshake(1, cat({hello_fixed(), u16(4), extension(18, {}),
                                  server_name(host_name(0, "a.test"))}))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"server name running past the declared extensions",
         record(handshake(1, cat({hello_fixed(), u16(6), server_name(host_name(0, "a.test"))}))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"version raised by supported_versions",
         record(client_hello(versions(cat({u16(0x0304), u16(0x0303)})))),
         {"CLIENT_HELLO 0303 2 suites", "SUPPORTED_VERSIONS 0303-0304", "RECORD_DONE"}},
        // The range comes from the list alone, not from the legacy version
        // of 0x0303 before it.
        {"only TLS 1.3 offered",
         record(client_hello(versions(cat({u16(0x2a2a), u16(0x0304)})))),
         {"CLIENT_HELLO 0303 2 suites", "SUPPORTED_VERSIONS 0304-0304", "RECORD_DONE"}},
        {"TLS 1.1 and 1.0 offered",
         record(client_hello(versions(cat({u16(0x0302), u16(0x0301)})))),
         {"CLIENT_HELLO 0303 2 suites", "SUPPORTED_VERSIONS 0301-0302", "RECORD_DONE"}},
        {"only GREASE versions",
         record(client_hello(versions(cat({u16(0x2a2a), u16(0x7a7a)})))),
         {"CLIENT_HELLO 0303 2 suites", "RECORD_DONE"}},
        {"empty versions list",
         record(client_hello(versions({}))),
         {"CLIENT_HELLO 0303 2 suites", "RECORD_DONE"}},
        // An error inside an extension's data ends the scan there: the
        // extensions after it are not reported.
        {"odd supported_versions",
         record(client_hello(cat({versions({3, 4, 3}), extension(18, {})}))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"supported_versions length byte disagrees",
         record(client_hello(extension(43, cat({{4}, u16(0x0304)})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"odd compress_certificate",
         record(client_hello(extension(27, {3, 0, 2, 0}))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        // One host_name entry filling the list, as the server reads it: a
        // name it would not see decides nothing.
        {"server name in a second entry",
         record(client_hello(server_name(cat({host_name(1, "x"), host_name(0, "a.test")})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"second host name entry",
         record(client_hello(server_name(cat({host_name(0, "a.test"), host_name(0, "b.test")})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"stray bytes after the host name entry",
         record(client_hello(server_name(cat({host_name(0, "a.test"), {0, 0}})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"empty server name list",
         record(client_hello(server_name({}))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"server name past its list",
         record(client_hello(server_name(cat({{0}, u16(9), text("a.test")})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"server name list longer than the extension",
         record(client_hello(extension(0, cat({u16(20), host_name(0, "a")})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"ALPN list longer than the extension",
         record(client_hello(extension(16, cat({u16(9), {2}, text("h2")})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        // Each name is 1 to 255 bytes and the names fill the list, which is
        // not empty and fills the extension.
        {"empty ALPN name",
         record(client_hello(extension(16, cat({u16(4), {2}, text("h2"), {0}})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"ALPN name past its list",
         record(
             client_hello(cat({extension(16, cat({u16(3), {5}, text("h2")})), extension(18, {})}))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"empty ALPN list",
         record(client_hello(extension(16, u16(0)))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"bytes after the ALPN list",
         record(client_hello(extension(16, cat({u16(3), {2}, text("h2"), {0}})))),
         {"CLIENT_HELLO 0303 2 suites", "ERROR"}},
        {"session id of 32 bytes",
         record(handshake(1, cat({hello_fixed(Bytes(32, 7)), u16(0)}))),
         {"CLIENT_HELLO 0303 2 suites", "RECORD_DONE"}},
        {"session id of 33 bytes",
         record(handshake(1, cat({hello_fixed(Bytes(33, 7)), u16(0)}))),
         {"ERROR"}},
        // GREASE values have two equal bytes of the 0x?a form.
        {"flag extensions",
         record(client_hello(
             cat({extension(0x4469, {}), extension(0xffce, {1}), extension(0x1a1a, {}),
                  extension(0x1a1b, {}), extension(0x1a2a, {}), extension(0xfafa, {})}))),
         {"CLIENT_HELLO 0303 2 suites", "ALPS", "ENCRYPTED_SNI", "GREASE", "GREASE",
          "RECORD_DONE"}},
        // Known limit: ALPS under its newer code point and Encrypted Client
        // Hello raise nothing.
        {"ALPS 0x44cd and ECH 0xfe0d",
         record(client_hello(cat({extension(0x44cd, {}), extension(0xfe0d, {1})}))),
         {"CLIENT_HELLO 0303 2 suites", "RECORD_DONE"}},
        {"truncated extension",
         record(client_hello(cat({extension(18, {}), {0, 0}}))),
         {"CLIENT_HELLO 0303 2 suites", "SCT", "ERROR"}},
        {"client version below the record's",
         record(handshake(1, cat({u16(0x0301), Bytes(40, 0)})), 0x0303),
         {"ERROR"}},
        {"body of 34 bytes", record(handshake(1, cat({u16(0x0303), Bytes(32, 0)}))), {"ERROR"}},
    };
    // In flag extensions only 0x1a1a and 0xfafa count as GREASE, while 0x1a1b and 0x1a2a have
    // unequal bytes and raise nothing; in truncated extension SCT is reported first, then the two
    // stray bytes, too short for a header, give ERROR.
    for (const Row &row : rows) {
        // The extensions-longer row is built by hand with a single suite, hence 1 suites, and
        // declares 9 bytes of extensions with only 2 present.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tls_events(row.bytes, false), row.events);
        EXPECT_EQ(tls_events(row.bytes, true), row.events);
    }
}

TEST(TlsScan, RecordCases) {
    // One extension, so this hello yields a CLIENT_HELLO and an SCT event.
    Bytes hello = client_hello(extension(18, {}));
    // A ClientHello split over two records: its header claims more body than
    // the first record holds.
    Bytes fragmented = cat({record(Bytes(hello.begin(), hello.begin() + 20)),
                            record(Bytes(hello.begin() + 20, hello.end()))});
    struct Row {
        const char *name;
        // In the cap rows a 4-byte header plus TLS_SCAN_MAX_RECORD - 4 body bytes fill the record
        // exactly, and one byte more goes over; record versions 0x0200 and 0x0300 are both
        // refused.
        Bytes bytes;
        // An empty list means no event at all: one byte is too short for a record header, so the
        // scan waits for more input rather than failing.
        Events events;
    } rows[] = {
        {"one byte", {22}, {}},
        {"not a handshake record", {23, 3, 3, 0, 0}, {"ERROR"}},
        {"not TLS", {22, 2, 0, 0, 0}, {"ERROR"}},
        {"SSL 3.0 record", record(hello, 0x0300), {"ERROR"}},
        {"message longer than its record", record(cat({{1}, u24(500), Bytes(10, 0)})), {"ERROR"}},
        {"short message header", record({14, 0}), {"ERROR"}},
        {"fragmented ClientHello", fragmented, {"ERROR"}},
        {"unknown message", record(handshake(4, {})), {"ERROR"}},
        {"empty record", record({}), {"RECORD_DONE"}},
        // A length over the cap is refused from the header alone, without
        // waiting for the body it announces.
        {"record header announcing 65535 bytes", {22, 3, 3, 0xff, 0xff}, {"ERROR"}},
        {"record at the length cap",
         record(handshake(14, Bytes(TLS_SCAN_MAX_RECORD - 4, 0))),
         {"SERVER_HELLO_DONE", "RECORD_DONE"}},
        {"record over the length cap",
         record(handshake(14, Bytes(TLS_SCAN_MAX_RECORD - 3, 0))),
         {"ERROR"}},
        {"server messages in one record",
         record(cat({handshake(2, Bytes(40, 0)), handshake(12, {1}), handshake(13, {}),
                     handshake(14, {})}),
                0x0303),
         {"SERVER_HELLO", "SERVER_KEY_EXCHANGE", "CERTIFICATE_REQUEST", "SERVER_HELLO_DONE",
          "RECORD_DONE"}},
        // Known limit: only handshake records are read, so a second
        // ClientHello behind a ChangeCipherSpec (middlebox compatibility
        // mode after a HelloRetryRequest) is not seen.
        {"ChangeCipherSpec before a second ClientHello",
         cat({record(hello), {20, 3, 3, 0, 1, 1}, record(hello)}),
         {"CLIENT_HELLO 0303 2 suites", "SCT", "RECORD_DONE", "ERROR"}},
        {"two records",
         cat({record(handshake(14, {})), record(hello)}),
         {"SERVER_HELLO_DONE", "RECORD_DONE", "CLIENT_HELLO 0303 2 suites", "SCT", "RECORD_DONE"}},
    };
    // The two-records row shows the scan carrying on into the next record after each RECORD_DONE;
    // the server-messages row gives a single RECORD_DONE after four messages.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tls_events(row.bytes, false), row.events);
        EXPECT_EQ(tls_events(row.bytes, true), row.events);
    }
}

TEST(TlsScan, IncompleteRecordConsumesNothing) {
    // Nine bytes: five of record header and four of ServerHelloDone with an empty body.
    Bytes bytes = record(handshake(14, {}));
    auto state = std::make_unique<tls_scan_state>();
    // Zeroed before use; only the input pointer and length are set below.
    memset(state.get(), 0, sizeof(*state));
    state->in_ptr = bytes.data();
    state->in_len = static_cast<uint32_t>(bytes.size() - 1);
    // Eight bytes are one short, so the step asks for more and leaves the pointer and length as
    // they were, letting the caller add bytes and retry.
    EXPECT_EQ(tls_scan_step(state.get()), TLS_SCAN_NEED_MORE);
    EXPECT_EQ(state->in_ptr, bytes.data());
    EXPECT_EQ(state->in_len, bytes.size() - 1);
    state->in_len = static_cast<uint32_t>(bytes.size());
    // With all nine bytes the step reports the message and consumes the whole record at once.
    EXPECT_EQ(tls_scan_step(state.get()), TLS_SCAN_SERVER_HELLO_DONE);
    EXPECT_EQ(state->in_len, 0u);
}

// A self-signed certificate with the given subject entries. The common name
// is set as raw data of the given string type (UTF8String by default), which
// bypasses the 64-character limit that OpenSSL's text setters enforce, so an
// oversized name can be tested.
Bytes certificate_der(const std::string &common_name, const std::string &organisation,
                      int common_name_type = V_ASN1_UTF8STRING) {
    // A fresh P-256 key signs each certificate, so every call gives a different DER encoding with
    // the same structure.
    OvCPtr<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    OvCPtr<X509, X509_free> cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Valid from now for one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME *name = X509_get_subject_name(cert.get());
    auto add = [name](int nid, int type, const std::string &value) {
        X509_NAME_add_entry_by_NID(name, nid, type,
                                   reinterpret_cast<const unsigned char *>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    };
    // The organisation goes first, so the subject is never empty, even when the common name is
    // left out.
    add(NID_organizationName, V_ASN1_UTF8STRING, organisation);
    // An empty common_name leaves the entry out, which the scanner reports as an empty name.
    if (!common_name.empty()) {
        add(NID_commonName, common_name_type, common_name);
    }
    // Issuer equals subject, and the certificate is signed with its own key, so it is self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    // The first i2d call, with nullptr, only measures; the second writes into der and advances
    // out, hence the separate pointer.
    int length = i2d_X509(cert.get(), nullptr);
    Bytes der(static_cast<size_t>(length));
    unsigned char *out = der.data();
    i2d_X509(cert.get(), &out);
    return der;
}

Bytes certificate_handshake(const Bytes &der) {
    // One certificate entry, a three-byte length and then the DER, wrapped in the list's own
    // three-byte length as handshake message 11.
    Bytes chain = cat({u24(static_cast<uint32_t>(der.size())), der});
    return handshake(11, cat({u24(static_cast<uint32_t>(chain.size())), chain}));
}
Bytes certificate_message(const Bytes &der) {
    // Record version 0x0303, as a server flight carries.
    return record(certificate_handshake(der), 0x0303);
}

TEST(TlsScan, CertificateCases) {
    // Far over TLS_SCAN_CN_CAPACITY; the event keeps only the first TLS_SCAN_CN_CAPACITY - 1
    // bytes.
    std::string long_name(2000, 'n');
    std::string long_accented;  // 600 times U+00E9, two bytes each
    for (int i = 0; i < 600; ++i) {
        long_accented += "\xc3\xa9";
    }
    // "\u00e9.test" as UCS-2, big-endian.
    const std::string bmp_name("\0\xe9\0.\0t\0e\0s\0t", 12);
    Bytes good = certificate_der("cn.ovcore.test", "ovcore tests");
    // Appended after some certificate messages to show that the scan goes on past them.
    Bytes server_hello_done = record(handshake(14, {}));
    // The unwrapped message, split by hand across two records below.
    Bytes whole = certificate_handshake(good);
    struct Row {
        const char *name;
        // Length rows: a list length of good + 9 overruns the body by 6 bytes; good + 3 with a
        // trailing byte leaves a byte after the list; an entry of good + 2 leaves two bytes after
        // the DER; an entry of good + 1 in a list of good + 3 needs one byte more than the list
        // holds.
        Bytes bytes;
        // For the accented name, cutting at TLS_SCAN_CN_CAPACITY - 1 bytes would split a two-byte
        // character, so one more byte is dropped; the BMPString name comes out as UTF-8.
        Events events;
    } rows[] = {
        {"common name", certificate_message(good), {"CERTIFICATE cn.ovcore.test", "RECORD_DONE"}},
        {"long common name truncated",
         certificate_message(certificate_der(long_name, "o")),
         {"CERTIFICATE " + long_name.substr(0, TLS_SCAN_CN_CAPACITY - 1), "RECORD_DONE"}},
        // Cut at a character boundary: 511 characters, 1022 bytes.
        {"long accented common name truncated",
         certificate_message(certificate_der(long_accented, "o")),
         {"CERTIFICATE " + long_accented.substr(0, TLS_SCAN_CN_CAPACITY - 2), "RECORD_DONE"}},
        {"BMPString common name",
         certificate_message(certificate_der(bmp_name, "o", V_ASN1_BMPSTRING)),
         {"CERTIFICATE \xc3\xa9.test", "RECORD_DONE"}},
        // Neither ends the scan: the messages after them are still read.
        {"no common name",
         cat({certificate_message(certificate_der("", "ovcore tests")), server_hello_done}),
         {"CERTIFICATE ", "RECORD_DONE", "SERVER_HELLO_DONE", "RECORD_DONE"}},
        {"empty certificate list (a client without a certificate)",
         cat({record(handshake(11, u24(0))), server_hello_done}),
         {"CERTIFICATE ", "RECORD_DONE", "SERVER_HELLO_DONE", "RECORD_DONE"}},
        {"not DER", certificate_message(Bytes(40, 0x30)), {"ERROR"}},
        {"empty certificate", certificate_message({}), {"ERROR"}},
        // Known limit: a Certificate message split over records.
        {"certificate split over records",
         cat({record(Bytes(whole.begin(), whole.begin() + 100), 0x0303),
              record(Bytes(whole.begin() + 100, whole.end()), 0x0303)}),
         {"ERROR"}},
        {"list longer than the body",
         record(handshake(11, cat({u24(static_cast<uint32_t>(good.size() + 9)),
                                   u24(static_cast<uint32_t>(good.size())), good}))),
         {"ERROR"}},
        {"bytes after the certificate's DER",
         record(handshake(11, cat({u24(static_cast<uint32_t>(good.size() + 5)),
                                   u24(static_cast<uint32_t>(good.size() + 2)),
                                   good,
                                   {0, 0}}))),
         {"ERROR"}},
        {"bytes after the certificate list",
         record(handshake(11, cat({u24(static_cast<uint32_t>(good.size() + 3)),
                                   u24(static_cast<uint32_t>(good.size())),
                                   good,
                                   {0}}))),
         {"ERROR"}},
        {"first certificate longer than the list",
         record(handshake(11, cat({u24(static_cast<uint32_t>(good.size() + 3)),
                                   u24(static_cast<uint32_t>(good.size() + 1)), good}))),
         {"ERROR"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tls_events(row.bytes, false), row.events);
        EXPECT_EQ(tls_events(row.bytes, true), row.events);
    }
}

}  // namespace
