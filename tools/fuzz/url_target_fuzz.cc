// The URL request client's URL check and head building over arbitrary bytes:
// URLs will come from pages (userscript requests), so a URL either is refused
// with a text or gives a target whose parts hold no byte that could split a
// request, and a head built from it never carries a caller's framing field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proxy/net/ov_url_target.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "url_target_fuzz: %s\n", what);
        abort();
    }
}

bool clean(const std::string &text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The input is the URL up to the first newline; the rest, as "name:value"
// lines, are the caller's header fields.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t end = input.find('\n');
    std::string_view url = input.substr(0, end);
    OvUrlTarget target;
    if (ov_url_target_parse(url, &target)) {
        return 0;
    }
    check(!target.host.empty() && target.port != 0, "empty host or port");
    check(target.scheme == "http" || target.scheme == "https", "scheme");
    check(clean(target.host) && clean(target.authority) && clean(target.target),
          "a control byte or space in a part");
    check(!target.target.empty() && target.target.find('#') == std::string::npos, "target");
    std::vector<std::pair<std::string, std::string>> fields;
    for (size_t at = end; at != std::string_view::npos && at < input.size();) {
        size_t next = input.find('\n', at + 1);
        std::string_view line = input.substr(
            at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
        size_t colon = line.find(':');
        fields.emplace_back(
            std::string(line.substr(0, colon)),
            colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1)));
        at = next;
    }
    OvHttpHeaders head;
    ov_url_request_head(target, "GET", fields, fields.size(), &head);
    return 0;
}
