// Integer-keyed index buckets, flat and open-addressed: a URL looks up every
// five-byte window of itself here, so a lookup must cost one or two cache
// lines, not a chained hash map's pointer chase. At most three slots in four
// are used: 8 bytes a slot, 11 to 21 bytes a key, and a hit takes 2.5 probes
// on average, within one cache line (most windows never get here: the
// shortcut filter answers them). A bucket is a chain of
// entries in one pool shared by the table set's tables (an entry costs its
// 32 bytes and no allocation of its own). Buckets are never deleted; a bucket
// whose rules were all removed stays, empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct index_entry_t {
    // In a shortcut bucket: the shortcut's first 8 bytes, so that a URL window
    // is checked against the entry without touching the shortcut's memory.
    uint64_t head;
    // What the URL must contain (the rule's lower-case shortcut, or a literal
    // its expression requires; in or after its stored text), so that most
    // candidates are ruled out without fetching the parsed rule.
    const char *shortcut;
    int32_t id;
    int32_t user_tag;
    uint32_t next;  // the bucket's next entry + 1; 0 ends the bucket
    uint16_t shortcut_len;
    // In a shortcut bucket: where the bucket's key sits in the shortcut.
    uint16_t key_offset;
};

// The longest prefilter an entry carries; a longer one is not checked before
// the rule itself (which holds it anyway).
constexpr size_t INDEX_SHORTCUT_MAX = UINT16_MAX;

// Entries of one table set, chained into buckets; removed entries are reused.
// Entries sit in pages of 2048 that never move: growing the pool copies
// nothing and leaves no freed half-size block behind.
class entry_pool_t {
  public:
    const index_entry_t &at(uint32_t link) const {
        return pages_[(link - 1) >> kPageBits][(link - 1) & (kPageSize - 1)];
    }

    // Puts `entry` in front of the chain `*first` (a link: entry + 1, 0 for
    // none).
    void push(uint32_t *first, index_entry_t entry) {
        entry.next = *first;
        uint32_t link = free_;
        if (link != 0) {
            free_ = at(link).next;
        } else {
            if ((size_ & (kPageSize - 1)) == 0) {
                pages_.push_back(std::make_unique<index_entry_t[]>(kPageSize));
            }
            link = static_cast<uint32_t>(++size_);
        }
        slot(link) = entry;
        *first = link;
    }

    // Unlinks the entry of rule `id` from the chain `*first`; false when the
    // chain holds none.
    bool erase(uint32_t *first, int32_t id) {
        for (uint32_t *link = first; *link != 0; link = &slot(*link).next) {
            index_entry_t &entry = slot(*link);
            if (entry.id == id) {
                uint32_t gone = *link;
                *link = entry.next;
                entry.next = free_;
                free_ = gone;
                return true;
            }
        }
        return false;
    }

    size_t count(uint32_t first) const {
        size_t n = 0;
        for (uint32_t link = first; link != 0; link = at(link).next) {
            ++n;
        }
        return n;
    }

    size_t capacity_bytes() const {
        return pages_.size() * (kPageSize * sizeof(index_entry_t) + sizeof(pages_[0]));
    }

  private:
    static constexpr uint32_t kPageBits = 11;
    static constexpr uint32_t kPageSize = 1u << kPageBits;

    index_entry_t &slot(uint32_t link) {
        return pages_[(link - 1) >> kPageBits][(link - 1) & (kPageSize - 1)];
    }

    std::vector<std::unique_ptr<index_entry_t[]>> pages_;
    size_t size_ = 0;    // entries ever placed
    uint32_t free_ = 0;  // chain of reusable entries
};

// Mixes a key over 32 bits: shortcut keys are already mixed, domain keys are
// not (their hash is cheap and spreads poorly in its low bits).
inline uint32_t key_mix(uint32_t key) {
    return static_cast<uint32_t>((uint64_t{key} * 0x9E3779B97F4A7C15u) >> 32);
}

class key_table_t {
  public:
    // The first link of the bucket of `key` (0 when empty), or null when the
    // key has no bucket.
    const uint32_t *find(uint32_t key) const {
        if (slots_.empty()) {
            return nullptr;
        }
        size_t mask = slots_.size() - 1;
        for (size_t i = key_mix(key) & mask;; i = (i + 1) & mask) {
            const slot_t &slot = slots_[i];
            if (slot.first == kFree) {
                return nullptr;
            }
            if (slot.key == key) {
                return &slot.first;
            }
        }
    }
    uint32_t *find(uint32_t key) {
        return const_cast<uint32_t *>(static_cast<const key_table_t *>(this)->find(key));
    }

    // Starts fetching the slot where a lookup of `key` begins.
    void prefetch(uint32_t key) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[key_mix(key) & (slots_.size() - 1)]);
        }
    }

    // The first link of the bucket of `key`, created empty when missing.
    uint32_t *bucket(uint32_t key) {
        if (uint32_t *found = find(key)) {
            return found;
        }
        if ((size_ + 1) * 4 > slots_.size() * 3) {
            grow();
        }
        ++size_;
        return &place(key, 0)->first;
    }

    // Calls f(key, first link) for every bucket.
    template <typename F>
    void each(F f) const {
        for (const slot_t &slot : slots_) {
            if (slot.first != kFree) {
                f(slot.key, slot.first);
            }
        }
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity_bytes() const { return slots_.capacity() * sizeof(slot_t); }

  private:
    // Key and bucket side by side: a probe reads one cache line.
    struct slot_t {
        uint32_t key;
        uint32_t first;  // link of the bucket's first entry; kFree: no bucket
    };
    static constexpr uint32_t kFree = UINT32_MAX;

    slot_t *place(uint32_t key, uint32_t first) {
        size_t mask = slots_.size() - 1;
        size_t i = key_mix(key) & mask;
        while (slots_[i].first != kFree) {
            i = (i + 1) & mask;
        }
        slots_[i] = {key, first};
        return &slots_[i];
    }

    void grow() {
        std::vector<slot_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, slot_t{0, kFree});
        for (const slot_t &slot : old) {
            if (slot.first != kFree) {
                place(slot.key, slot.first);
            }
        }
    }

    std::vector<slot_t> slots_;
    size_t size_ = 0;
};
