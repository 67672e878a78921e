/*
 * Tests the Safe Browsing engine through a fixture that owns a temporary database path, an
 * injected clock and random value, and the engine handle. Request opens a round, Respond feeds one
 * HTTP status and body, and Round chains a text response with its redirect bodies, keeping the
 * last result. Results are checked both through engine calls and by reading the SQLite tables
 * directly with query, whose rows come back as comma-separated columns joined by '|'. Every error
 * passes through Keep, which copies the code and message into the fixture and frees it. Tests move
 * time and the random factor by assigning now_ and random_, which the engine reads through the
 * callbacks.
 */
#include "core/proxy/safebrowsing/safebrowsing_engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/commons/c_owner.h"
#include "tests/support/safebrowsing_files.h"

namespace {

using namespace std::string_literals;
using Engine = OvCPtr<ov_safebrowsing_t, ov_safebrowsing_free>;

constexpr int64_t kStart = 1800000000;  // 2027-01-15

class SafeBrowsingEngineTest : public ::testing::Test {
  protected:
    // C callbacks for the engine: their argument is &now_ or &random_, so later assignments to
    // those fields change what the engine sees.
    static int64_t Clock(void *arg) { return *static_cast<int64_t *>(arg); }
    static double Random(void *arg) { return *static_cast<double *>(arg); }

    const std::string &Path() const { return path_; }

    ov_safebrowsing_params_t Params() {
        ov_safebrowsing_params_t params;
        params.database_path = Path();
        params.data_url = "https://sb.test/sfbrdata.html";
        params.hash_url = "https://sb.test/sfbrhash.html";
        // A 50 ms busy timeout bounds how long a locked database stalls before the "database is
        // locked" errors in BusyDatabaseIsNeverDeleted.
        params.busy_timeout_ms = 50;
        params.clock = Clock;
        params.clock_arg = &now_;
        params.random = Random;
        params.random_arg = &random_;
        return params;
    }

    // Opens the engine; false with the error in error_.
    bool Open() {
        ov_safebrowsing_params_t params = Params();
        ov_safebrowsing_error_t *error = nullptr;
        // On failure engine_ holds null and error_ holds the message.
        engine_.reset(ov_safebrowsing_new(&params, &error));
        Keep(error);
        return engine_ != nullptr;
    }

    void OpenWithLists() {
        ASSERT_TRUE(Open()) << error_;
        // The ids 1 and 2 are the list_id column that Data() and the SQL checks read.
        for (auto [id, name] : {std::pair{1, "a-shavar"}, std::pair{2, "b-shavar"}}) {
            ov_safebrowsing_error_t *error = nullptr;
            ASSERT_TRUE(ov_safebrowsing_add_list(engine_.get(), id, name, &error));
        }
    }

    void Keep(ov_safebrowsing_error_t *error) {
        // A null error clears both fields, so a message from an earlier call never carries over
        // into the next assertion.
        error_code_ = error ? error->code : 0;
        error_ = error ? error->message : "";
        ov_safebrowsing_error_free(error);
    }

    // The body of a new round's first request.
    std::string Request() {
        ov_safebrowsing_request_t *request = nullptr;
        ov_safebrowsing_error_t *error = nullptr;
        // The 1024 reaches the request body as its first line, "s;1024".
        if (!ov_safebrowsing_make_data_request(engine_.get(), 1024, &request, &error)) {
            Keep(error);
            return "error: " + error_;
        }
        std::string body(request->body, request->body_length);
        // Data requests always go to data_url; redirect URLs come back only as next_url_ from
        // Respond.
        EXPECT_STREQ(request->url, "https://sb.test/sfbrdata.html");
        ov_safebrowsing_request_free(request);
        return body;
    }

    int Respond(unsigned status, const std::string &body) {
        ov_safebrowsing_request_t *next = nullptr;
        ov_safebrowsing_error_t *error = nullptr;
        int result = ov_safebrowsing_process_data_response(engine_.get(), status, body.data(),
                                                           body.size(), &next, &error);
        Keep(error);
        // Empty when the response asked for no further request.
        next_url_ = next ? next->url : "";
        ov_safebrowsing_request_free(next);
        return result;
    }

    // A whole round: the text response, then one response per redirect.
    // Returns the last result.
    int Round(const std::string &text, const std::vector<std::string> &redirects = {}) {
        // Only opening the round matters here; the request body is dropped.
        Request();
        int result = Respond(200, text);
        for (const std::string &data : redirects) {
            // Every body before a redirect must ask for a further request, or the chain is broken.
            EXPECT_EQ(result, OV_SAFEBROWSING_NEXT_REQUEST) << error_;
            result = Respond(200, data);
        }
        return result;
    }

    // Rows of add_chunks_data as "list,chunk,host key,hex prefix".
    std::string Data() {
        // The host key is cast to text so keys like hk1_ read plainly, and prefixes are in hex to
        // compare with kP1 and kP2; the ORDER BY keeps the output stable.
        return query(Path(),
                     "SELECT list_id, chunk_number, CAST(host_key AS TEXT), hex(prefix) FROM "
                     "add_chunks_data ORDER BY 1, 2, 3, 4");
    }

    int64_t Next() { return ov_safebrowsing_seconds_until_update(engine_.get()); }

    TempDirectory dir_;
    // Declared after dir_, so the directory exists when its file path is taken.
    std::string path_ = dir_.file("sfbr.db");
    // Status rows created by an open carry this value as both maintenance times.
    int64_t now_ = kStart;
    double random_ = 0.5;
    Engine engine_;
    int error_code_ = 0;
    std::string error_;
    std::string next_url_;
};

// Hex of 4-byte test prefixes.
const std::string kP1 = "70726531";  // "pre1"
const std::string kP2 = "70726532";  // "pre2"

TEST_F(SafeBrowsingEngineTest, FirstRequestOfAFreshDatabase) {
    OpenWithLists();
    EXPECT_EQ(Request(), "s;1024\na-shavar;\nb-shavar;\n");
    EXPECT_TRUE(ov_safebrowsing_is_empty(engine_.get()));
    // Before any round the first one starts within five minutes.
    random_ = 0.999;
    EXPECT_EQ(Next(), 300);
}

TEST_F(SafeBrowsingEngineTest, HeldChunksAsRangesThenDeleted) {
    OpenWithLists();
    std::string adds;
    // Chunks 1, 2, 3 and 5 leave a gap at 4, so the request shows the ranges "1-3,5".
    for (unsigned n : {1, 2, 3, 5}) {
        adds += add_chunk(n, {{"hk" + std::to_string(n) + "_", {"pre1"}}});
    }
    // The second redirect carries sub chunk 7, which names add chunk 9, never sent.
    EXPECT_EQ(Round("n:1800\ni:a-shavar\nu:sb.test/c/1\nu:sb.test/c/2\n",
                    {adds, sub_chunk(7, {{9, "hk9_", "pre1"}})}),
              OV_SAFEBROWSING_CHANGED)
        << error_;
    EXPECT_EQ(next_url_, "");
    // Two redirects and one clean round: scheduled by "n:", no back-off.
    EXPECT_EQ(Next(), 1800);
    // Sub chunk 7 is listed as held even though its add chunk never arrived.
    EXPECT_EQ(Request(), "s;1024\na-shavar;a:1-3,5:s:7\nb-shavar;\n");
    EXPECT_EQ(Respond(200, "n:1800\ni:a-shavar\nad:1-3\n"), OV_SAFEBROWSING_CHANGED);
    EXPECT_EQ(Data(), "1,5,hk5_," + kP1);
    EXPECT_EQ(Request(), "s;1024\na-shavar;a:5:s:7\nb-shavar;\n");
    EXPECT_EQ(Respond(200, "n:1800\ni:a-shavar\nsd:7\n"), OV_SAFEBROWSING_CHANGED);
    // Chunk 4 is not held, so deleting it changes nothing and the result is UNCHANGED.
    EXPECT_EQ(Round("n:1800\ni:a-shavar\nad:4\n"), OV_SAFEBROWSING_UNCHANGED);
    EXPECT_EQ(Request(), "s;1024\na-shavar;a:5\nb-shavar;\n");
}

TEST_F(SafeBrowsingEngineTest, RedirectUrlTakesTheDataUrlScheme) {
    OpenWithLists();
    Request();
    // Only the text before the comma becomes the URL, and the https scheme is taken from data_url.
    EXPECT_EQ(Respond(200, "n:60\ni:b-shavar\nu:sb.test/c/9,bWFj\n"), OV_SAFEBROWSING_NEXT_REQUEST);
    EXPECT_EQ(next_url_, "https://sb.test/c/9");
    EXPECT_EQ(Respond(200, add_chunk(4, {{"hk4_", {"pre2"}}})), OV_SAFEBROWSING_CHANGED);
    // The row's list column is 2 because the redirect followed "i:b-shavar".
    EXPECT_EQ(Data(), "2,4,hk4_," + kP2);
}

// Every final result returns the engine to idle: the next round starts.
TEST_F(SafeBrowsingEngineTest, EveryEndOfARoundAllowsTheNext) {
    OpenWithLists();
    struct Row {
        const char *name;
        unsigned status;
        std::string body;
        int result;
        int code;
        const char *error;
    };
    // Data errors fail the round with SERVER_DATA; invalid bytes and newlines appear escaped in
    // the message, as "\x0a"; a 503 or no answer (status 0) ends the round UNCHANGED with no
    // error.
    const Row rows[] = {
        {"missing NEXT", 200, "i:a-shavar\nad:1\n", OV_SAFEBROWSING_FAILED,
         OV_SAFEBROWSING_ERROR_SERVER_DATA, "Parsing data response: missing NEXT"},
        {"not UTF-8", 200, "n:60\n\xc3(\n", OV_SAFEBROWSING_FAILED,
         OV_SAFEBROWSING_ERROR_SERVER_DATA,
         "Data response body is not valid UTF-8: n:60\\x0a\\xc3(\\x0a"},
        {"foreign redirect host", 200, "n:60\ni:a-shavar\nu:evil.test/x\n", OV_SAFEBROWSING_FAILED,
         OV_SAFEBROWSING_ERROR_SERVER_DATA, "Parsing data response line: u:evil.test/x"},
        {"HTTP failure", 503, "", OV_SAFEBROWSING_UNCHANGED, 0, ""},
        {"no answer", 0, "", OV_SAFEBROWSING_UNCHANGED, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row opens a new round, which proves the previous row's result left the engine idle.
        ASSERT_EQ(Request().substr(0, 2), "s;");
        EXPECT_EQ(Respond(row.status, row.body), row.result);
        EXPECT_EQ(error_code_, row.code);
        EXPECT_EQ(error_, row.error);
    }
    // With no round open, a response is refused.
    EXPECT_EQ(Respond(200, "n:60\n"), OV_SAFEBROWSING_FAILED);
    EXPECT_EQ(error_, "No data request is in progress");
    ov_safebrowsing_request_t *request = nullptr;
    ov_safebrowsing_error_t *error = nullptr;
    ASSERT_TRUE(ov_safebrowsing_make_data_request(engine_.get(), 0, &request, &error));
    // Size 0 leaves out the "s;" line.
    EXPECT_EQ(std::string(request->body, request->body_length), "a-shavar;\nb-shavar;\n");
    ov_safebrowsing_request_free(request);
    // A second request while one is open is refused until cancel_round returns the engine to idle.
    EXPECT_FALSE(ov_safebrowsing_make_data_request(engine_.get(), 0, &request, &error));
    Keep(error);
    EXPECT_EQ(error_, "A data request is already in progress");
    EXPECT_EQ(error_code_, OV_SAFEBROWSING_ERROR_OTHER);
    ov_safebrowsing_cancel_round(engine_.get());
    EXPECT_EQ(Request().substr(0, 2), "s;");
}

// Six failed rounds: 60 s, then the base doubling with the random factor,
// then 8 hours; a clean round resets the count.
TEST_F(SafeBrowsingEngineTest, BackoffSchedule) {
    OpenWithLists();
    random_ = 0.5;
    // With random_ at 0.5 the delays run 60, 2700, then doubling to 21600, then 28800; the seventh
    // failure stays at 28800, so the cap holds.
    const int64_t expected[] = {60, 2700, 5400, 10800, 21600, 28800, 28800};
    for (int64_t delay : expected) {
        SCOPED_TRACE(delay);
        Request();
        EXPECT_EQ(Respond(503, ""), OV_SAFEBROWSING_UNCHANGED);
        EXPECT_EQ(Next(), delay);
    }
    // A clean round with no list lines schedules by "n:" and clears the failure count, so the next
    // failure (status 0) is back to 60.
    EXPECT_EQ(Round("n:1200\n"), OV_SAFEBROWSING_UNCHANGED);
    EXPECT_EQ(Next(), 1200);
    now_ += 1200;
    EXPECT_EQ(Next(), 2400);  // overdue
    Request();
    Respond(0, "");
    EXPECT_EQ(Next(), 60);
}

TEST_F(SafeBrowsingEngineTest, NextClampedAndRedirectFailureKeepsChanges) {
    OpenWithLists();
    // "n:0" is raised to 60 seconds and the huge value is cut to 86400.
    EXPECT_EQ(Round("n:0\n"), OV_SAFEBROWSING_UNCHANGED);
    EXPECT_EQ(Next(), 60);
    EXPECT_EQ(Round("n:4294967296000\n"), OV_SAFEBROWSING_UNCHANGED);
    EXPECT_EQ(Next(), 86400);
    ASSERT_EQ(Round("n:600\ni:a-shavar\nu:sb.test/c\n", {add_chunk(1, {{"hk1_", {"pre1"}}})}),
              OV_SAFEBROWSING_CHANGED);
    // The deletion commits before the redirect fails: the round changed the
    // database, and it counts as one failed round.
    Request();
    EXPECT_EQ(Respond(200, "n:600\ni:a-shavar\nad:1\nu:sb.test/c\n"), OV_SAFEBROWSING_NEXT_REQUEST);
    // The redirect's 500 still returns CHANGED because the deletion committed, and the 60 s delay
    // is the first back-off step.
    EXPECT_EQ(Respond(500, ""), OV_SAFEBROWSING_CHANGED);
    EXPECT_EQ(Next(), 60);
    EXPECT_EQ(Data(), "");
    // A malformed chunk after a committed deletion: the failure is reported
    // and the engine remembers the change.
    ASSERT_EQ(Round("n:600\ni:a-shavar\nu:sb.test/c\n", {add_chunk(2, {{"hk2_", {"pre1"}}})}),
              OV_SAFEBROWSING_CHANGED);
    Request();
    EXPECT_EQ(Respond(200, "n:600\ni:a-shavar\nad:2\nu:sb.test/c\n"), OV_SAFEBROWSING_NEXT_REQUEST);
    // The header claims a CHUNKLEN of 99 bytes but only five bytes follow.
    EXPECT_EQ(Respond(200, "a:3:4:99\nshort"), OV_SAFEBROWSING_FAILED);
    EXPECT_EQ(error_, "CHUNKLEN 99 is out of bounds");
    EXPECT_TRUE(ov_safebrowsing_last_round_changed(engine_.get()));
    // Both rounds' deletions stayed committed, so nothing is held.
    EXPECT_EQ(Request(), "s;1024\na-shavar;\nb-shavar;\n");
}

TEST_F(SafeBrowsingEngineTest, ChunkApplication) {
    struct Row {
        const char *name;
        std::vector<std::vector<std::string>> rounds;  // redirect responses of a-shavar per round
        std::string data;                              // rows of add_chunks_data afterwards
        std::string request;                           // the a-shavar line of the next request
    };
    const Row rows[] = {
        {"a held add chunk is skipped whole, within a response and across rounds",
         {{add_chunk(1, {{"hk1_", {"pre1"}}}) + add_chunk(1, {{"hk1_", {"pre2"}}})},
          {add_chunk(1, {{"hkX_", {"pre2"}}}) + add_chunk(2, {{"hk2_", {"pre2"}}})}},
         "1,1,hk1_," + kP1 + "|1,2,hk2_," + kP2,
         "a-shavar;a:1-2"},
        {"a host key alone is a zero-length prefix",
         {{add_chunk(3, {{"hk3_", {}}})}},
         "1,3,hk3_,",
         "a-shavar;a:3"},
        {"a sub removes one prefix of a held add chunk",
         {{add_chunk(258, {{"hk1_", {"pre1", "pre2"}}}) + sub_chunk(7, {{258, "hk1_", "pre1"}})}},
         "1,258,hk1_," + kP2,
         "a-shavar;a:258:s:7"},
        {"a sub of a whole host key",
         {{add_chunk(4, {{"hk1_", {"pre1", "pre2"}}, {"hk2_", {"pre1"}}}) +
           sub_chunk(8, {{4, "hk1_", ""}})}},
         "1,4,hk2_," + kP1,
         "a-shavar;a:4:s:8"},
        {"a sub before its add chunk waits for it, over two rounds",
         {{sub_chunk(7, {{258, "hk1_", "pre1"}, {258, "hk2_", ""}})},
          {add_chunk(
              258, {{"hk1_", {"pre1", "pre2"}}, {"hk2_", {"pre1", "pre2"}}, {"hk3_", {"pre1"}}})}},
         "1,258,hk1_," + kP2 + "|1,258,hk3_," + kP1,
         "a-shavar;a:258:s:7"},
        {"a held sub chunk is skipped",
         {{add_chunk(5, {{"hk1_", {"pre1", "pre2"}}}) + sub_chunk(7, {{5, "hk1_", "pre1"}})},
          {sub_chunk(7, {{5, "hk1_", "pre2"}})}},
         "1,5,hk1_," + kP2,
         "a-shavar;a:5:s:7"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own database; resetting engine_ at the end closes it before fresh's
        // directory goes out of scope.
        TempDirectory fresh;
        engine_.reset();
        path_ = fresh.file("sfbr.db");
        OpenWithLists();
        for (const std::vector<std::string> &redirects : row.rounds) {
            // One "u:" line per redirect body of the round.
            std::string text = "n:600\ni:a-shavar\n";
            for (size_t i = 0; i < redirects.size(); ++i) {
                text += "u:sb.test/c/" + std::to_string(i) + "\n";
            }
            // CHANGED and UNCHANGED are both accepted, since a round made only of held chunks
            // changes nothing.
            EXPECT_NE(Round(text, redirects), OV_SAFEBROWSING_FAILED) << error_;
        }
        EXPECT_EQ(Data(), row.data);
        EXPECT_EQ(Request(), "s;1024\n" + row.request + "\nb-shavar;\n");
        engine_.reset();
    }
}

TEST_F(SafeBrowsingEngineTest, ResetUnknownListAndHugeRanges) {
    OpenWithLists();
    std::string adds, subs;
    // 200 add chunks numbered 1000 to 200000; the sub chunks name add chunk 999999999, which never
    // arrives, so they stay in pending_subs.
    for (unsigned n = 1; n <= 200; ++n) {
        adds += add_chunk(n * 1000, {{"hk1_", {"pre1"}}});
        subs += sub_chunk(n * 1000, {{999999999, "hk1_", "pre1"}});
    }
    // a-shavar gets the adds and the subs; b-shavar gets only the adds.
    ASSERT_EQ(
        Round("n:600\ni:a-shavar\nu:sb.test/1\ni:b-shavar\nu:sb.test/2\n", {adds + subs, adds}),
        OV_SAFEBROWSING_CHANGED);
    // An unknown list's lines are skipped, redirects included.
    Request();
    EXPECT_EQ(Respond(200, "n:600\ni:zzz-shavar\nad:1-2147483647\nu:sb.test/3\n"),
              OV_SAFEBROWSING_UNCHANGED);
    EXPECT_EQ(next_url_, "");
    auto started = std::chrono::steady_clock::now();
    // Deletes over 1 to 2147483647 must finish within a second and clear both the held rows and
    // the pending subs of a-shavar.
    EXPECT_EQ(Round("n:600\ni:a-shavar\nad:1-2147483647\nsd:1-2147483647\n"),
              OV_SAFEBROWSING_CHANGED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(query(Path(), "SELECT count(*) FROM add_chunks_data WHERE list_id = 1"), "0");
    EXPECT_EQ(query(Path(), "SELECT count(*) FROM pending_subs"), "0");
    // b-shavar keeps all 200 of its rows.
    EXPECT_EQ(query(Path(), "SELECT count(*) FROM add_chunks_data WHERE list_id = 2"), "200");
    // "r:pleasereset" empties every list, so no list shows held chunks.
    EXPECT_EQ(Round("n:600\nr:pleasereset\n"), OV_SAFEBROWSING_CHANGED);
    EXPECT_EQ(Request(), "s;1024\na-shavar;\nb-shavar;\n");
    EXPECT_TRUE(ov_safebrowsing_is_empty(engine_.get()));
}

TEST_F(SafeBrowsingEngineTest, ListsAndParameters) {
    EXPECT_TRUE(Open());
    ov_safebrowsing_error_t *error = nullptr;
    EXPECT_FALSE(ov_safebrowsing_add_list(engine_.get(), 1, "a-list", &error));
    Keep(error);
    EXPECT_EQ(error_, "Only shavar lists are supported");
    EXPECT_TRUE(ov_safebrowsing_add_list(engine_.get(), 1, "a-shavar", &error));
    // Registering the same name under the same id again succeeds; only a different id for a held
    // name fails.
    EXPECT_TRUE(ov_safebrowsing_add_list(engine_.get(), 1, "a-shavar", &error));
    EXPECT_FALSE(ov_safebrowsing_add_list(engine_.get(), 2, "a-shavar", &error));
    Keep(error);
    EXPECT_EQ(error_, "List a-shavar is registered under id 1");
    EXPECT_EQ(ov_safebrowsing_list_id(engine_.get(), "a-shavar"), 1);
    EXPECT_EQ(ov_safebrowsing_list_id(engine_.get(), "b-shavar"), -1);
    // Registered lists survive a reopening.
    engine_.reset();
    ASSERT_TRUE(Open());
    EXPECT_EQ(ov_safebrowsing_list_id(engine_.get(), "a-shavar"), 1);

    ov_safebrowsing_params_t params;
    // Thresholds must be non-empty, nonzero and increasing: {20, 10}, {0} and a count of 0 are
    // each refused, and the refused calls leave the earlier {10, 20} in place.
    const int64_t good[] = {10, 20}, bad[] = {20, 10}, zero[] = {0};
    EXPECT_TRUE(ov_safebrowsing_params_set_backoff_thresholds(&params, good, 2, &error));
    for (auto [values, count] :
         {std::pair{bad, size_t{2}}, std::pair{zero, size_t{1}}, std::pair{good, size_t{0}}}) {
        EXPECT_FALSE(ov_safebrowsing_params_set_backoff_thresholds(&params, values, count, &error));
        Keep(error);
        EXPECT_EQ(error_, "Invalid backoff threshold");
    }
    EXPECT_EQ(params.backoff_thresholds, (std::vector<int64_t>{10, 20}));
}

TEST_F(SafeBrowsingEngineTest, DirectoryPathIsRefused) {
    ov_safebrowsing_params_t params = Params();
    params.database_path = dir_.path();
    ov_safebrowsing_error_t *error = nullptr;
    EXPECT_EQ(ov_safebrowsing_new(&params, &error), nullptr);
    Keep(error);
    EXPECT_EQ(error_, dir_.path() + " is a directory");
}

// What is recreated: only files that certainly are not a database of this
// schema. The old -wal and -shm files go with the file.
TEST_F(SafeBrowsingEngineTest, RecreatedOnlyWhenCertainlyNotOurs) {
    struct Row {
        const char *name;
        std::string sql;       // run on a fresh SQLite file (empty: write `bytes`)
        std::string bytes;     // the file's contents
        bool corrupt = false;  // then overwrite the status table's page
    };
    const Row rows[] = {
        {"not a database", "", std::string(4096, 'x')},
        {"empty file", "", ""},
        {"no status table", "CREATE TABLE other (x); INSERT INTO other VALUES (1);", ""},
        {"no status row",
         "CREATE TABLE status (schema_version TEXT NOT NULL, last_vacuum_time INTEGER NOT NULL, "
         "last_reindex_time INTEGER NOT NULL);",
         ""},
        {"other schema version",
         "CREATE TABLE status (schema_version TEXT NOT NULL, last_vacuum_time INTEGER NOT NULL, "
         "last_reindex_time INTEGER NOT NULL); INSERT INTO status VALUES ('3.0', 0, 0);",
         ""},
        {"corrupt",
         "PRAGMA page_size=4096; CREATE TABLE status (schema_version TEXT NOT NULL, "
         "last_vacuum_time INTEGER "
         "NOT NULL, last_reindex_time INTEGER NOT NULL); INSERT INTO status VALUES ('4.0', 0, 0);",
         "", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        engine_.reset();
        // Clears the database and all side files before writing the row's contents.
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
            remove((Path() + suffix).c_str());
        }
        if (row.sql.empty()) {
            write_file(Path(), row.bytes);
        } else {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, row.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        if (row.corrupt) {
            // Page 2 is the status table's root page.
            std::string bytes = file_bytes(Path());
            ASSERT_EQ(bytes.size(), 8192u);
            write_file(Path(), bytes.substr(0, 4096) + std::string(4096, '\xff'));
        }
        // A stale journal is planted for every row; opening must remove it.
        write_file(Path() + "-journal", "stale");
        ASSERT_TRUE(Open()) << error_;
        EXPECT_FALSE(file_exists(Path() + "-journal"));
        // The recreated file has one status row at version 4.0 with both maintenance times set to
        // the clock at open.
        EXPECT_EQ(query(Path(), "SELECT * FROM status"),
                  "4.0," + std::to_string(kStart) + "," + std::to_string(kStart));
        EXPECT_EQ(query(Path(), "PRAGMA journal_mode"), "wal");
        // Recreation keeps no list registrations.
        EXPECT_EQ(query(Path(), "SELECT count(*) FROM lists"), "0");
    }
}

// A write lock held by another connection is a passing failure: the open
// fails, nothing is deleted, and the next open finds the data.
TEST_F(SafeBrowsingEngineTest, BusyDatabaseIsNeverDeleted) {
    OpenWithLists();
    ASSERT_EQ(Round("n:600\ni:a-shavar\nu:sb.test/c\n", {add_chunk(1, {{"hk1_", {"pre1"}}})}),
              OV_SAFEBROWSING_CHANGED);
    // While the engine is open, another writer makes its round fail only.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE holds the write lock, so the engine's write times out after 50 ms.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Request();
    EXPECT_EQ(Respond(200, "n:600\ni:a-shavar\nad:1\n"), OV_SAFEBROWSING_FAILED);
    EXPECT_EQ(error_code_, OV_SAFEBROWSING_ERROR_OTHER);
    EXPECT_TRUE(error_.ends_with(": database is locked")) << error_;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    engine_.reset();
    // In rollback-journal mode an exclusive writer blocks readers too.
    ASSERT_EQ(
        sqlite3_exec(
            other,
            "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE; UPDATE lists SET list_name = list_name;",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_FALSE(Open());
    EXPECT_EQ(error_code_, OV_SAFEBROWSING_ERROR_OTHER);
    EXPECT_EQ(error_, "SELECT * FROM [status];: database is locked");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once the lock is released the same file opens with its data, so the failed open deleted
    // nothing.
    ASSERT_TRUE(Open()) << error_;
    EXPECT_EQ(Data(), "1,1,hk1_," + kP1);
}

// A full disk fails the response and deletes nothing.
TEST_F(SafeBrowsingEngineTest, FullDatabaseFailsTheRoundOnly) {
    OpenWithLists();
    ASSERT_EQ(Round("n:600\ni:a-shavar\nu:sb.test/c\n", {add_chunk(1, {{"hk1_", {"pre1"}}})}),
              OV_SAFEBROWSING_CHANGED);
    engine_.reset();
    ov_safebrowsing_params_t params = Params();
    // Two pages of headroom are too few for chunk 2's 4000 prefixes.
    params.max_page_count = std::stoll(query(Path(), "PRAGMA page_count")) + 2;
    ov_safebrowsing_error_t *error = nullptr;
    engine_.reset(ov_safebrowsing_new(&params, &error));
    ASSERT_TRUE(engine_);
    std::vector<HostEntry> many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back({std::to_string(1000 + i), {"pre1", "pre2"}});
    }
    // The deletion of chunk 1 commits before chunk 2 fails, so the round fails with the change
    // recorded.
    EXPECT_EQ(Round("n:600\ni:a-shavar\nad:1\nu:sb.test/c\n", {add_chunk(2, many)}),
              OV_SAFEBROWSING_FAILED);
    EXPECT_TRUE(ov_safebrowsing_last_round_changed(engine_.get()));  // the deletion committed
    EXPECT_EQ(error_code_, OV_SAFEBROWSING_ERROR_OTHER);
    EXPECT_TRUE(error_.ends_with("database or disk is full")) << error_;
    EXPECT_EQ(Request(), "s;1024\na-shavar;\nb-shavar;\n");
    EXPECT_EQ(query(Path(), "SELECT count(*) FROM add_chunks_data"), "0");
    // Both list registrations survive the failure.
    EXPECT_EQ(query(Path(), "SELECT count(*) FROM lists"), "2");
}

// 600,000 prefixes in one round: 2400 add chunks of 250 prefixes (a host
// key each), over four redirects.
TEST_F(SafeBrowsingEngineTest, FullDownloadOf600000Prefixes) {
    OpenWithLists();
    std::vector<std::string> redirects;
    std::string text = "n:600\ni:a-shavar\n";
    unsigned number = 1;
    // Four redirects of 600 chunks with 250 prefixes each make 600,000 rows.
    for (int r = 0; r < 4; ++r) {
        std::string data;
        for (int c = 0; c < 600; ++c, ++number) {
            std::vector<std::string> prefixes;
            for (int p = 0; p < 250; ++p) {
                // p stays below 251, so each chunk's values are distinct from every other chunk's;
                // they are written in host byte order.
                uint32_t value = number * 251 + static_cast<uint32_t>(p);
                prefixes.push_back(std::string(reinterpret_cast<const char *>(&value), 4));
            }
            // The chunk number's own four bytes serve as its host key, one per chunk.
            std::string key(reinterpret_cast<const char *>(&number), 4);
            data += add_chunk(number, {{key, prefixes}});
        }
        redirects.push_back(data);
        text += "u:sb.test/c/" + std::to_string(r) + "\n";
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Round(text, redirects), OV_SAFEBROWSING_CHANGED) << error_;
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(query(Path(), "SELECT count(*) FROM add_chunks_data"), "600000");
    std::printf("600000 prefixes: %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::seconds(60));  // sanitized debug build; 15 s is the release target
}

// Host-key lookups read through a connection of their own: while a long
// response transaction is applied they answer from the last committed data,
// without errors. The longest lookup is printed for the reader (it is the
// whole transaction when lookups share the writer's lock).
TEST_F(SafeBrowsingEngineTest, LookupsDuringAnUpdateReadCommittedData) {
    OpenWithLists();
    ASSERT_EQ(Round("n:600\ni:a-shavar\nu:sb.test/c/0\n", {add_chunk(1, {{"hk1_", {"pre1"}}})}),
              OV_SAFEBROWSING_CHANGED);
    std::string data;
    // Chunks 2 to 601 with 250 prefixes each give the 150,000 prefixes named in the output.
    for (unsigned number = 2; number < 602; ++number) {
        std::vector<std::string> prefixes;
        for (uint32_t p = 0; p < 250; ++p) {
            uint32_t value = number * 251 + p;
            prefixes.push_back(std::string(reinterpret_cast<const char *>(&value), 4));
        }
        data += add_chunk(number,
                          {{std::string(reinterpret_cast<const char *>(&number), 4), prefixes}});
    }
    Request();
    // The text response opens the redirect; its body is applied below while the reader runs.
    ASSERT_EQ(Respond(200, "n:600\ni:a-shavar\nu:sb.test/c/1\n"), OV_SAFEBROWSING_NEXT_REQUEST);
    std::atomic<bool> applying{true};
    int wrong = 0;
    std::vector<std::chrono::steady_clock::duration> took;
    // The reader counts every lookup that errors or returns anything but the one committed "pre1"
    // for hk1_; the new chunks use binary host keys, so hk1_'s result never changes.
    std::thread reader([&] {
        while (applying) {
            std::vector<ov_safebrowsing_prefix_t> found;
            ov_safebrowsing_error_t *error = nullptr;
            auto started = std::chrono::steady_clock::now();
            bool ok = ov_safebrowsing_find_prefixes(engine_.get(), {"hk1_"}, &found, &error);
            took.push_back(std::chrono::steady_clock::now() - started);
            ov_safebrowsing_error_free(error);
            wrong += ok && found.size() == 1 && found[0].prefix == "pre1" ? 0 : 1;
        }
    });
    EXPECT_EQ(Respond(200, data), OV_SAFEBROWSING_CHANGED) << error_;
    applying = false;
    reader.join();
    ASSERT_FALSE(took.empty());
    EXPECT_EQ(wrong, 0);
    // Sorted so that size / 2 and size * 99 / 100 index the median and the 99th percentile.
    std::sort(took.begin(), took.end());
    auto us = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    std::printf(
        "%zu lookups during a 150,000-prefix transaction: median %lld us, p99 %lld us, "
        "longest %lld us\n",
        took.size(), us(took[took.size() / 2]), us(took[took.size() * 99 / 100]), us(took.back()));
}

TEST_F(SafeBrowsingEngineTest, MaintenanceFollowsASignedClock) {
    OpenWithLists();
    ov_safebrowsing_error_t *error = nullptr;
    auto times = [&] {
        return query(Path(), "SELECT last_reindex_time, last_vacuum_time FROM status");
    };
    const std::string created = std::to_string(kStart) + "," + std::to_string(kStart);
    // Nothing is due at the creation time, so both times stay as created.
    EXPECT_TRUE(ov_safebrowsing_maintenance(engine_.get(), &error));
    EXPECT_EQ(times(), created);
    // A clock stepped back a year is not "due".
    now_ = kStart - 365 * 86400;
    EXPECT_TRUE(ov_safebrowsing_maintenance(engine_.get(), &error));
    EXPECT_EQ(times(), created);
    // Thirty days later both steps run and record now_.
    now_ = kStart + 2592000;
    EXPECT_TRUE(ov_safebrowsing_maintenance(engine_.get(), &error));
    EXPECT_EQ(times(), std::to_string(now_) + "," + std::to_string(now_));
    // A negative clock fails maintenance with an error.
    now_ = -1;
    EXPECT_FALSE(ov_safebrowsing_maintenance(engine_.get(), &error));
    Keep(error);
    EXPECT_EQ(error_, "System time is in the past");
}

}  // namespace
