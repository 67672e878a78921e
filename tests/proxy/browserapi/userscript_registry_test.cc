/*
 * Exercises the userscript registry: splitting the wrapper template into literal and placeholder
 * pieces, building a registry that refuses a repeated namespace-plus-name key, issuing and
 * checking capabilities bound to an origin and an expiry, emitting the wrapper piece by piece with
 * its values quoted as JSON, embedding values from an installed GM store, and swapping registries
 * through a slot. Scripts are looked up by namespace, a line feed, then name. Process-wide host
 * strings and the installed store are set inside a test and reset at its end, so later tests see
 * the defaults.
 */
#include "core/proxy/browserapi/userscript_registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/proxy/browserapi/gm_store.h"
#include "core/proxy/host_interface.h"
#include "tests/support/log_capture.h"

namespace {

using Texts = std::vector<std::string>;

// All scripts from this helper share one match pattern and one source, so they differ only in name
// and namespace, and their lookup key is ns + "\n" + name.
userscript Script(const std::string &name, const std::string &ns = "ns") {
    userscript script;
    script.name = name;
    script.namespace_ = ns;
    script.matches = {"http://a.test/*"};
    script.source = "code();\n;";
    return script;
}

// When refused is given, it collects the scripts create() turned away; the duplicate test shows it
// holds the bare name, not the namespaced key.
std::shared_ptr<const OvUserscripts> Registry(std::vector<userscript> scripts,
                                              Texts *refused = nullptr) {
    return OvUserscripts::create(std::move(scripts), refused);
}

// writeNextPiece appends one piece to out and returns 1 while more remain and 0 once finished. Any
// other final code fails the expectation; the failing-store test below drains by hand to see -1.
std::string Emit(OvUserscriptEmitter &emitter) {
    std::string out;
    int rc;
    while ((rc = emitter.writeNextPiece(out)) == 1) {
    }
    EXPECT_EQ(rc, 0);
    return out;
}

// The text the wrapper template gives one placeholder, read back from a
// whole wrapper.
std::string Config(const std::string &wrapper, const std::string &member) {
    // The template lays out each member as a line feed, four spaces, the name, a colon and a
    // space, and the value runs up to the next comma and line feed. For example "\n    apiHost:
    // \"h\",\n" gives "\"h\"", quotes included. An absent member gives <missing>, so a failed
    // comparison shows a readable value.
    std::string marker = "\n    " + member + ": ";
    size_t at = wrapper.find(marker);
    if (at == std::string::npos) {
        return "<missing>";
    }
    at += marker.size();
    // If no ",\n" follows, find returns npos and substr takes the rest of the wrapper.
    return wrapper.substr(at, wrapper.find(",\n", at) - at);
}

// Placeholders are $_, a name and _. Text that only resembles one stays literal: a lone $, a bare
// $_, $__, or a name with a space. A regex $& is not split, and an empty template gives no pieces
// at all, not one empty piece.
TEST(UserscriptRegistry, TemplatePieces) {
    struct Row {
        const char *text;
        Texts pieces;
    } rows[] = {
        {"a $_one_ b$_two_", {"a ", "$_one_", " b", "$_two_"}},
        {"$_x_", {"$_x_"}},
        {"no placeholder $ _ $_ $__ $_a b_", {"no placeholder $ _ $_ $__ $_a b_"}},
        {"x.replace(/$&/) $_tail_", {"x.replace(/$&/) ", "$_tail_"}},
        {"", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(userscript_template_pieces(row.text), row.pieces);
    }
}

// Duplicates are judged on the whole key. The third script repeats the first's key and is refused,
// so two remain. Lookups need the full key, so a bare name finds nothing, and an unknown key makes
// checkPermission answer with a reason text.
TEST(UserscriptRegistry, TheSameNameInAnotherNamespaceIsAnotherScript) {
    LogCapture capture(0);
    Texts refused;
    auto registry =
        Registry({Script("Tool", "one"), Script("Tool", "two"), Script("Tool", "one")}, &refused);
    EXPECT_EQ(registry->scripts().size(), 2u);
    EXPECT_EQ(refused, Texts{"Tool"});
    EXPECT_EQ(capture.messages(0), Texts{"userscript 'Tool' is a duplicate: refused"});
    EXPECT_NE(registry->find("one\nTool"), registry->find("two\nTool"));
    EXPECT_EQ(registry->find("Tool"), nullptr);
    EXPECT_EQ(registry->checkPermission("three\nTool", "GM_setValue", ""),
              "unknown userscript name");
}

// Each row changes one input from the issued token. The checks cover another origin and one second
// past the expiry (now + 61 against an expiry of now + 60). A registry built from the same scripts
// rejects it, so the token is bound to the registry instance, not its contents. A leading 1 moves
// the expiry, and an expiry more than USERSCRIPT_CAPABILITY_SECONDS ahead is rejected even though
// it was issued. The last two rows are an empty token and one without a dot.
TEST(UserscriptRegistry, Capabilities) {
    auto registry = Registry({Script("A")});
    auto other = Registry({Script("A")});
    const int64_t now = 1800000000;
    std::string ust = registry->capability("http://a.test", now + 60);
    struct Row {
        const char *label;
        const OvUserscripts *registry;
        std::string ust;
        const char *origin;
        int64_t now;
        bool valid;
    } rows[] = {
        {"as issued", registry.get(), ust, "http://a.test", now, true},
        {"another origin", registry.get(), ust, "http://evil.test", now, false},
        {"expired", registry.get(), ust, "http://a.test", now + 61, false},
        {"another registry", other.get(), ust, "http://a.test", now, false},
        {"expiry moved", registry.get(), "1" + ust, "http://a.test", now, false},
        {"too far ahead", registry.get(),
         registry->capability("http://a.test", now + USERSCRIPT_CAPABILITY_SECONDS + 1),
         "http://a.test", now, false},
        {"empty", registry.get(), "", "http://a.test", now, false},
        {"no dot", registry.get(), "123", "http://a.test", now, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.registry->capabilityValid(row.ust, row.origin, row.now), row.valid);
    }
}

// select returns the script's index in the emitted scripts list. A repeated key gets its earlier
// index, and a bare name or an unknown key gets -1, so two selections of A and one of B emit two
// objects. The API host and the host strings go in as JSON strings with quotes escaped and /
// written as \/, so a </script> or a // cannot end the surrounding script or string.
TEST(UserscriptRegistry, EmitterSelectsEachScriptOnceAndQuotesItsValues) {
    // These strings are process-wide; they are set back to empty at the end of the test.
    ov_host_string_set(OvHostString::LeftToken, "left\"token");
    ov_host_string_set(OvHostString::RightToken, "</script>");
    auto registry = Registry({Script("A"), Script("B")});
    struct Row {
        const char *label;
        const char *api_host;
        Texts names;
        std::vector<int> indices;
        const char *xhr;
        size_t scripts;
    } rows[] = {
        {"a name asked twice runs once",
         "api.ovcore.test",
         {"ns\nA", "ns\nA", "ns\nB"},
         {0, 0, 1},
         "\"api.ovcore.test\"",
         2},
        {"unknown names", "api.ovcore.test", {"A", "ns\nC"}, {-1, -1}, "\"api.ovcore.test\"", 0},
        {"a host that would end the string",
         "x\";alert(1);//",
         {"ns\nB"},
         {0},
         "\"x\\\";alert(1);\\/\\/\"",
         1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        OvUserscriptEmitter emitter(registry, row.api_host, "http://a.test", 1800000000);
        std::vector<int> indices;
        for (const std::string &name : row.names) {
            indices.push_back(emitter.select(name));
        }
        EXPECT_EQ(indices, row.indices);
        std::string wrapper = Emit(emitter);
        // rfind starting at 0 only tests that the wrapper begins with its marker comment.
        EXPECT_EQ(wrapper.rfind("/* ovcore userscript wrapper ", 0), 0u);
        EXPECT_EQ(Config(wrapper, "apiHost"), row.xhr);
        EXPECT_EQ(Config(wrapper, "leftToken"), "\"left\\\"token\"");
        EXPECT_EQ(Config(wrapper, "rightToken"), "\"<\\/script>\"");
        std::string capability = Config(wrapper, "capability");
        // substr(1, size - 2) strips the JSON quotes, so the bare token must validate for the page
        // origin at the emitter's clock value.
        EXPECT_TRUE(registry->capabilityValid(capability.substr(1, capability.size() - 2),
                                              "http://a.test", 1800000000));
        size_t objects = 0;
        // Each emitted script object begins with {"settings", so counting occurrences counts
        // scripts.
        for (size_t at = wrapper.find("{\"settings\""); at != std::string::npos;
             at = wrapper.find("{\"settings\"", at + 1)) {
            ++objects;
        }
        EXPECT_EQ(objects, row.scripts);
    }
    ov_host_string_set(OvHostString::LeftToken, "");
    ov_host_string_set(OvHostString::RightToken, "");
}

TEST(UserscriptRegistry, ScriptObjectAndStoredValues) {
    // An in-memory store installed process-wide supplies the values the emitter embeds under data.
    // The stored key and value hold a quote and </script> to show they come out JSON-escaped.
    auto store = std::shared_ptr<OvGmStore>(OvGmStore::open(":memory:"));
    ASSERT_TRUE(store);
    ov_gm_store_install(store);
    userscript script = Script("A");
    script.version = "1.0";
    script.grants = {"GM_setValue"};
    // The resource fields are given as name, url, type, content; the emitted object writes content
    // before type.
    script.resources = {{"r", "r.txt", "text/plain", "eA=="}};
    script.source = "0123456789";
    auto registry = Registry({script});
    gm_value_record record{"ns\nA", "k\"ey", "{\"v\":\"</script>\"}", {}};
    ASSERT_EQ(store->setValue(registry.get(), record, ""), GM_STORE_OK);
    OvUserscriptEmitter emitter(registry, "api.ovcore.test", "http://a.test", 1800000000);
    ASSERT_EQ(emitter.select("ns\nA"), 0);
    std::string scripts = Config(Emit(emitter), "scripts");
    // Member order and spellings as the wrapper reads them; "null" for texts
    // the metadata lacks; lastUpdated is the time of the request.
    size_t updated = scripts.find("\"lastUpdated\":\"") + 15;
    // The find lands on the quote that opens "lastUpdated":", and + 15 skips those 15 characters
    // to the time itself. The 19 characters of the time, the length of YYYY-MM-DD_hh-mm-ss, are
    // then overwritten, so the comparison does not depend on the clock.
    scripts.replace(updated, 19, "YYYY-MM-DD_hh-mm-ss");
    // scriptSource carries the preview (the whole ten-character source plus ...), while content
    // carries the source itself.
    EXPECT_EQ(
        scripts,
        R"([{"settings":{"scriptInfo":{"script":{"options":{"run-at":null,"noframes":false},)"
        R"("name":"A","decription":null,"namespace":"ns","homepage":null,"includes":[],)"
        R"("excludes":[],"matches":["http:\/\/a.test\/*"],"lastUpdated":"YYYY-MM-DD_hh-mm-ss",)"
        R"("version":"1.0","resources":[{"name":"r","url":"r.txt","content":"eA==",)"
        R"("type":"text\/plain"}]},"scriptWillUpdate":true,"scriptMetaStr":"","version":"",)"
        R"("scriptSource":"0123456789...","scriptUpdateURL":null,"isIncognito":false,)"
        R"("isPrivate":false,"scriptHandler":""},"grants":["GM_setValue"],)"
        R"("feedbackUrl":"https:\/\/userscripts.orvane.invalid\/feedback","locale":"",)"
        R"("appVersion":"","nonce":""},"data":{"k\"ey":"{\"v\":\"<\/script>\"}"},)"
        R"("content":"0123456789"}])");
    // Uninstall the store so later tests run without one.
    ov_gm_store_install(nullptr);
}

// The store lives in a file, so a second sqlite connection can drop its table after select. Values
// are read only while pieces are written, so the drain ends with -1 and no script object is
// emitted, not even a partial one.
TEST(UserscriptRegistry, AValueListThatFailsServesNothing) {
    // The pid in the file name keeps concurrent test processes from sharing a database.
    std::string path = "/tmp/ovcore-registry-" + std::to_string(getpid()) + ".db";
    auto store = std::shared_ptr<OvGmStore>(OvGmStore::open(path));
    ASSERT_TRUE(store);
    ov_gm_store_install(store);
    auto registry = Registry({Script("A")});
    OvUserscriptEmitter emitter(registry, "api.ovcore.test", "http://a.test", 1800000000);
    emitter.select("ns\nA");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE gm_values", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    LogCapture capture(0);
    std::string out;
    int rc;
    while ((rc = emitter.writeNextPiece(out)) == 1) {
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out.find("{\"settings\""), std::string::npos);
    ov_gm_store_install(nullptr);
    // The test's reference is released after uninstalling, before the files are removed.
    store.reset();
    // sqlite can leave -wal and -shm files beside the database, so all three are unlinked.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        unlink((path + suffix).c_str());
    }
}

// snapshot hands out a shared pointer. A holder keeps the registry it got, alive and unchanged,
// after replace, while new snapshots see the replacement. The slot starts empty and
// replace(nullptr) empties it again.
TEST(UserscriptRegistry, TheSlotHandsOutSnapshots) {
    OvUserscriptSlot slot;
    EXPECT_EQ(slot.snapshot(), nullptr);
    auto first = Registry({Script("A")});
    slot.replace(first);
    std::shared_ptr<const OvUserscripts> held = slot.snapshot();
    slot.replace(Registry({Script("B")}));
    // A request holding the old registry keeps it whole.
    EXPECT_EQ(held, first);
    EXPECT_NE(held->find("ns\nA"), nullptr);
    EXPECT_NE(slot.snapshot()->find("ns\nB"), nullptr);
    slot.replace(nullptr);
    EXPECT_EQ(slot.snapshot(), nullptr);
}

}  // namespace
