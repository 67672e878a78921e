// The userscript record, read from the metadata JSON a host stores for each
// script (or made from a .user.js header, userscript_header.h), and the
// checks that judge what a script may do: its grants (with the GM alias
// table), its property grants and the hosts GM_xmlhttpRequest may reach.
// Records own their texts; the functions here keep no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct logger_s;

struct userscript_resource {
    std::string name;
    std::string url;
    std::string type;     // MIME type
    std::string content;  // Base64 of the resource's bytes
};

struct userscript {
    std::string name;
    std::string namespace_;
    std::string description;
    std::string version;
    std::string download_url;
    std::string update_url;
    std::string run_at;
    bool noframes = false;
    std::vector<std::string> matches;
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    std::vector<std::string> grants;
    std::vector<std::string> connects;
    std::vector<userscript_resource> resources;
    // The required scripts, then the script's own code, each followed by a
    // newline and a semicolon so that a trailing "//" comment or a missing
    // semicolon cannot swallow or join what follows.
    std::string source;
    size_t preview_offset = 0;  // where the script's own code begins
};

// What scripts are told apart by, and what their values are stored under:
// the namespace, a line feed, the name. Neither may hold a line feed, so two
// different scripts never share a unique name.
std::string userscript_unique_name(const userscript &script);

// Reads the metadata JSON of one script and appends `code` after the
// decoded "require" contents. Returns 0 and fills `out`; 1 when the JSON
// is malformed, a "require" content is not Base64 (logged as
// "base64_decode() error.  script name:<name>" at ERROR through `log`), or
// the name is missing or holds a line feed; `error` then says why and `out`
// is left empty: a half-read script is never served.
int userscript_parse(std::string_view metadata_json, std::string_view code, logger_s *log,
                     userscript *out, std::string *error);

// Whether `api_name` is granted: by itself, or by a grant that the GM alias
// table maps to it ("GM.setValue" permits "GM_setValue", not the reverse).
bool userscript_granted(const userscript &script, std::string_view api_name);

// Empty when the script may call `api_name` on `property` (empty: no
// property), else the reason: "userscript isn't allowed to execute '<api>'"
// or "userscript isn't allowed to access this property".
std::string userscript_check_permission(const userscript &script, std::string_view api_name,
                                        std::string_view property);

// Empty when GM_xmlhttpRequest may reach `host` from a page on `page_host`
// (both compared in lower case), else "userscript isn't allowed to access
// the specified host". Grants "host:<host>" allow that host; otherwise an
// @connect entry must allow it: "*", "self" (the page's own host), an
// address equal to the host's, or a name that is the host or, when the
// name is a registrable domain or below it (public-suffix list), one of its
// parents. No @connect entry allows nothing.
std::string userscript_check_host(const userscript &script, std::string_view host,
                                  std::string_view page_host);

// The "scriptSource" preview: at most 70 bytes of `source` from
// `preview_offset` (clamped), cut before a partial UTF-8 sequence, then "...".
std::string userscript_preview(const userscript &script);
