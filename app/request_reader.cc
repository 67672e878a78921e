/*
 * Parses one line of JSON into a tool request through ffjson callback tables. The root table takes
 * only an object, and its handler pushes the member table. Each member handler checks the value's
 * token type and writes into the tool_request_t reached through the Reading in udata. A handler
 * that refuses stores its message in Reading and returns a nonzero code, which ends the parse.
 * Only after a full parse does read_tool_request point the filter request at the parsed strings.
 */
#include "app/request_reader.h"

#include <string_view>

#include "core/commons/json_reader.h"
#include "core/commons/strview.h"
#include "core/filtering/urlfilter/rule_options.h"

namespace {

struct TypeName {
    const char *name;
    uint32_t bits;
};

// Names are matched case-insensitively and aliases share bits, so "XHR" and "xmlhttprequest" both
// give CONTENT_XMLHTTPREQUEST.
const TypeName kTypes[] = {
    {"document", CONTENT_DOCUMENT},
    {"doc", CONTENT_DOCUMENT},
    {"subdocument", CONTENT_SUBDOCUMENT},
    {"frame", CONTENT_SUBDOCUMENT},
    {"script", CONTENT_SCRIPT},
    {"image", CONTENT_IMAGE},
    {"stylesheet", CONTENT_STYLESHEET},
    {"css", CONTENT_STYLESHEET},
    {"object", CONTENT_OBJECT},
    {"xmlhttprequest", CONTENT_XMLHTTPREQUEST},
    {"xhr", CONTENT_XMLHTTPREQUEST},
    {"media", CONTENT_MEDIA},
    {"font", CONTENT_FONT},
    {"websocket", CONTENT_WEBSOCKET},
    {"ping", CONTENT_PING},
    {"other", CONTENT_OTHER},
};

// has_url tells an absent "url" from an empty one. in_object records whether the root object was
// entered, which parse_error uses to tell a non-object line from a nested value.
struct Reading {
    tool_request_t *out;
    std::string error;
    bool has_url = false;
    bool in_object = false;
};

Reading *reading(ffjson_state *sc) {
    return static_cast<Reading *>(sc->udata);
}

// Stops the parse naming the member and what it must be.
int wrong_type(ffjson_state *sc, const char *what) {
    // The message kept in Reading takes precedence in parse_error, so the returned code's value is
    // not what the caller reports.
    reading(sc)->error = "\"" + std::string(sc->key, sc->key_len) + "\" must be " + what;
    return FFJSON_EMISUSE + 1;
}

bool is_string(ffjson_state *sc, bool null_allowed) {
    return sc->type == FFJSON_TOK_STR || (null_allowed && sc->type == FFJSON_TOK_NULL);
}

int on_url(ffjson_state *sc) {
    if (!is_string(sc, false)) {
        return wrong_type(sc, "a string");
    }
    reading(sc)->out->url.assign(sc->str, sc->str_len);
    reading(sc)->has_url = true;
    return 0;
}
int on_referrer(ffjson_state *sc) {
    if (!is_string(sc, true)) {
        return wrong_type(sc, "a string or null");
    }
    reading(sc)->out->referrer.assign(sc->str, sc->str_len);
    return 0;
}
int on_app(ffjson_state *sc) {
    if (!is_string(sc, true)) {
        return wrong_type(sc, "a string or null");
    }
    reading(sc)->out->app.assign(sc->str, sc->str_len);
    // A null app leaves has_app false, which later becomes a null app_name rather than an empty
    // one.
    reading(sc)->out->has_app = sc->type != FFJSON_TOK_NULL;
    return 0;
}
int on_type(ffjson_state *sc) {
    if (!is_string(sc, true)) {
        return wrong_type(sc, "a string or null");
    }
    if (sc->type == FFJSON_TOK_NULL) {
        return 0;  // the type is not known
    }
    std::string_view name(sc->str, sc->str_len);
    for (const TypeName &type : kTypes) {
        if (strview::equals_nocase(name, type.name)) {
            reading(sc)->out->type = type.bits;
            return 0;
        }
    }
    reading(sc)->error = "unknown request type '" + std::string(name) + "'";
    return FFJSON_EMISUSE + 1;
}
int on_third_party(ffjson_state *sc) {
    if (sc->type != FFJSON_TOK_BOOL && sc->type != FFJSON_TOK_NULL) {
        return wrong_type(sc, "true, false or null");
    }
    if (sc->type != FFJSON_TOK_NULL) {
        // Null sets no bit, false sets only URLFILTER_PARTY_GIVEN, and true sets it together with
        // URLFILTER_THIRD_PARTY.
        reading(sc)->out->flags |= URLFILTER_PARTY_GIVEN | (sc->num ? URLFILTER_THIRD_PARTY : 0);
    }
    return 0;
}

// Each member takes any scalar, so that its handler can name the member
// when the value has the wrong type.
const ffjson_field kMembers[] = {
    {"url", FFJSON_TANY, on_url},
    {"referrer", FFJSON_TANY, on_referrer},
    {"type", FFJSON_TANY, on_type},
    {"app", FFJSON_TANY, on_app},
    {"third_party", FFJSON_TANY, on_third_party},
    {"*", FFJSON_TANY, nullptr},
};

int on_object(ffjson_state *sc) {
    reading(sc)->in_object = true;
    ffjson_push(sc, kMembers, FFCNT(kMembers));
    return 0;
}

const ffjson_field kRoot[] = {{nullptr, FFJSON_TOBJ, on_object}};

// The message for a parse that the handlers did not stop: a value of the
// wrong kind is either the whole line (not an object) or a member holding an
// object or an array.
std::string parse_error(const Reading &state, int rc) {
    if (!state.error.empty()) {
        return state.error;
    }
    if (rc == FFJSON_EINTERNAL) {
        return state.in_object ? "a member holds an object or array where a string, true, false "
                                 "or null is due"
                               : "a request must be a JSON object";
    }
    return std::string("bad JSON: ") + ffjson_strerror(rc);
}

}  // namespace

bool read_tool_request(const std::string &line, tool_request_t *out, std::string *error) {
    *out = {};
    Reading state{out, {}, false, false};
    int rc = ffjson_parse(line.data(), line.size(), kRoot, FFCNT(kRoot), &state, nullptr);
    if (rc != 0) {
        *error = parse_error(state, rc);
        return false;
    }
    // "url": "" counts as present; only a missing member fails here.
    if (!state.has_url) {
        *error = "no \"url\"";
        return false;
    }
    // The filter request holds raw pointers into out's own strings, so it stays valid only while
    // those strings are not changed, moved or destroyed.
    urlfilter_request_t &r = out->request;
    r.url = out->url.c_str();
    r.url_len = static_cast<uint32_t>(out->url.size());
    r.referrer = out->referrer.c_str();
    r.referrer_len = static_cast<uint32_t>(out->referrer.size());
    r.request_type = out->type;
    r.app_name = out->has_app ? out->app.c_str() : nullptr;
    r.app_name_len = out->has_app ? static_cast<uint32_t>(out->app.size()) : 0;
    r.request_flags = out->flags;
    return true;
}
