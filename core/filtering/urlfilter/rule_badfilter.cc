// Builds the text a badfilter rule cancels: prepare_badfilter_ruletext cuts the option out with an
// expression compiled once into the engine, trims a dangling separator and hands a heap copy to
// the rule's options; strip_domain_option cuts a "domain=" option out of such texts.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/filtering/urlfilter/rule_badfilter.h"

#include <pcre2.h>

#include <cstring>
#include <string>

#include "core/filtering/urlfilter/rule_options.h"

namespace {

// Alternatives are tried left to right at each position: in "$badfilter,image" the first takes the
// trailing comma, in "$image,badfilter" the second takes the leading one; \b keeps longer words
// from matching.
const char kBadfilterRegex[] = "\\b(badfilter,|,badfilter|badfilter)\\b";

}  // namespace

int prepare_badfilter_ruletext(urlfilter_context_t *engine, cached_rule_t *rule) {
    const char kFn[] = "prepare_badfilter_ruletext";
    // A failed compile leaves the field null, so the next call tries again.
    if (engine->badfilter_regex == nullptr) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // Options are case-insensitive, so "$BadFilter" cancels like "$badfilter".
        engine->badfilter_regex =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kBadfilterRegex), PCRE2_ZERO_TERMINATED,
                          PCRE2_CASELESS, &error, &offset, nullptr);
        if (engine->badfilter_regex == nullptr) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, sizeof(message));
            rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_INTERNAL, kFn,
                        "Couldn't compile badfilter replace regexp \"%s\": %s (offset=%zu)",
                        kBadfilterRegex, reinterpret_cast<const char *>(message), offset);
            return -1;
        }
    }
    // An empty replacement never lengthens the text, so text_len + 1 holds the result and the NUL
    // PCRE2 writes; `size` comes back as the length without it.
    std::string out(rule->text_len + 1u, '\0');
    PCRE2_SIZE size = out.size();
    int rc = pcre2_substitute(engine->badfilter_regex, reinterpret_cast<PCRE2_SPTR>(rule->text),
                              rule->text_len, 0, PCRE2_NO_JIT, nullptr, engine->match_context,
                              reinterpret_cast<PCRE2_SPTR>(""), 0,
                              reinterpret_cast<PCRE2_UCHAR *>(out.data()), &size);
    if (rc < 0) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(rc, message, sizeof(message));
        rule_report(urlfilter_log(engine), LOG_LEVEL_ERROR, RULE_REASON_INTERNAL, kFn,
                    "Couldn't remove badfilter from rule %.*s: %s",
                    static_cast<int>(rule->text_len), rule->text,
                    reinterpret_cast<const char *>(message));
        return -1;
    }
    out.resize(size);
    // Only the first match is replaced; "||a.com^$badfilter" leaves "||a.com^$", whose '$' goes
    // here.
    if (!out.empty() && (out.back() == ',' || out.back() == '$')) {
        out.pop_back();
    }
    // The options' allocation failing gets this message too, not the
    // installer's: the installer is given no logger.
    char *copy = strdup(out.c_str());
    if (copy == nullptr ||
        rule_options_install<RULE_RECORD_BADFILTER_TEXT>(rule, &copy, {nullptr, nullptr}) != 0) {
        rule_report(urlfilter_log(engine), LOG_LEVEL_WARN, RULE_REASON_NO_MEMORY, kFn,
                    "Couldn't allocate memory for rule options storage");
        return -1;
    }
    return 0;
}

// "a$image,domain=b.com,third-party" becomes "a$image,third-party": the character before "domain="
// goes, and the rest resumes at the next comma, or is dropped when there is none.
std::string strip_domain_option(std::string_view text) {
    size_t at = text.find("domain=");
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    std::string out(text.substr(0, at == 0 ? 0 : at - 1));
    size_t comma = text.find(',', at);
    if (comma != std::string_view::npos) {
        out.append(text.substr(comma));
    }
    return out;
}
