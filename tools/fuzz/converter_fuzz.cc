// The rule converter on arbitrary bytes (one rule text): the output stays
// within the per-rule caps, never holds the input itself, every string is
// NUL-terminated, and refusals come with a reason, conversions without one.
// (That scriptlet arguments read back as written is a table test: a rule's
// other parts pass through, so arbitrary input makes calls the script filter
// refuses anyway.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/filtering/converter/rule_converter.h"

namespace {

void discard(void *, const char *, int, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static rule_converter_s *converter = [] {
        logger_set_default_callback(discard, nullptr);
        return rule_converter_alloc();
    }();
    const char *text = reinterpret_cast<const char *>(data);
    rule_reason_t reason;
    OvCRecord<conv_rules_t, conv_rules_free> rules{convert_rule(converter, text, size, &reason)};
    const conv_rules_t &out = rules.value;
    if (out.count > CONV_MAX_STRINGS || (out.count > 0 && reason.code != RULE_REASON_NONE)) {
        abort();
    }
    size_t bytes = 0;
    for (uint32_t i = 0; i < out.count; ++i) {
        std::string_view rule(out.rules[i].data, out.rules[i].length);
        bytes += rule.size();
        if (rule == std::string_view(text, size) || out.rules[i].data[rule.size()] != '\0') {
            abort();
        }
    }
    if (bytes > CONV_MAX_BYTES) {
        abort();
    }
    return 0;
}
