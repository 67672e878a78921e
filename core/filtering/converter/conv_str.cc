/*
 * Grows NUL-terminated byte strings and lists of them with malloc and realloc. Every append goes
 * through conv_str_reserve. The list functions take a string by copying its struct and zeroing the
 * source, so a moved or freed string is left as an empty conv_str_t that can be freed again.
 */
#include "core/filtering/converter/conv_str.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool conv_str_reserve(conv_str_t *s, size_t length) {
    // The check is strict because capacity must keep one byte for the NUL after length bytes. A
    // null buffer always reallocates, even for length 0, so an empty string still gets storage.
    if (s->data != nullptr && length < s->capacity) {
        return true;
    }
    // Keeps length below half the range, so capacity * 2 + 1 cannot overflow uint32_t.
    if (length >= UINT32_MAX / 2) {
        return false;
    }
    uint32_t capacity = s->capacity;
    // From capacity 0 and length 5 the capacity goes 1, 3, 7 and stops at 7.
    while (capacity <= length) {
        capacity = capacity * 2 + 1;
    }
    auto *data = static_cast<char *>(realloc(s->data, capacity));
    if (data == nullptr) {
        return false;
    }
    // A fresh buffer has no terminator yet; an existing buffer keeps its contents.
    if (s->data == nullptr) {
        data[0] = '\0';
    }
    s->data = data;
    s->capacity = capacity;
    return true;
}

bool conv_str_append(conv_str_t *s, std::string_view bytes) {
    if (!conv_str_reserve(s, s->length + bytes.size())) {
        return false;
    }
    // Skips memcpy for empty input, whose data pointer may be null.
    if (!bytes.empty()) {
        memcpy(s->data + s->length, bytes.data(), bytes.size());
    }
    s->length += static_cast<uint32_t>(bytes.size());
    s->data[s->length] = '\0';
    return true;
}

bool conv_str_appendf(conv_str_t *s, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // Measures on a copy, because vsnprintf consumes its va_list and args is needed again for the
    // write.
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    bool ok = n >= 0 && conv_str_reserve(s, s->length + static_cast<size_t>(n));
    if (ok) {
        // n + 1 counts the NUL, which the reserve above left room for.
        vsnprintf(s->data + s->length, static_cast<size_t>(n) + 1, format, args);
        s->length += static_cast<uint32_t>(n);
    }
    va_end(args);
    return ok;
}

bool conv_str_append_replacing(conv_str_t *s, std::string_view bytes, char from,
                               std::string_view to) {
    // Example: a"b with from '"' and to "" (two quotes) appends a""b.
    for (size_t cut = bytes.find(from); cut != std::string_view::npos; cut = bytes.find(from)) {
        if (!conv_str_append(s, bytes.substr(0, cut)) || !conv_str_append(s, to)) {
            return false;
        }
        bytes.remove_prefix(cut + 1);
    }
    return conv_str_append(s, bytes);
}

bool conv_str_append_escaped(conv_str_t *s, std::string_view bytes) {
    // Example: it's becomes it\'s; each special byte follows its own backslash.
    for (size_t cut = bytes.find_first_of("'\\"); cut != std::string_view::npos;
         cut = bytes.find_first_of("'\\")) {
        if (!conv_str_append(s, bytes.substr(0, cut)) || !conv_str_append(s, "\\") ||
            !conv_str_append(s, bytes.substr(cut, 1))) {
            return false;
        }
        bytes.remove_prefix(cut + 1);
    }
    return conv_str_append(s, bytes);
}

void conv_str_free(conv_str_t *s) {
    free(s->data);
    *s = conv_str_t{};
}

bool conv_rules_push(conv_rules_t *rules, conv_str_t *s) {
    conv_str_t *grown = nullptr;
    // An empty string still gets its NUL, as every returned string must.
    if (conv_str_reserve(s, s->length)) {
        grown = static_cast<conv_str_t *>(
            realloc(rules->rules, (rules->count + 1) * sizeof(conv_str_t)));
    }
    if (grown == nullptr) {
        conv_str_free(s);
        return false;
    }
    // The struct is copied into the list and the source is zeroed, so the list now owns the
    // buffer.
    grown[rules->count++] = *s;
    rules->rules = grown;
    *s = conv_str_t{};
    return true;
}

bool conv_rules_move_all(conv_rules_t *to, conv_rules_t *from) {
    bool ok = true;
    for (uint32_t i = 0; i < from->count; ++i) {
        if (ok) {
            // After the first failure, push has already freed that string; the remaining ones are
            // freed here rather than leaked.
            ok = conv_rules_push(to, &from->rules[i]);
        } else {
            conv_str_free(&from->rules[i]);
        }
    }
    free(from->rules);
    *from = conv_rules_t{};
    return ok;
}

conv_rules_t conv_rules_single(conv_str_t *s, bool built) {
    conv_rules_t rules{};
    if (built) {
        conv_rules_push(&rules, s);
    }
    // Push leaves *s empty whether it succeeds or fails, so this frees only a string that was not
    // built.
    conv_str_free(s);
    return rules;
}

void conv_rules_free(conv_rules_t *rules) {
    for (uint32_t i = 0; i < rules->count; ++i) {
        conv_str_free(&rules->rules[i]);
    }
    free(rules->rules);
    *rules = conv_rules_t{};
}
