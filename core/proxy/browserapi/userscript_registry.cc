/*
 * Builds the registry of userscripts the browser API serves and writes the wrapper script for each
 * request. create() moves the scripts into a new registry and refuses any later script whose
 * unique name is already taken. The constructor draws a random token and cuts the embedded wrapper
 * template into pieces. For one request, an emitter holds a registry snapshot and gathers scripts
 * through select(). Its caller then calls writeNextPiece() until it returns 0, and each
 * placeholder piece is replaced as it goes out. Each registry draws its own token, so a capability
 * signed by one registry fails capabilityValid() on any other registry.
 */
#include "core/proxy/browserapi/userscript_registry.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <ctime>
#include <iterator>
#include <utility>

#include "core/commons/encoding.h"
#include "core/commons/integer_text.h"
#include "core/commons/json_writer.h"
#include "core/proxy/browserapi/api_secret.h"
#include "core/proxy/browserapi/gm_store.h"
#include "core/proxy/host_interface.h"

// The wrapper template is read as a string_view of exactly this many bytes, so it needs no
// terminator.
extern const unsigned char ovcore_template_userscript_wrapper[];
extern const size_t ovcore_template_userscript_wrapper_size;

namespace {

// Where a script's user would send feedback; the operator's own address
// replaces this reserved one.
constexpr const char *kFeedbackUrl = "https://userscripts.orvane.invalid/feedback";

// Passes the length along with the data, so the view does not need to be null-terminated.
std::string quote(std::string_view text) {
    return json_quote(text.data(), text.size());
}

// Each item goes in as a JSON string. A comma is added only once something follows the "[", so
// {"a","b"} gives ["a","b"] and an empty list gives [].
std::string string_array(const std::vector<std::string> &items) {
    std::string out = "[";
    for (const std::string &item : items) {
        out += (out.size() > 1 ? "," : "") + quote(item);
    }
    return out + "]";
}

// Each resource becomes one object of four string fields, joined with the same comma rule as
// string_array.
std::string resources_array(const std::vector<userscript_resource> &resources) {
    std::string out = "[";
    for (const userscript_resource &r : resources) {
        // In these json_pair lists, a true third field marks a value written as a quoted string. A
        // false one marks text that is already JSON (objects, arrays, null, booleans).
        json_pair pairs[] = {{"name", r.name, true},
                             {"url", r.url, true},
                             {"content", r.content, true},
                             {"type", r.type, true}};
        out += (out.size() > 1 ? "," : "") + json_object_build(pairs, 4);
    }
    return out + "]";
}

// The current UTC time as year-month-day_hour-minute-second, with dashes and an underscore and no
// colons. The result is 19 characters and fits the 32-byte buffer. gmtime_r() fills a local struct
// instead of shared static storage.
std::string utc_now_text() {
    time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &parts);
    return text;
}

// A text the metadata may lack: null when it is absent (empty).
std::string nullable(const std::string &text) {
    return text.empty() ? std::string("null") : quote(text);
}

// Builds one entry of the scripts array: {"settings": …, "data": the stored values, "content": the
// full source}. The settings hold scriptInfo, the grants and host strings, and scriptInfo in turn
// holds the script's metadata. `data` must already be JSON text, because it is inserted unquoted.
std::string script_object(const userscript &s, const std::string &data) {
    std::string run_at = nullable(s.run_at), description = nullable(s.description),
                namespace_ = nullable(s.namespace_), homepage = nullable(s.download_url),
                version = nullable(s.version), update_url = nullable(s.update_url);
    // run-at is either null or a quoted string from nullable(), and noframes is a bare boolean, so
    // neither is quoted again here.
    json_pair options[] = {{"run-at", run_at, false},
                           {"noframes", s.noframes ? "true" : "false", false}};
    std::string includes = string_array(s.includes), excludes = string_array(s.excludes),
                matches = string_array(s.matches), resources = resources_array(s.resources),
                options_json = json_object_build(options, 2), updated = utc_now_text();
    // homepage is filled from the download URL. lastUpdated is the time this wrapper is written,
    // not when the script changed.
    json_pair script[] = {{"options", options_json, false},   {"name", s.name, true},
                          {"decription", description, false}, {"namespace", namespace_, false},
                          {"homepage", homepage, false},      {"includes", includes, false},
                          {"excludes", excludes, false},      {"matches", matches, false},
                          {"lastUpdated", updated, true},     {"version", version, false},
                          {"resources", resources, false}};
    std::string script_json = json_object_build(script, std::size(script));
    const std::string &app_version = ov_host_string(OvHostString::AppVersion);
    // scriptSource carries userscript_preview() of the script, while "content" below carries
    // s.source itself.
    std::string preview = userscript_preview(s);
    json_pair info[] = {{"script", script_json, false},
                        {"scriptWillUpdate", "true", false},
                        {"scriptMetaStr", "", true},
                        {"version", app_version, true},
                        {"scriptSource", preview, true},
                        {"scriptUpdateURL", update_url, false},
                        {"isIncognito", "false", false},
                        {"isPrivate", "false", false},
                        {"scriptHandler", ov_host_string(OvHostString::ScriptHandlerName), true}};
    std::string info_json = json_object_build(info, std::size(info));
    std::string grants = string_array(s.grants);
    json_pair settings[] = {
        {"scriptInfo", info_json, false},    {"grants", grants, false},
        {"feedbackUrl", kFeedbackUrl, true}, {"locale", ov_host_string(OvHostString::Locale), true},
        {"appVersion", app_version, true},   {"nonce", ov_host_string(OvHostString::Nonce), true}};
    std::string settings_json = json_object_build(settings, std::size(settings));
    json_pair object[] = {
        {"settings", settings_json, false}, {"data", data, false}, {"content", s.source, true}};
    return json_object_build(object, std::size(object));
}

// 32 random bytes, which hex_encode() presumably turns into 64 characters. If RAND_bytes() fails,
// the assertion fires.
std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without randomness no capability could be trusted: stop here
        // rather than serve scripts under a guessable token.
        logger_assert_failed(__FILE__, __LINE__, "RAND_bytes() == 1");
    }
    return hex_encode(bytes, sizeof bytes);
}

// Writes each part as "<length>:<bytes>", so different splits cannot produce the same text. For
// example, {"ab","c"} gives "2:ab1:c" while {"a","bc"} gives "1:a2:bc".
std::string length_prefixed(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        out += std::to_string(part.size()) + ":" + std::string(part);
    }
    return out;
}

}  // namespace

// Trace for "a$_x_b$_9": a "$_" is found at 1, "x" is a letter, and '_' closes it, so "a" and
// "$_x_" are pushed. The "$_" at 6 is followed by '9', so it is skipped. The tail "b$_9" becomes
// one literal piece.
std::vector<std::string> userscript_template_pieces(std::string_view text) {
    std::vector<std::string> pieces;
    size_t literal = 0;
    // The search resumes one byte after `at` rather than after the name. In "$_$_x_", the first
    // "$_" is rejected and the second one, at 2, is still found.
    for (size_t at = text.find("$_"); at != std::string_view::npos; at = text.find("$_", at + 1)) {
        size_t end = at + 2;
        while (end < text.size() &&
               ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z'))) {
            ++end;
        }
        // This rejects an empty name, a name that runs to the end of the text, or a name not
        // closed by '_'. Such text stays inside the surrounding literal piece.
        if (end == at + 2 || end >= text.size() || text[end] != '_') {
            continue;
        }
        if (at > literal) {
            pieces.emplace_back(text.substr(literal, at - literal));
        }
        pieces.emplace_back(text.substr(at, end + 1 - at));
        literal = end + 1;
    }
    if (literal < text.size()) {
        pieces.emplace_back(text.substr(literal));
    }
    return pieces;
}

// The token and the template split are made once per registry and never change afterwards.
OvUserscripts::OvUserscripts()
    : token_(random_token()),
      pieces_(userscript_template_pieces(
          std::string_view(reinterpret_cast<const char *>(ovcore_template_userscript_wrapper),
                           ovcore_template_userscript_wrapper_size))) {}

// Scripts are taken in order, so the first one with a given unique name wins. scripts_ and
// unique_names_ grow together and stay aligned by index.
std::shared_ptr<const OvUserscripts> OvUserscripts::create(std::vector<userscript> scripts,
                                                           std::vector<std::string> *refused) {
    std::shared_ptr<OvUserscripts> registry(new OvUserscripts());
    for (userscript &script : scripts) {
        std::string unique = userscript_unique_name(script);
        if (registry->find(unique) != nullptr) {
            registry->log_.log(LOG_LEVEL_ERROR, "userscript '%s' is a duplicate: refused",
                               script.name.c_str());
            if (refused != nullptr) {
                refused->push_back(script.name);
            }
            continue;
        }
        registry->scripts_.push_back(std::move(script));
        registry->unique_names_.push_back(std::move(unique));
    }
    return registry;
}

// A linear scan over the parallel vectors; the index of the matching name is also the script's
// index.
const userscript *OvUserscripts::find(std::string_view unique_name) const {
    for (size_t i = 0; i < scripts_.size(); ++i) {
        if (unique_names_[i] == unique_name) {
            return &scripts_[i];
        }
    }
    return nullptr;
}

std::string OvUserscripts::checkPermission(std::string_view unique_name, std::string_view api_name,
                                           std::string_view property) const {
    const userscript *script = find(unique_name);
    return script ? userscript_check_permission(*script, api_name, property)
                  : std::string("unknown userscript name");
}

std::string OvUserscripts::capability(std::string_view origin, int64_t expiry) const {
    std::string expiry_text = std::to_string(expiry);
    return expiry_text + "." + ov_api_mac(length_prefixed({"ust", token_, origin, expiry_text}));
}

bool OvUserscripts::capabilityValid(std::string_view ust, std::string_view origin,
                                    int64_t now) const {
    // The text before the first '.' must parse completely as an integer. It must also lie in [now,
    // now + USERSCRIPT_CAPABILITY_SECONDS], so a capability dated further ahead than one window is
    // refused as well.
    size_t dot = ust.find('.');
    int64_t expiry = 0;
    if (dot == std::string_view::npos ||
        parse_integer(ust.substr(0, dot), 8 | PARSE_INT_SIGNED, &expiry) != dot || expiry < now ||
        expiry > now + USERSCRIPT_CAPABILITY_SECONDS) {
        return false;
    }
    std::string_view expiry_text = ust.substr(0, dot);
    // The MAC is recomputed over the expiry text exactly as it was received, so it must match the
    // text that capability() signed.
    return ov_api_mac_matches(length_prefixed({"ust", token_, origin, expiry_text}),
                              ust.substr(dot + 1));
}

// The emitter keeps its own shared_ptr, so a replace() on the slot during the request leaves this
// registry alive and unchanged.
OvUserscriptEmitter::OvUserscriptEmitter(std::shared_ptr<const OvUserscripts> registry,
                                         std::string_view api_host, std::string_view origin,
                                         int64_t now)
    : registry_(std::move(registry)), api_host_(api_host), origin_(origin), now_(now) {}

// Scripts are compared by pointer into the registry. A repeated name returns its first index, so
// no script is emitted twice.
int OvUserscriptEmitter::select(std::string_view unique_name) {
    const userscript *script = registry_->find(unique_name);
    if (script == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < selected_.size(); ++i) {
        if (selected_[i] == script) {
            return static_cast<int>(i);
        }
    }
    selected_.push_back(script);
    return static_cast<int>(selected_.size() - 1);
}

// listValues() fills a flat key, value, key, value list; an unpaired last key is ignored by the i
// + 1 bound. When there is no store, every script gets "{}". Values are cleared first, so
// values_[i] belongs to selected_[i].
bool OvUserscriptEmitter::loadValues() {
    std::shared_ptr<OvGmStore> store = ov_gm_store();
    values_.clear();
    for (const userscript *script : selected_) {
        std::vector<std::string> pairs;
        if (store && store->listValues(userscript_unique_name(*script), &pairs, "") != 0) {
            return false;
        }
        std::string data = "{";
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            data += (data.size() > 1 ? "," : "") + quote(pairs[i]) + ":" + quote(pairs[i + 1]);
        }
        values_.push_back(data + "}");
    }
    return true;
}

// Reads values_[i] for each selected script, so it may run only after loadValues() has succeeded.
std::string OvUserscriptEmitter::scriptsJson() const {
    std::string out = "[";
    for (size_t i = 0; i < selected_.size(); ++i) {
        out += (i ? "," : "") + script_object(*selected_[i], values_[i]);
    }
    return out + "]";
}

// next_ advances before any substitution. After a -1, the "$_userscripts_" piece counts as
// consumed and the caller stops.
int OvUserscriptEmitter::writeNextPiece(std::string &out) {
    const std::vector<std::string> &pieces = registry_->pieces();
    if (next_ >= pieces.size()) {
        return 0;
    }
    const std::string &piece = pieces[next_++];
    // Hosts and tokens go in as JSON string literals: the template reads
    // them as values, and no host or token can end the string.
    if (piece == "$_xhrDomain_") {
        out += quote(api_host_);
    } else if (piece == "$_authToken_") {
        // A request without an origin gets an empty string. Otherwise the expiry is now_ plus the
        // full window, which is the latest expiry capabilityValid() accepts at the same now.
        out += quote(origin_.empty()
                         ? std::string()
                         : registry_->capability(origin_, now_ + USERSCRIPT_CAPABILITY_SECONDS));
    } else if (piece == "$_leftToken_") {
        out += quote(ov_host_string(OvHostString::LeftToken));
    } else if (piece == "$_rightToken_") {
        out += quote(ov_host_string(OvHostString::RightToken));
    } else if (piece == "$_userscripts_") {
        if (!loadValues()) {
            return -1;
        }
        out += scriptsJson();
    } else {
        // Literal pieces and any unrecognised "$_name_" are copied through unchanged.
        out += piece;
    }
    return 1;
}

// Copies the shared_ptr under the lock. The caller then uses the registry without the lock, and
// its copy keeps it alive.
std::shared_ptr<const OvUserscripts> OvUserscriptSlot::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

void OvUserscriptSlot::replace(std::shared_ptr<const OvUserscripts> registry) {
    std::shared_ptr<const OvUserscripts> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(current_);
        current_ = std::move(registry);
    }
    // `old` goes here, outside the lock (requests may still hold it).
}
