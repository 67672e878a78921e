/*
 * Tests the HTTP/1 session codec in-process through the Http1Events helper, which records each
 * callback as a short string. Heads are "H<stream> …" with the start line, version, a b0/b1 body
 * flag and fields; "S", "D" and "F" mark a body's start, data and finish; "C<stream> <code>" marks
 * a stream close; "error N", "eof N" and "stop@N" record what input or end of input returned.
 * Parse tables are checked under every way of splitting the input. Send tables check each call's
 * return value and the exact bytes it writes. Further tests cover refusal of unsafe head text,
 * closing the session from inside a callback, and open results with their log lines.
 */
#include "core/proxy/http/http1_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/http/http_headers.h"
#include "tests/support/gzip_body.h"
#include "tests/support/http1_events.h"
#include "tests/support/log_capture.h"

namespace {

using Events = std::vector<std::string>;

// One byte string fed to a fresh session; the same events must come out of
// every split of it (one piece, each single cut, one byte per call).
struct ParseRow {
    // Label passed to SCOPED_TRACE so a failure names its row.
    const char *name;
    // Raw wire bytes. The split plans cut this string at different offsets.
    std::string input;
    // When true, end of input is fed after the bytes. Rows ending in "eof N" record what that call
    // returned.
    bool eof;
    // Events in order, compared as a whole, so an extra or missing event fails the row.
    Events expected;
};

// Each split plan gets a fresh session, so state from one split cannot leak into the next. On the
// remote side, requests are sent first so responses have something to answer. The pseudo-method
// "GET-upgrade" sends a GET with Upgrade and Connection fields, which lets a 101 response be
// accepted. decode and limit are passed straight to Http1Events.
void CheckRows(int side, const std::vector<std::string> &requests,
               const std::vector<ParseRow> &rows, bool decode = false, uint64_t limit = 0) {
    for (const ParseRow &row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto &cuts : http1_split_plans(row.input.size())) {
            SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0])
                                          : "pieces: " + std::to_string(cuts.size() + 1));
            Http1Events run(side, decode, limit);
            for (const std::string &method : requests) {
                bool upgrade = method == "GET-upgrade";
                std::vector<std::pair<std::string, std::string>> fields = {{"Host", "h"}};
                if (upgrade) {
                    fields.insert(fields.end(), {{"Upgrade", "ws"}, {"Connection", "upgrade"}});
                }
                // Every request ends with eof, so the codec expects no request body before the
                // responses.
                ASSERT_EQ(run.sendRequest(upgrade ? "GET" : method, "/", fields, true, upgrade), 0);
            }
            run.feed(row.input, cuts, row.eof);
            ASSERT_EQ(run.events(), row.expected);
        }
    }
}

// The head must end with the CRLF of its last field. For example, head "HTTP/1.1 200 OK\r\n" with
// body "abc" becomes "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc".
std::string WithLength(const std::string &head, const std::string &body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One field of 81 KiB, enough by itself to push a head past the codec's 80 KiB head limit.
const std::string kBigField = "X-Big: " + std::string(81 * 1024, 'a') + "\r\n";

TEST(Http1SessionTest, LocalSideParsesRequests) {
    // No requests are sent because the local side parses requests. Pipelined requests get stream
    // ids 1, 2 and so on, and no "C" events appear because local streams close only when a
    // response is sent. "stop@59" is the offset of "RAW": 16 bytes of request line, 20 of Upgrade,
    // 21 of Connection and 2 for the blank line. That shows an upgrade stops parsing exactly at
    // the end of the head.
    CheckRows(
        HTTP_SESSION_SIDE_LOCAL, {},
        {
            {"plain GET",
             "GET /x HTTP/1.1\r\nHost: a\r\n\r\n",
             false,
             {"H1 GET /x v1.1 b0 Host:a"}},
            {"Content-Length body",
             "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
             false,
             {"H1 POST /p v1.1 b1 Content-Length:5", "S1", "D1 hello", "F1"}},
            {"chunked body with a trailer block",
             "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n"
             "X-Sum: 1\r\n\r\n",
             false,
             {"H1 POST / v1.1 b1 Transfer-Encoding:chunked", "S1", "D1 hello",
              "H1   v1.1 b1 X-Sum:1", "F1"}},
            {"trailer after an empty chunked body",
             "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 2\r\n\r\n",
             false,
             {"H1 POST / v1.1 b1 Transfer-Encoding:chunked", "S1", "H1   v1.1 b1 X-T:2", "F1"}},
            {"pipelined requests in order",
             "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
             false,
             {"H1 GET /1 v1.1 b0", "H2 GET /2 v1.1 b0"}},
            {"a client closing mid-head dispatches nothing",
             "GET / HTTP/1.1\r\nHost: a\r\n",
             true,
             {"eof -2"}},
            {"a body cut short is no message",
             "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nhel",
             true,
             {"H1 POST / v1.1 b1 Content-Length:9", "S1", "D1 hel", "eof -2"}},
            {"Content-Length with Transfer-Encoding",
             "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             false,
             {"error -2"}},
            {"two different Content-Lengths",
             "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
             false,
             {"error -2"}},
            {"chunked not the last coding",
             "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
             false,
             {"error -2"}},
            {"Content-Length past int64",
             "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
             false,
             {"error -2"}},
            {"negative Content-Length",
             "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
             false,
             {"error -2"}},
            {"a head over the limit",
             "GET / HTTP/1.1\r\n" + kBigField + "\r\n",
             false,
             {"error -2"}},
            {"an upgrade hands the rest over",
             "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nRAW",
             false,
             {"H1 GET / v1.1 b0 Upgrade:websocket Connection:Upgrade", "stop@59"}},
            {"nothing after Connection: close",
             "GET /1 HTTP/1.1\r\nConnection: close\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
             false,
             {"H1 GET /1 v1.1 b0 Connection:close", "error -2"}},
        });
}

// Remote streams close ("C1 0") once the final response ends. Interim 1xx heads carry b0 and no
// close. A 200 with Content-Length 0 shows b0 and no S/F events. The offset in "stop@53" is
// 17+13+21+2 bytes of the 101 head, so "frames" is left unparsed. A 304 or 204 reports b1 but
// delivers no body bytes.
TEST(Http1SessionTest, RemoteSideParsesResponses) {
    CheckRows(
        HTTP_SESSION_SIDE_REMOTE, {"GET"},
        {
            {"Content-Length body",
             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
             false,
             {"H1 200 OK v1.1 b1 Content-Length:5", "S1", "D1 hello", "F1", "C1 0"}},
            {"upper-case chunk sizes, extensions and a trailer block",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA;x=\"y\"\r\n0123456789\r\n"
             "0\r\nX-Trailer: t\r\n\r\n",
             false,
             {"H1 200 OK v1.1 b1 Transfer-Encoding:chunked", "S1", "D1 0123456789",
              "H1   v1.1 b1 X-Trailer:t", "F1", "C1 0"}},
            {"204 without Content-Length",
             "HTTP/1.1 204 No Content\r\n\r\n",
             false,
             {"H1 204 No Content v1.1 b1", "S1", "F1", "C1 0"}},
            {"304 with a Content-Length has no body bytes",
             "HTTP/1.1 304 NM\r\nContent-Length: 3\r\n\r\n",
             false,
             {"H1 304 NM v1.1 b1 Content-Length:3", "S1", "F1", "C1 0"}},
            {"interim responses never end the stream",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 P\r\n\r\nHTTP/1.1 103 EH\r\nLink: "
             "</a>\r\n\r\n"
             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
             false,
             {"H1 100 Continue v1.1 b0", "H1 102 P v1.1 b0", "H1 103 EH v1.1 b0 Link:</a>",
              "H1 200 OK v1.1 b0 Content-Length:0", "C1 0"}},
            {"an unrequested 101",
             "HTTP/1.1 101 SP\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n",
             false,
             {"error -2"}},
            {"close-delimited HTTP/1.0 body",
             "HTTP/1.0 200 OK\r\n\r\nall of it",
             true,
             {"H1 200 OK v1.0 b1", "S1", "D1 all of it", "F1", "C1 0", "eof 0"}},
            {"chunked not last: read to close",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nraw",
             true,
             {"H1 200 OK v1.1 b1 Transfer-Encoding:chunked, gzip", "S1", "D1 raw", "F1", "C1 0",
              "eof 0"}},
            {"Transfer-Encoding wins over Content-Length",
             "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
             "2\r\nok\r\n0\r\n\r\n",
             false,
             {"H1 200 OK v1.1 b1 Content-Length:100 Transfer-Encoding:chunked", "S1", "D1 ok", "F1",
              "C1 0"}},
            {"a body cut short is no message",
             "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
             true,
             {"H1 200 OK v1.1 b1 Content-Length:9", "S1", "D1 abc", "eof -2"}},
            {"a truncated head", "HTTP/1.1 200 OK\r\nContent-", true, {"eof -2"}},
            {"a chunk size of 17 hex digits",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
             false,
             {"H1 200 OK v1.1 b1 Transfer-Encoding:chunked", "error -2"}},
            {"Content-Length past int64",
             "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n",
             false,
             {"error -2"}},
            {"negative Content-Length",
             "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
             false,
             {"error -2"}},
            {"duplicate Content-Length",
             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
             false,
             {"error -2"}},
            {"LF-only lines",
             "HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
             false,
             {"H1 200 OK v1.1 b1 Content-Length:2", "S1", "D1 ok", "F1", "C1 0"}},
            {"a head over the limit",
             "HTTP/1.1 200 OK\r\n" + kBigField + "\r\n",
             false,
             {"error -2"}},
            {"a second response nobody asked for",
             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
             false,
             {"H1 200 OK v1.1 b0 Content-Length:0", "C1 0", "error -2"}},
        });
    // A separate call because the requests list applies to every row. Only a HEAD request makes a
    // Content-Length of 10 mean no body bytes.
    CheckRows(HTTP_SESSION_SIDE_REMOTE, {"HEAD"},
              {{"a HEAD response with a Content-Length delivers no bytes",
                "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
                false,
                {"H1 200 OK v1.1 b1 Content-Length:10", "S1", "F1", "C1 0"}}});
    // Only a request that asked for an upgrade may receive a 101; the unrequested case above ends
    // in "error -2".
    CheckRows(HTTP_SESSION_SIDE_REMOTE, {"GET-upgrade"},
              {{"a requested 101 hands the rest over",
                "HTTP/1.1 101 SP\r\nUpgrade: ws\r\nConnection: upgrade\r\n\r\nframes",
                false,
                {"H1 101 SP v1.1 b1 Upgrade:ws Connection:upgrade", "stop@53"}}});
}

// With decoding on, the body arrives as text, and the F event lists the head fields left after
// decoding ("head:"). Vary and Transfer-Encoding stay, while Content-Encoding and Content-Length
// go. Decoding failures report -3.
TEST(Http1SessionTest, DecodesBodiesWhenAsked) {
    const std::string text = "hello, decoded world";
    const std::string gz = gzip_body(text);
    const std::string ok = "HTTP/1.1 200 OK\r\nVary: x\r\n";
    const std::string gz_head = ok + "Content-Encoding: gzip\r\n";
    const std::string gz_fields = "H1 200 OK v1.1 b1 Vary:x Content-Encoding:gzip Content-Length:" +
                                  std::to_string(gz.size());
    CheckRows(
        HTTP_SESSION_SIDE_REMOTE, {"GET"},
        {
            {"a decoded body loses its coding fields",
             WithLength(gz_head, gz),
             false,
             {gz_fields, "S1", "D1 " + text, "F1 head: Vary:x", "C1 0"}},
            {"chunked and decoded",
             gz_head + "Transfer-Encoding: chunked\r\n\r\n3\r\n" + gz.substr(0, 3) + "\r\n" +
                 [&] {
                     // The second chunk's size is written in upper-case hex. For example, a
                     // 40-byte gz would give 37 remaining bytes, written as "25".
                     char size[16];
                     snprintf(size, sizeof(size), "%zX", gz.size() - 3);
                     return std::string(size);
                 }() +
                 "\r\n" + gz.substr(3) + "\r\n0\r\n\r\n",
             false,
             {"H1 200 OK v1.1 b1 Vary:x Content-Encoding:gzip Transfer-Encoding:chunked", "S1",
              "D1 " + text, "F1 head: Vary:x Transfer-Encoding:chunked", "C1 0"}},
            {"a truncated encoded body is an error, not a message",
             WithLength(gz_head, gz.substr(0, gz.size() - 8)),
             false,
             {"H1 200 OK v1.1 b1 Vary:x Content-Encoding:gzip Content-Length:" +
                  std::to_string(gz.size() - 8),
              "S1", "D1 " + text, "error -3"}},
            {"a truncated close-delimited encoded body",
             gz_head + "\r\n" + gz.substr(0, gz.size() - 1),
             true,
             {"H1 200 OK v1.1 b1 Vary:x Content-Encoding:gzip", "S1", "D1 " + text, "eof -3"}},
            {"a corrupt encoded body",
             WithLength(gz_head, "not gzip at all"),
             false,
             {"H1 200 OK v1.1 b1 Vary:x Content-Encoding:gzip Content-Length:15", "S1",
              "error -3"}},
            {"a coding the decompressor cannot undo passes through",
             WithLength(ok + "Content-Encoding: gzip, br\r\n", gz),
             false,
             {"H1 200 OK v1.1 b1 Vary:x Content-Encoding:gzip, br Content-Length:" +
                  std::to_string(gz.size()),
              "S1", "D1 " + gz,
              "F1 head: Vary:x Content-Encoding:gzip, br Content-Length:" +
                  std::to_string(gz.size()),
              "C1 0"}},
        },
        true);
    // With a decoded limit of 5, only "hello" (the first 5 bytes of the text) is delivered before
    // "error -3".
    CheckRows(HTTP_SESSION_SIDE_REMOTE, {"GET"},
              {{"past the decoded body limit",
                WithLength(gz_head, gz),
                false,
                {gz_fields, "S1", "D1 hello", "error -3"}}},
              true, 5);
    // Decoding is off by default, so the gzip bytes pass through unchanged and the F event carries
    // no head.
    CheckRows(HTTP_SESSION_SIDE_REMOTE, {"GET"},
              {{"not asked: the encoded bytes",
                WithLength(gz_head, gz),
                false,
                {gz_fields, "S1", "D1 " + gz, "F1", "C1 0"}}});
}

// After one parse error, every later input, including end of input, returns
// HTTP_SESSION_PARSE_ERROR again. So a request smuggled after the garbage on the local side, or a
// valid response on the remote side, never produces a head event.
TEST(Http1SessionTest, AnErrorIsKeptUntilClose) {
    for (int side : {HTTP_SESSION_SIDE_LOCAL, HTTP_SESSION_SIDE_REMOTE}) {
        SCOPED_TRACE(side);
        Http1Events run(side);
        run.sendRequest("GET", "/", {}, true);
        EXPECT_EQ(run.feed("GARBAGE\r\n\r\n"), HTTP_SESSION_PARSE_ERROR);
        std::string next = side == HTTP_SESSION_SIDE_LOCAL ? "GET /smuggled HTTP/1.1\r\n\r\n"
                                                           : "HTTP/1.1 200 OK\r\n\r\n";
        EXPECT_EQ(run.feed(next), HTTP_SESSION_PARSE_ERROR);
        EXPECT_EQ(run.feed("", {}, true), HTTP_SESSION_PARSE_ERROR);
        EXPECT_EQ(run.events(), (Events{"error -2", "error -2", "eof -2"}));
    }
}

// A sequence of sends on one session and what each returns and writes.
struct SendStep {
    // kRequest sends `text` as the method; kResponse sends on `stream`; kData sends `text` as body
    // bytes; kFeed passes `text` to the codec as input.
    enum Kind { kRequest, kResponse, kData, kFeed } kind;
    int32_t stream;
    std::string text;  // method, data, or input
    std::vector<std::pair<std::string, std::string>> fields;
    bool eof;
    // The expected return value. For kFeed this is the count of bytes consumed, e.g. 38 for two
    // 19-byte GET heads.
    int result;
    // The exact bytes this step alone writes, since each step drains the output before the next.
    std::string sent;
};

// One session per row; `events` is compared once, after every step has run.
struct SendRow {
    const char *name;
    int side;
    std::vector<SendStep> steps;
    Events events;
};

TEST(Http1SessionTest, Sending) {
    using S = SendStep;
    const std::string get1 = "GET /1 HTTP/1.1\r\n\r\n";
    // Chunk sizes are hex: 70000 is "11170", 16385 is "4001" and 26 is "1A". An empty non-final
    // data call writes nothing, and any data after the final chunk is refused. With Content-Length
    // 3, "abcd" and a short "ab"+eof are refused without writing, then "ab" and "c" go out. A
    // local response to stream 2 before stream 1 is refused, and a 100 does not close stream 1.
    const std::vector<SendRow> rows = {
        {"chunked: 5 bytes with eof",
         HTTP_SESSION_SIDE_REMOTE,
         {{S::kRequest,
           1,
           "POST",
           {{"Transfer-Encoding", "chunked"}},
           false,
           0,
           "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
          {S::kData, 1, "", {}, false, 0, ""},
          {S::kData, 1, "hello", {}, true, 0, "5\r\nhello\r\n0\r\n\r\n"}},
         {}},
        {"chunked: chunks larger than the copied size, the last with eof",
         HTTP_SESSION_SIDE_REMOTE,
         {{S::kRequest,
           1,
           "POST",
           {{"Transfer-Encoding", "chunked"}},
           false,
           0,
           "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
          {S::kData,
           1,
           std::string(70000, 'a'),
           {},
           false,
           0,
           "11170\r\n" + std::string(70000, 'a') + "\r\n"},
          {S::kData,
           1,
           std::string(16385, 'b'),
           {},
           true,
           0,
           "4001\r\n" + std::string(16385, 'b') + "\r\n0\r\n\r\n"}},
         {}},
        {"chunked: an empty final call ends the message",
         HTTP_SESSION_SIDE_REMOTE,
         {{S::kRequest,
           1,
           "POST",
           {{"Transfer-Encoding", "gzip, chunked"}},
           false,
           0,
           "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
          {S::kData,
           1,
           std::string(26, 'z'),
           {},
           false,
           0,
           "1A\r\n" + std::string(26, 'z') + "\r\n"},
          {S::kData, 1, "", {}, true, 0, "0\r\n\r\n"},
          {S::kData, 1, "late", {}, true, HTTP_SESSION_SEND_ERROR, ""}},
         {}},
        {"a request body of unknown length goes chunked",
         HTTP_SESSION_SIDE_REMOTE,
         {{S::kRequest,
           1,
           "PUT",
           {},
           false,
           0,
           "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
          {S::kData, 1, "ab", {}, true, 0, "2\r\nab\r\n0\r\n\r\n"}},
         {}},
        {"Content-Length: bytes beyond it and eof short of it are refused",
         HTTP_SESSION_SIDE_REMOTE,
         {{S::kRequest,
           1,
           "POST",
           {{"Content-Length", "3"}},
           false,
           0,
           "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n"},
          {S::kData, 1, "abcd", {}, false, HTTP_SESSION_SEND_ERROR, ""},
          {S::kData, 1, "ab", {}, true, HTTP_SESSION_SEND_ERROR, ""},
          {S::kData, 1, "ab", {}, false, 0, "ab"},
          // The request is not complete yet: an early response stops input.
          {S::kData, 1, "c", {}, false, 0, "c"},
          {S::kFeed, 0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}, false, 38, ""}},
         {"H1 200 OK v1.1 b0 Content-Length:0", "C1 0"}},
        {"eof on a head that owes bytes",
         HTTP_SESSION_SIDE_REMOTE,
         {{S::kRequest, 1, "POST", {{"Content-Length", "3"}}, true, HTTP_SESSION_SEND_ERROR, ""}},
         {}},
        {"contradictory framing is refused",
         HTTP_SESSION_SIDE_REMOTE,
         {{S::kRequest,
           1,
           "POST",
           {{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}},
           false,
           HTTP_SESSION_SEND_ERROR,
           ""},
          {S::kRequest,
           1,
           "POST",
           {{"Content-Length", "3"}, {"Content-Length", "4"}},
           false,
           HTTP_SESSION_SEND_ERROR,
           ""},
          {S::kRequest,
           1,
           "POST",
           {{"Content-Length", "99999999999999999999"}},
           false,
           HTTP_SESSION_SEND_ERROR,
           ""},
          {S::kRequest,
           1,
           "POST",
           {{"Transfer-Encoding", "chunked, gzip"}},
           false,
           HTTP_SESSION_SEND_ERROR,
           ""}},
         {}},
        {"header injection is refused",
         HTTP_SESSION_SIDE_REMOTE,
         {{S::kRequest, 1, "GET", {{"X", "a\r\nEvil: 1"}}, true, HTTP_SESSION_SEND_ERROR, ""},
          {S::kRequest,
           1,
           "GET",
           {{"X", std::string("a\0b", 3)}},
           true,
           HTTP_SESSION_SEND_ERROR,
           ""},
          {S::kRequest, 1, "GET", {{"X", "a\nb"}}, true, HTTP_SESSION_SEND_ERROR, ""},
          {S::kRequest, 1, "GET", {{"Bad Name", "v"}}, true, HTTP_SESSION_SEND_ERROR, ""},
          {S::kRequest, 1, "GET", {{"Bad:Name", "v"}}, true, HTTP_SESSION_SEND_ERROR, ""},
          {S::kRequest, 1, "GE\rT", {}, true, HTTP_SESSION_SEND_ERROR, ""},
          {S::kRequest, 1, "GET", {{"Ok", "v\tw"}}, true, 0, "GET / HTTP/1.1\r\nOk: v\tw\r\n\r\n"}},
         {}},
        {"responses go out in request order and close their streams",
         HTTP_SESSION_SIDE_LOCAL,
         {{S::kFeed, 0, get1 + "GET /2 HTTP/1.1\r\n\r\n", {}, false, 38, ""},
          {S::kResponse, 2, "", {{"Content-Length", "0"}}, true, HTTP_SESSION_SEND_ERROR, ""},
          {S::kResponse, 1, "", {}, true, 0, "HTTP/1.1 100 R\r\n\r\n"},
          {S::kResponse,
           1,
           "",
           {{"Content-Length", "2"}},
           false,
           0,
           "HTTP/1.1 200 R\r\nContent-Length: 2\r\n\r\n"},
          {S::kData, 1, "ok", {}, false, 0, "ok"},
          {S::kResponse,
           2,
           "",
           {{"Content-Length", "0"}},
           true,
           0,
           "HTTP/1.1 200 R\r\nContent-Length: 0\r\n\r\n"}},
         {"H1 GET /1 v1.1 b0", "H2 GET /2 v1.1 b0", "C1 0", "C2 0"}},
    };
    // Each row starts from a fresh session on its own side, and its steps run in order against
    // that one session.
    for (const SendRow &row : rows) {
        SCOPED_TRACE(row.name);
        Http1Events run(row.side);
        for (size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const SendStep &step = row.steps[i];
            int result = 0;
            switch (step.kind) {
                case S::kRequest:
                    // Every request targets "/"; the helper builds the request line from the
                    // method and this path.
                    result = run.sendRequest(step.text, "/", step.fields, step.eof);
                    break;
                case S::kResponse:
                    // Status 100 is chosen only when a response has no fields and ends with eof;
                    // otherwise it is 200. This is how the interim step in the last row gets
                    // "HTTP/1.1 100 R".
                    result =
                        run.sendResponse(step.stream, step.fields.empty() && step.eof ? 100 : 200,
                                         step.fields, step.eof);
                    break;
                case S::kData:
                    result = run.sendData(step.stream, step.text, step.eof);
                    break;
                case S::kFeed:
                    // Input goes straight to the codec here, so the result is its raw return value
                    // (bytes consumed), not the helper's.
                    result = http_session_input(run.session(),
                                                reinterpret_cast<const uint8_t *>(step.text.data()),
                                                step.text.size());
                    break;
            }
            EXPECT_EQ(result, step.result);
            // takeSent drains the output buffer, so an empty `sent` means this step wrote nothing
            // at all.
            EXPECT_EQ(run.takeSent(), step.sent);
        }
        EXPECT_EQ(run.events(), row.events);
    }
}

// Each row starts from a valid "GET /" head and changes one part. The serializer must return -2
// and leave `text` null, and the safety check must agree.
TEST(Http1SessionTest, HeadTextRefusesUnsafeBytes) {
    struct Row {
        const char *name;
        void (*edit)(http_headers *);
    };
    const Row rows[] = {
        {"CR in a value", [](http_headers *h) { http_headers_add_field(h, "A", 1, "x\ry", 3); }},
        {"space in a name", [](http_headers *h) { http_headers_add_field(h, "A B", 3, "v", 1); }},
        {"empty name", [](http_headers *h) { http_headers_add_field(h, "", 0, "v", 1); }},
        {"LF in the path", [](http_headers *h) { http_headers_set_path(h, "/a\nb", 4); }},
        {"space in the path", [](http_headers *h) { http_headers_set_path(h, "/a b", 4); }},
        {"NUL in the authority", [](http_headers *h) { http_headers_set_authority(h, "a\0b", 3); }},
        {"LF in the method", [](http_headers *h) { http_headers_set_method(h, "G\nT", 3); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        http_headers *h = http_headers_create();
        http_headers_set_method(h, "GET", 3);
        http_headers_set_path(h, "/", 1);
        row.edit(h);
        char *text = nullptr;
        EXPECT_EQ(http_headers_to_http1(h, false, &text), -2);
        EXPECT_EQ(text, nullptr);
        EXPECT_FALSE(http_headers_http1_safe(h));
        http_headers_free(h);
    }
}

// For each callback, the session is closed from inside it while the input holds a second,
// unrequested response. The close itself reports 0 as the second-last event. The input call then
// ends with "error -6" instead of parsing the second response.
TEST(Http1SessionTest, CloseFromACallbackIsDeferred) {
    for (const char *callback : {"headers", "started", "data", "finished", "close"}) {
        SCOPED_TRACE(callback);
        Http1Events run(HTTP_SESSION_SIDE_REMOTE);
        run.sendRequest("GET", "/", {}, true);
        run.closeFrom(callback);
        run.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n\r\n");
        ASSERT_GE(run.events().size(), 2u);
        EXPECT_EQ(run.events()[run.events().size() - 2],
                  std::string("close-from ") + callback + " 0");
        EXPECT_EQ(run.events().back(), "error -6");
    }
}

// Protocol 3 is not a known protocol, so the first open fails and leaves the session null. Its
// "-5" result line is still captured when the second open succeeds.
TEST(Http1SessionTest, OpenAndLogLines) {
    LogCapture capture;
    logger_s *logger = logger_open("h1", -1);
    http_session_params params{};
    params.logger = logger;
    params.id = 42;
    params.protocol = 3;
    params.side = HTTP_SESSION_SIDE_REMOTE;
    h12_session *session = nullptr;
    EXPECT_EQ(http_session_open(&params, &session), HTTP_SESSION_UNKNOWN_PROTOCOL);
    EXPECT_EQ(session, nullptr);
    params.protocol = HTTP_SESSION_PROTOCOL_HTTP1;
    params.side = HTTP_SESSION_SIDE_LOCAL;
    ASSERT_EQ(http_session_open(&params, &session), 0);
    EXPECT_TRUE(capture.contains("[id=42] http_session_open() returned with result: -5"));
    capture.clear();
    // "GET" is only the start of a request line, yet all 3 bytes are reported consumed. The log
    // lines carry the id, side and protocol tag.
    EXPECT_EQ(http_session_input(session, reinterpret_cast<const uint8_t *>("GET"), 3), 3);
    std::vector<std::string> lines = capture.messages(4);
    ASSERT_EQ(lines.size(), 4u);
    // The context pointer changes from run to run, so only the prefix and the ", len=3)" ending of
    // the first line are checked.
    EXPECT_EQ(lines[0].rfind("[id=42-LCL-h1] http1_session_input(context=0x", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(", len=3)")) << lines[0];
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 1, lines.end()),
        (std::vector<std::string>{"[id=42-LCL-h1] on_message_begin()",
                                  "[id=42-LCL-h1] on_message_begin() returned 0",
                                  "[id=42-LCL-h1] http1_session_input() returned 3: HPE_OK"}));
    EXPECT_EQ(http_session_close(session), 0);
    logger_close(logger);
}

}  // namespace
