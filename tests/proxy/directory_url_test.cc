#include "core/proxy/directory_url.h"

#include <gtest/gtest.h>

namespace {

TEST(DirectoryUrlTest, ReducesAUrlToItsDirectory) {
    struct Row {
        const char *url;
        const char *directory;
        const char *host;
    } rows[] = {
        {"http://example.org/a/b/c.html?q=1#top", "http://example.org/a/b/", "example.org"},
        {"https://example.org", "https://example.org/", "example.org"},
        {"https://example.org?q=/x/", "https://example.org/", "example.org"},
        {"http://example.org:8080/a/b", "http://example.org:8080/a/", "example.org"},
        {"http://example.org:0/a/", "http://example.org/a/", "example.org"},
        {"http://user:secret@example.org/a/", "http://example.org/a/", "example.org"},
        {"HTTP://Example.ORG/A/", "HTTP://Example.ORG/A/", "Example.ORG"},
        {"ws://example.org/socket", "ws://example.org/", "example.org"},
        {"http://[::1]:8080/a/b", "http://[::1]:8080/a/", "::1"},
        {"", "", ""},
        {"example.org/a/b", "", ""},    // no scheme
        {"/a/b/c", "", ""},             // a path alone
        {"about:blank", "", ""},        // no host
        {"file:///etc/hosts", "", ""},  // empty host
        {"http://exa mple.org/", "", ""},
        {"http://example.org:99999/", "", ""},  // port out of range
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(ov_directory_url(row.url), row.directory);
        EXPECT_EQ(ov_url_host(row.url), row.host);
    }
}

}  // namespace
