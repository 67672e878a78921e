#include "core/filtering/converter/convert_scriptlet.h"

#include <cstdint>

#include "core/commons/strview.h"
#include "core/filtering/converter/conv_str.h"
#include "core/filtering/rulecommon/rule_syntax.h"

namespace {

bool is_exception(int index) {
    return index == CONV_JS_EXCEPTION || index == CONV_INJECT_EXCEPTION ||
           index == CONV_EXTENDED_JS_EXCEPTION;
}

// The argument list up to its last non-whitespace byte. A list with none
// keeps its first byte, which for an empty list is the closing parenthesis
// (every piece then loses a trailing ')', so "+js()" names the bare prefix).
std::string_view argument_list(const conv_match_t *match, int n) {
    std::string_view list = conv_group(match, n);
    std::string_view trimmed = strview::trim(list);
    size_t length =
        trimmed.empty() ? 1 : static_cast<size_t>(trimmed.data() + trimmed.size() - list.data());
    return {list.data(), length};
}

bool append_argument(conv_str_t *out, std::string_view piece, bool first) {
    if (!piece.empty() && piece.back() == ')') {
        piece.remove_suffix(1);
    }
    return conv_str_append(out, first ? "'ubo-" : ", '") &&
           conv_str_append_escaped(out, strview::trim(piece)) && conv_str_append(out, "'");
}

// Splits at the commas outside quotes and brackets, so "'a,b'" stays one
// argument. A comma ending the list adds no piece here.
bool append_arguments(conv_str_t *out, std::string_view list) {
    for (bool first = true; !list.empty(); first = false) {
        ptrdiff_t comma = find_top_level(list.data(), list.size(), ",", 1, "", 0);
        size_t end = comma < 0 ? list.size() : static_cast<size_t>(comma);
        if (!append_argument(out, list.substr(0, end), first)) {
            return false;
        }
        list.remove_prefix(comma < 0 ? list.size() : end + 1);
    }
    return true;
}

}  // namespace

conv_rules_t convert_ubo_scriptlet(rule_converter_s *, int index, const conv_match_t *match,
                                   int group) {
    std::string_view list = argument_list(match, group + 1);
    bool trailing_empty = list.back() == ',';
    conv_str_t out{};
    bool built =
        conv_str_append(&out, conv_group(match, group - 1)) &&
        conv_str_append(&out, is_exception(index) ? "#@%#//scriptlet(" : "#%#//scriptlet(") &&
        append_arguments(&out, list) && (!trailing_empty || conv_str_append(&out, ", ''")) &&
        conv_str_append(&out, ")") && conv_str_append(&out, conv_group(match, group + 2));
    return conv_rules_single(&out, built);
}

namespace {

// Takes the next snippet argument off `words` into `*arg`: bytes up to an
// unquoted space, where a pair of single quotes groups bytes (spaces
// included) and a backslash takes the next byte as it is. Returns false when
// memory ran out.
bool next_snippet_argument(std::string_view *words, conv_str_t *arg) {
    bool quoted = false;
    size_t i = 0;
    for (; i < words->size() && (quoted || (*words)[i] != ' '); ++i) {
        char c = (*words)[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < words->size()) {
            if (!conv_str_append(arg, words->substr(++i, 1))) {
                return false;
            }
        } else if (!conv_str_append(arg, words->substr(i, 1))) {
            return false;
        }
    }
    words->remove_prefix(i);
    *words = strview::trim(*words);
    return true;
}

bool append_snippet_arguments(conv_str_t *out, std::string_view words) {
    for (bool first = true; !words.empty(); first = false) {
        conv_str_t arg{};
        bool built =
            next_snippet_argument(&words, &arg) && conv_str_append(out, first ? "'abp-" : ", '") &&
            conv_str_append_escaped(out, {arg.data, arg.length}) && conv_str_append(out, "'");
        conv_str_free(&arg);
        if (!built) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Snippet arguments are separated by spaces; other whitespace (a tab, a line
// break) has no meaning there, so such a snippet is refused rather than
// guessed at.
conv_rules_t convert_abp_snippet(rule_converter_s *converter, int, const conv_match_t *match,
                                 int group) {
    std::string_view words = conv_after_group(match, group);
    if (strview::find_first_of(words, "\t\n\v\f\r") < words.size()) {
        conv_refuse(converter, match, RULE_REASON_MALFORMED,
                    "Snippet holds whitespace other than spaces: '%.*s'",
                    static_cast<int>(match->length), match->text);
        return {};
    }
    conv_str_t out{};
    bool built = conv_str_append(&out, conv_before_group(match, group)) &&
                 conv_str_append(&out, "#%#//scriptlet(") &&
                 append_snippet_arguments(&out, strview::trim(words)) && conv_str_append(&out, ")");
    return conv_rules_single(&out, built);
}
