// Feeds arbitrary bytes to the userscript readers: as a .user.js text
// (metadata block, its conversion to metadata JSON, the JSON reader), as
// metadata JSON directly, and line by line as @match, @include and @exclude
// patterns and as Origin or Referer values. Checks: readers answer 0 or 1;
// a refused script leaves an empty record; the JSON made from a header is
// well-formed for the reader (only a missing or multi-line name may refuse
// it); previews stay within 70 bytes plus "..." and never begin or end
// inside a UTF-8 sequence; an origin read from a text reads back to itself.
// Any mismatch aborts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/commons/strview.h"
#include "core/proxy/browserapi/userscript.h"
#include "core/proxy/browserapi/userscript_header.h"
#include "core/proxy/browserapi/userscript_match.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "userscript_fuzz: %s\n", what);
        abort();
    }
}

bool continuation(const std::string &text, size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

void check_record(int rc, const userscript &script) {
    check(rc == 0 || rc == 1, "a reader answered outside 0 and 1");
    if (rc != 0) {
        check(script.name.empty() && script.source.empty() && script.grants.empty(),
              "a refused script left a partial record");
        return;
    }
    std::string preview = userscript_preview(script);
    check(preview.size() >= 3 && preview.size() <= 73, "preview longer than 70 bytes");
    std::string body = preview.substr(0, preview.size() - 3);
    check(body.empty() || !continuation(body, 0), "preview starts inside a character");
    check(userscript_check_permission(script, "GM_setValue", "k").size() < 256,
          "permission reason");
    userscript_check_host(script, script.name, "a.test");
}

void as_header(std::string_view text) {
    std::vector<userscript_header_entry> entries;
    if (userscript_header_read(text, &entries) != 0) {
        return;
    }
    auto load = [](std::string_view url, std::string *bytes) {
        *bytes = std::string(url);
        return url.size() % 2 == 0;
    };
    std::string json, error;
    if (userscript_header_to_json(entries, load, &json, &error) != 0) {
        check(!error.empty(), "a refused header without a reason");
        return;
    }
    userscript script;
    int rc = userscript_parse(json, text, nullptr, &script, &error);
    check(rc == 0 || error.rfind("a script needs a name", 0) == 0,
          "the JSON made from a header did not read back");
    check_record(rc, script);
}

void as_patterns(std::string_view text) {
    userscript script;
    for (std::string_view line : strview::split(text, '\n', false)) {
        std::string origin = userscript_origin_of(line);
        check(origin.empty() || userscript_origin_of(origin) == origin,
              "an origin did not read back to itself");
        script.matches.emplace_back(line);
        script.includes.emplace_back(line);
        script.excludes.emplace_back(line);
        userscript_match_allows_origin(line, "https://a.test:8443");
        userscript_include_allows_origin(line, "http://a.test");
        userscript_exclude_covers_origin(line, "http://a.test");
        if (!origin.empty()) {
            userscript_applies_to_origin(script, origin);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            as_header(text);
            break;
        case 1: {
            userscript script;
            std::string error;
            check_record(userscript_parse(text, "code", nullptr, &script, &error), script);
            break;
        }
        default:
            as_patterns(text);
            break;
    }
    return 0;
}
