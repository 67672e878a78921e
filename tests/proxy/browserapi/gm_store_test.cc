/*
 * Tests the SQLite-backed value store of userscripts: each test opens a fresh database file in its
 * own temporary directory, writes through setValue or deleteValue with a gm_value_record whose
 * message member receives any error text, and reads back with listValues as a flat list of
 * alternating keys and values. The cases cover a round trip across a reopen, key order after a
 * replacement, validation and grant checks against a userscript registry, per-script limits, a
 * table dropped under the store, durability after SIGKILL and a file that can't be opened. The
 * helpers Set, Delete and List all pass the prefix "[t] ", which then shows up in logged lines.
 */
#include "core/proxy/browserapi/gm_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/proxy/browserapi/change_time.h"
#include "core/proxy/browserapi/userscript.h"
#include "core/proxy/browserapi/userscript_registry.h"
#include "tests/support/log_capture.h"

namespace {

using Pairs = std::vector<std::string>;

// A unique script name: the namespace and the script name joined by a line feed, matching the one
// script that Registry builds.
constexpr const char *kName = "https://ovcore.test/ns\nKeeper";

class GmStoreTest : public testing::Test {
  protected:
    GmStoreTest() {
        // The process id and the test name keep concurrent runs and separate tests from sharing a
        // directory; remove_all clears anything left by an earlier crashed run before the
        // directory is recreated.
        dir = std::filesystem::temp_directory_path() /
              ("ovcore-gm-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "gm_values.db").string();
        // This may be null if opening fails; the tests that reopen the store check for that with
        // ASSERT_TRUE.
        store = OvGmStore::open(path);
    }
    ~GmStoreTest() override {
        // The store is released before the directory is removed, so the database is closed before
        // its file is deleted.
        store.reset();
        std::filesystem::remove_all(dir);
    }

    int Set(std::string_view key, std::string_view value,
            const OvUserscripts *userscripts = nullptr, std::string *message = nullptr,
            std::string_view name = kName) {
        // The members are name, key, value and message; message starts empty and holds the error
        // text after a refusal or failure.
        gm_value_record record{name, key, value, {}};
        // With null userscripts no grant is checked, as the rows with nullptr in
        // RecordsAndPermissions show; only the record itself is validated.
        int rc = store->setValue(userscripts, record, "[t] ");
        if (message != nullptr) {
            *message = record.message;
        }
        return rc;
    }
    int Delete(std::string_view key, const OvUserscripts *userscripts = nullptr,
               std::string *message = nullptr) {
        gm_value_record record{kName, key, {}, {}};
        int rc = store->deleteValue(userscripts, record, "[t] ");
        if (message != nullptr) {
            *message = record.message;
        }
        return rc;
    }
    Pairs List(std::string_view name = kName) {
        Pairs pairs;
        // An EXPECT rather than an ASSERT, so a failed list still returns whatever pairs were
        // appended and the test goes on.
        EXPECT_EQ(store->listValues(name, &pairs, "[t] "), GM_STORE_OK);
        return pairs;
    }
    // A registry holding one script "Keeper" with `grants`.
    static std::shared_ptr<const OvUserscripts> Registry(std::vector<std::string> grants) {
        userscript script;
        script.name = "Keeper";
        script.namespace_ = "https://ovcore.test/ns";
        script.grants = std::move(grants);
        std::vector<userscript> scripts;
        scripts.push_back(std::move(script));
        return OvUserscripts::create(std::move(scripts), nullptr);
    }

    std::filesystem::path dir;
    std::string path;
    std::unique_ptr<OvGmStore> store;
};

TEST_F(GmStoreTest, ValuesRoundTripThroughTheFileAndARestart) {
    // The 200 KB value is written in full and must come back byte for byte.
    const std::string large(200 * 1024, 'x');
    struct Row {
        const char *label;
        std::string key;
        std::string value;
    } rows[] = {
        {"accented", "é", "\"é\""},
        {"space", "a key", "a value"},
        {"plus", "a+b", "1+1"},
        {"ampersand", "a&b", "x&y=z"},
        {"percent", "100%", "%41%zz"},
        {"empty value", "empty", ""},
        {"200 KB", "large", large},
        {"line feed and NUL", "lf", std::string("line\nnext\0x", 11)},
    };
    // Pairs come back in insertion order, so expected is built in the same order as the rows.
    Pairs expected;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Set(row.key, row.value), GM_STORE_OK);
        expected.push_back(row.key);
        expected.push_back(row.value);
    }
    EXPECT_EQ(List(), expected);
    // Reopening from the same path replaces the open store; an identical listing afterwards shows
    // the values were on disk and not only in memory.
    store = OvGmStore::open(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(List(), expected);
    // Values are kept per script name, so another script's listing is empty.
    EXPECT_EQ(List("https://ovcore.test/ns\nOther"), Pairs());
}

TEST_F(GmStoreTest, SettingAKeyTwiceKeepsOneRowInItsFirstPlace) {
    int64_t before = ov_rule_change_time();
    EXPECT_EQ(Set("a", "1"), GM_STORE_OK);
    EXPECT_EQ(Set("b", "2"), GM_STORE_OK);
    // Replacing "a" updates its value but keeps its first position: the listing is a,3,b,2 and not
    // b,2,a,3.
    EXPECT_EQ(Set("a", "3"), GM_STORE_OK);
    EXPECT_EQ(List(), (Pairs{"a", "3", "b", "2"}));
    // GE rather than GT, because the shown code proves only that the change time doesn't go
    // backwards.
    EXPECT_GE(ov_rule_change_time(), before);
    EXPECT_EQ(Delete("a"), GM_STORE_OK);
    // Deleting a key that was never set still reports success.
    EXPECT_EQ(Delete("missing"), GM_STORE_OK);
    EXPECT_EQ(List(), (Pairs{"b", "2"}));
}

TEST_F(GmStoreTest, RecordsAndPermissions) {
    // Four registries of the same script: grants by underscore name, by the dotted alias, with a
    // property grant that limits keys to "color", and with no write grant at all.
    auto plain = Registry({"GM_setValue", "GM_deleteValue"});
    auto dotted = Registry({"GM.setValue", "GM.deleteValue"});
    auto limited = Registry({"GM_setValue", "GM_deleteValue", "property:color"});
    auto none = Registry({"GM_getValue"});
    struct Row {
        const char *label;
        bool remove;
        const OvUserscripts *userscripts;
        std::string name;
        std::string key;
        std::string value;
        int code;
        std::string message;
    } rows[] = {
        {"empty key", false, nullptr, kName, "", "v", GM_STORE_BAD_RECORD, "Empty name or key"},
        {"empty name", false, nullptr, "", "k", "v", GM_STORE_BAD_RECORD, "Empty name or key"},
        {"delete, empty key", true, nullptr, kName, "", "", GM_STORE_BAD_RECORD,
         "Empty name or key"},
        {"key too long", false, nullptr, kName, std::string(GM_KEY_MAX_BYTES + 1, 'k'), "v",
         GM_STORE_BAD_RECORD, "Key is too long"},
        {"value too large", false, nullptr, kName, "k", std::string(GM_VALUE_MAX_BYTES + 1, 'v'),
         GM_STORE_BAD_RECORD, "Value is too large"},
        {"largest value", false, nullptr, kName, "k", std::string(GM_VALUE_MAX_BYTES, 'v'),
         GM_STORE_OK, ""},
        {"granted", false, plain.get(), kName, "size", "1", GM_STORE_OK, ""},
        {"granted by the alias", false, dotted.get(), kName, "size", "1", GM_STORE_OK, ""},
        {"delete granted by the alias", true, dotted.get(), kName, "size", "", GM_STORE_OK, ""},
        {"not granted", false, none.get(), kName, "size", "1", GM_STORE_REFUSED,
         "userscript isn't allowed to execute 'GM_setValue'"},
        {"delete not granted", true, none.get(), kName, "size", "", GM_STORE_REFUSED,
         "userscript isn't allowed to execute 'GM_deleteValue'"},
        {"granted property", false, limited.get(), kName, "color", "1", GM_STORE_OK, ""},
        {"other property", false, limited.get(), kName, "size", "1", GM_STORE_REFUSED,
         "userscript isn't allowed to access this property"},
        // Deleting is bound to the properties as well.
        {"delete other property", true, limited.get(), kName, "size", "", GM_STORE_REFUSED,
         "userscript isn't allowed to access this property"},
        {"unknown script", false, plain.get(), "https://ovcore.test/ns\nOther", "k", "1",
         GM_STORE_REFUSED, "unknown userscript name"},
    };
    // Each row builds its own record, so every message read below comes only from that row's call.
    for (Row &row : rows) {
        SCOPED_TRACE(row.label);
        gm_value_record record{row.name, row.key, row.value, {}};
        int rc = row.remove ? store->deleteValue(row.userscripts, record, "[t] ")
                            : store->setValue(row.userscripts, record, "[t] ");
        EXPECT_EQ(rc, row.code);
        EXPECT_EQ(record.message, row.message);
    }
}

TEST_F(GmStoreTest, LimitsPerScript) {
    // Fills the script up to exactly GM_KEYS_MAX keys; the next new key must be refused.
    for (size_t i = 0; i < GM_KEYS_MAX; ++i) {
        ASSERT_EQ(Set("k" + std::to_string(i), "1"), GM_STORE_OK);
    }
    std::string message;
    EXPECT_EQ(Set("one more", "1", nullptr, &message), GM_STORE_BAD_RECORD);
    EXPECT_EQ(message, "Too many values");
    // Replacing a value of a full script is still fine, and so is another
    // script.
    EXPECT_EQ(Set("k1", "2"), GM_STORE_OK);
    // The key count is per script, so a different name still accepts values.
    EXPECT_EQ(Set("k", "1", nullptr, nullptr, "other\nscript"), GM_STORE_OK);

    std::string value(GM_VALUE_MAX_BYTES, 'v');
    // Counts each row as a full-size value plus two bytes for a short key, then writes as many
    // such rows as GM_SCRIPT_MAX_BYTES holds; one more full-size value must then exceed the total.
    size_t fits = GM_SCRIPT_MAX_BYTES / (value.size() + 2);
    for (size_t i = 0; i < fits; ++i) {
        ASSERT_EQ(Set("b" + std::to_string(i), value, nullptr, nullptr, "big\nscript"),
                  GM_STORE_OK);
    }
    EXPECT_EQ(Set("overflow", value, nullptr, &message, "big\nscript"), GM_STORE_BAD_RECORD);
    EXPECT_EQ(message, "Values are too large in total");
}

TEST_F(GmStoreTest, AFailedListAppendsNothingAndSaysWhy) {
    ASSERT_EQ(Set("a", "1"), GM_STORE_OK);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // A second connection drops the table behind the open store's back, so its next statements
    // fail.
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE gm_values", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    LogCapture capture(0);
    // Pre-filled so the test can show that a failed list leaves the caller's vector as it was.
    Pairs pairs{"kept"};
    EXPECT_EQ(store->listValues(kName, &pairs, "[t] "), GM_STORE_FAILED);
    EXPECT_EQ(pairs, Pairs{"kept"});
    std::string message;
    EXPECT_EQ(Set("b", "2", nullptr, &message), GM_STORE_FAILED);
    EXPECT_EQ(message, "Can't insert into database");
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines()[0].logger, "OvGm");
    // The first captured line comes from the "OvGm" logger and carries the caller's "[t] " prefix
    // ahead of the SQLite error.
    EXPECT_EQ(capture.lines()[0].message, "[t] sqlite3_step(): no such table: gm_values");
}

TEST_F(GmStoreTest, AnAcknowledgedWriteSurvivesKill9) {
    // The parent's store is closed before the fork, so the child is the only writer.
    store.reset();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto writer = OvGmStore::open(path);
        gm_value_record record{kName, "kept", "\"acknowledged\"", {}};
        // The child sends '1' only after setValue has returned OK, then waits in pause() so that
        // the kill lands after the acknowledgement.
        char ok = writer && writer->setValue(nullptr, record, "") == GM_STORE_OK ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    // SIGKILL gives the child no chance to close the database, so only what setValue had made
    // durable can survive.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    store = OvGmStore::open(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(List(), (Pairs{"kept", "\"acknowledged\""}));
    sqlite3 *check = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &check), SQLITE_OK);
    std::string integrity;
    sqlite3_exec(
        check, "PRAGMA integrity_check",
        [](void *arg, int, char **values, char **) {
            *static_cast<std::string *>(arg) = values[0] ? values[0] : "";
            return 0;
        },
        &integrity, nullptr);
    sqlite3_close(check);
    EXPECT_EQ(integrity, "ok");
}

TEST_F(GmStoreTest, AStoreThatCannotOpenIsNull) {
    LogCapture capture(0);
    // The parent directory "missing" doesn't exist, so open returns null and logs why.
    EXPECT_EQ(OvGmStore::open((dir / "missing" / "gm.db").string()), nullptr);
    EXPECT_FALSE(capture.lines().empty());
}

}  // namespace
