/*
 * Turns a .user.js header block into the metadata JSON that userscript_parse reads.
 * userscript_header_read collects "// @key value" lines between the opening and closing markers.
 * userscript_header_to_json sorts them into single texts, the noframes flag, five lists and file
 * entries, loading each @require and @resource file through the caller's loader and embedding it
 * as Base64. The JSON it returns carries noframes, every list and the require and resource arrays,
 * even when they are empty.
 */
#include "core/proxy/browserapi/userscript_header.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/commons/encoding.h"
#include "core/commons/json_writer.h"
#include "core/commons/strview.h"

namespace {

// Single-valued keys: a later occurrence wins when the JSON is built.
constexpr std::array<std::string_view, 7> kTexts{
    "name", "namespace", "version", "description", "downloadURL", "updateURL", "run-at"};
// Multi-valued keys; their order fixes both the index into json_parts::lists and the order of the
// output arrays.
constexpr std::array<std::string_view, 5> kLists{"match", "include", "exclude", "grant", "connect"};

std::string quote(std::string_view text) {
    return json_quote(text.data(), text.size());
}

// "// ==UserScript==" with any spacing after the slashes.
bool is_marker(std::string_view line, std::string_view marker) {
    if (!strview::starts_with(line, "//")) {
        return false;
    }
    return strview::trim(line.substr(2)) == marker;
}

std::string json_array(const std::vector<std::string> &items) {
    std::string out = "[";
    for (const std::string &item : items) {
        // The items must already be JSON text. They are joined with commas, so an empty vector
        // gives "[]".
        out += (out.size() > 1 ? "," : "") + item;
    }
    return out + "]";
}

struct json_parts {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::vector<std::string>> lists{kLists.size()};
    std::vector<std::string> requires_;
    std::vector<std::string> resources;
    bool noframes = false;
};

bool add_file_entry(const userscript_header_entry &entry, const userscript_file_loader &load,
                    json_parts &parts, std::string *error) {
    // For @require the whole value is the URL. For @resource it is split at the first space.
    // Example: "logo img/logo.png" gives the name "logo" and the URL "img/logo.png".
    std::string_view name, url = entry.value;
    if (entry.key == "resource") {
        auto [first, rest] = strview::split_once(entry.value, ' ', true);
        name = first;
        url = strview::trim(rest);
        if (name.empty() || url.empty()) {
            *error = "@resource needs a name and a URL: " + entry.value;
            return false;
        }
    }
    std::string bytes;
    // An empty @require value fails here as unreadable; it is not skipped.
    if (url.empty() || !load(url, &bytes)) {
        *error = "@" + entry.key + " " + std::string(url) + " cannot be read from a local file";
        return false;
    }
    // The bytes travel through the JSON as Base64, so binary resource files survive;
    // userscript_parse decodes the requires again.
    std::string content = quote(base64_encode(bytes.data(), bytes.size()));
    if (entry.key == "require") {
        parts.requires_.push_back("{\"url\":" + quote(url) + ",\"content\":" + content + "}");
    } else {
        parts.resources.push_back("{\"name\":" + quote(name) + ",\"url\":" + quote(url) +
                                  ",\"type\":" + quote(userscript_resource_type(url)) +
                                  ",\"content\":" + content + "}");
    }
    return true;
}

}  // namespace

int userscript_header_read(std::string_view text, std::vector<userscript_header_entry> *entries) {
    bool inside = false;
    std::vector<userscript_header_entry> found;
    for (std::string_view raw : strview::split(text, '\n', false)) {
        std::string_view line = strview::trim(raw);
        // Lines before the opening marker are skipped; the first marker switches to reading
        // entries.
        if (!inside) {
            inside = is_marker(line, "==UserScript==");
            continue;
        }
        if (is_marker(line, "==/UserScript==")) {
            *entries = std::move(found);
            return 0;
        }
        // Lines inside the block that are not "//" comments, or whose body is not "@" plus at
        // least one character, are ignored.
        if (!strview::starts_with(line, "//")) {
            continue;
        }
        std::string_view body = strview::trim(line.substr(2));
        if (body.size() < 2 || body[0] != '@') {
            continue;
        }
        size_t space = body.find_first_of(" \t");
        // The key runs from after "@" to the first space or tab. Example: "@name  My Script" gives
        // the key "name" and the value "My Script"; with no space, the value is empty.
        std::string_view key = body.substr(1, space == std::string_view::npos ? space : space - 1);
        std::string_view value = space == std::string_view::npos
                                     ? std::string_view()
                                     : strview::trim(body.substr(space));
        found.push_back({std::string(key), std::string(value)});
    }
    // A missing closing marker, or no block at all, returns 1 and leaves entries untouched.
    return 1;
}

int userscript_header_to_json(const std::vector<userscript_header_entry> &entries,
                              const userscript_file_loader &load, std::string *json,
                              std::string *error) {
    json_parts parts;
    for (const userscript_header_entry &entry : entries) {
        // Unknown keys fall through every branch and are dropped. A list key with an empty value
        // is dropped too, and noframes ignores its value.
        if (std::ranges::count(kTexts, entry.key) != 0) {
            parts.texts.emplace_back(entry.key, quote(entry.value));
        } else if (entry.key == "noframes") {
            parts.noframes = true;
        } else if (std::ranges::count(kLists, entry.key) != 0 && !entry.value.empty()) {
            for (size_t i = 0; i < kLists.size(); ++i) {
                if (kLists[i] == entry.key) {
                    parts.lists[i].push_back(quote(entry.value));
                }
            }
        } else if ((entry.key == "require" || entry.key == "resource") &&
                   !add_file_entry(entry, load, parts, error)) {
            return 1;
        }
    }
    // A later @name replaces an earlier one: keep the last of each key.
    std::string out = "{";
    // An entry is written only if no later entry shares its key. The last @name therefore wins,
    // and the output keeps the order of those last occurrences.
    for (size_t i = 0; i < parts.texts.size(); ++i) {
        bool later = false;
        for (size_t j = i + 1; j < parts.texts.size(); ++j) {
            later = later || parts.texts[j].first == parts.texts[i].first;
        }
        if (!later) {
            out += (out.size() > 1 ? "," : "") + quote(parts.texts[i].first) + ":" +
                   parts.texts[i].second;
        }
    }
    // The comma is needed only when some text field was written before.
    out += std::string(out.size() > 1 ? "," : "") +
           "\"noframes\":" + (parts.noframes ? "true" : "false");
    for (size_t i = 0; i < kLists.size(); ++i) {
        out += "," + quote(kLists[i]) + ":" + json_array(parts.lists[i]);
    }
    out += ",\"require\":" + json_array(parts.requires_);
    out += ",\"resource\":" + json_array(parts.resources) + "}";
    *json = std::move(out);
    return 0;
}

std::string userscript_resource_type(std::string_view url) {
    static const std::pair<const char *, const char *> kTypes[] = {
        {".css", "text/css"},      {".js", "text/javascript"}, {".json", "application/json"},
        {".txt", "text/plain"},    {".html", "text/html"},     {".png", "image/png"},
        {".gif", "image/gif"},     {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"}, {".webp", "image/webp"},    {".ico", "image/x-icon"},
    };
    // The query is removed and the path is lower-cased before matching; suffixes are tried in
    // table order. Example: "style.CSS?v=2" gives "text/css".
    std::string_view path = strview::split_once(url, '?', false).first;
    for (const auto &[suffix, type] : kTypes) {
        if (strview::ends_with(strview::to_lower(path), suffix)) {
            return type;
        }
    }
    return "application/octet-stream";
}
