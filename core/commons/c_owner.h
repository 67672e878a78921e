// Owners for what C libraries hand out. Every C object the core holds is
// freed in exactly one place: an OvCPtr whose deleter is the library's own
// free function, an OvMallocText for malloc'd text, or an OvCRecord for a
// record the library fills by value and releases by address.
//
//   OvCPtr<event_base, event_base_free> base(event_base_new());
//   OvCPtr<BIO, BIO_free> bio(BIO_new_mem_buf(der, length));
//   OvMallocText copy(strndup(text, length));
//   OvCRecord<urlfilter_multirules_t, urlfilter_multirules_free> matched{...};
#pragma once

#include <cstdlib>
#include <memory>
#include <utility>

// The deleter of OvCPtr: calls `Free` on the pointer (never on null: the
// owning pointer skips its deleter then). Whatever `Free` returns is dropped.
template <auto Free>
struct OvFreeWith {
    template <typename T>
    void operator()(T *object) const noexcept {
        Free(object);
    }
};

// An owning pointer to a C object released by `Free`.
template <typename T, auto Free>
using OvCPtr = std::unique_ptr<T, OvFreeWith<Free>>;

// Releases text allocated with malloc (strdup, strndup, ...).
inline void ov_free_text(char *text) noexcept {
    free(text);
}

// Owning malloc'd text.
using OvMallocText = OvCPtr<char, ov_free_text>;

// A record that a C library fills by value and releases by address
// (`Release(&record)` frees what the record points to, not the record).
// Released once, when the holder goes; not copyable or movable, so the
// record never has two owners.
template <typename T, auto Release>
class OvCRecord {
  public:
    OvCRecord() = default;
    explicit OvCRecord(T record) : value(std::move(record)) {}
    ~OvCRecord() { Release(&value); }
    OvCRecord(const OvCRecord &) = delete;
    OvCRecord &operator=(const OvCRecord &) = delete;

    T value{};
};
