/*
 * Tests the userscript header reader and its conversion to JSON. userscript_header_read splits a
 * text into entries; userscript_header_to_json turns them into one JSON object and reads @require
 * and @resource bodies through a loader callback. Each JSON result is then fed to userscript_parse
 * together with the original text, so that the producer and the consumer of the JSON are checked
 * against each other. Texts without a complete header block, and MIME types derived from file
 * names, are covered separately.
 */
#include "core/proxy/browserapi/userscript_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proxy/browserapi/userscript.h"

namespace {

// Files a header may name, as the folder loader would read them.
bool Load(std::string_view url, std::string *bytes) {
    // Only these two paths can be read. Any other URL returns false, which the converter reports
    // as "cannot be read from a local file".
    if (url == "lib/a.js") {
        *bytes = "var a = 1;";
        return true;
    }
    if (url == "logo.png") {
        *bytes = std::string("\x89PNG\0", 5);
        return true;
    }
    return false;
}

TEST(UserscriptHeader, RealWorldHeadersToJson) {
    // rc 0 means the JSON string must equal `json`; rc 1 means the error text must. Optional keys
    // that have no line, such as version in the CRLF row, are left out entirely, while the list
    // keys always appear, empty if need be. Keys the converter does not keep, such as author,
    // license, icon, supportURL and localised names, are dropped. Each '/' is written as '\/'.
    struct Row {
        const char *label;
        std::string text;
        int rc;
        std::string json;  // or the error
    } rows[] = {
        {"a typical script with localised names and unknown keys",
         "// ==UserScript==\n"
         "// @name         Wide Reader\n"
         "// @name:de      Breitleser\n"
         "// @name:zh-CN   宽阅读\n"
         "// @namespace    https://greasyfork.org/users/1\n"
         "// @version      2.3.1\n"
         "// @description  Makes articles wider\n"
         "// @description:fr  Élargit les articles\n"
         "// @author       Someone\n"
         "// @icon         https://example.com/icon.png\n"
         "// @license      MIT\n"
         "// @match        https://*.example.com/*\n"
         "// @match        http://localhost:8080/app/*\n"
         "// @match        *://example.org/*\n"
         "// @include      /^https?://news\\.example\\.net/.*$/\n"
         "// @exclude      https://example.com/login*\n"
         "// @grant        GM_addStyle\n"
         "// @grant        GM.getValue\n"
         "// @connect      api.example.com\n"
         "// @run-at       document-idle\n"
         "// @noframes\n"
         "// @downloadURL  https://example.com/wide.user.js\n"
         "// @updateURL    https://example.com/wide.meta.js\n"
         "// @supportURL   https://example.com/issues\n"
         "// ==/UserScript==\n"
         "GM_addStyle('main{max-width:none}');\n",
         0,
         R"({"name":"Wide Reader","namespace":"https:\/\/greasyfork.org\/users\/1",)"
         R"("version":"2.3.1","description":"Makes articles wider",)"
         R"("run-at":"document-idle","downloadURL":"https:\/\/example.com\/wide.user.js",)"
         R"("updateURL":"https:\/\/example.com\/wide.meta.js","noframes":true,)"
         R"("match":["https:\/\/*.example.com\/*","http:\/\/localhost:8080\/app\/*",)"
         R"("*:\/\/example.org\/*"],"include":["\/^https?:\/\/news\\.example\\.net\/.*$\/"],)"
         R"("exclude":["https:\/\/example.com\/login*"],"grant":["GM_addStyle","GM.getValue"],)"
         R"("connect":["api.example.com"],"require":[],"resource":[]})"},
        {"tabs, CRLF and a later @name",
         "//\t==UserScript==\r\n//\t@name\tFirst\r\n//  @name   Second  \r\n"
         "// @grant none\r\n//\t==/UserScript==\r\n",
         0,
         R"({"name":"Second","noframes":false,"match":[],"include":[],"exclude":[],)"
         R"("grant":["none"],"connect":[],"require":[],"resource":[]})"},
        {"@require and @resource from local files",
         "// ==UserScript==\n// @name R\n// @require lib/a.js\n"
         "// @resource logo logo.png\n// ==/UserScript==\n",
         0,
         R"({"name":"R","noframes":false,"match":[],"include":[],"exclude":[],"grant":[],)"
         R"("connect":[],"require":[{"url":"lib\/a.js","content":"dmFyIGEgPSAxOw=="}],)"
         R"("resource":[{"name":"logo","url":"logo.png","type":"image\/png",)"
         R"("content":"iVBORwA="}]})"},
        {"a @require that is not a local file",
         "// ==UserScript==\n// @name R\n"
         "// @require https://code.jquery.com/jquery.min.js\n// ==/UserScript==\n",
         1, "@require https://code.jquery.com/jquery.min.js cannot be read from a local file"},
        {"a @resource without its URL",
         "// ==UserScript==\n// @name R\n// @resource logo\n// ==/UserScript==\n", 1,
         "@resource needs a name and a URL: logo"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<userscript_header_entry> entries;
        // Reading succeeds for every row, even those whose conversion fails. A bad @require or
        // @resource is only reported by the JSON step.
        ASSERT_EQ(userscript_header_read(row.text, &entries), 0);
        std::string json, error;
        EXPECT_EQ(userscript_header_to_json(entries, Load, &json, &error), row.rc);
        EXPECT_EQ(row.rc == 0 ? json : error, row.json);
        if (row.rc == 0) {
            userscript script;
            // A null third argument is accepted here; any failure prints the parser's error text.
            EXPECT_EQ(userscript_parse(json, row.text, nullptr, &script, &error), 0) << error;
        }
    }
}

TEST(UserscriptHeader, TextsWithoutACompleteBlock) {
    // Each text lacks a complete block: it is empty, has no opening marker, has no closing marker,
    // or has markers that sit inside a block comment instead of on // lines. In every case the
    // reader returns 1.
    const char *texts[] = {
        "",
        "console.log(1);",
        "// ==UserScript==\n// @name Unended\n",
        "/* ==UserScript==\n// @name X\n// ==/UserScript== */",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        std::vector<userscript_header_entry> entries;
        EXPECT_EQ(userscript_header_read(text, &entries), 1);
    }
}

TEST(UserscriptHeader, ResourceTypes) {
    struct Row {
        const char *url;
        const char *type;
    } rows[] = {
        {"a.css", "text/css"},
        {"dir/B.PNG", "image/png"},
        {"x.json?v=2", "application/json"},
        {"data.bin", "application/octet-stream"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        // The extension is compared without regard to case (B.PNG) and after a query is cut
        // (x.json?v=2). An unknown extension gives application/octet-stream.
        EXPECT_EQ(userscript_resource_type(row.url), row.type);
    }
}

}  // namespace
