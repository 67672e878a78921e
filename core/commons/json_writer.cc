/*
 * Each ffjson_write() call becomes one item read from the variadic arguments. The item is checked
 * against the stack of open containers and the state bits, then emitted twice: first into a sink
 * with no buffer to count its bytes, then into the buffer that reserve() has grown. Only after
 * that does update_state() record the commas, key expectations and open strings that later calls
 * depend on. So a rejected item or a failed allocation leaves both the output and the state
 * unchanged. json_escape() and the quote helpers share the short escape table, and
 * json_object_build() builds flat objects through json_quote().
 */
#include "core/commons/json_writer.h"

#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

const char kHex[] = "0123456789abcdef";

// The two-character escape of `c`, or 0 when it has none.
char short_escape(unsigned char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return 0;
    }
}

// DEL (0x7f) is escaped like the control bytes, even though JSON itself would allow it raw.
bool needs_unicode_escape(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// One item of ffjson_write(), as read from its arguments.
struct item {
    uint32_t flags;
    uint32_t kind;
    const char *text;
    size_t len;
    int64_t num;
    // Meaningful only for FFJSON_WOBJ and FFJSON_WARR: true when a non-null pointer was passed,
    // which asks for a close.
    bool close;
};

// Output target of one pass: the measuring pass has no buffer.
struct sink {
    // A null `out` makes the sink only count. `n` grows in both passes, so the measuring pass
    // returns exactly the byte count the writing pass will produce.
    char *out;
    size_t n;
};

void put(sink &s, const char *data, size_t len) {
    if (s.out != nullptr) {
        memcpy(s.out + s.n, data, len);
    }
    s.n += len;
}

void put_str(sink &s, const char *text) {
    put(s, text, strlen(text));
}

bool in_object(const ffjson_writer *w) {
    return w->depth > 0 && w->stack[w->depth - 1] == FFJSON_WOBJ;
}

void put_newline(sink &s, const ffjson_writer *w, size_t depth) {
    // Tabs take precedence over four spaces, and four spaces over two. With tabs, depth 2 produces
    // "\n\t\t".
    const char *unit = (w->flags & FFJSON_WTABS)      ? "\t"
                       : (w->flags & FFJSON_WSPACES4) ? "    "
                                                      : "  ";
    put(s, "\n", 1);
    for (size_t i = 0; i < depth; i++) {
        put_str(s, unit);
    }
}

bool indenting(const ffjson_writer *w) {
    return (w->flags & (FFJSON_WTABS | FFJSON_WSPACES4 | FFJSON_WSPACES2)) != 0;
}

bool is_close(const item &it) {
    return (it.kind == FFJSON_WOBJ || it.kind == FFJSON_WARR) && it.close;
}

// A string that completes a key: keys are strings written where one is due.
bool writes_key(const ffjson_writer *w, const item &it) {
    return it.kind == FFJSON_WSTR && in_object(w) && (w->state & FFJSON_WS_WANTKEY);
}

// Returns 2 before anything is written. An open string accepts only string chunks. A close must
// match the innermost container: after a key "a" in an object, closing returns 2 because KEYDONE
// is set.
int check(const ffjson_writer *w, const item &it) {
    if (it.kind > FFJSON_WRAW || (it.text == nullptr && it.len != 0)) {
        return 2;
    }
    if (w->state & FFJSON_WS_STROPEN) {
        return it.kind == FFJSON_WSTR ? 0 : 2;
    }
    if (is_close(it)) {
        bool innermost = w->depth > 0 && w->stack[w->depth - 1] == it.kind;
        return innermost && !(w->state & FFJSON_WS_KEYDONE) ? 0 : 2;
    }
    if (in_object(w) && (w->state & FFJSON_WS_WANTKEY) && it.kind != FFJSON_WSTR) {
        return 2;
    }
    bool opens = it.kind == FFJSON_WOBJ || it.kind == FFJSON_WARR;
    // The stack has FFJSON_WRITER_DEPTH slots, so opening one more container at full depth is
    // refused. This keeps the push in update_state() in range.
    return opens && w->depth == FFJSON_WRITER_DEPTH ? 2 : 0;
}

void emit_string(sink &s, const ffjson_writer *w, const item &it) {
    // A continuation chunk of an open string gets no opening quote. With FFJSON_WMORE the closing
    // quote and the ':' are both withheld until the last chunk.
    if (!(w->state & FFJSON_WS_STROPEN)) {
        put(s, "\"", 1);
    }
    if (it.flags & FFJSON_WNOESC) {
        put(s, it.text, it.len);
    } else {
        s.n += json_escape(s.out ? s.out + s.n : nullptr, it.text, it.len);
    }
    if (it.flags & FFJSON_WMORE) {
        return;
    }
    put(s, "\"", 1);
    // WANTKEY is left unchanged while a string is open, so a multi-chunk key still gets its ':'
    // when its last chunk is written.
    if (writes_key(w, it)) {
        put_str(s, indenting(w) ? ": " : ":");
    }
}

void emit_value(sink &s, const ffjson_writer *w, const item &it) {
    switch (it.kind) {
        case FFJSON_WNULL:
            put_str(s, "null");
            break;
        case FFJSON_WSTR:
            emit_string(s, w, it);
            break;
        case FFJSON_WINT: {
            char digits[24];
            // An int64 needs at most 20 characters ("-9223372036854775808"), which fits in 24.
            auto res = std::to_chars(digits, digits + sizeof(digits), it.num);
            put(s, digits, static_cast<size_t>(res.ptr - digits));
            break;
        }
        case FFJSON_WBOOL:
            put_str(s, it.num ? "true" : "false");
            break;
        case FFJSON_WOBJ:
            put(s, "{", 1);
            break;
        case FFJSON_WARR:
            put(s, "[", 1);
            break;
        // Only FFJSON_WRAW reaches here, since check() has already rejected kinds above it; its
        // text is copied unchanged.
        default:
            put(s, it.text, it.len);
            break;
    }
}

// Writes (or measures) the whole item with its separators; the state is
// updated afterwards.
void emit(sink &s, const ffjson_writer *w, const item &it) {
    if (is_close(it)) {
        if (indenting(w)) {
            // The depth is not yet decremented, so depth - 1 lines the bracket up with its opener.
            // With indentation an empty container still comes out as "{\n}".
            put_newline(s, w, w->depth - 1);
        }
        put(s, it.kind == FFJSON_WOBJ ? "}" : "]", 1);
        return;
    }
    if (!(w->state & FFJSON_WS_STROPEN)) {
        if (w->state & FFJSON_WS_COMMA) {
            put(s, ",", 1);
        }
        // A newline comes before every item except the very first (ANY not yet set) and a value
        // that follows its key (KEYDONE set).
        if (indenting(w) && (w->state & FFJSON_WS_ANY) && !(w->state & FFJSON_WS_KEYDONE)) {
            put_newline(s, w, w->depth);
        }
    }
    emit_value(s, w, it);
}

void after_value(ffjson_writer *w) {
    // Once a value is complete, a comma is due before the next item, and inside an object the next
    // string is a key again.
    w->state &= ~(FFJSON_WS_KEYDONE | FFJSON_WS_STROPEN | FFJSON_WS_WANTKEY);
    w->state |= FFJSON_WS_COMMA | FFJSON_WS_ANY;
    if (in_object(w)) {
        w->state |= FFJSON_WS_WANTKEY;
    }
}

void update_state(ffjson_writer *w, const item &it) {
    if (is_close(it)) {
        w->depth--;
        after_value(w);
    } else if (it.kind == FFJSON_WOBJ || it.kind == FFJSON_WARR) {
        w->stack[w->depth++] = static_cast<uint8_t>(it.kind);
        // A freshly opened container needs no comma before its first member; an object expects a
        // key first.
        w->state &= ~(FFJSON_WS_COMMA | FFJSON_WS_KEYDONE | FFJSON_WS_WANTKEY);
        w->state |= FFJSON_WS_ANY | (it.kind == FFJSON_WOBJ ? FFJSON_WS_WANTKEY : 0);
    } else if (it.kind == FFJSON_WSTR && (it.flags & FFJSON_WMORE)) {
        // WANTKEY stays as it was: it tells whether the open string is a key.
        w->state &= ~FFJSON_WS_COMMA;
        w->state |= FFJSON_WS_STROPEN | FFJSON_WS_ANY;
    } else if (writes_key(w, it)) {
        w->state &= ~(FFJSON_WS_COMMA | FFJSON_WS_WANTKEY | FFJSON_WS_STROPEN);
        w->state |= FFJSON_WS_KEYDONE | FFJSON_WS_ANY;
    } else {
        after_value(w);
    }
}

// Makes room for `n` more bytes and the NUL, growing the capacity along 2n+1.
int reserve(ffjson_writer *w, size_t n) {
    // Rejects any `n` for which len + n + 1 would overflow size_t.
    if (n > SIZE_MAX - w->len - 1) {
        return 1;
    }
    size_t need = w->len + n + 1;
    if (need <= w->cap) {
        return 0;
    }
    size_t cap = w->cap;
    // Capacity goes 0, 1, 3, 7, 15 and so on. For example, cap 0 with need 6 ends at 7. On failure
    // the old buffer is kept and 1 is returned.
    while (cap < need) {
        // Above this bound, cap * 2 + 1 would overflow.
        if (cap > (SIZE_MAX - 1) / 2) {
            return 1;
        }
        cap = cap * 2 + 1;
    }
    char *data = static_cast<char *>(realloc(w->data, cap));
    if (data == nullptr) {
        return 1;
    }
    w->data = data;
    w->cap = cap;
    return 0;
}

item read_item(uint32_t flags, va_list args) {
    // The flags already include the writer defaults. Only the arguments the kind calls for are
    // read; FFJSON_WSZ is honoured for strings only.
    item it{flags, flags & FFJSON_WKIND, "", 0, 0, false};
    switch (it.kind) {
        case FFJSON_WSTR:
        case FFJSON_WRAW:
            if (it.kind == FFJSON_WSTR && (flags & FFJSON_WSZ)) {
                it.text = va_arg(args, const char *);
                it.len = it.text ? strlen(it.text) : 0;
            } else {
                it.len = va_arg(args, size_t);
                it.text = va_arg(args, const char *);
            }
            break;
        case FFJSON_WINT:
            it.num = (flags & FFJSON_WINT32) ? va_arg(args, int) : va_arg(args, int64_t);
            break;
        case FFJSON_WBOOL:
            it.num = va_arg(args, int) != 0;
            break;
        case FFJSON_WOBJ:
        case FFJSON_WARR:
            it.close = va_arg(args, const void *) != nullptr;
            break;
        default:
            break;
    }
    // A null text with length 0 becomes "", so put() and json_escape() always get a valid pointer.
    // A null text with a nonzero length is left for check() to reject.
    if (it.text == nullptr && it.len == 0) {
        it.text = "";
    }
    return it;
}

}  // namespace

size_t json_escape(char *out, const char *text, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        char esc = short_escape(c);
        char buf[6] = {'\\', esc, 0, 0, 0, 0};
        size_t width = 2;
        if (esc == 0 && needs_unicode_escape(c)) {
            memcpy(buf, "\\u00", 4);
            buf[4] = kHex[c >> 4];
            buf[5] = kHex[c & 15];
            width = 6;
        } else if (esc == 0) {
            buf[0] = static_cast<char>(c);
            width = 1;
        }
        if (out != nullptr) {
            memcpy(out + n, buf, width);
        }
        n += width;
    }
    return n;
}

namespace {

// json_quote(), and for a script element '<', '>' and '&' as \u00xx too.
std::string quote(const char *text, size_t len, bool for_script) {
    if (text == nullptr) {
        return "null";
    }
    std::string out;
    out.reserve(len + len / 2 + 2);
    out.push_back('"');
    for (size_t i = 0; i < len; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        char esc = c == '/' ? '/' : short_escape(c);
        bool markup = for_script && (c == '<' || c == '>' || c == '&');
        if (esc != 0) {
            out.push_back('\\');
            out.push_back(esc);
        } else if (needs_unicode_escape(c) || markup) {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string json_quote(const char *text, size_t len) {
    return quote(text, len, false);
}

std::string json_quote_for_script(const char *text, size_t len) {
    return quote(text, len, true);
}

std::string json_object_build(const json_pair *pairs, size_t count) {
    std::string out = "{";
    for (size_t i = 0; i < count; i++) {
        const json_pair &pair = pairs[i];
        if (i > 0) {
            out.push_back(',');
        }
        // A key with null data is quoted as "" rather than null. A text value with null data
        // becomes the literal null, because json_quote() returns "null" for a null text.
        out += json_quote(pair.key.data() ? pair.key.data() : "", pair.key.size());
        out.push_back(':');
        if (pair.value_is_text) {
            out += json_quote(pair.value.data(), pair.value.size());
        } else {
            out.append(pair.value);
        }
    }
    out.push_back('}');
    return out;
}

void ffjson_writer_init(ffjson_writer *w, uint32_t flags) {
    *w = ffjson_writer{};
    // The kind bits are stripped because the defaults are OR'd into every call's flags, and
    // leftover kind bits would change each item's kind.
    w->flags = flags & ~FFJSON_WKIND;
}

void ffjson_writer_destroy(ffjson_writer *w) {
    free(w->data);
    // Resetting with the old flags keeps the writer's defaults, so it can be used again straight
    // away.
    ffjson_writer_init(w, w->flags);
}

char *ffjson_writer_take(ffjson_writer *w, size_t *len) {
    // When nothing was written, a one-byte empty string is allocated, so the caller always gets a
    // NUL-terminated buffer that can be passed to free(). Null is returned only if calloc fails.
    char *data = w->data != nullptr ? w->data : static_cast<char *>(calloc(1, 1));
    *len = w->len;
    ffjson_writer_init(w, w->flags);
    return data;
}

int ffjson_write(ffjson_writer *w, uint32_t flags, ...) {
    va_list args;
    va_start(args, flags);
    item it = read_item(flags | w->flags, args);
    va_end(args);
    int r = check(w, it);
    if (r != 0) {
        return r;
    }
    sink measure{nullptr, 0};
    // Both passes run with the same state because update_state() comes last; the measured size is
    // therefore exact.
    emit(measure, w, it);
    r = reserve(w, measure.n);
    if (r != 0) {
        return r;
    }
    sink out{w->data + w->len, 0};
    emit(out, w, it);
    w->len += out.n;
    // reserve() counted the extra byte, so writing the NUL after each item stays within the
    // capacity.
    w->data[w->len] = '\0';
    update_state(w, it);
    return 0;
}
