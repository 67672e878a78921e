// Byte encodings: Base64 (RFC 4648), hexadecimal and percent-encoding.
// Functions returning std::string hand ownership to the caller; the others
// write into caller buffers and never past `cap`. Every function is
// reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Returns the padded Base64 encoding of `len` bytes: 4 * ((len + 2) / 3) chars.
std::string base64_encode(const void *data, size_t len);

// Decodes Base64 text into `out` (room for `cap` bytes; may be null when `cap`
// is 0). Decoding stops at the first '=' and ignores what follows it. Returns
// the decoded length, or -1 when a byte before that point is outside the
// alphabet (whitespace included) or the significant characters leave a
// remainder of 1 modulo 4. When `cap` is smaller than the decoded length,
// nothing is written and only the length is returned, so a call with `cap` 0
// measures the output.
ptrdiff_t base64_decode(std::string_view text, uint8_t *out, size_t cap);

// Decodes Base64 text as base64_decode does. Returns the bytes, or an empty
// optional when the text does not decode.
std::optional<std::string> base64_decode_string(std::string_view text);

// Returns `len` bytes as lower-case hexadecimal, two digits per byte.
std::string hex_encode(const void *data, size_t len);

// Returns the bytes written as hexadecimal (either letter case), or an empty
// string for an odd length or a byte that is not a hexadecimal digit.
std::string hex_decode(std::string_view text);

// Decodes "%" followed by two hexadecimal digits (either case) into that byte
// and copies every other byte ("+" stays "+"). A truncated or malformed
// escape, or one that decodes to a zero byte, makes the whole result empty:
// a page must not smuggle a NUL into a C string through its query.
std::string percent_decode(std::string_view text);

// Writes every byte other than ASCII letters, digits and "-._~/" as "%XX"
// (upper-case digits), so that percent_decode() gives the text back.
std::string percent_encode(std::string_view text);

// The value of a hexadecimal digit of either case, or 16 for any other byte
// (so the result also rejects the byte for every smaller base).
unsigned hex_digit_value(char c);
