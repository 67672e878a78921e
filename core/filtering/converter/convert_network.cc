#include "core/filtering/converter/convert_network.h"

#include <span>
#include <string_view>

#include "core/commons/strview.h"
#include "core/filtering/converter/conv_str.h"

namespace {

constexpr std::string_view kScriptCsp =
    "csp=script-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: filesystem:";
constexpr std::string_view kFontCsp =
    "csp=font-src 'self' 'unsafe-eval' http: https: data: blob: mediastream: filesystem:";

// What $all stands for: every kind of request, inline scripts and fonts.
constexpr std::string_view kAllReplacements[] = {kScriptCsp, kFontCsp, "document,popup", ""};

// The option's name: "all" for "all" and "all=x".
std::string_view option_name(std::string_view option) {
    return option.substr(0, strview::find_char(option, '='));
}

// Appends the options of `list` (comma-separated) other than `name`, each
// after a comma unless it is the first option written.
bool append_other_options(conv_str_t *out, std::string_view list, std::string_view name,
                          bool *first) {
    while (!list.empty()) {
        size_t comma = strview::find_char(list, ',');
        std::string_view option = list.substr(0, comma);
        list.remove_prefix(comma == list.size() ? comma : comma + 1);
        if (option_name(option) == name) {
            continue;
        }
        if ((!*first && !conv_str_append(out, ",")) || !conv_str_append(out, option)) {
            return false;
        }
        *first = false;
    }
    return true;
}

// One rule with the option replaced by `replacement` and every other
// occurrence of the option dropped. An empty replacement leaves no empty
// option behind; without any option left the '$' goes too.
bool build_replaced(conv_str_t *out, const conv_match_t *match, int group,
                    std::string_view replacement) {
    std::string_view name = option_name(conv_group(match, group));
    std::string_view before = conv_group(match, group - 1);  // "a,b," or empty
    std::string_view after = conv_group(match, group + 2);   // ",c,d" or empty
    if (!before.empty()) {
        before.remove_suffix(1);
    }
    if (!after.empty()) {
        after.remove_prefix(1);
    }
    conv_str_t options{};
    bool first = true;
    bool built = append_other_options(&options, before, name, &first) &&
                 (replacement.empty() || append_other_options(&options, replacement, {}, &first)) &&
                 append_other_options(&options, after, name, &first) &&
                 conv_str_append(out, conv_group(match, group - 2)) &&
                 (options.length == 0 || (conv_str_append(out, "$") &&
                                          conv_str_append(out, {options.data, options.length})));
    conv_str_free(&options);
    return built;
}
}  // namespace

conv_rules_t convert_csp_option(rule_converter_s *, int index, const conv_match_t *match,
                                int group) {
    std::span<const std::string_view> replacements(
        index == CONV_INLINE_SCRIPT ? &kScriptCsp : &kFontCsp, 1);
    if (index == CONV_ALL) {
        replacements = kAllReplacements;
    }
    conv_rules_t rules{};
    for (std::string_view replacement : replacements) {
        conv_str_t out{};
        if (!build_replaced(&out, match, group, replacement) || !conv_rules_push(&rules, &out)) {
            conv_str_free(&out);
            conv_rules_free(&rules);
            break;
        }
    }
    return rules;
}

conv_rules_t convert_rewrite(rule_converter_s *, int, const conv_match_t *match, int group) {
    conv_str_t out{};
    bool built = conv_str_append(&out, conv_before_group(match, group)) &&
                 conv_str_append(&out, "redirect=") &&
                 conv_str_append(&out, conv_after_group(match, group));
    return conv_rules_single(&out, built);
}

conv_rules_t convert_redirect_option(rule_converter_s *, int index, const conv_match_t *match,
                                     int group) {
    std::string_view redirect =
        index == CONV_MP4 ? "redirect=noopmp4-1s,media" : "redirect=nooptext";
    conv_str_t out{};
    bool built = build_replaced(&out, match, group, redirect);
    return conv_rules_single(&out, built);
}
