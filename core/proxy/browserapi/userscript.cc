/*
 * Reads a script's metadata JSON into a userscript record through table-driven ffjson callbacks,
 * and answers what a parsed script may do. Parsing starts at kRoot, whose handler pushes the
 * member table; array and object members push their own nested tables. Every handler writes
 * through the reading struct passed as udata. userscript_parse decodes the required scripts ahead
 * of the script's code and hands the record out only when every step succeeds. The grant, property
 * and host checks use only the parsed grants and connects.
 */
#include "core/proxy/browserapi/userscript.h"

#include <arpa/inet.h>

#include <array>
#include <optional>
#include <utility>

#include "core/commons/encoding.h"
#include "core/commons/json_reader.h"
#include "core/commons/logger.h"
#include "core/commons/strview.h"
#include "core/filtering/rulecommon/public_suffix.h"

namespace {

constexpr size_t kPreviewBytes = 70;

// A granted name and the other spelling it also permits.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases{{
    {"GM.setValue", "GM_setValue"},
    {"GM.getValue", "GM_getValue"},
    {"GM.deleteValue", "GM_deleteValue"},
    {"GM.listValues", "GM_listValues"},
    {"GM.xmlHttpRequest", "GM_xmlhttpRequest"},
}};

// What the JSON handlers fill.
struct reading {
    userscript *script;
    // Set by on_list to the vector that matches the array's key; on_list_item appends each element
    // through it.
    std::vector<std::string> *list = nullptr;  // the array being read
    // The raw Base64 "content" of each require object, in document order, decoded only after the
    // whole JSON has been read.
    std::vector<std::string> requires_base64;
};

reading &state(ffjson_state *sc) {
    return *static_cast<reading *>(sc->udata);
}

std::string value(const ffjson_state *sc) {
    return std::string(sc->str, sc->str_len);
}

// Shared by every scalar text member of the root object: the key selects the field, so a key
// repeated in the JSON keeps its last value.
int on_string(ffjson_state *sc) {
    userscript &s = *state(sc).script;
    std::string_view key(sc->key, sc->key_len);
    std::pair<std::string_view, std::string *> fields[] = {
        {"name", &s.name},
        {"namespace", &s.namespace_},
        {"description", &s.description},
        {"downloadURL", &s.download_url},
        {"updateURL", &s.update_url},
        {"run-at", &s.run_at},
        {"version", &s.version},
    };
    for (auto &[name, field] : fields) {
        if (name == key) {
            *field = value(sc);
        }
    }
    return 0;
}

int on_noframes(ffjson_state *sc) {
    state(sc).script->noframes = sc->num != 0;
    return 0;
}

int on_list_item(ffjson_state *sc) {
    state(sc).list->push_back(value(sc));
    return 0;
}

// The table pushed for a list's elements; only string elements have a handler.
const ffjson_field kListItems[] = {{nullptr, FFJSON_TSTR, on_list_item}};

int on_list(ffjson_state *sc) {
    userscript &s = *state(sc).script;
    std::string_view key(sc->key, sc->key_len);
    std::pair<std::string_view, std::vector<std::string> *> lists[] = {
        {"match", &s.matches}, {"include", &s.includes}, {"exclude", &s.excludes},
        {"grant", &s.grants},  {"connect", &s.connects},
    };
    for (auto &[name, list] : lists) {
        if (name == key) {
            state(sc).list = list;
        }
    }
    ffjson_push(sc, kListItems, FFCNT(kListItems));
    return 0;
}

int on_require_content(ffjson_state *sc) {
    state(sc).requires_base64.push_back(value(sc));
    return 0;
}

// "url" has no handler, so of a require object only its content is kept.
const ffjson_field kRequireMembers[] = {
    {"url", FFJSON_TSTR, nullptr},
    {"content", FFJSON_TSTR, on_require_content},
    {"*", 0, nullptr},
};

int on_require(ffjson_state *sc) {
    ffjson_push(sc, kRequireMembers, FFCNT(kRequireMembers));
    return 0;
}

const ffjson_field kRequires[] = {{nullptr, FFJSON_TOBJ, on_require}};

int on_requires(ffjson_state *sc) {
    ffjson_push(sc, kRequires, FFCNT(kRequires));
    return 0;
}

int on_resource_text(ffjson_state *sc) {
    // Writes into the last resource, the one that on_resource appended just before it pushed this
    // table.
    userscript_resource &r = state(sc).script->resources.back();
    std::string_view key(sc->key, sc->key_len);
    std::pair<std::string_view, std::string *> fields[] = {
        {"name", &r.name}, {"url", &r.url}, {"type", &r.type}, {"content", &r.content}};
    for (auto &[name, field] : fields) {
        if (name == key) {
            *field = value(sc);
        }
    }
    return 0;
}

const ffjson_field kResourceMembers[] = {
    {"name", FFJSON_TSTR, on_resource_text},
    {"url", FFJSON_TSTR, on_resource_text},
    {"type", FFJSON_TSTR, on_resource_text},
    {"content", FFJSON_TSTR, on_resource_text},
    {"*", 0, nullptr},
};

int on_resource(ffjson_state *sc) {
    // The entry is appended before its members are read, so a resource object with none of the
    // known members still yields an empty resource.
    state(sc).script->resources.emplace_back();
    ffjson_push(sc, kResourceMembers, FFCNT(kResourceMembers));
    return 0;
}

const ffjson_field kResources[] = {{nullptr, FFJSON_TOBJ, on_resource}};

int on_resources(ffjson_state *sc) {
    ffjson_push(sc, kResources, FFCNT(kResources));
    return 0;
}

const ffjson_field kMembers[] = {
    {"name", FFJSON_TSTR, on_string},        {"namespace", FFJSON_TSTR, on_string},
    {"description", FFJSON_TSTR, on_string}, {"downloadURL", FFJSON_TSTR, on_string},
    {"updateURL", FFJSON_TSTR, on_string},   {"run-at", FFJSON_TSTR, on_string},
    {"version", FFJSON_TSTR, on_string},     {"noframes", FFJSON_TBOOL, on_noframes},
    {"match", FFJSON_TARR, on_list},         {"include", FFJSON_TARR, on_list},
    {"exclude", FFJSON_TARR, on_list},       {"grant", FFJSON_TARR, on_list},
    {"connect", FFJSON_TARR, on_list},       {"require", FFJSON_TARR, on_requires},
    {"resource", FFJSON_TARR, on_resources}, {"*", 0, nullptr},
};

int on_root(ffjson_state *sc) {
    ffjson_push(sc, kMembers, FFCNT(kMembers));
    return 0;
}

const ffjson_field kRoot[] = {{nullptr, FFJSON_TOBJ, on_root}};

// Appends the decoded required scripts; false when one is not Base64.
bool append_requires(const std::vector<std::string> &contents, std::string *source) {
    // Each decoded script gets a trailing newline and semicolon. On a bad entry, source is left
    // partly filled, but userscript_parse then returns 1 without handing the record out.
    for (const std::string &content : contents) {
        std::optional<std::string> decoded = base64_decode_string(content);
        if (!decoded) {
            return false;
        }
        *source += *decoded;
        *source += "\n;";
    }
    return true;
}

// An IPv4 or IPv6 address (brackets allowed) in network order, or empty.
std::string parse_address(std::string_view text) {
    // The size test means "[]" alone is not unwrapped. Example: "[::1]" becomes "::1".
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    // inet_pton needs a NUL-terminated string, hence the copy. The result is raw bytes, 4 for IPv4
    // and 16 for IPv6, so the two forms never compare equal.
    std::string copy(text);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, copy.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<char *>(bytes), 4);
    }
    if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<char *>(bytes), 16);
    }
    return {};
}

// A host name with no empty label.
bool valid_name(std::string_view host) {
    return !host.empty() && host.front() != '.' && host.back() != '.' &&
           host.find("..") == std::string_view::npos;
}

// Whether @connect entry `entry` (lower case) lets a name `host` through:
// the host itself, or a subdomain when the entry is a registrable domain or
// below one (never a public suffix such as "co.uk", nor a single label).
bool connect_allows_name(const std::string &entry, std::string_view host) {
    if (!valid_name(entry) || registrable_domain(entry.c_str()) == nullptr) {
        return false;
    }
    // Example: entry "example.com" with host "a.example.com" is longer, ends with the entry, and
    // has '.' just before it, so it is allowed; "badexample.com" fails the dot test.
    return host == entry || (host.size() > entry.size() && strview::ends_with(host, entry) &&
                             host[host.size() - entry.size() - 1] == '.');
}

bool connect_allows(const std::string &entry, std::string_view host, const std::string &address,
                    std::string_view page_host) {
    if (entry == "*") {
        return true;
    }
    if (entry == "self") {
        // Names are compared with names and addresses with addresses. A page host that is not an
        // address parses to empty, which never equals a nonempty address.
        return address.empty() ? host == page_host : address == parse_address(page_host);
    }
    // For an address host, an entry that is a name parses to empty and so never matches.
    return address.empty() ? connect_allows_name(entry, host) : address == parse_address(entry);
}

}  // namespace

std::string userscript_unique_name(const userscript &script) {
    return script.namespace_ + "\n" + script.name;
}

int userscript_parse(std::string_view metadata_json, std::string_view code, logger_s *log,
                     userscript *out, std::string *error) {
    userscript script;
    reading reader{&script, nullptr, {}};
    // The JSON is read into a local record and out is cleared right after. Every failure below
    // therefore leaves out empty, never half filled.
    int rc = ffjson_parse(metadata_json.data(), metadata_json.size(), kRoot, FFCNT(kRoot), &reader,
                          nullptr);
    *out = userscript();
    if (rc != 0) {
        *error = std::string("bad metadata JSON: ") + ffjson_strerror(rc);
        return 1;
    }
    if (script.name.empty() || script.name.find('\n') != std::string::npos ||
        script.namespace_.find('\n') != std::string::npos) {
        *error = "a script needs a name, and neither name nor namespace may hold a line feed";
        return 1;
    }
    if (!append_requires(reader.requires_base64, &script.source)) {
        logger_log(log, LOG_LEVEL_ERROR, "base64_decode() error.  script name:%s",
                   script.name.c_str());
        *error = "a required script is not Base64";
        return 1;
    }
    // The script's own code starts after the decoded requires, so the preview skips them.
    script.preview_offset = script.source.size();
    script.source.append(code);
    script.source += "\n;";
    *out = std::move(script);
    return 0;
}

bool userscript_granted(const userscript &script, std::string_view api_name) {
    for (const std::string &grant : script.grants) {
        if (grant == api_name) {
            return true;
        }
        for (const auto &[granted, permits] : kAliases) {
            if (grant == granted && permits == api_name) {
                return true;
            }
        }
    }
    return false;
}

std::string userscript_check_permission(const userscript &script, std::string_view api_name,
                                        std::string_view property) {
    if (!userscript_granted(script, api_name)) {
        return "userscript isn't allowed to execute '" + std::string(api_name) + "'";
    }
    if (property.empty()) {
        return {};
    }
    // Property grants restrict only when at least one exists. With none, any property passes.
    // Example: grants {"GM_getValue", "property:a"} allow "a" and refuse "b".
    bool limited = false;
    for (const std::string &grant : script.grants) {
        if (strview::starts_with(grant, "property:")) {
            limited = true;
            // 9 is the length of "property:".
            if (std::string_view(grant).substr(9) == property) {
                return {};
            }
        }
    }
    return limited ? "userscript isn't allowed to access this property" : std::string();
}

std::string userscript_check_host(const userscript &script, std::string_view host_text,
                                  std::string_view page_host_text) {
    static const std::string kRefused = "userscript isn't allowed to access the specified host";
    std::string host = strview::to_lower(host_text);
    std::string page_host = strview::to_lower(page_host_text);
    // The host is classified once: a nonempty address switches every comparison below to byte
    // form.
    std::string address = parse_address(host);
    if (address.empty() && !valid_name(host)) {
        return kRefused;
    }
    for (const std::string &grant : script.grants) {
        // A bare "host:" with nothing after it is skipped.
        if (grant.size() <= 5 || !strview::starts_with(grant, "host:")) {
            continue;
        }
        std::string granted = strview::to_lower(std::string_view(grant).substr(5));
        // A host grant matches only exactly, with no subdomains. For an address host the grant is
        // parsed too, so "[::1]" and "::1" match the same address.
        if (address.empty() ? granted == host : parse_address(granted) == address) {
            return {};
        }
    }
    for (const std::string &entry : script.connects) {
        if (connect_allows(strview::to_lower(entry), host, address, page_host)) {
            return {};
        }
    }
    return kRefused;
}

std::string userscript_preview(const userscript &script) {
    const std::string &source = script.source;
    size_t start = std::min(script.preview_offset, source.size());
    auto continuation = [&](size_t at) {
        // A byte of the form 10xxxxxx continues a UTF-8 character; a position past the end never
        // does.
        return at < source.size() && (static_cast<unsigned char>(source[at]) & 0xC0) == 0x80;
    };
    // Start moves forward and end moves back past continuation bytes, so no character is split. A
    // 3-byte character cut at byte 70 is dropped whole.
    while (continuation(start)) {
        ++start;
    }
    size_t end = std::min(start + kPreviewBytes, source.size());
    while (end > start && continuation(end)) {
        --end;
    }
    return source.substr(start, end - start) + "...";
}
