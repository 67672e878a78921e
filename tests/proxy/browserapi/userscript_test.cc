/*
 * Covers the userscript record: parsing metadata JSON plus code into it, granting API calls and
 * property access, deciding which hosts a script may reach, and cutting a preview of its source.
 * userscript_parse decodes the Base64 required scripts and joins them ahead of the code. It
 * records where the script's own code starts as preview_offset. On error it fills the error text
 * and leaves the record default-constructed. The check functions return an empty string to allow
 * and a reason text to refuse.
 */
#include "core/proxy/browserapi/userscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commons/encoding.h"
#include "core/commons/logger.h"
#include "tests/support/log_capture.h"

namespace {

using Texts = std::vector<std::string>;

// Required-script contents travel Base64-encoded inside the metadata, so rows build them with
// this.
std::string B64(std::string_view text) {
    return base64_encode(text.data(), text.size());
}

// The parsed record as one comparable text.
std::string Breakdown(const userscript &s) {
    // Each item is printed in brackets, so an empty list prints nothing and [a][b] stays distinct
    // from [ab]. Resources print as name|url|type|content.
    auto list = [](const Texts &items) {
        std::string out;
        for (const std::string &item : items) {
            out += "[" + item + "]";
        }
        return out;
    };
    std::string resources;
    for (const userscript_resource &r : s.resources) {
        resources += "{" + r.name + "|" + r.url + "|" + r.type + "|" + r.content + "}";
    }
    return "name=" + s.name + " ns=" + s.namespace_ + " desc=" + s.description +
           " version=" + s.version + " download=" + s.download_url + " update=" + s.update_url +
           " run-at=" + s.run_at + " noframes=" + (s.noframes ? "1" : "0") +
           " match=" + list(s.matches) + " include=" + list(s.includes) +
           " exclude=" + list(s.excludes) + " grant=" + list(s.grants) +
           " connect=" + list(s.connects) + " resources=" + resources +
           " preview_offset=" + std::to_string(s.preview_offset) + " source=" + s.source;
}

// Unknown members such as other are ignored, and every parsed source gets a line feed and ';'
// appended, even an empty one (source=\n;). preview_offset counts the joined requires: "var a = 1
// // one" is 16 bytes and "var b = 2" is 9, each plus the two bytes "\n;". That gives 18 + 11 =
// 29, where window.x begins.
TEST(UserscriptParse, MetadataJson) {
    struct Row {
        const char *label;
        std::string json;
        std::string code;
        int rc;
        std::string breakdown;  // or the error
    } rows[] = {
        {"every member",
         R"({"name":"N","namespace":"ns","description":"d","version":"1","downloadURL":"dl",)"
         R"("updateURL":"up","run-at":"document-start","noframes":true,"match":["m1","m2"],)"
         R"("include":["i"],"exclude":["e"],"grant":["GM_setValue"],"connect":["c"],)"
         R"("resource":[{"name":"r","url":"u","type":"text/plain","content":"Y29udGVudA=="}],)"
         R"("other":{"ignored":[1,2]}})",
         "code();", 0,
         "name=N ns=ns desc=d version=1 download=dl update=up run-at=document-start noframes=1 "
         "match=[m1][m2] include=[i] exclude=[e] grant=[GM_setValue] connect=[c] "
         "resources={r|u|text/plain|Y29udGVudA==} preview_offset=0 source=code();\n;"},
        // A required script ending in a "//" comment must not swallow the
        // first line of the script: each part ends with a line feed and ';'.
        {"requires joined with a line feed and a semicolon",
         R"({"name":"N","require":[{"url":"a","content":")" + B64("var a = 1 // one") +
             R"("},{"url":"b","content":")" + B64("var b = 2") + R"("}]})",
         "window.x = a + b;", 0,
         "name=N ns= desc= version= download= update= run-at= noframes=0 match= include= "
         "exclude= grant= connect= resources= preview_offset=29 "
         "source=var a = 1 // one\n;var b = 2\n;window.x = a + b;\n;"},
        {"null members read as absent", R"({"name":"N","version":null,"grant":[]})", "", 0,
         "name=N ns= desc= version= download= update= run-at= noframes=0 match= include= "
         "exclude= grant= connect= resources= preview_offset=0 source=\n;"},
        {"malformed JSON", R"({"name":"N",)", "", 1, "bad metadata JSON: "},
        {"no name", R"({"namespace":"ns"})", "", 1,
         "a script needs a name, and neither name nor namespace may hold a line feed"},
        {"line feed in the namespace", R"({"name":"N","namespace":"a\nb"})", "", 1,
         "a script needs a name, and neither name nor namespace may hold a line feed"},
        {"a grant that is not a string", R"({"name":"N","grant":[1]})", "", 1,
         "bad metadata JSON: "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        userscript script;
        std::string error;
        // A null logger is accepted; a failure still comes back through error, with rc 1.
        EXPECT_EQ(userscript_parse(row.json, row.code, nullptr, &script, &error), row.rc);
        if (row.rc == 0) {
            EXPECT_EQ(Breakdown(script), row.breakdown);
        } else {
            // Only the fixed start of the error is compared; after "bad metadata JSON: " comes the
            // JSON parser's own detail.
            EXPECT_EQ(error.substr(0, row.breakdown.size()), row.breakdown);
            // A failed parse must leave the record exactly as default-constructed, not half
            // filled.
            EXPECT_EQ(Breakdown(script), Breakdown(userscript()));
        }
    }
}

// The bad require comes before name in the JSON, yet the log line names the script. The whole
// script is dropped, including the good require and the grant.
TEST(UserscriptParse, ABase64ErrorDropsTheWholeScript) {
    LogCapture capture(0);
    logger_s *log = logger_open("OvUserscripts", -1);
    userscript script;
    std::string error;
    std::string json = R"({"require":[{"url":"a","content":")" + B64("ok()") +
                       R"("},{"url":"b","content":"!!not base64"}],"name":"Broken",)"
                       R"("grant":["GM_setValue"]})";
    EXPECT_EQ(userscript_parse(json, "code", log, &script, &error), 1);
    EXPECT_EQ(error, "a required script is not Base64");
    EXPECT_EQ(Breakdown(script), Breakdown(userscript()));
    EXPECT_EQ(capture.messages(0), Texts{"base64_decode() error.  script name:Broken"});
    // The logger opened above is closed here.
    logger_close(log);
}

TEST(UserscriptChecks, GrantsAndProperties) {
    struct Row {
        Texts grants;
        const char *api;
        const char *property;
        std::string reason;
    } rows[] = {
        {{"GM_xmlhttpRequest"}, "GM_xmlhttpRequest", "", ""},
        {{"GM.xmlHttpRequest"}, "GM_xmlhttpRequest", "", ""},
        {{"GM_xmlhttpRequest"},
         "GM.xmlHttpRequest",
         "",
         "userscript isn't allowed to execute 'GM.xmlHttpRequest'"},
        {{"GM.setValue"}, "GM_setValue", "", ""},
        {{"GM_setValue"}, "GM.setValue", "", "userscript isn't allowed to execute 'GM.setValue'"},
        {{}, "GM_setValue", "", "userscript isn't allowed to execute 'GM_setValue'"},
        {{"GM_setValue", "property:color"}, "GM_setValue", "color", ""},
        {{"GM_setValue", "property:color"},
         "GM_setValue",
         "size",
         "userscript isn't allowed to access this property"},
        {{"GM_setValue", "property:color"},
         "GM_setValue",
         "colo",
         "userscript isn't allowed to access this property"},
        {{"GM_setValue"}, "GM_setValue", "size", ""},
        {{"GM_setValue", "property:color"}, "GM_setValue", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.api) + " " + row.property);
        userscript script;
        script.grants = row.grants;
        // The empty string means allowed; any other text is the refusal reason.
        EXPECT_EQ(userscript_check_permission(script, row.api, row.property), row.reason);
    }
}

// Matching is by whole labels: an entry allows its host and subdomains, but not a host that merely
// ends in the same text. A single-label entry like localhost does not allow even itself. host:
// grants allow only the exact host, and an empty host: allows nothing. * allows any well-formed
// host but not an empty one, one with an empty label, or one with a leading dot. Address entries
// match only the same address, and an IPv6 entry matches the bracketed form.
TEST(UserscriptChecks, Hosts) {
    // The one refusal text that every denied row expects.
    const std::string no = "userscript isn't allowed to access the specified host";
    struct Row {
        Texts connects;
        Texts grants;
        const char *host;
        const char *page;
        bool allowed;
    } rows[] = {
        {{"example.com"}, {}, "example.com", "p.test", true},
        {{"example.com"}, {}, "a.example.com", "p.test", true},
        {{"example.com"}, {}, "badexample.com", "p.test", false},
        // Case does not matter, on either side.
        {{"Example.COM"}, {}, "A.example.com", "p.test", true},
        // A registrable domain lets its subdomains through, whatever its
        // number of labels; a public suffix lets nothing through.
        {{"example.co.uk"}, {}, "a.example.co.uk", "p.test", true},
        {{"co.uk"}, {}, "example.co.uk", "p.test", false},
        {{"com"}, {}, "example.com", "p.test", false},
        {{"localhost"}, {}, "localhost", "p.test", false},
        // "self" is the page's host, not the API's.
        {{"self"}, {}, "p.test", "P.test", true},
        {{"self"}, {}, "api.ovcore.test", "p.test", false},
        {{"self"}, {}, "127.0.0.1", "127.0.0.1", true},
        // No @connect allows nothing, host grants aside.
        {{}, {}, "example.com", "p.test", false},
        {{}, {"host:example.com"}, "example.com", "p.test", true},
        {{}, {"host:example.com"}, "a.example.com", "p.test", false},
        {{}, {"host:"}, "example.com", "p.test", false},
        {{"*"}, {}, "anything.test", "p.test", true},
        {{"10.0.0.1"}, {}, "10.0.0.1", "p.test", true},
        {{"::1"}, {}, "[::1]", "p.test", true},
        {{"10.0.0.1"}, {}, "10.0.0.2", "p.test", false},
        {{"*"}, {}, "a..b", "p.test", false},
        {{"*"}, {}, "", "p.test", false},
        {{"*"}, {}, ".a", "p.test", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.host) + " from " + row.page);
        userscript script;
        script.connects = row.connects;
        script.grants = row.grants;
        EXPECT_EQ(userscript_check_host(script, row.host, row.page), row.allowed ? "" : no);
    }
}

// The preview starts at preview_offset, keeps at most 70 bytes, never starts or ends inside a
// UTF-8 character, and always ends with "...". An offset past the end yields only "...". With a
// leading space, a cut at 70 would split the 35th é, so it backs off to 69 bytes: the space plus
// 34 characters (68 bytes). Offset 1 falls inside the first é, so the start moves on to byte 2 and
// 70 bytes (35 characters) follow.
TEST(UserscriptChecks, Preview) {
    std::string long_text(100, 'a');
    std::string accents;
    for (int i = 0; i < 40; ++i) {
        accents += "é";  // two bytes each: byte 70 would split one
    }
    struct Row {
        const char *label;
        std::string source;
        size_t offset;
        std::string preview;
    } rows[] = {
        {"short", "0123456789", 0, "0123456789..."},
        {"long", long_text, 0, std::string(70, 'a') + "..."},
        {"from the offset", "required\n;code", 10, "code..."},
        {"offset past the end", "abc", 50, "..."},
        {"cut before a split character", " " + accents, 0, " " + accents.substr(0, 68) + "..."},
        {"offset inside a character", accents, 1, accents.substr(2, 70) + "..."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        userscript script;
        script.source = row.source;
        script.preview_offset = row.offset;
        EXPECT_EQ(userscript_preview(script), row.preview);
    }
}

}  // namespace
