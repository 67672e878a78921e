/*
 * Tests of OvSafeBrowsingV2 and the exported ov_safebrowsing_* functions, driven by a scripted
 * host callback. They cover initialisation errors, update rounds that store chunks in sfbr.db,
 * hosts that answer never, twice or too late, bounded log lines, one owner per directory, a busy
 * or damaged SQLite file, concurrent rounds, and prefix and full-hash lookups with their cache.
 * FakeHost answers each POST from a queue and passes the answer back through
 * ov_safebrowsing_process_http_response with the context it received. FakeTransport holds a
 * lookup's full-hash request until the test completes it. The fixture's TearDown shuts the
 * exported state down after every test.
 */
#include "core/proxy/safebrowsing/safebrowsing_v2.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/proxy/safebrowsing/safebrowsing_hash.h"
#include "ovcore/ovcore.h"
#include "tests/support/log_capture.h"
#include "tests/support/safebrowsing_files.h"

namespace {

using namespace std::string_literals;

// Shared by every FakeHost: how many post callbacks are running right now, and the most seen at
// once, so concurrent rounds can be checked for overlap.
std::atomic<int> posts_inside{0};
std::atomic<int> most_posts_inside{0};

// The host side of a round: answers each POST from a queue of replies.
struct FakeHost {
    // answer replies once, never gives no reply, and twice adds a second valid data response after
    // the first reply. keep_context is not consulted by post; kept_context is stored in every
    // mode.
    enum class Mode { answer, never, twice, keep_context };
    struct Reply {
        unsigned status;
        std::string body;
    };
    std::deque<Reply> replies;
    std::vector<std::string> urls;
    Mode mode = Mode::answer;
    void *kept_context = nullptr;
    std::vector<int> results;

    // Each URL is recorded before the reply is chosen, so tests can check which requests a round
    // made, even unanswered ones.
    static void post(void *user_data, const char *url, const char *, size_t, void *context) {
        auto *host = static_cast<FakeHost *>(user_data);
        host->urls.push_back(url);
        // Rounds of several threads must not overlap: count the callbacks
        // running at once, over every host.
        int now_inside = ++posts_inside;
        most_posts_inside = std::max(most_posts_inside.load(), now_inside);
        // The short sleep widens the window in which two overlapping rounds would both be counted
        // inside.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Once the queue is empty every POST gets 503 with no body, so an unscripted request fails
        // as an HTTP error instead of hanging.
        Reply reply = host->replies.empty() ? Reply{503, ""} : host->replies.front();
        if (!host->replies.empty()) {
            host->replies.pop_front();
        }
        // Kept so a test can answer again after the round has ended.
        host->kept_context = context;
        if (host->mode != Mode::never) {
            host->results.push_back(
                ov_safebrowsing_process_http_response(context, reply.status, reply.body.data(),
                                                      static_cast<unsigned>(reply.body.size())));
        }
        if (host->mode == Mode::twice) {
            host->results.push_back(
                ov_safebrowsing_process_http_response(context, 200, "n:60\n", 5));
        }
        --posts_inside;
    }
};

// An add chunk with one host key and one 4-byte prefix, as built by the add_chunk support helper.
std::string chunk_one(unsigned number) {
    return add_chunk(number, {{"hk1_", {"pre1"}}});
}

class SafeBrowsingV2Test : public ::testing::Test {
  protected:
    void TearDown() override { ov_safebrowsing_shutdown(); }

    std::shared_ptr<OvSafeBrowsingV2> Create() {
        OvSafeBrowsingV2::Config config;
        config.directory = dir_.path();
        config.update_host = "sb.test";
        return OvSafeBrowsingV2::create(config);
    }

    std::string Db() const { return dir_.file("sfbr.db"); }
    // query() joins columns with "," and rows with "|", so two chunks of list 1 read "1,1|1,2".
    std::string Chunks() {
        return query(Db(), "SELECT list_id, chunk_number FROM add_chunks ORDER BY 1, 2");
    }

    TempDirectory dir_;
    FakeHost host_;
};

// Before init, update returns -1 without calling post. Init also returns -1, with one logged
// error, for an empty or null directory and for one that cannot be created.
TEST_F(SafeBrowsingV2Test, WithoutInitialisationNothingIsCalled) {
    LogCapture log;
    bool updated = false;
    EXPECT_EQ(ov_safebrowsing_update(FakeHost::post, &host_, &updated), -1);
    EXPECT_TRUE(host_.urls.empty());
    EXPECT_TRUE(log.contains("ov_safebrowsing_update: Not initialized"));
    for (const char *directory : {"", static_cast<const char *>(nullptr)}) {
        log.clear();
        EXPECT_EQ(ov_safebrowsing_init(directory, nullptr), -1);
        EXPECT_EQ(log.messages(LOG_LEVEL_ERROR),
                  std::vector<std::string>{"OvSafeBrowsingV2: Directory path is not specified"});
    }
    log.clear();
    EXPECT_EQ(ov_safebrowsing_init("/proc/no/such/dir", nullptr), -1);
    EXPECT_EQ(log.messages(LOG_LEVEL_ERROR),
              std::vector<std::string>{"OvSafeBrowsingV2: Failed to mkdir /proc/no/such/dir"});
}

TEST_F(SafeBrowsingV2Test, RoundsThroughTheExportedFunctions) {
    std::string directory = dir_.file("data");
    ASSERT_EQ(ov_safebrowsing_init(directory.c_str(), "sb.test"), 0);
    // A second init returns 0 and leaves the first directory and host in place.
    EXPECT_EQ(ov_safebrowsing_init("ignored", nullptr), 0);  // already initialised
    // The data response schedules 1800 s and redirects the malware list to one chunk URL, which
    // the second reply answers.
    host_.replies = {{200, "n:1800\ni:orvane-malware-shavar\nu:sb.test/c/1\n"},
                     {200, chunk_one(1)}};
    bool updated = false;
    int next = ov_safebrowsing_update(FakeHost::post, &host_, &updated);
    // One second less than the scheduled value is accepted too.
    EXPECT_TRUE(next == 1800 || next == 1799) << next;
    EXPECT_TRUE(updated);
    EXPECT_EQ(host_.urls,
              (std::vector<std::string>{"https://sb.test/sfbrdata.html", "https://sb.test/c/1"}));
    EXPECT_EQ(host_.results, (std::vector<int>{-2, -1}));
    // An HTTP failure leaves the flag alone and backs off a minute.
    updated = false;
    // The queue is now empty, so this round gets a 503.
    next = ov_safebrowsing_update(FakeHost::post, &host_, &updated);
    EXPECT_TRUE(next == 60 || next == 59) << next;
    EXPECT_FALSE(updated);
    ov_safebrowsing_shutdown();
    // Everything is in the database file itself after the checkpoint.
    EXPECT_EQ(file_bytes(directory + "/sfbr.db-wal"), "");
    EXPECT_EQ(query(directory + "/sfbr.db", "SELECT list_id, chunk_number FROM add_chunks"), "1,1");
    // After shutdown the exported functions act uninitialised again.
    EXPECT_EQ(ov_safebrowsing_update(FakeHost::post, &host_, &updated), -1);
}

TEST_F(SafeBrowsingV2Test, HostCallbackBugsAreRefusedAndLogged) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    LogCapture log;
    // Never answers: the round fails, and the next one runs.
    host_.mode = FakeHost::Mode::never;
    EXPECT_EQ(wrapper->update(FakeHost::post, &host_, nullptr), 60);
    EXPECT_EQ(log.messages(LOG_LEVEL_ERROR),
              std::vector<std::string>{
                  "ov_safebrowsing_update: ov_safebrowsing_process_data_response: 0 (unexpected)"});
    // Answers twice: the second answer is refused.
    log.clear();
    host_.mode = FakeHost::Mode::twice;
    // The first answer schedules 900 s. The extra answer from twice mode must return -3 and leave
    // the round's result alone.
    host_.replies = {{200, "n:900\n"}};
    EXPECT_GE(wrapper->update(FakeHost::post, &host_, nullptr), 899);
    EXPECT_EQ(host_.results, (std::vector<int>{-5, -3}));
    EXPECT_EQ(log.messages(LOG_LEVEL_ERROR),
              std::vector<std::string>{
                  "ov_safebrowsing_process_http_response: the request was already answered"});
    // Answers after the round ended: refused.
    log.clear();
    // This context belongs to the round that has just ended.
    EXPECT_EQ(ov_safebrowsing_process_http_response(host_.kept_context, 200, "n:60\n", 5), -3);
    EXPECT_EQ(log.messages(LOG_LEVEL_ERROR),
              std::vector<std::string>{
                  "ov_safebrowsing_process_http_response: no update round for this context"});
    // A null context is refused the same way.
    EXPECT_EQ(ov_safebrowsing_process_http_response(nullptr, 200, nullptr, 0), -3);
    // None of these misuses may wipe the database.
    EXPECT_FALSE(
        log.contains("reinit: Removing database files and initializing with path: " + dir_.path()));
}

// A hostile server line reaches the log cut to 96 bytes and escaped.
TEST_F(SafeBrowsingV2Test, ServerLinesInTheLogAreBoundedAndEscaped) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    LogCapture log;
    // One line far longer than 96 bytes ending in an escape sequence, and one with control bytes
    // and a CRLF ending. The expectations show the CR is dropped with the line end, and the rest
    // is escaped.
    host_.replies = {{200, "n:" + std::string(300, '7') + "\x1b[2J\n"},
                     {200, "i:x\nn:\x01\x00\r\n"s}};
    wrapper->update(FakeHost::post, &host_, nullptr);
    wrapper->update(FakeHost::post, &host_, nullptr);
    std::vector<std::string> failures;
    for (const std::string &line : log.messages(LOG_LEVEL_DEBUG)) {
        // Only the debug lines for error code (2), the parse failures, are collected.
        if (line.find("(2)") != std::string::npos) {
            failures.push_back(line);
        }
    }
    EXPECT_EQ(failures,
              (std::vector<std::string>{
                  "ov_safebrowsing_update: ov_safebrowsing_process_data_response: (2) Parsing data "
                  "response line: n:" +
                      std::string(94, '7') + "...",
                  "ov_safebrowsing_update: ov_safebrowsing_process_data_response: (2) Parsing data "
                  "response line: n:\\x01\\x00",
              }));
}

// One process per directory: a second opener is refused, and never
// touches the files.
TEST_F(SafeBrowsingV2Test, SecondOpenerIsRefused) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    // Stores chunk 3 under the phishing list, id 2, so the later check shows the files untouched.
    host_.replies = {{200, "n:900\ni:orvane-phishing-shavar\nu:sb.test/c\n"}, {200, chunk_one(3)}};
    wrapper->update(FakeHost::post, &host_, nullptr);
    {
        LogCapture log;
        // Refused inside the same process while the first wrapper holds the directory.
        EXPECT_FALSE(Create());
        EXPECT_EQ(log.messages(LOG_LEVEL_ERROR),
                  std::vector<std::string>{"OvSafeBrowsingV2: " + dir_.path() +
                                           " is in use by another process"});
    }
    // A forked child is a separate process. It exits 0 only if its init is refused.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        logger_set_default_callback(nullptr, nullptr);
        _exit(ov_safebrowsing_init(dir_.path().c_str(), nullptr) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Neither refusal touched the stored chunk.
    EXPECT_EQ(Chunks(), "2,3");
}

// Another connection holding the write lock fails the round; nothing is
// deleted and the next round goes on from the same data.
TEST_F(SafeBrowsingV2Test, BusyDatabaseFailsTheRoundOnly) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    host_.replies = {{200, "n:900\ni:orvane-malware-shavar\nu:sb.test/c\n"},
                     {200, chunk_one(1) + chunk_one(2)}};
    wrapper->update(FakeHost::post, &host_, nullptr);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, so the wrapper's writes in the next round
    // fail.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    LogCapture log;
    // "ad:1" would delete chunk 1 if the round could write.
    host_.replies = {{200, "n:900\ni:orvane-malware-shavar\nad:1\n"}};
    bool updated = false;
    wrapper->update(FakeHost::post, &host_, &updated);
    EXPECT_FALSE(updated);
    // A busy database is no reason to delete the files.
    EXPECT_FALSE(
        log.contains("reinit: Removing database files and initializing with path: " + dir_.path()));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Chunk 1 survived the failed round.
    EXPECT_EQ(Chunks(), "1,1|1,2");
    host_.replies = {{200, "n:900\ni:orvane-malware-shavar\nad:1\n"}};
    // The same reply succeeds once the lock is gone.
    wrapper->update(FakeHost::post, &host_, &updated);
    EXPECT_TRUE(updated);
    EXPECT_EQ(Chunks(), "1,2");
}

// Rounds of two threads run one after the other; neither disturbs the
// other's database.
TEST_F(SafeBrowsingV2Test, TwoThreadsUpdatingAtOnce) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    LogCapture log;
    FakeHost hosts[2];
    for (unsigned i = 0; i < 2; ++i) {
        for (unsigned round = 0; round < 5; ++round) {
            // Chunk numbers 1..5 and 101..105 never collide, so the ten rows expected below need
            // every round of both threads to be stored.
            unsigned number = 1 + i * 100 + round;
            hosts[i].replies.push_back({200, "n:900\ni:orvane-malware-shavar\nu:sb.test/c\n"});
            hosts[i].replies.push_back({200, chunk_one(number)});
        }
    }
    // Reset, since earlier tests in this process also count posts.
    most_posts_inside = 0;
    auto run = [&](FakeHost *host) {
        for (int round = 0; round < 5; ++round) {
            wrapper->update(FakeHost::post, host, nullptr);
        }
    };
    std::thread a(run, &hosts[0]), b(run, &hosts[1]);
    a.join();
    b.join();
    // A maximum of 1 means no two post callbacks ever ran at once, so the rounds ran one after the
    // other.
    EXPECT_EQ(most_posts_inside.load(), 1);
    EXPECT_EQ(query(Db(), "SELECT count(*) FROM add_chunks"), "10");
    EXPECT_TRUE(log.messages(LOG_LEVEL_ERROR).empty());
    EXPECT_FALSE(wrapper->isDatabaseEmpty());
}

// A damaged file (here: the add_chunks index's page overwritten under the
// open wrapper) is replaced, after the old engine is closed; the next round
// starts from empty lists.
TEST_F(SafeBrowsingV2Test, DamagedDatabaseIsReinitialised) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    host_.replies = {{200, "n:900\ni:orvane-malware-shavar\nu:sb.test/c\n"}, {200, chunk_one(1)}};
    wrapper->update(FakeHost::post, &host_, nullptr);
    // Another connection's write makes the wrapper's connection drop its
    // page cache; the checkpoint puts every page into the file.
    ASSERT_EQ(query(Db(),
                    "UPDATE status SET last_vacuum_time = last_vacuum_time; PRAGMA "
                    "wal_checkpoint(TRUNCATE)"),
              "0,0,0");
    // The root page of the add_chunks unique index. Page numbers start at 1, so with 4096-byte
    // pages page p starts at byte (p-1)×4096.
    size_t page = std::stoul(query(
        Db(), "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_add_chunks_1'"));
    std::string bytes = file_bytes(Db());
    ASSERT_GE(bytes.size(), page * 4096);
    // Filling the page with 0xff makes it unreadable as a b-tree page.
    bytes.replace((page - 1) * 4096, 4096, std::string(4096, '\xff'));
    write_file(Db(), bytes);
    LogCapture log;
    host_.replies = {{200, "n:900\n"}};
    // The round's first query reads the damaged index. The error is logged, the files are removed
    // and a fresh database is created.
    wrapper->update(FakeHost::post, &host_, nullptr);
    EXPECT_TRUE(
        log.contains("reinit: Removing database files and initializing with path: " + dir_.path()));
    EXPECT_EQ(log.messages(LOG_LEVEL_ERROR),
              std::vector<std::string>{"ov_safebrowsing_update: ov_safebrowsing_make_data_request: "
                                       "(1) SELECT [chunk_number] FROM "
                                       "[add_chunks] WHERE [list_id] = ?1 ORDER BY [chunk_number]: "
                                       "database disk image is malformed"});
    // The new file is sound and holds no chunks.
    EXPECT_EQ(query(Db(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Chunks(), "");
    host_.urls.clear();
    // With empty lists the data response has no redirects, so only one POST is made.
    EXPECT_EQ(wrapper->update(FakeHost::post, &host_, nullptr), 900);
    EXPECT_EQ(host_.urls.size(), 1u);
}

// A transport that keeps the request and answers when told.
struct FakeTransport : OvSafeBrowsingHashTransport {
    // Every request is recorded, and done keeps the latest callback for the test to call.
    std::vector<std::pair<std::string, std::string>> posts;
    Done done;
    void post(const std::string &url, const std::string &body, Done callback) override {
        posts.emplace_back(url, body);
        done = std::move(callback);
    }
};

TEST_F(SafeBrowsingV2Test, LookupThroughStoredPrefixesAndFullHashes) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    std::string key = sb_host_keys("example.com")[0];
    std::string evil = sb_full_hash("evil.example.com/");
    std::string phish = sb_full_hash("phish.example.com/");
    // The malware list gets a 4-byte prefix of evil, so lookups need a full-hash request. The
    // phishing list gets phish's full 32-byte hash (4-byte key + count + 32 = 37 bytes), so
    // lookups decide locally.
    host_.replies = {
        {200,
         "n:900\ni:orvane-malware-shavar\nu:sb.test/c\ni:orvane-phishing-shavar\nu:sb.test/d\n"},
        {200, add_chunk(1, {{key, {evil.substr(0, 4)}}})},
        {200, "a:2:32:37\n" + key + "\x01" + phish}};
    wrapper->update(FakeHost::post, &host_, nullptr);
    struct Row {
        const char *domain;
        CheckStatus immediate;
        unsigned status;     // of the full-hash answer, when one is asked for
        std::string answer;  // its body
        CheckStatus answered;
    };
    // No prefix match means not_blocked at once. A stored full hash means phishing at once, for
    // subdomains too. A prefix match alone stays pending until the answer: a matching hash in the
    // same list gives malware, another hash or list gives not_blocked, and a malformed body or
    // status 0 gives failed.
    const Row rows[] = {
        {"good.example.com", CheckStatus::not_blocked, 0, "", CheckStatus::pending},
        {"phish.example.com", CheckStatus::phishing, 0, "", CheckStatus::pending},
        {"www.phish.example.com", CheckStatus::phishing, 0, "", CheckStatus::pending},
        {"evil.example.com", CheckStatus::pending, 200, "orvane-malware-shavar:1:32\n" + evil,
         CheckStatus::malware},
        {"a.evil.example.com", CheckStatus::pending, 200, "orvane-malware-shavar:1:32\n" + evil,
         CheckStatus::malware},
        {"evil.example.com", CheckStatus::pending, 200, "orvane-malware-shavar:1:32\n" + phish,
         CheckStatus::not_blocked},
        {"evil.example.com", CheckStatus::pending, 200, "other-shavar:1:32\n" + evil,
         CheckStatus::not_blocked},
        {"evil.example.com", CheckStatus::pending, 200, "orvane-malware-shavar:1:31\n" + evil,
         CheckStatus::failed},
        {"evil.example.com", CheckStatus::pending, 0, "", CheckStatus::failed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.domain + (" " + row.answer.substr(0, 25)));
        // Full-hash answers are cached by the wrapper: each row starts with a
        // fresh one on the same database.
        wrapper.reset();
        wrapper = Create();
        ASSERT_TRUE(wrapper);
        FakeTransport transport;
        CheckStatus answered = CheckStatus::pending;
        EXPECT_EQ(
            wrapper->lookup(row.domain, transport, [&](CheckStatus status) { answered = status; }),
            row.immediate);
        if (row.immediate != CheckStatus::pending) {
            EXPECT_TRUE(transport.posts.empty());
            continue;
        }
        ASSERT_EQ(transport.posts.size(), 1u);
        EXPECT_EQ(transport.posts[0].first, "https://sb.test/sfbrhash.html");
        // One matching 4-byte prefix, in sb_full_hash_request's "4:4\n" form.
        EXPECT_EQ(transport.posts[0].second, "4:4\n" + evil.substr(0, 4));
        // The lookup's callback runs inside done.
        transport.done(row.status, row.answer);
        EXPECT_EQ(answered, row.answered);
    }
}

// A good full-hash answer decides later lookups under the same prefixes
// without a request; a failed one is not kept.
TEST_F(SafeBrowsingV2Test, FullHashAnswersAreCached) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    std::string key = sb_host_keys("example.com")[0];
    std::string evil = sb_full_hash("evil.example.com/");
    host_.replies = {{200, "n:900\ni:orvane-malware-shavar\nu:sb.test/c\n"},
                     {200, add_chunk(1, {{key, {evil.substr(0, 4)}}})}};
    wrapper->update(FakeHost::post, &host_, nullptr);
    CheckStatus answered = CheckStatus::pending;
    auto answer = [&](CheckStatus status) { answered = status; };
    FakeTransport failing;
    ASSERT_EQ(wrapper->lookup("evil.example.com", failing, answer), CheckStatus::pending);
    // The failure is reported but not cached, so the next lookup posts again.
    failing.done(503, "");
    EXPECT_EQ(answered, CheckStatus::failed);
    FakeTransport good;
    ASSERT_EQ(wrapper->lookup("evil.example.com", good, answer), CheckStatus::pending);
    ASSERT_EQ(good.posts.size(), 1u);
    good.done(200, "orvane-malware-shavar:1:32\n" + evil);
    EXPECT_EQ(answered, CheckStatus::malware);
    FakeTransport none;
    // The none transport is never given a request: both lookups are settled from the cached
    // answer, the subdomain through its "evil.example.com/" expression.
    EXPECT_EQ(wrapper->lookup("evil.example.com", none, answer), CheckStatus::malware);
    EXPECT_EQ(wrapper->lookup("a.evil.example.com", none, answer), CheckStatus::malware);
    EXPECT_TRUE(none.posts.empty());
}

// A database whose lists carry other ids is not ours to use, nor to delete.
TEST_F(SafeBrowsingV2Test, ListUnderAnotherIdIsAnError) {
    auto wrapper = Create();
    ASSERT_TRUE(wrapper);
    wrapper.reset();
    // Moves both lists to ids 11 and 12 while no wrapper is open.
    ASSERT_EQ(query(Db(), "UPDATE lists SET list_id = list_id + 10"), "");
    LogCapture log;
    EXPECT_FALSE(Create());
    EXPECT_EQ(log.messages(LOG_LEVEL_ERROR),
              std::vector<std::string>{
                  "OvSafeBrowsingV2: list orvane-malware-shavar is held under id 11, expected 1"});
    // The refused open left the foreign ids in place.
    EXPECT_EQ(query(Db(), "SELECT list_id FROM lists ORDER BY 1"), "11|12");
}

}  // namespace
