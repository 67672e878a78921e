/*
 * Wraps one http_headers record in an owning handle with value semantics. Creation and cloning go
 * through checked(), which turns a null result into std::bad_alloc. Field values come back as
 * string_views into the record through view(). Copies clone the record, and moves swap the owning
 * pointers. toLogString works on a clone, so masking credentials never alters the original head.
 */
#include "core/proxy/http/ov_http_headers.h"

#include <new>

namespace {

http_headers *checked(http_headers *headers) {
    if (headers == nullptr) {
        throw std::bad_alloc();
    }
    return headers;
}

// A null http_string reads as an empty view rather than an error.
std::string_view view(const http_string *s) {
    return s == nullptr ? std::string_view() : std::string_view(s->data, s->length);
}

}  // namespace

OvHttpHeaders::OvHttpHeaders() : headers_(checked(http_headers_create())) {}

OvHttpHeaders::OvHttpHeaders(const http_headers *headers)
    : headers_(checked(http_headers_clone(headers))) {}

OvHttpHeaders::OvHttpHeaders(const OvHttpHeaders &other) : OvHttpHeaders(other.raw()) {}

OvHttpHeaders &OvHttpHeaders::operator=(const OvHttpHeaders &other) {
    if (this != &other) {
        // The clone is made and checked before reset, so when it throws the old record stays in
        // place.
        headers_.reset(checked(http_headers_clone(other.raw())));
    }
    return *this;
}

OvHttpHeaders::OvHttpHeaders(OvHttpHeaders &&other) noexcept {
    // headers_ starts empty here, so the swap leaves other holding no record.
    headers_.swap(other.headers_);
}

OvHttpHeaders &OvHttpHeaders::operator=(OvHttpHeaders &&other) noexcept {
    // Swapping hands this object's old record to other, which frees it when destroyed or
    // reassigned.
    headers_.swap(other.headers_);
    return *this;
}

OvHttpHeaders::~OvHttpHeaders() = default;

void OvHttpHeaders::setMethod(std::string_view method) {
    http_headers_set_method(raw(), method.data(), method.size());
}

void OvHttpHeaders::setPath(std::string_view path) {
    http_headers_set_path(raw(), path.data(), path.size());
}

void OvHttpHeaders::setScheme(std::string_view scheme) {
    http_headers_set_scheme(raw(), scheme.data(), scheme.size());
}

void OvHttpHeaders::setAuthority(std::string_view authority) {
    http_headers_set_authority(raw(), authority.data(), authority.size());
}

void OvHttpHeaders::setStatusString(std::string_view reason) {
    http_headers_set_status_string(raw(), reason.data(), reason.size());
}

void OvHttpHeaders::setStatusCode(int code) {
    http_headers_set_status_code(raw(), code);
}

void OvHttpHeaders::setVersion(int version) {
    // The int is stored unchecked as the unsigned version word; 0x0101 stays 0x0101.
    raw()->version = static_cast<uint32_t>(version);
}

int OvHttpHeaders::statusCode() const {
    return raw()->status_code;
}

std::string_view OvHttpHeaders::statusString() const {
    return view(&raw()->status_string);
}

std::optional<std::string_view> OvHttpHeaders::getField(std::string_view name) const {
    const http_string *value = http_headers_find_field(raw(), name.data(), name.size());
    if (value == nullptr) {
        return std::nullopt;
    }
    return view(value);
}

std::string_view OvHttpHeaders::getFieldOrEmpty(std::string_view name) const {
    return getField(name).value_or(std::string_view());
}

std::vector<std::string> OvHttpHeaders::getFieldValues(std::string_view name) const {
    std::vector<std::string> values;
    size_t index = 0;
    // Each lookup starts one position past the previous match and reports the new match's position
    // in index. For fields A, B, A, looking up A finds positions 0 and 2, then gets null and
    // stops.
    for (const http_string *value =
             http_headers_find_field(raw(), name.data(), name.size(), 0, &index);
         value != nullptr;
         value = http_headers_find_field(raw(), name.data(), name.size(), index + 1, &index)) {
        // Values are copied into std::string, so the list outlives later changes to the record.
        values.emplace_back(view(value));
    }
    return values;
}

bool OvHttpHeaders::hasField(std::string_view name) const {
    return http_headers_has_field(raw(), name.data(), name.size());
}

void OvHttpHeaders::addField(std::string_view name, std::string_view value) {
    http_headers_add_field(raw(), name.data(), name.size(), value.data(), value.size());
}

void OvHttpHeaders::putField(std::string_view name, std::string_view value) {
    // Removing then appending moves the field to the end even when only one existed: with X, Y, X,
    // putting X leaves Y, X.
    http_headers_remove_fields(raw(), name.data(), name.size());
    addField(name, value);
}

std::string OvHttpHeaders::toString(bool oneLine) const {
    char *text = nullptr;
    ptrdiff_t length = http_headers_to_log_text(raw(), oneLine, &text);
    // A negative length is treated as a failed allocation.
    if (length < 0) {
        throw std::bad_alloc();
    }
    // The text is copied into the string before the C buffer is released.
    std::string result(text != nullptr ? text : "", static_cast<size_t>(length));
    http_headers_free_text(text);
    return result;
}

std::string OvHttpHeaders::toLogString() const {
    static constexpr std::string_view kCredentials[] = {"Authorization", "Proxy-Authorization",
                                                        "Cookie", "Set-Cookie"};
    OvHttpHeaders copy(*this);
    for (std::string_view name : kCredentials) {
        // The number removed decides how many placeholders come back, so two Cookie fields become
        // two "<hidden>" Cookie fields at the end.
        size_t removed = http_headers_remove_fields(copy.raw(), name.data(), name.size());
        for (size_t i = 0; i < removed; ++i) {
            copy.addField(name, "<hidden>");
        }
    }
    return copy.toString(true);
}

std::ostream &operator<<(std::ostream &out, const OvHttpHeaders &headers) {
    std::string text = headers.toString(false);
    // Dropping every '\r' turns CRLF line ends into bare LF.
    std::erase(text, '\r');
    return out << text;
}
