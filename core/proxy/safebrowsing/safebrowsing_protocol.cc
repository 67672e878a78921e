/*
 * Parses the two kinds of Safe Browsing v2 update data: the line-oriented data response, whose
 * "n:", "i:", "u:", "ad:", "sd:" and "r:pleasereset" lines fill an sb_data_response_t, and the
 * binary shavar chunks fetched from its redirects, which become sb_chunk_t entries. Data responses
 * flow through sb_parse_data_response to apply_line, which checks redirect URLs against the policy
 * and parses deletion ranges; chunk data flows through sb_parse_chunks to parse_chunk and
 * parse_shavar_entries over a byte_reader. It also formats chunk ranges, computes the back-off
 * delay and quotes server bytes for error messages. No state is shared between calls.
 */
#include "core/proxy/safebrowsing/safebrowsing_protocol.h"

#include <algorithm>

#include "core/commons/byte_reader.h"
#include "core/commons/integer_text.h"
#include "core/commons/strview.h"
#include "core/commons/utf8.h"

namespace {

// The longest chunk header line ("a:" and three 10-digit numbers): a longer
// one is malformed, however much data follows.
constexpr size_t CHUNK_HEADER_MAX = 48;

// A whole field of decimal digits, no sign, at most `max`.
bool parse_number(std::string_view text, uint64_t max, uint64_t *out) {
    // A leading '+' is refused explicitly, so "+5" never passes as 5; an empty field fails too.
    uint64_t value = 0;
    if (text.empty() || parse_integer(text, 8, &value) != text.size() || text[0] == '+' ||
        value > max) {
        return false;
    }
    *out = value;
    return true;
}

bool parse_chunk_number(std::string_view text, uint32_t *out) {
    uint64_t value = 0;
    // Chunk numbers run from 1 to SB_CHUNK_NUMBER_MAX; 0 is refused here, so it never appears in a
    // parsed header or range.
    if (!parse_number(text, SB_CHUNK_NUMBER_MAX, &value) || value == 0) {
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// What a redirect value may hold: printable ASCII without space and "@",
// so that neither a second request line nor user information can be slipped
// into the URL the host fetches.
bool redirect_chars_ok(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes up to 0x20 cover control characters and space; bytes from 0x7f cover DEL and every
        // non-ASCII byte.
        return byte <= 0x20 || byte >= 0x7f || c == '@';
    });
}

// The allowed host that `host` names (ASCII case ignored), or null.
const std::string *allowed_host(std::string_view host, const sb_redirect_policy_t &policy) {
    // The pointer returned refers into policy, so it stays valid only as long as policy does.
    if (strview::equals_nocase(host, policy.update_host)) {
        return &policy.update_host;
    }
    for (const std::string &extra : policy.extra_hosts) {
        if (strview::equals_nocase(host, extra)) {
            return &extra;
        }
    }
    return nullptr;
}

// Checks a "u:" value and removes its ",MAC" suffix (the MAC protocol is not
// used, so the value is dropped). The host is written as configured, so the
// URL the host fetches names exactly the allowed host.
bool parse_redirect(std::string_view value, const sb_redirect_policy_t &policy, std::string *out) {
    // Everything from the last comma on is cut first, so "Host.example/path,mac" is checked as
    // "Host.example/path".
    value = value.substr(0, strview::find_last_char(value, ','));
    if (value.empty() || !redirect_chars_ok(value)) {
        return false;
    }
    // The host is the part before the first '/'; with update_host "host.example" the value above
    // becomes "host.example/path".
    std::string_view host = value.substr(0, strview::find_char(value, '/'));
    const std::string *allowed = allowed_host(host, policy);
    if (allowed == nullptr) {
        return false;
    }
    *out = *allowed + std::string(value.substr(host.size()));
    return true;
}

// Applies one recognised line; false when its value does not parse.
bool apply_line(std::string_view line, const sb_redirect_policy_t &policy, sb_data_response_t *out,
                bool *have_next) {
    std::string_view value = line.substr(2);
    // "u:", "ad:" and "sd:" lines belong to the list of the most recent "i:" line; before any "i:"
    // line they fail.
    sb_list_update_t *list = out->lists.empty() ? nullptr : &out->lists.back();
    if (strview::starts_with(line, "n:")) {
        uint64_t seconds = 0;
        if (!parse_number(value, UINT64_MAX, &seconds)) {
            return false;
        }
        // Any value fitting 64 bits parses and is then clamped into [SB_NEXT_MIN_SECONDS,
        // SB_NEXT_MAX_SECONDS]; a later "n:" line overwrites an earlier one.
        out->next_seconds = static_cast<int64_t>(
            std::clamp<uint64_t>(seconds, SB_NEXT_MIN_SECONDS, SB_NEXT_MAX_SECONDS));
        *have_next = true;
    } else if (strview::starts_with(line, "i:")) {
        if (value.empty()) {
            return false;
        }
        out->lists.push_back({std::string(value), {}, {}, {}});
    } else if (strview::starts_with(line, "u:")) {
        std::string url;
        if (list == nullptr || !parse_redirect(value, policy, &url)) {
            return false;
        }
        list->redirects.push_back(std::move(url));
    } else if (strview::starts_with(line, "ad:") || strview::starts_with(line, "sd:")) {
        if (list == nullptr) {
            return false;
        }
        // The text after the three-character tag goes to the current list: "ad:" fills
        // add_deletes, "sd:" fills sub_deletes.
        return sb_parse_ranges(line.substr(3),
                               line[0] == 'a' ? &list->add_deletes : &list->sub_deletes) == 0;
    } else if (line == "r:pleasereset") {
        out->reset = true;
    }
    // Unknown tags are ignored and count as success.
    return true;
}

int fail(std::string *error, std::string_view message, std::string_view quoted) {
    *error = std::string(message) + sb_quote(quoted);
    return -1;
}

// Reads "host key, count" and the entries after them into `chunk`.
int parse_shavar_entries(byte_reader_t *r, sb_chunk_t *chunk, std::string *error) {
    const char *kind =
        chunk->is_add ? "Parsing shavar add chunk data, " : "Parsing shavar sub chunk data, ";
    // Bytes per entry after the host key and count: a prefix, plus the add
    // chunk number it removes from for a sub chunk.
    size_t entry_size = chunk->hash_length + (chunk->is_add ? 0 : 4);
    // Each group is a 4-byte host key and a count byte; the check for 5 bytes below makes the two
    // fetches after it succeed.
    while (byte_reader_remaining(r) > 0) {
        const uint8_t *host_key = nullptr;
        uint8_t count = 0;
        if (byte_reader_remaining(r) < 5) {
            *error = std::string(kind) + "unexpected EOF";
            return -1;
        }
        byte_reader_fetch_bytes(r, 4, &host_key);
        byte_reader_fetch_u8(r, &count);
        std::string key(reinterpret_cast<const char *>(host_key), 4);
        // A count of 0 lists the host key whole with an empty prefix; a sub chunk still carries
        // the 4-byte add chunk number it removes from, while an add chunk records 0.
        if (count == 0) {
            uint32_t add_number = 0;
            if (!chunk->is_add && byte_reader_fetch_be32(r, &add_number) != BYTE_READER_OK) {
                *error = std::string(kind) + "unexpected EOF";
                return -1;
            }
            chunk->entries.push_back({key, {}, add_number});
            continue;
        }
        // Checking the whole group up front lets the loop fetch without testing results: a sub
        // chunk with HASHLEN 4 and count 2 needs 2 × 8 = 16 bytes.
        if (byte_reader_remaining(r) < count * entry_size) {
            *error = std::string(kind) + "count > 0";
            return -1;
        }
        for (uint8_t i = 0; i < count; ++i) {
            uint32_t add_number = 0;
            const uint8_t *prefix = nullptr;
            // In a sub entry the add chunk number comes before the prefix.
            if (!chunk->is_add) {
                byte_reader_fetch_be32(r, &add_number);
            }
            byte_reader_fetch_bytes(r, chunk->hash_length, &prefix);
            chunk->entries.push_back(
                {key, std::string(reinterpret_cast<const char *>(prefix), chunk->hash_length),
                 add_number});
        }
    }
    return 0;
}

// Parses one chunk header and its data at the reader's position.
int parse_chunk(byte_reader_t *r, sb_chunk_t *chunk, std::string *error) {
    std::string_view rest(reinterpret_cast<const char *>(byte_reader_cursor(r)),
                          byte_reader_remaining(r));
    // Header "a:7:4:9\n" followed by a host key, count 1 and a 4-byte prefix parses to one add
    // entry; with CHUNKLEN 10 the extra byte would fail as unexpected EOF.
    size_t eol = strview::find_char(rest.substr(0, CHUNK_HEADER_MAX), '\n');
    if (eol >= rest.size() || eol >= CHUNK_HEADER_MAX) {
        *error = "Malformed redirect response";
        return -1;
    }
    std::string_view header = rest.substr(0, eol);
    if (!strview::starts_with(header, "a:") && !strview::starts_with(header, "s:")) {
        return fail(error, "Invalid chunk type: ", header);
    }
    chunk->is_add = header[0] == 'a';
    auto [number, lengths] = strview::split_once(header.substr(2), ':', false);
    auto [hash_length, chunk_length] = strview::split_once(lengths, ':', false);
    uint64_t hash = 0, length = 0;
    if (!parse_chunk_number(number, &chunk->number)) {
        return fail(error, "Failed to parse CHUNKNUM: ", number);
    }
    // HASHLEN must be 4 or 32, the two prefix sizes an entry may carry.
    if (!parse_number(hash_length, 32, &hash) || (hash != 4 && hash != 32)) {
        return fail(error, "Failed to parse HASHLEN: ", hash_length);
    }
    if (!parse_number(chunk_length, UINT32_MAX, &length)) {
        return fail(error, "Failed to parse CHUNKLEN: ", chunk_length);
    }
    chunk->hash_length = static_cast<uint32_t>(hash);
    // The header and its newline are consumed before CHUNKLEN is compared with what remains, so
    // only the data bytes count.
    byte_reader_skip(r, eol + 1);
    if (length > byte_reader_remaining(r)) {
        *error = "CHUNKLEN " + std::to_string(length) + " is out of bounds";
        return -1;
    }
    // A separate reader bounded to CHUNKLEN keeps entry parsing inside this chunk, and the outer
    // reader moves past it so the next header starts right after.
    byte_reader_t body = byte_reader_init(byte_reader_cursor(r), static_cast<size_t>(length));
    byte_reader_skip(r, static_cast<size_t>(length));
    return parse_shavar_entries(&body, chunk, error);
}

}  // namespace

int sb_parse_ranges(std::string_view text, std::vector<sb_range_t> *out) {
    // An empty list is refused; an empty piece also fails, since parse_chunk_number refuses an
    // empty field.
    if (text.empty()) {
        return -1;
    }
    while (!text.empty()) {
        std::string_view piece;
        text.remove_prefix(strview::next_token(text, &piece, ',' | strview::TOKEN_NO_TRIM));
        // A piece longer than first_text held a dash: "3-5,9" gives {3,5} and {9,9}, while "5-3"
        // and "3-" fail; ranges parsed before a failing piece remain in *out.
        auto [first_text, last_text] = strview::split_once(piece, '-', false);
        sb_range_t range{};
        if (!parse_chunk_number(first_text, &range.first)) {
            return -1;
        }
        range.last = range.first;
        if (piece.size() > first_text.size() &&
            (!parse_chunk_number(last_text, &range.last) || range.last < range.first)) {
            return -1;
        }
        out->push_back(range);
    }
    return 0;
}

std::string sb_format_ranges(const std::vector<uint32_t> &numbers) {
    std::string out;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        // Ascending neighbours collapse into "first-last": {1,2,3,5,7,8} gives "1-3,5,7-8"; the
        // input is not sorted here, and an empty vector gives an empty string.
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) {
            ++j;
        }
        out += (out.empty() ? "" : ",") + std::to_string(numbers[i]);
        if (j > i) {
            out += "-" + std::to_string(numbers[j]);
        }
        i = j + 1;
    }
    return out;
}

int sb_parse_data_response(std::string_view body, const sb_redirect_policy_t &policy,
                           sb_data_response_t *out, std::string *error) {
    // The body must already be valid UTF-8: utf8_repair's output has to equal it exactly,
    // otherwise the whole body, shortened by sb_quote, goes into the error.
    if (utf8_repair(body.data(), body.size()) != body) {
        return fail(error, "Data response body is not valid UTF-8: ", body);
    }
    bool have_next = false;
    while (!body.empty()) {
        size_t eol = strview::find_char(body, '\n');
        std::string_view line = body.substr(0, eol);
        // For a final line without a newline, min keeps the removal within the body.
        body.remove_prefix(std::min(body.size(), eol + 1));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Lines shorter than two characters, such as blank ones, are skipped; any line apply_line
        // refuses aborts the whole parse.
        if (line.size() >= 2 && !apply_line(line, policy, out, &have_next)) {
            return fail(error, "Parsing data response line: ", line);
        }
    }
    // "n:" is the only mandatory line; a response without it fails even when every other line
    // parsed.
    if (!have_next) {
        *error = "Parsing data response: missing NEXT";
        return -1;
    }
    return 0;
}

int sb_parse_chunks(std::string_view data, std::vector<sb_chunk_t> *out, std::string *error) {
    byte_reader_t r = byte_reader_init(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    // Chunks are parsed back to back until the data is used up; chunks parsed before a failure
    // stay in *out.
    while (byte_reader_remaining(&r) > 0) {
        sb_chunk_t chunk{};
        if (parse_chunk(&r, &chunk, error) != 0) {
            return -1;
        }
        out->push_back(std::move(chunk));
    }
    return 0;
}

int64_t sb_backoff_seconds(uint32_t failures, int64_t base, double random) {
    constexpr int64_t longest = 28800;
    // No failure yet gives a fixed 60 seconds; from the fifth failure on, the longest wait of
    // 28800 applies.
    if (failures == 0) {
        return 60;
    }
    if (failures >= 5) {
        return longest;
    }
    // The base doubles per failure and is stretched by 1 + random: base 1800, 2 failures and
    // random 0.5 give 3600 × 1.5 = 5400 seconds; the result is capped at 28800.
    double seconds = static_cast<double>(base << (failures - 1)) * (1.0 + random);
    return std::min(longest, static_cast<int64_t>(seconds));
}

std::string sb_quote(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Only the first SB_QUOTE_MAX bytes are shown, with "..." appended when the text was longer.
    for (char c : text.substr(0, SB_QUOTE_MAX)) {
        auto byte = static_cast<unsigned char>(c);
        // Backslash is escaped too, so each "\x" in the output stands for one escaped byte: a
        // newline after "a" becomes "a\x0a".
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            out += c;
        } else {
            out += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
        }
    }
    if (text.size() > SB_QUOTE_MAX) {
        out += "...";
    }
    return out;
}
