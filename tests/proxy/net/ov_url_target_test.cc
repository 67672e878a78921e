/*
 * Tests the URL parser that turns a request URL into a target: the TLS flag, the host and port to
 * connect to, the Host authority, the request target, and whether the host is a literal address.
 * Also tests the head builder, which writes the request line, Host and Content-Length from such a
 * target and refuses any caller copy of those framing fields. Describe and Head flatten each
 * outcome, or its error text, into one string, so every table row compares the whole result at
 * once.
 */
#include "core/proxy/net/ov_url_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "tls host port authority target addr" or "error: TEXT".
std::string Describe(const std::string &url) {
    OvUrlTarget target;
    // An engaged optional means the parse failed; the target is then not read.
    if (auto error = ov_url_target_parse(url, &target)) {
        return "error: " + *error;
    }
    return std::string(target.tls ? "tls " : "plain ") + target.host + " " +
           std::to_string(target.port) + " " + target.authority + " " + target.target +
           (target.hostIsAddress ? " addr" : "");
}

// The rows cover defaults and case folding, ports and brackets, the fragment, query and
// credentials, and the refusals. Among those, port 65536 and up fails the parse itself, while port
// 0 parses but is refused as invalid.
TEST(OvUrlTargetTest, TakesUrlsApart) {
    struct Row {
        const char *url;
        const char *expected;
    } rows[] = {
        {"https://example.com/", "tls example.com 443 example.com /"},
        {"http://example.com", "plain example.com 80 example.com /"},
        {"https://example.com:8443/a?b=c", "tls example.com 8443 example.com:8443 /a?b=c"},
        // Schemes compare ignoring case: HTTPS is TLS on 443, never clear text on 80.
        {"HTTPS://Example.COM/x", "tls example.com 443 example.com /x"},
        {"hTTp://example.com:80/", "plain example.com 80 example.com /"},
        // A non-default port stays in the authority; IPv6 hosts are bracketed.
        {"http://[::1]:8080/p", "plain ::1 8080 [::1]:8080 /p addr"},
        {"https://[2001:db8::1]/", "tls 2001:db8::1 443 [2001:db8::1] / addr"},
        {"https://127.0.0.1:4443/", "tls 127.0.0.1 4443 127.0.0.1:4443 / addr"},
        {"http://example.com:443/", "plain example.com 443 example.com:443 /"},
        // The fragment is never sent; the query is.
        {"https://example.com/p?q=1#frag", "tls example.com 443 example.com /p?q=1"},
        {"https://example.com#frag", "tls example.com 443 example.com /"},
        {"https://example.com?q", "tls example.com 443 example.com /?q"},
        // Credentials are not sent.
        {"https://user:pw@example.com/", "tls example.com 443 example.com /"},
        // Refused before anything is sent.
        {"https://example.com/a\r\nX-Injected: 1",
         "error: URL holds a control character or a space"},
        {"https://ex ample.com/", "error: URL holds a control character or a space"},
        {"https://example.com/\t", "error: URL holds a control character or a space"},
        {"https://example.com/\x7f", "error: URL holds a control character or a space"},
        {"https://example.com:65536/", "error: URL does not parse"},
        {"https://example.com:99999999/", "error: URL does not parse"},
        {"https://example.com:0/", "error: URL has an invalid port"},
        {"ftp://example.com/", "error: URL scheme is not http or https"},
        {"httpx://example.com/", "error: URL scheme is not http or https"},
        {"/relative/path", "error: URL scheme is not http or https"},
        {"", "error: URL does not parse"},
        {"https://", "error: URL does not parse"},
        {"https:///path", "error: URL does not parse"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(Describe(row.url), row.expected);
    }
}

std::string Head(const std::vector<std::pair<std::string, std::string>> &fields, size_t body) {
    OvUrlTarget target;
    // The fixed URL always parses, giving Host "example.com:8080" and target "/p?q" with the
    // fragment dropped.
    EXPECT_FALSE(ov_url_target_parse("http://example.com:8080/p?q#f", &target));
    OvHttpHeaders head;
    // POST is the method for every row; `body` is only a length, which decides whether
    // Content-Length is written.
    if (auto error = ov_url_request_head(target, "POST", fields, body, &head)) {
        return "error: " + *error;
    }
    // toString(true) renders the head on one line, each CR LF becoming a space, as the expected
    // strings show.
    return head.toString(true);
}

// Caller fields keep their order between Host and Content-Length. A body of 0 adds no
// Content-Length, and Host, Content-Length, Transfer-Encoding and pseudo-headers starting with ':'
// are refused whatever their case, with the name quoted as given.
TEST(OvUrlTargetTest, BuildsTheHeadWithTheClientsFraming) {
    struct Row {
        const char *name;
        std::vector<std::pair<std::string, std::string>> fields;
        size_t body;
        const char *expected;
    } rows[] = {
        {"fields in order, length of the body",
         {{"Accept", "*/*"}, {"X-A", "1"}},
         3,
         "POST /p?q HTTP/1.1 Host: example.com:8080 Accept: */* X-A: 1 Content-Length: 3  "},
        {"no body, no length", {}, 0, "POST /p?q HTTP/1.1 Host: example.com:8080  "},
        // The client writes the framing; a caller's copy is refused.
        {"Host", {{"host", "evil"}}, 0, "error: request header 'host' is set by the client"},
        {"Content-Length",
         {{"Content-Length", "0"}},
         3,
         "error: request header 'Content-Length' is set by the client"},
        {"Transfer-Encoding",
         {{"TRANSFER-ENCODING", "chunked"}},
         3,
         "error: request header 'TRANSFER-ENCODING' is set by the client"},
        {"pseudo-header",
         {{":path", "/x"}},
         0,
         "error: request header ':path' is set by the client"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Head(row.fields, row.body), row.expected);
    }
}

}  // namespace
