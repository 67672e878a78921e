#include "core/commons/host_idna.h"

#include <idn2.h>

#include "core/commons/strview.h"

namespace {

// The longest host name DNS carries, and so the longest a request can hold.
constexpr size_t kMaxHostLength = 255;

bool is_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// One label with a byte outside ASCII, as its A-label (or labels: some
// full stops other than '.' separate labels too).
int label_to_ascii(std::string_view label, std::string *out, const char **error) {
    if (label.find('\0') != std::string_view::npos) {
        *error = idn2_strerror(IDN2_ENCODING_ERROR);
        return -1;
    }
    std::string input(label);
    char *converted = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t *>(input.c_str()),
                            reinterpret_cast<uint8_t **>(&converted),
                            IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        *error = idn2_strerror(rc);
        return -1;
    }
    out->append(converted);
    idn2_free(converted);
    return 0;
}

}  // namespace

bool host_needs_ascii(std::string_view host) {
    for (unsigned char c : host) {
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) {
            return true;
        }
    }
    return false;
}

int host_to_ascii(std::string_view host, std::string *out, const char **error) {
    const char *ignored = nullptr;
    const char **reason = error != nullptr ? error : &ignored;
    out->clear();
    bool international = false;
    for (size_t start = 0;;) {
        size_t dot = strview::find_char(host.substr(start), '.');
        std::string_view label = host.substr(start, dot);
        if (is_ascii(label)) {
            out->append(strview::to_lower(label));
        } else if (label_to_ascii(label, out, reason) != 0) {
            return -1;
        } else {
            international = true;
        }
        start += dot;
        if (start == host.size()) {
            break;
        }
        out->push_back('.');
        ++start;
    }
    if (international && out->size() > kMaxHostLength) {
        *reason = idn2_strerror(IDN2_TOO_BIG_DOMAIN);
        return -1;
    }
    return 0;
}
