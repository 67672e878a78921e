// The metadata block of a .user.js file ("// ==UserScript==" ... "//
// ==/UserScript==") and its conversion to the metadata JSON that
// userscript_parse() reads, so that scripts from files and scripts a host
// stores go through one reader. Pure functions over the caller's texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct userscript_header_entry {
    std::string key;    // without the '@'
    std::string value;  // trimmed; empty for a bare key such as @noframes
};

// Reads the first metadata block of `text`. Lines inside it that are not
// "// @key value" comments are skipped. Returns 0 and fills `entries` in
// order; 1 when the text has no complete block.
int userscript_header_read(std::string_view text, std::vector<userscript_header_entry> *entries);

// Reads a local file named by @require or @resource into `bytes`; false
// when it cannot (the conversion then fails naming the URL).
using userscript_file_loader = std::function<bool(std::string_view url, std::string *bytes)>;

// The metadata JSON of `entries`: @name, @namespace, @version,
// @description, @downloadURL, @updateURL, @run-at (the last one of each
// counts), @noframes, the lists @match, @include, @exclude, @grant,
// @connect, @require (the file's bytes in Base64) and @resource ("name
// url", the bytes in Base64 with a MIME type from the file extension).
// Localised keys ("@name:de") and unknown keys are ignored. Returns 0, or 1
// with `error` when a file cannot be loaded or a @resource lacks its URL.
int userscript_header_to_json(const std::vector<userscript_header_entry> &entries,
                              const userscript_file_loader &load, std::string *json,
                              std::string *error);

// The MIME type the wrapper gives a resource, from its file extension
// ("application/octet-stream" when unknown).
std::string userscript_resource_type(std::string_view url);
