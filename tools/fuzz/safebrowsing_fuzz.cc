// Feeds Safe Browsing v2 server bytes to the update parsers and the engine.
// The first byte picks the road: 0 a text response, 1 chunk data, 3 a
// full-hash response, anything else a whole round on a database in a temporary directory (the text
// response up to the first "\xfe\xfe", then the rest as the answer to every
// redirect). Checks what the parsers promise (bounded numbers, hash lengths 4
// or 32, redirects only to the update host, no CR/LF/space/NUL/"@"), and that
// every round ends with the engine idle and able to start the next.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/commons/logger.h"
#include "core/proxy/safebrowsing/safebrowsing_engine.h"
#include "core/proxy/safebrowsing/safebrowsing_hash.h"
#include "core/proxy/safebrowsing/safebrowsing_protocol.h"

namespace {

// Prints the reason before aborting, so a crash report names the broken promise.
void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "safebrowsing_fuzz: %s\n", what);
        abort();
    }
}

// Redirects are allowed only to this host; fuzz_response checks each parsed redirect against it.
const sb_redirect_policy_t kPolicy{"sb.test", {}};

// Each range must be ordered and lie within 1..SB_CHUNK_NUMBER_MAX: 3-3 passes, while 0-2 or 5-4
// abort.
void check_ranges(const std::vector<sb_range_t> &ranges) {
    for (const sb_range_t &range : ranges) {
        check(range.first >= 1 && range.first <= range.last && range.last <= SB_CHUNK_NUMBER_MAX,
              "range");
    }
}

// A failed parse must come with a message; a successful one must keep the next-update delay within
// its bounds and every list's ranges and redirects well formed.
void fuzz_response(std::string_view body) {
    sb_data_response_t response;
    std::string error;
    if (sb_parse_data_response(body, kPolicy, &response, &error) != 0) {
        check(!error.empty(), "failure without a message");
        return;
    }
    check(response.next_seconds >= SB_NEXT_MIN_SECONDS &&
              response.next_seconds <= SB_NEXT_MAX_SECONDS,
          "next");
    for (const sb_list_update_t &list : response.lists) {
        check_ranges(list.add_deletes);
        check_ranges(list.sub_deletes);
        for (const std::string &url : list.redirects) {
            // The URL must begin with exactly "sb.test" and end there or go on with '/', so
            // "sb.testx/..." is rejected.
            check(url.compare(0, 7, "sb.test") == 0 && (url.size() == 7 || url[7] == '/'),
                  "redirect host");
            // The explicit length of 5 keeps the NUL in the set of forbidden bytes; read as a C
            // string the set would end before it.
            check(url.find_first_of(std::string_view("\r\n \0@", 5)) == std::string::npos,
                  "redirect bytes");
        }
    }
}

// Every parsed chunk must have a number in range, a hash length of 4 or 32, four-byte host keys,
// and prefixes that are either empty or as long as the chunk's hash length.
void fuzz_chunks(std::string_view data) {
    std::vector<sb_chunk_t> chunks;
    std::string error;
    if (sb_parse_chunks(data, &chunks, &error) != 0) {
        check(!error.empty(), "failure without a message");
        return;
    }
    for (const sb_chunk_t &chunk : chunks) {
        check(chunk.number >= 1 && chunk.number <= SB_CHUNK_NUMBER_MAX, "chunk number");
        check(chunk.hash_length == 4 || chunk.hash_length == 32, "hash length");
        for (const sb_chunk_entry_t &entry : chunk.entries) {
            check(entry.host_key.size() == 4, "host key");
            check(entry.prefix.empty() || entry.prefix.size() == chunk.hash_length, "prefix");
        }
    }
}

// mkdtemp rewrites the XXXXXX in place, so after engine() runs this buffer holds the real
// directory name that remove_database uses.
char g_dir[] = "/tmp/safebrowsing-fuzz-XXXXXX";
ov_safebrowsing_t *g_engine = nullptr;

// The database goes with the process.
void remove_database() {
    // The engine is freed before its files go; the database and any of its -wal, -shm and -journal
    // side files are unlinked, then the emptied directory.
    ov_safebrowsing_free(g_engine);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        unlink((std::string(g_dir) + "/sfbr.db" + suffix).c_str());
    }
    rmdir(g_dir);
}

void fuzz_full_hashes(std::string_view data) {
    std::vector<sb_full_hash_t> hashes;
    std::string error;
    if (sb_parse_full_hash_response(data, &hashes, &error) != 0) {
        check(!error.empty(), "failure without a message");
        return;
    }
    for (const sb_full_hash_t &hash : hashes) {
        check(hash.hash.size() == SB_FULL_HASH_LENGTH && !hash.list.empty(), "full hash");
    }
}

// Built once per process: logging off, a fresh directory, cleanup registered, then the engine with
// lists 1 and 2. Every round reuses this database, so what earlier inputs stored carries into
// later ones.
ov_safebrowsing_t *engine() {
    static ov_safebrowsing_t *shared = [] {
        logger_set_default_callback(nullptr, nullptr);
        check(mkdtemp(g_dir) != nullptr, "mkdtemp");
        atexit(remove_database);
        ov_safebrowsing_params_t params;
        params.database_path = std::string(g_dir) + "/sfbr.db";
        params.data_url = "https://sb.test/sfbrdata.html";
        ov_safebrowsing_error_t *error = nullptr;
        ov_safebrowsing_t *created = ov_safebrowsing_new(&params, &error);
        check(created != nullptr, "open");
        check(ov_safebrowsing_add_list(created, 1, "a-shavar", &error), "list a");
        check(ov_safebrowsing_add_list(created, 2, "b-shavar", &error), "list b");
        g_engine = created;
        return created;
    }();
    return shared;
}

// Asks for a data request and reports only whether the engine agreed; the request and error are
// freed either way, so this works as a probe for an idle engine.
bool start_round(ov_safebrowsing_t *sb) {
    ov_safebrowsing_request_t *request = nullptr;
    ov_safebrowsing_error_t *error = nullptr;
    bool ok = ov_safebrowsing_make_data_request(sb, 1024, &request, &error);
    ov_safebrowsing_request_free(request);
    ov_safebrowsing_error_free(error);
    return ok;
}

// "A\xfe\xfeB" gives the first response "A" and the later answer "B"; without the marker the later
// answer is empty.
void fuzz_round(std::string_view data) {
    ov_safebrowsing_t *sb = engine();
    size_t split = data.find("\xfe\xfe");
    std::string_view text = data.substr(0, split);
    std::string_view chunks =
        split == std::string_view::npos ? std::string_view() : data.substr(split + 2);
    // The previous input's round was cancelled, so a new round must start here.
    check(start_round(sb), "round while idle");
    std::string_view body = text;
    int result;
    do {
        ov_safebrowsing_request_t *next = nullptr;
        ov_safebrowsing_error_t *error = nullptr;
        result =
            ov_safebrowsing_process_data_response(sb, 200, body.data(), body.size(), &next, &error);
        // A next request must come exactly with NEXT_REQUEST, and an error exactly with FAILED.
        check((result == OV_SAFEBROWSING_NEXT_REQUEST) == (next != nullptr), "next request");
        check((result == OV_SAFEBROWSING_FAILED) == (error != nullptr), "error");
        if (next != nullptr) {
            check(strncmp(next->url, "https://sb.test", 15) == 0, "redirect URL");
        }
        ov_safebrowsing_request_free(next);
        ov_safebrowsing_error_free(error);
        // After the first response, every further request gets the same chunk bytes, until the
        // engine stops asking.
        body = chunks;
    } while (result == OV_SAFEBROWSING_NEXT_REQUEST);
    // The round must have left the engine idle; the probe round it starts is cancelled so the next
    // input starts idle too.
    check(start_round(sb), "idle after the round");
    ov_safebrowsing_cancel_round(sb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    // 0, 1 and 3 go to the single parsers; 2 and every value above 3 run a whole round.
    switch (data[0]) {
        case 0:
            fuzz_response(rest);
            break;
        case 1:
            fuzz_chunks(rest);
            break;
        case 3:
            fuzz_full_hashes(rest);
            break;
        default:
            fuzz_round(rest);
            break;
    }
    return 0;
}
