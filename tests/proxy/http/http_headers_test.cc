/*
 * Exercises the C header record http_headers and its C++ wrapper OvHttpHeaders: creating and
 * resetting a record, adding, finding and removing fields, the setters for request and response
 * head members, deep cloning, HTTP/1 text rendering and conversion to nghttp2 name-value lists.
 * Records are held in an OvCPtr that frees them with http_headers_free. Describe flattens every
 * visible member into one string, so each test compares the whole state at once. Text buffers and
 * nv lists from the library are copied out and then released through their own free functions. The
 * wrapper tests check that copies are deep, that move assignment swaps records and that move
 * construction leaves none behind.
 */
#include "core/proxy/http/http_headers_nv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/proxy/http/ov_http_headers.h"
#include "tests/support/log_capture.h"

// Memory running out is simulated by impossible sizes, which the sanitizers
// would otherwise report and abort on instead of letting malloc() fail.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

using Record = OvCPtr<http_headers, http_headers_free>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Wraps a newly created record so that it is freed with http_headers_free when the owning scope
// ends.
Record NewRecord() {
    return Record(http_headers_create());
}

// Passes the view's pointer and length rather than a terminated string, so names and values may be
// empty. Returns the library's result code: the add-field rows show 0 when a pseudo-header is
// taken into a head member and 1 when the pair is stored as a field.
int Add(http_headers *h, std::string_view name, std::string_view value) {
    return http_headers_add_field(h, name.data(), name.size(), value.data(), value.size());
}

// The setters copy the given bytes. An empty string clears the member back to absent, as the
// setters test shows.
void SetMethod(http_headers *h, std::string_view s) {
    http_headers_set_method(h, s.data(), s.size());
}
void SetPath(http_headers *h, std::string_view s) {
    http_headers_set_path(h, s.data(), s.size());
}
void SetScheme(http_headers *h, std::string_view s) {
    http_headers_set_scheme(h, s.data(), s.size());
}
void SetAuthority(http_headers *h, std::string_view s) {
    http_headers_set_authority(h, s.data(), s.size());
}
void SetReason(http_headers *h, std::string_view s) {
    http_headers_set_status_string(h, s.data(), s.size());
}

// Builds the view from the stored length, not from a terminator, so an absent string (null data,
// zero length) gives an empty view.
std::string_view View(const http_string &s) {
    return {s.data, s.length};
}

// Renders the head as HTTP/1 text; one_line selects the compact form that ends in two spaces
// instead of CRLF lines. The returned length must not be negative, and the buffer must be
// null-terminated at that length before it is copied and released with http_headers_free_text.
std::string Http1(const http_headers *h, bool one_line) {
    char *text = nullptr;
    ptrdiff_t length = http_headers_to_http1(h, one_line, &text);
    EXPECT_GE(length, 0);
    // A null buffer becomes an empty string, which is what a null record produces.
    if (text == nullptr) {
        return {};
    }
    EXPECT_EQ(text[length], '\0');
    std::string result(text, static_cast<size_t>(length));
    http_headers_free_text(text);
    return result;
}

// The whole observable state of a record in one line, so that a test compares
// everything at once. Each string is checked to be either absent (no pointer)
// or non-empty.
std::string Describe(const http_headers *h) {
    // Prints "-" for an absent string and checks that zero length always goes with a null pointer,
    // so an empty member is never kept as a non-null empty buffer.
    auto str = [](const http_string &s) {
        EXPECT_EQ(s.length == 0, s.data == nullptr);
        return s.data == nullptr ? std::string("-") : std::string(View(s));
    };
    std::ostringstream out;
    // The version is printed in hex, so the default HTTP/1.1 appears as version=101.
    out << "method=" << str(h->method) << " path=" << str(h->path) << " scheme=" << str(h->scheme)
        << " authority=" << str(h->authority) << " status=" << h->status_code
        << " reason=" << str(h->status_string) << " version=" << std::hex << h->version << std::dec
        << " body=" << h->has_body << " fields=[";
    // Lists fields in stored order as name:value, joined by "|". Values get the same
    // null-when-empty check, but names do not, because a nameless field is allowed.
    for (size_t i = 0; i < h->fields.count; ++i) {
        const http_field &f = h->fields.items[i];
        EXPECT_EQ(f.value.length == 0, f.value.data == nullptr);
        out << (i ? "|" : "") << View(f.name) << ":" << View(f.value);
    }
    out << "]";
    return out.str();
}

// State of a newly created or reset record: nothing set, status 0, HTTP/1.1, no body and no
// fields.
const char kFresh[] =
    "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 fields=[]";

TEST(HttpHeadersCreate, FreshRecordIsAnOptionsRequest) {
    Record h = NewRecord();
    EXPECT_EQ(Describe(h.get()), kFresh);
    // With no method and no path, the request line falls back to OPTIONS and "*".
    EXPECT_EQ(Http1(h.get(), false), "OPTIONS * HTTP/1.1\r\n\r\n");
    // The one-line form ends the head with two spaces where the text form has an empty CRLF line.
    EXPECT_EQ(Http1(h.get(), true), "OPTIONS * HTTP/1.1  ");
}

// Fields with an absent name or value share the one-allocation path with the
// others, and reset keeps the fields' allocations for later ones; the
// sanitizers check each is freed exactly once.
TEST(HttpHeadersReset, EmptiesTheRecordAndKeepsTheFieldRoom) {
    Record h = NewRecord();
    SetMethod(h.get(), "GET");
    SetPath(h.get(), "/");
    SetScheme(h.get(), "https");
    SetAuthority(h.get(), "example.com");
    SetReason(h.get(), "OK");
    http_headers_set_status_code(h.get(), 200);
    h->version = HTTP_VERSION_1_0;
    h->has_body = true;
    Add(h.get(), "", "no name");
    Add(h.get(), "No-Value", "");
    // Seventeen fields in all; the assertion below shows that this count leaves the array with
    // room for 32.
    for (int i = 0; i < 15; ++i) {
        Add(h.get(), "X-" + std::to_string(i), "v");
    }
    // Keeps the array pointer so the test can show that reset empties the list without freeing or
    // moving its storage.
    http_field *items = h->fields.items;
    ASSERT_EQ(h->fields.capacity, 32u);
    http_headers_reset(h.get());
    EXPECT_EQ(Describe(h.get()), kFresh);
    EXPECT_EQ(h->fields.items, items);
    EXPECT_EQ(h->fields.capacity, 32u);
    // Fields after a reset: one fitting the old allocation in its slot, one
    // larger, one with neither name nor value; then removal and a copy.
    Add(h.get(), "A", "1");
    Add(h.get(), "Longer-Than-Before", "value");
    Add(h.get(), "", "");
    Add(h.get(), "a", "2");
    // Removal matches names ignoring case, so both "A" and "a" go and 2 is returned; the remaining
    // fields keep their order.
    EXPECT_EQ(http_headers_remove_fields(h.get(), "A", 1), 2u);
    Add(h.get(), "B", "3");
    // The clone must carry every remaining field, including the one whose name and value are both
    // empty.
    Record copy(http_headers_clone(h.get()));
    const char kAfter[] =
        "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 "
        "fields=[Longer-Than-Before:value|:|B:3]";
    EXPECT_EQ(Describe(h.get()), kAfter);
    EXPECT_EQ(Describe(copy.get()), kAfter);
}

TEST(HttpHeadersText, Rows) {
    struct Row {
        const char *name;
        void (*setup)(http_headers *);
        bool one_line;
        std::string_view text;
    };
    const Row rows[] = {
        {"request with fields",
         [](http_headers *h) {
             SetMethod(h, "GET");
             SetPath(h, "/index.html?q=1");
             Add(h, "Accept", "*/*");
             Add(h, "X-Case", "KeEp");
         },
         false, "GET /index.html?q=1 HTTP/1.1\r\nAccept: */*\r\nX-Case: KeEp\r\n\r\n"},
        {"method without path", [](http_headers *h) { SetMethod(h, "GET"); }, false,
         "GET * HTTP/1.1\r\n\r\n"},
        {"path without method", [](http_headers *h) { SetPath(h, "/x"); }, false,
         "OPTIONS /x HTTP/1.1\r\n\r\n"},
        {"204 without reason", [](http_headers *h) { http_headers_set_status_code(h, 204); }, false,
         "HTTP/1.1 204\r\n\r\n"},
        {"response with reason, HTTP/1.0",
         [](http_headers *h) {
             // A nonzero status code turns the first line into a status line, here with the
             // HTTP/1.0 version.
             h->version = HTTP_VERSION_1_0;
             http_headers_set_status_code(h, 200);
             SetReason(h, "OK");
             Add(h, "Content-Length", "0");
         },
         false, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/2 version",
         [](http_headers *h) {
             // HTTP/2 still renders as a text status line, with version 2.0.
             h->version = HTTP_VERSION_2;
             http_headers_set_status_code(h, 404);
             SetReason(h, "Not Found");
         },
         false, "HTTP/2.0 404 Not Found\r\n\r\n"},
        {"authority becomes Host right after the request line",
         [](http_headers *h) {
             SetMethod(h, "GET");
             SetPath(h, "/");
             // The authority becomes a Host line placed directly after the request line, ahead of
             // the added fields.
             SetAuthority(h, "example.org:8080");
             Add(h, "Accept", "*/*");
         },
         false, "GET / HTTP/1.1\r\nHost: example.org:8080\r\nAccept: */*\r\n\r\n"},
        {"lower-case host field suppresses the Host line",
         [](http_headers *h) {
             SetMethod(h, "GET");
             SetPath(h, "/");
             SetAuthority(h, "example.org");
             Add(h, "Accept", "*/*");
             // A field named host, in any case, takes precedence, so no Host line is made from the
             // authority.
             Add(h, "host", "other.example");
         },
         false, "GET / HTTP/1.1\r\nAccept: */*\r\nhost: other.example\r\n\r\n"},
        {"a Hosts field is not a Host field",
         [](http_headers *h) {
             SetAuthority(h, "a.example");
             // Only the whole name Host suppresses the authority line; a longer name such as Hosts
             // does not.
             Add(h, "Hosts", "b");
         },
         false, "OPTIONS * HTTP/1.1\r\nHost: a.example\r\nHosts: b\r\n\r\n"},
        {"empty value", [](http_headers *h) { Add(h, "X-Empty", ""); }, false,
         "OPTIONS * HTTP/1.1\r\nX-Empty: \r\n\r\n"},
        {"one line",
         [](http_headers *h) {
             SetMethod(h, "POST");
             SetPath(h, "/api");
             SetAuthority(h, "a.example");
             Add(h, "Content-Length", "2");
         },
         true, "POST /api HTTP/1.1 Host: a.example Content-Length: 2  "},
        {"one-line response without reason",
         [](http_headers *h) { http_headers_set_status_code(h, 304); }, true, "HTTP/1.1 304  "},
    };
    // Each row starts from a fresh record, so the text shows only what that row's setup set.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Record h = NewRecord();
        row.setup(h.get());
        EXPECT_EQ(Http1(h.get(), row.one_line), row.text);
    }
}

TEST(HttpHeadersText, LongHeadGrowsTheBuffer) {
    Record h = NewRecord();
    SetMethod(h.get(), "GET");
    // The values below grow by 7 bytes per field, giving 7 × (0 + 1 + … + 199) = 139300 bytes of
    // values on top of the 3001-byte path. The rendered head is therefore far larger than a small
    // starting buffer.
    SetPath(h.get(), "/" + std::string(3000, 'p'));
    std::string expected = "GET /" + std::string(3000, 'p') + " HTTP/1.1\r\n";
    for (int i = 0; i < 200; ++i) {
        std::string name = "X-" + std::to_string(i);
        std::string value(static_cast<size_t>(i) * 7, 'v');
        Add(h.get(), name, value);
        expected += name + ": " + value + "\r\n";
    }
    expected += "\r\n";
    EXPECT_EQ(Http1(h.get(), false), expected);
}

// A null record renders with length 0 and a null buffer, finds nothing, leaves the out index
// untouched and can be freed.
TEST(HttpHeadersNullRecord, FindAndTextGiveNoResult) {
    // Starts the out pointer at a non-null value so the test sees the call overwrite it with null.
    char *text = reinterpret_cast<char *>(&text);
    EXPECT_EQ(http_headers_to_http1(nullptr, false, &text), 0);
    EXPECT_EQ(text, nullptr);
    size_t index = 7;
    EXPECT_EQ(http_headers_find_field(nullptr, "Host", 4, 0, &index), nullptr);
    EXPECT_EQ(index, 7u);
    EXPECT_FALSE(http_headers_has_field(nullptr, "Host", 4));
    http_headers_free(nullptr);
}

TEST(HttpHeadersAddField, Rows) {
    // Every row starts from a response with status 500, so that a ":status"
    // that resets the code is visible.
    struct Row {
        std::string_view name, value;
        int result;
        std::string_view state;
    };
    // ":status" is matched ignoring case and takes only plain decimal digits within int range
    // ("007" gives 7). A sign, a leading space, an empty value, a non-digit or anything past
    // 2147483647 sets the code to 0. The other known pseudo-names set their member without adding
    // a field and return 0. ":protocol", ":statusx" and ordinary names are stored as fields and
    // return 1.
    const Row rows[] = {
        {":STATUS", "404", 0,
         "method=- path=- scheme=- authority=- status=404 reason=- version=101 body=0 fields=[]"},
        {":status", "007", 0,
         "method=- path=- scheme=- authority=- status=7 reason=- version=101 body=0 fields=[]"},
        {":status", "40x", 0,
         "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 fields=[]"},
        {":status", "", 0,
         "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 fields=[]"},
        {":status", "+200", 0,
         "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 fields=[]"},
        {":status", " 200", 0,
         "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 fields=[]"},
        {":status", "2147483648", 0,
         "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 fields=[]"},
        {":status", "99999999999999999999999", 0,
         "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 fields=[]"},
        {":Method", "GET", 0,
         "method=GET path=- scheme=- authority=- status=500 reason=- version=101 body=0 "
         "fields=[]"},
        {":PATH", "/a?b=C", 0,
         "method=- path=/a?b=C scheme=- authority=- status=500 reason=- version=101 body=0 "
         "fields=[]"},
        {":scheme", "https", 0,
         "method=- path=- scheme=https authority=- status=500 reason=- version=101 body=0 "
         "fields=[]"},
        {":authority", "Example.org:443", 0,
         "method=- path=- scheme=- authority=Example.org:443 status=500 reason=- version=101 "
         "body=0 fields=[]"},
        {":protocol", "websocket", 1,
         "method=- path=- scheme=- authority=- status=500 reason=- version=101 body=0 "
         "fields=[:protocol:websocket]"},
        {":statusx", "1", 1,
         "method=- path=- scheme=- authority=- status=500 reason=- version=101 body=0 "
         "fields=[:statusx:1]"},
        {"status", "404", 1,
         "method=- path=- scheme=- authority=- status=500 reason=- version=101 body=0 "
         "fields=[status:404]"},
        {"X-Empty", "", 1,
         "method=- path=- scheme=- authority=- status=500 reason=- version=101 body=0 "
         "fields=[X-Empty:]"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << ": '" << row.value << "'");
        Record h = NewRecord();
        // The record starts at status 500, so a rejected ":status" value visibly drops the code to
        // 0.
        http_headers_set_status_code(h.get(), 500);
        EXPECT_EQ(Add(h.get(), row.name, row.value), row.result);
        EXPECT_EQ(Describe(h.get()), row.state);
    }
}

// An allocation that cannot succeed stands in for memory running out: the
// pair is dropped, the failure logged and reported, never taken for success.
TEST(HttpHeadersAddField, OutOfMemoryIsAFailure) {
    // A length of SIZE_MAX / 2 cannot be allocated. The value pointer covers a single byte, so the
    // test depends on the allocation failing before any copy is made.
    const size_t impossible = SIZE_MAX / 2;
    const char byte = 'x';
    struct Row {
        std::string_view name;
        std::string_view message;
    } rows[] = {
        {"X-Big", "http_headers_add_field(): Couldn't allocate a field"},
        {":path", "http_headers_add_field(): Couldn't allocate a string"},
    };
    // An ordinary name fails while allocating the field; a pseudo-header fails while copying the
    // string for its member.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Captures error-level log messages for this row only.
        LogCapture log(LOG_LEVEL_ERROR);
        Record h = NewRecord();
        SetPath(h.get(), "/before");
        EXPECT_EQ(
            http_headers_add_field(h.get(), row.name.data(), row.name.size(), &byte, impossible),
            HTTP_HEADERS_NO_MEMORY);
        // The failed add leaves no field behind.
        EXPECT_EQ(h->fields.count, 0u);
        // Exactly one error message is logged, and it names the allocation that failed.
        EXPECT_EQ(log.messages(), std::vector<std::string>{std::string(row.message)});
    }
}

// A repeated pseudo-header overwrites its member, and an empty value clears the member back to
// absent instead of storing an empty string.
TEST(HttpHeadersAddField, PseudoHeaderReplacesThePreviousValue) {
    Record h = NewRecord();
    Add(h.get(), ":method", "GET");
    Add(h.get(), ":method", "POST");
    Add(h.get(), ":path", "/a");
    Add(h.get(), ":path", "");
    EXPECT_EQ(Describe(h.get()),
              "method=POST path=- scheme=- authority=- status=0 reason=- version=101 body=0 "
              "fields=[]");
}

TEST(HttpHeadersFindField, MatchesWholeNamesIgnoringCase) {
    Record h = NewRecord();
    Add(h.get(), "Content-Type", "text/html");
    Add(h.get(), "X-Empty", "");
    struct Row {
        std::string_view name;
        bool found;
        std::string_view value;
    };
    // Matching compares whole names ignoring case. A prefix, a longer name, a trailing space or an
    // empty name finds nothing, while a field with an empty value is still found and gives an
    // empty string.
    const Row rows[] = {
        {"Content-Type", true, "text/html"}, {"content-type", true, "text/html"},
        {"CONTENT-TYPE", true, "text/html"}, {"x-empty", true, ""},
        {"Content-Typ", false, ""},          {"Content-Types", false, ""},
        {"Content-Type ", false, ""},        {"", false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "'" << row.name << "'");
        const http_string *value =
            http_headers_find_field(h.get(), row.name.data(), row.name.size());
        ASSERT_EQ(value != nullptr, row.found);
        if (value != nullptr) {
            EXPECT_EQ(View(*value), row.value);
        }
        // has_field agrees with find_field on every row.
        EXPECT_EQ(http_headers_has_field(h.get(), row.name.data(), row.name.size()), row.found);
    }
}

TEST(HttpHeadersFindField, StartIndexWalksDuplicates) {
    Record h = NewRecord();
    Add(h.get(), "Set-Cookie", "a=1");
    Add(h.get(), "Accept", "*/*");
    Add(h.get(), "set-cookie", "b=2");
    Add(h.get(), "Set-Cookie2", "no");
    Add(h.get(), "SET-COOKIE", "c=3");
    std::vector<std::pair<size_t, std::string>> seen;
    size_t index = 0;
    // Each search starts one past the previous hit. This visits every field named Set-Cookie, in
    // any case, in order (indexes 0, 2 and 4), and skips Set-Cookie2 as a different name.
    for (size_t start = 0;; start = index + 1) {
        const http_string *value =
            http_headers_find_field(h.get(), "Set-Cookie", 10, start, &index);
        if (value == nullptr) {
            break;
        }
        seen.emplace_back(index, std::string(View(*value)));
    }
    const std::vector<std::pair<size_t, std::string>> expected = {
        {0, "a=1"}, {2, "b=2"}, {4, "c=3"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(index, 4u);  // left alone by the failed search
    // Accept sits at index 1, so a search starting at 2 misses it, and a start past the end finds
    // nothing.
    EXPECT_EQ(http_headers_find_field(h.get(), "Accept", 6, 2), nullptr);
    EXPECT_EQ(http_headers_find_field(h.get(), "Accept", 6, 100), nullptr);
}

TEST(HttpHeadersRemoveFields, KeepsTheOrderOfTheRest) {
    Record h = NewRecord();
    Add(h.get(), "A", "1");
    Add(h.get(), "B", "2");
    Add(h.get(), "a", "3");
    Add(h.get(), "C", "4");
    Add(h.get(), "A", "5");
    // A name with no match removes nothing and returns 0.
    EXPECT_EQ(http_headers_remove_fields(h.get(), "Z", 1), 0u);
    // "a" removes A, a and A, three fields in all. B and C keep their order, and D is then
    // appended after them.
    EXPECT_EQ(http_headers_remove_fields(h.get(), "a", 1), 3u);
    Add(h.get(), "D", "6");
    EXPECT_EQ(Describe(h.get()),
              "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 "
              "fields=[B:2|C:4|D:6]");
}

TEST(HttpHeadersSetters, KeepPrivateCopiesAndReplaceThem) {
    Record h = NewRecord();
    std::string source = "GET";
    EXPECT_EQ(http_headers_set_method(h.get(), source.data(), source.size()), 0);
    // Changing the caller's buffer after the call leaves the record's method unchanged, which
    // shows the setter copied the bytes.
    source[0] = 'X';
    EXPECT_EQ(View(h->method), "GET");
    EXPECT_NE(h->method.data, source.data());
    SetMethod(h.get(), "DELETE");
    SetScheme(h.get(), "https");
    SetReason(h.get(), "OK");
    EXPECT_EQ(Describe(h.get()),
              "method=DELETE path=- scheme=https authority=- status=0 reason=OK version=101 "
              "body=0 fields=[]");
    // An empty string, or a null pointer with zero length, clears the member and still returns 0.
    EXPECT_EQ(http_headers_set_method(h.get(), "", 0), 0);
    EXPECT_EQ(http_headers_set_scheme(h.get(), nullptr, 0), 0);
    EXPECT_EQ(Describe(h.get()),
              "method=- path=- scheme=- authority=- status=0 reason=OK version=101 body=0 "
              "fields=[]");
}

// Builds a record with every head member set, version HTTP/2, the body flag on and 20 fields, for
// the copy tests.
Record FullRecord() {
    Record h = NewRecord();
    SetMethod(h.get(), "POST");
    SetPath(h.get(), "/upload");
    SetScheme(h.get(), "https");
    SetAuthority(h.get(), "a.example");
    SetReason(h.get(), "Created");
    http_headers_set_status_code(h.get(), 201);
    h->version = HTTP_VERSION_2;
    h->has_body = true;
    for (int i = 0; i < 20; ++i) {
        Add(h.get(), "X-Field-" + std::to_string(i), "v" + std::to_string(i));
    }
    return h;
}

TEST(HttpHeadersClone, IsDeepAndIndependent) {
    Record original = FullRecord();
    const std::string state = Describe(original.get());
    Record copy(http_headers_clone(original.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Describe(copy.get()), state);
    // Different pointers for the strings, the field array and a field name show that the clone
    // owns its own storage.
    EXPECT_NE(copy->method.data, original->method.data);
    EXPECT_NE(copy->fields.items, original->fields.items);
    EXPECT_NE(copy->fields.items[0].name.data, original->fields.items[0].name.data);

    // Lower-casing for HTTP/2 rewrites the original's names in place.
    size_t count = 0;
    // The list is freed at once; what matters is that conversion lower-cases the original's names
    // in place, and that change must not reach the copy.
    http_headers_free_nv(http_headers_to_nv(original.get(), &count));
    SetMethod(original.get(), "GET");
    http_headers_remove_fields(original.get(), "X-Field-3", 9);
    Add(original.get(), "Y", "1");
    // Freeing the original must leave the copy readable and unchanged.
    original.reset();
    EXPECT_EQ(Describe(copy.get()), state);
}

TEST(HttpHeadersClone, NullSourceGivesAFreshRecord) {
    // A null source yields a new empty record, not null.
    Record copy(http_headers_clone(nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Describe(copy.get()), kFresh);
}

// Turns an nv list into string pairs, checking that each entry carries no flags and passes
// nghttp2's own name check.
Pairs NvPairs(const nghttp2_nv *list, size_t count) {
    Pairs pairs;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(list[i].flags, NGHTTP2_NV_FLAG_NONE);
        // nghttp2 itself refuses upper-case names.
        EXPECT_NE(nghttp2_check_header_name(list[i].name, list[i].namelen), 0);
        pairs.emplace_back(
            std::string(reinterpret_cast<const char *>(list[i].name), list[i].namelen),
            std::string(reinterpret_cast<const char *>(list[i].value), list[i].valuelen));
    }
    return pairs;
}

TEST(HttpHeadersToNv, ResponseDropsConnectionFields) {
    Record h = NewRecord();
    http_headers_set_status_code(h.get(), 404);
    SetReason(h.get(), "Not Found");
    SetMethod(h.get(), "GET");  // a response sends no request pseudo-headers
    Add(h.get(), "Connection", "close");
    Add(h.get(), "Transfer-Encoding", "chunked");
    Add(h.get(), "X-A", "Value");
    size_t count = 0;
    // A response yields only :status and the kept fields, with names lower-cased. Connection and
    // Transfer-Encoding are left out, and the reason phrase has no entry in the list.
    nghttp2_nv *list = http_headers_to_nv(h.get(), &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(NvPairs(list, count), (Pairs{{":status", "404"}, {"x-a", "Value"}}));
    // The :status value points into the record's status_scratch buffer, so the list must not
    // outlive the record.
    EXPECT_EQ(list[0].value, reinterpret_cast<uint8_t *>(h->status_scratch));
    http_headers_free_nv(list);
    // X-A is at index 2, and its stored name is now lower case, which shows that conversion
    // rewrites the record's field names.
    EXPECT_EQ(View(h->fields.items[2].name), "x-a");
}

TEST(HttpHeadersToNv, RequestRows) {
    struct Row {
        const char *name;
        void (*setup)(http_headers *);
        Pairs pairs;
    };
    // Request pseudo-headers come out in the fixed order method, scheme, authority, path, whatever
    // order they were set in, and only the ones that were set.
    const Row rows[] = {
        {"every pseudo-header, in the fixed order",
         [](http_headers *h) {
             SetPath(h, "/p");
             SetAuthority(h, "a.example");
             SetScheme(h, "https");
             SetMethod(h, "GET");
             Add(h, "Accept", "*/*");
         },
         {{":method", "GET"},
          {":scheme", "https"},
          {":authority", "a.example"},
          {":path", "/p"},
          {"accept", "*/*"}}},
        {"only the ones set",
         [](http_headers *h) {
             SetMethod(h, "CONNECT");
             SetAuthority(h, "a.example:443");
         },
         {{":method", "CONNECT"}, {":authority", "a.example:443"}}},
        {"nothing set", [](http_headers *) {}, {}},
        {"connection fields in any case, look-alikes kept",
         [](http_headers *h) {
             // Connection and Transfer-Encoding are dropped in any letter case, while names that
             // merely begin with them are kept.
             Add(h, "CONNECTION", "keep-alive");
             Add(h, "Connection-X", "1");
             Add(h, "transfer-ENCODING", "chunked");
             Add(h, "Content-Type", "Text/HTML");
             Add(h, "X-Empty", "");
         },
         {{"connection-x", "1"}, {"content-type", "Text/HTML"}, {"x-empty", ""}}},
        {"every connection-specific field goes, TE only when not trailers",
         [](http_headers *h) {
             // Keep-Alive, Proxy-Connection and Upgrade are dropped. TE is kept only when its
             // value is trailers, compared ignoring case.
             Add(h, "Keep-Alive", "timeout=5");
             Add(h, "Proxy-Connection", "keep-alive");
             Add(h, "Upgrade", "websocket");
             Add(h, "TE", "gzip");
             Add(h, "te", "Trailers");
             Add(h, "X-B", "2");
         },
         {{"te", "Trailers"}, {"x-b", "2"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Record h = NewRecord();
        row.setup(h.get());
        // The count starts at 99, so the "nothing set" row shows that the call writes 0 rather
        // than leaving the old value.
        size_t count = 99;
        nghttp2_nv *list = http_headers_to_nv(h.get(), &count);
        // The list is non-null even when it has no entries, so it is freed on every row.
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(NvPairs(list, count), row.pairs);
        http_headers_free_nv(list);
    }
}

// Renders through operator<<, whose output differs from toString, as the carriage-return test
// shows.
std::string Streamed(const OvHttpHeaders &headers) {
    std::ostringstream out;
    out << headers;
    return out.str();
}

TEST(OvHttpHeaders, DefaultIsAFreshRequest) {
    OvHttpHeaders headers;
    ASSERT_NE(headers.raw(), nullptr);
    EXPECT_EQ(Describe(headers.raw()), kFresh);
    EXPECT_EQ(headers.toString(false), "OPTIONS * HTTP/1.1\r\n\r\n");
    EXPECT_EQ(headers.toString(true), "OPTIONS * HTTP/1.1  ");
    // With nothing set, statusCode gives 0 and statusString gives an empty view.
    EXPECT_EQ(headers.statusCode(), 0);
    EXPECT_EQ(headers.statusString(), "");
}

TEST(OvHttpHeaders, SettersBuildTheHead) {
    OvHttpHeaders request;
    request.setMethod("GET");
    request.setPath("/q");
    request.setScheme("https");
    request.setAuthority("a.example");
    // Passing ":status" to addField sets the status code even on a request, without adding a
    // field.
    request.addField(":status", "200");
    EXPECT_EQ(Describe(request.raw()),
              "method=GET path=/q scheme=https authority=a.example status=200 reason=- "
              "version=101 body=0 fields=[]");

    OvHttpHeaders response;
    // 0x0100 is the version value that renders as HTTP/1.0.
    response.setVersion(0x0100);
    response.setStatusCode(204);
    response.setStatusString("No Content");
    EXPECT_EQ(response.statusCode(), 204);
    EXPECT_EQ(response.statusString(), "No Content");
    EXPECT_EQ(response.toString(false), "HTTP/1.0 204 No Content\r\n\r\n");
}

TEST(OvHttpHeaders, GetFieldTellsEmptyFromAbsent) {
    OvHttpHeaders headers;
    headers.addField("Content-Type", "text/html");
    headers.addField("X-Empty", "");
    // getField returns an optional view: an empty value is present but empty, and a missing name
    // gives nullopt. getFieldOrEmpty folds both cases into an empty view.
    EXPECT_EQ(headers.getField("content-type"), std::optional<std::string_view>("text/html"));
    EXPECT_EQ(headers.getField("X-EMPTY"), std::optional<std::string_view>(""));
    EXPECT_EQ(headers.getField("X-Missing"), std::nullopt);
    EXPECT_EQ(headers.getFieldOrEmpty("CONTENT-TYPE"), "text/html");
    EXPECT_EQ(headers.getFieldOrEmpty("X-Missing"), "");
    EXPECT_TRUE(headers.hasField("x-empty"));
    EXPECT_FALSE(headers.hasField("X-Missing"));
}

TEST(OvHttpHeaders, PutFieldLeavesOneAtTheEnd) {
    OvHttpHeaders headers;
    headers.addField("Content-Type", "text/html");
    headers.addField("X-A", "1");
    headers.addField("content-type", "text/plain");
    headers.addField("X-B", "2");
    // putField removes every field with that name, ignoring case, and appends one new field at the
    // end. Both Content-Type entries therefore go, and the new one follows X-B.
    headers.putField("Content-Type", "application/json");
    // With no existing field of that name, putField just appends.
    headers.putField("X-New", "3");
    EXPECT_EQ(Describe(headers.raw()),
              "method=- path=- scheme=- authority=- status=0 reason=- version=101 body=0 "
              "fields=[X-A:1|X-B:2|Content-Type:application/json|X-New:3]");
}

TEST(OvHttpHeaders, FromRawCopiesDeeply) {
    Record raw = FullRecord();
    const std::string state = Describe(raw.get());
    // Constructing from a raw pointer clones the record, so the wrapper holds a different record
    // that survives the source being freed.
    OvHttpHeaders headers(raw.get());
    EXPECT_NE(headers.raw(), raw.get());
    raw.reset();
    EXPECT_EQ(Describe(headers.raw()), state);

    // A null pointer gives a fresh record, not a null one.
    OvHttpHeaders fresh(nullptr);
    ASSERT_NE(fresh.raw(), nullptr);
    EXPECT_EQ(Describe(fresh.raw()), kFresh);
}

TEST(OvHttpHeaders, CopiesAreIndependent) {
    OvHttpHeaders a;
    a.setMethod("GET");
    a.addField("X", "1");
    // Copy construction clones the record, so the later changes to b leave a untouched.
    OvHttpHeaders b(a);
    b.setMethod("PUT");
    b.putField("X", "2");
    OvHttpHeaders c;
    c = a;
    // Added to a after c was assigned from it, so c must not show it.
    a.addField("Y", "3");
    const OvHttpHeaders &same = c;
    // Self-assignment through a const reference must leave c as it was.
    c = same;
    EXPECT_EQ(a.toString(true), "GET * HTTP/1.1 X: 1 Y: 3  ");
    EXPECT_EQ(b.toString(true), "PUT * HTTP/1.1 X: 2  ");
    EXPECT_EQ(c.toString(true), "GET * HTTP/1.1 X: 1  ");
}

TEST(OvHttpHeaders, MoveSwapsRecords) {
    OvHttpHeaders a;
    a.setMethod("GET");
    OvHttpHeaders b;
    b.setMethod("POST");
    http_headers *record_a = a.raw();
    http_headers *record_b = b.raw();
    // Move assignment exchanges the record pointers instead of freeing the target's record, so
    // each record keeps exactly one owner.
    a = std::move(b);
    EXPECT_EQ(a.raw(), record_b);
    EXPECT_EQ(b.raw(), record_a);  // move assignment swaps

    OvHttpHeaders c(std::move(a));
    EXPECT_EQ(c.raw(), record_b);
    EXPECT_EQ(a.raw(), nullptr);  // move construction leaves no record
    // A wrapper without a record streams nothing.
    EXPECT_EQ(Streamed(a), "");
    // Copy-assigning into the emptied wrapper gives it a record again, with c's content.
    a = c;
    EXPECT_EQ(a.toString(false), "POST * HTTP/1.1\r\n\r\n");
}

TEST(OvHttpHeaders, StreamDropsEveryCarriageReturn) {
    OvHttpHeaders headers;
    headers.setMethod("GET");
    headers.setPath("/");
    headers.setAuthority("a.example");
    headers.addField("X-Odd", "a\rb\r");
    // Streaming turns each CRLF into a bare newline and also removes carriage returns inside
    // values, so "a\rb\r" comes out as "ab".
    EXPECT_EQ(Streamed(headers), "GET / HTTP/1.1\nHost: a.example\nX-Odd: ab\n\n");
}

}  // namespace
