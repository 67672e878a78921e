#include "core/filtering/urlfilter/required_literal.h"

#include <algorithm>
#include <string_view>

// The expression is read as rules compile it (PCRE2 with ALT_BSUX,
// ALLOW_EMPTY_CLASS, without EXTENDED): a sequence of top-level items, each
// an atom and an optional quantifier. Only literal atoms feed the literal;
// groups, classes and escape classes end it. Whatever this reader is not sure
// about (a top-level alternative, "\Q", extended mode, "(*ACCEPT", a brace
// that is not a plain quantifier) gives up on the whole expression: no
// literal costs a regex run, a wrong one loses matches.

namespace {

constexpr int kNone = -1;
// Copies of a literal repeated "{n}" times that go into the literal.
constexpr size_t kMaxRepeat = 16;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Reader {
    std::string_view e;
    bool give_up = false;

    char at(size_t i) const { return i < e.size() ? e[i] : '\0'; }

    // The index after the first `close` from `i` on; gives up without one.
    size_t past(size_t i, char close) {
        size_t found = e.find(close, i);
        if (found == std::string_view::npos) {
            give_up = true;
            return e.size();
        }
        return found + 1;
    }

    size_t skip_while(size_t i, size_t most, bool (*keep)(char)) const {
        size_t end = i;
        while (end < e.size() && end - i < most && keep(e[end])) {
            ++end;
        }
        return end;
    }

    // A name or number in braces, angle brackets or quotes after "\g", "\k".
    size_t skip_reference(size_t i) {
        char open = at(i);
        if (open == '{' || open == '<' || open == '\'') {
            return past(i + 1, open == '{' ? '}' : open == '<' ? '>' : '\'');
        }
        if (open == '+' || open == '-') {
            ++i;
        }
        return skip_while(i, e.size(), is_digit);
    }

    // The escape at `i` (a backslash); `*literal` gets the byte it stands
    // for, or kNone for classes, anchors, references and code points.
    size_t skip_escape(size_t i, int *literal) {
        *literal = kNone;
        char c = at(i + 1);
        size_t next = i + 2;
        if (next > e.size()) {
            give_up = true;
            return e.size();
        }
        if (!is_alnum(c)) {
            *literal = static_cast<unsigned char>(c);
            return next;
        }
        switch (c) {
            case 'Q':
                give_up = true;
                return e.size();
            case 'x':
                return skip_while(next, 2, is_hex);
            case 'u':
                return skip_while(next, 4, is_hex);
            case 'c':
                return std::min(next + 1, e.size());
            case 'o':
            case 'N':
                return at(next) == '{' ? past(next, '}') : next;
            case 'p':
            case 'P':
                return at(next) == '{' ? past(next, '}') : std::min(next + 1, e.size());
            case 'g':
            case 'k':
                return skip_reference(next);
            default:
                return is_digit(c) ? skip_while(next, e.size(), is_digit) : next;
        }
    }

    // "[:name:]", "[.x.]" or "[=x=]" inside a class at `i` (the '['), as
    // PCRE2 recognises it; returns the index after it, or `i` when it is not
    // one.
    size_t skip_posix(size_t i) const {
        char terminator = at(i + 1);
        for (size_t j = i + 2; j < e.size(); ++j) {
            if (e[j] == '\\' && (at(j + 1) == ']' || at(j + 1) == '\\')) {
                ++j;
            } else if ((e[j] == '[' && at(j + 1) == terminator) || e[j] == ']') {
                return i;
            } else if (e[j] == terminator && at(j + 1) == ']') {
                return j + 2;
            }
        }
        return i;
    }

    // The class at `i`; with ALLOW_EMPTY_CLASS a ']' right after "[" or "[^"
    // closes it.
    size_t skip_class(size_t i) {
        size_t j = i + 1;
        if (at(j) == '^') {
            ++j;
        }
        while (j < e.size()) {
            char c = e[j];
            if (c == ']') {
                return j + 1;
            }
            if (c == '\\') {
                if (at(j + 1) == 'Q') {
                    give_up = true;
                    return e.size();
                }
                j += 2;
            } else if (c == '[' && (at(j + 1) == ':' || at(j + 1) == '.' || at(j + 1) == '=')) {
                size_t end = skip_posix(j);
                j = end == j ? j + 1 : end;
            } else {
                ++j;
            }
        }
        give_up = true;
        return e.size();
    }

    // Option letters that switch extended mode on make spaces and '#'
    // comments mean nothing.
    bool sets_extended(size_t i) const {
        size_t j = i + 2;
        bool extended = false;
        while (j < e.size() && ((e[j] >= 'a' && e[j] <= 'z') || (e[j] >= 'A' && e[j] <= 'Z') ||
                                e[j] == '-' || e[j] == '^')) {
            extended = extended || e[j] == 'x';
            ++j;
        }
        return extended && (at(j) == ')' || at(j) == ':');
    }

    // A verb "(*...)" or a comment "(?#...)" at `i`: neither nests.
    bool is_flat_group(size_t i) const {
        return at(i + 1) == '*' || (at(i + 1) == '?' && at(i + 2) == '#');
    }

    // The group at `i` (the '('), nested groups, classes and escapes
    // included. A loop, not a recursion: nesting depth is the list author's.
    size_t skip_group(size_t i) {
        size_t depth = 0;
        size_t j = i;
        while (j < e.size() && !give_up) {
            char c = e[j];
            int unused;
            if (c == '(' && is_flat_group(j)) {
                if (e.substr(j, 8) == "(*ACCEPT") {
                    give_up = true;  // the match ends there: nothing after it is needed
                }
                j = past(j, ')');
                if (depth == 0) {
                    return j;
                }
            } else if (c == '(') {
                give_up = at(j + 1) == '?' && sets_extended(j);
                ++depth;
                ++j;
            } else if (c == ')') {
                ++j;
                if (--depth == 0) {
                    return j;
                }
            } else {
                j = c == '\\' ? skip_escape(j, &unused) : c == '[' ? skip_class(j) : j + 1;
            }
        }
        give_up = true;
        return e.size();
    }

    // The atom at `i`: a literal byte in `*literal`, or kNone.
    size_t skip_atom(size_t i, int *literal) {
        *literal = kNone;
        char c = e[i];
        switch (c) {
            case '(':
                return skip_group(i);
            case '[':
                return skip_class(i);
            case '\\':
                return skip_escape(i, literal);
            case '^':
            case '$':
            case '.':
                return i + 1;
            case '|':  // a top-level alternative: nothing is certain
            case ')':
            case '?':
            case '*':
            case '+':
            case '{':  // a quantifier with nothing to repeat, or a literal brace
                give_up = true;
                return e.size();
            default:
                *literal = static_cast<unsigned char>(c);
                return i + 1;
        }
    }

    size_t number(size_t *i) const {
        size_t value = 0;
        for (; *i < e.size() && is_digit(e[*i]); ++*i) {
            value = std::min<size_t>(value * 10 + static_cast<size_t>(e[*i] - '0'), 1u << 16);
        }
        return value;
    }

    struct Quantifier {
        size_t min = 1;
        bool exact = true;  // the atom occurs exactly `min` times
        size_t end;
    };

    // The quantifier at `i`, if any: "?", "*", "+", "{n}", "{n,}", "{n,m}",
    // each maybe lazy or possessive. Any other brace gives up: whether it is
    // a literal or a quantifier depends on the PCRE2 version.
    Quantifier quantifier(size_t i) {
        // Comments and "\E" stand between an atom and its quantifier unseen.
        while ((at(i) == '(' && at(i + 1) == '?' && at(i + 2) == '#') ||
               (at(i) == '\\' && at(i + 1) == 'E')) {
            i = at(i) == '(' ? past(i, ')') : i + 2;
        }
        Quantifier q{1, true, i};
        char c = at(i);
        if (c == '?' || c == '*') {
            q = {0, false, i + 1};
        } else if (c == '+') {
            q = {1, false, i + 1};
        } else if (c == '{') {
            size_t j = i + 1;
            size_t start = j;
            q.min = number(&j);
            bool has_min = j > start;
            if (at(j) == ',') {
                ++j;
                size_t max_start = j;
                size_t max = number(&j);
                q.exact = j > max_start && max == q.min;
            }
            if (!has_min || at(j) != '}') {
                give_up = true;
                return q;
            }
            q.end = j + 1;
        } else {
            return q;
        }
        if (at(q.end) == '?' || at(q.end) == '+') {
            ++q.end;
        }
        return q;
    }
};

struct Runs {
    std::string current, best;
    void end() {
        if (current.size() > best.size()) {
            best = current;
        }
        current.clear();
    }
};

}  // namespace

std::string regex_required_literal(const char *expr, size_t length) {
    Reader reader{std::string_view(expr, length)};
    Runs runs;
    for (size_t i = 0; i < length;) {
        int literal;
        size_t atom_end = reader.skip_atom(i, &literal);
        Reader::Quantifier q = reader.quantifier(atom_end);
        if (reader.give_up) {
            return "";
        }
        i = q.end;
        if (literal == kNone || q.min == 0) {
            runs.end();  // nothing, or nothing certain, at this point
            continue;
        }
        runs.current.append(std::min(q.min, kMaxRepeat), lower(static_cast<char>(literal)));
        if (!q.exact || q.min > kMaxRepeat) {
            runs.end();  // more copies may follow
        }
    }
    runs.end();
    return runs.best;
}
