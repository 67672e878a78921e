// Crash safety of the database: a child process runs update rounds,
// maintenance (VACUUM and REINDEX every time), reopenings and recreations in a
// loop and is killed with SIGKILL at pseudo-random moments. After each kill
// the file must be sound, in WAL mode, with one status row, every held add
// chunk with all of its rows, and the next request must list exactly the
// chunks held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/commons/logger.h"
#include "core/proxy/safebrowsing/safebrowsing_engine.h"
#include "core/proxy/safebrowsing/safebrowsing_protocol.h"
#include "tests/support/safebrowsing_files.h"

namespace {

// Number of fork-and-kill cycles; the closing check requires more than half of them to leave a
// database file that could be inspected.
constexpr int kKills = 50;
// Each add chunk that run_rounds writes holds one host entry with three prefixes, so a complete
// chunk has exactly this many rows in add_chunks_data.
constexpr unsigned kPrefixesPerChunk = 3;

// Zero vacuum and reindex intervals make every ov_safebrowsing_maintenance call in the child treat
// both steps as due, so kills can land inside VACUUM or REINDEX.
ov_safebrowsing_params_t params_for(const std::string &path) {
    ov_safebrowsing_params_t params;
    params.database_path = path;
    params.data_url = "https://sb.test/sfbrdata.html";
    params.vacuum_interval = 0;
    params.reindex_interval = 0;
    return params;
}

// Feeds one HTTP 200 body into the open round and discards the result, the follow-up request and
// any error, because the child only has to produce writes.
void respond(ov_safebrowsing_t *engine, const std::string &body) {
    ov_safebrowsing_request_t *next = nullptr;
    ov_safebrowsing_error_t *error = nullptr;
    ov_safebrowsing_process_data_response(engine, 200, body.data(), body.size(), &next, &error);
    ov_safebrowsing_request_free(next);
    ov_safebrowsing_error_free(error);
}

// The child: never returns.
[[noreturn]] void run_rounds(const std::string &path) {
    logger_set_default_callback(nullptr, nullptr);
    // Chunk numbers rise by two per round and keep rising across recreations, so a recreated file
    // starts with higher numbers than the old one held.
    unsigned number = 1;
    for (unsigned iteration = 0;; ++iteration) {
        // On iterations 3, 7, 11, … the database and its side files are removed so the next open
        // recreates it; the main file goes last, and a kill after it leaves no file, the case the
        // parent skips.
        if (iteration % 4 == 3) {
            for (const char *suffix : {"-wal", "-shm", "-journal", ""}) {
                remove((path + suffix).c_str());
            }
        }
        ov_safebrowsing_params_t params = params_for(path);
        ov_safebrowsing_error_t *error = nullptr;
        ov_safebrowsing_t *engine = ov_safebrowsing_new(&params, &error);
        if (engine == nullptr) {
            // An exit code rather than a signal makes the parent's WIFSIGNALED assertion fail, so
            // an open failure in the child is reported.
            _exit(3);
        }
        ov_safebrowsing_add_list(engine, 1, "a-shavar", &error);
        for (int round = 0; round < 3; ++round, number += 2) {
            ov_safebrowsing_request_t *request = nullptr;
            // A data request has to open the round before responses are accepted; the body itself
            // is not needed.
            ov_safebrowsing_make_data_request(engine, 1024, &request, &error);
            ov_safebrowsing_request_free(request);
            // Deletes lag the adds by two rounds: at number 5 the response deletes add chunk 1, at
            // 7 chunk 3, and for numbers 1 and 3 nothing is deleted, so only odd chunks are ever
            // removed.
            std::string deletes = number > 4 ? "ad:" + std::to_string(number - 4) + "\n" : "";
            // The "u:" line makes this response ask for a further request, which the next respond
            // call answers with the chunk data.
            respond(engine, "n:60\ni:a-shavar\n" + deletes + "u:sb.test/c\n");
            // The host key cycles through ten values by number % 10; the three prefixes match
            // kPrefixesPerChunk.
            HostEntry entry{"hk" + std::to_string(number % 10) + "_", {"pre1", "pre2", "pre3"}};
            // Two chunks share one body, so a kill while it is applied can hit between them; each
            // must end up whole or absent.
            respond(engine, add_chunk(number, {entry}) + add_chunk(number + 1, {entry}));
        }
        ov_safebrowsing_maintenance(engine, &error);
        ov_safebrowsing_error_free(error);
        ov_safebrowsing_free(engine);
    }
}

TEST(SafeBrowsingCrash, KilledAtRandomPointsLeavesASoundDatabase) {
    TempDirectory dir;
    std::string path = dir.file("sfbr.db");
    // A fixed seed makes the sequence of kill delays the same on every run.
    std::mt19937 random(20261213);
    int checked = 0;
    for (int kill_number = 0; kill_number < kKills; ++kill_number) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            run_rounds(path);
        }
        // The kill lands between 5 ms and just under 155 ms after the fork.
        usleep(5000 + random() % 150000);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;
        if (!file_exists(path)) {
            continue;  // killed between removing and recreating
        }
        EXPECT_EQ(query(path, "PRAGMA integrity_check"), "ok");
        ov_safebrowsing_params_t params = params_for(path);
        ov_safebrowsing_error_t *error = nullptr;
        // Reopening puts the killed file through the engine's own open path, which must succeed
        // before the state checks run.
        ov_safebrowsing_t *engine = ov_safebrowsing_new(&params, &error);
        ASSERT_NE(engine, nullptr) << error->message;
        ov_safebrowsing_add_list(engine, 1, "a-shavar", &error);
        EXPECT_EQ(query(path, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(query(path, "SELECT count(*), schema_version FROM status"), "1,4.0");
        // Lists held add chunks whose row count is not three; an empty result means no chunk was
        // left half written.
        EXPECT_EQ(query(path,
                        "SELECT chunk_number FROM add_chunks a WHERE (SELECT count(*) FROM "
                        "add_chunks_data d "
                        "WHERE d.list_id = a.list_id AND d.chunk_number = a.chunk_number) != " +
                            std::to_string(kPrefixesPerChunk)),
                  "");
        // Counts data rows with no add_chunks header row, which must also be zero.
        EXPECT_EQ(query(path,
                        "SELECT count(*) FROM add_chunks_data d WHERE NOT EXISTS (SELECT 1 FROM "
                        "add_chunks a "
                        "WHERE a.list_id = d.list_id AND a.chunk_number = d.chunk_number)"),
                  "0");
        std::vector<uint32_t> held;
        // Yields numbers like "2|4|6", or "NULL" when list 1 holds no chunks, which the loop below
        // skips.
        std::string numbers =
            query(path,
                  "SELECT group_concat(chunk_number, '|') FROM (SELECT chunk_number FROM "
                  "add_chunks WHERE list_id = 1 ORDER BY 1)");
        // Each pass cuts up to the next '|'; for the last number end is npos, substr takes the
        // rest and at jumps to the end. Example "2|4": 2 with at = 2, then 4 and stop.
        for (size_t at = 0; at < numbers.size() && numbers != "NULL";) {
            size_t end = numbers.find('|', at);
            held.push_back(static_cast<uint32_t>(std::stoul(numbers.substr(at, end - at))));
            at = end == std::string::npos ? numbers.size() : end + 1;
        }
        ov_safebrowsing_request_t *request = nullptr;
        // A size of 0 leaves out the "s;" line, so the body is only the list line.
        ASSERT_TRUE(ov_safebrowsing_make_data_request(engine, 0, &request, &error));
        // The child sends no sub chunks, so the expected line has only an "a:" part, or nothing
        // after the semicolon when no chunk is held.
        std::string ranges = sb_format_ranges(held);
        EXPECT_EQ(std::string(request->body, request->body_length),
                  "a-shavar;" + (ranges.empty() ? "" : "a:" + ranges) + "\n");
        ov_safebrowsing_request_free(request);
        ov_safebrowsing_free(engine);
        ++checked;
    }
    // More than 25 of the 50 kills must have been checked.
    EXPECT_GT(checked, kKills / 2);
}

}  // namespace
