// Integers as text: parsing with an explicit size, signedness and base, and
// formatting into a caller buffer. Both are reentrant and never write past
// what they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// parse_integer flags; the low four bits give the result size in bytes.
constexpr unsigned PARSE_INT_SIZE_MASK = 0x0f;  // 1, 2, 4 or 8
constexpr unsigned PARSE_INT_SIGNED = 0x10;     // leading '+' or '-', signed range
constexpr unsigned PARSE_INT_HEX = 0x20;        // at most 16 digits, either case
constexpr unsigned PARSE_INT_OCTAL = 0x40;      // at most 22 digits
// Without PARSE_INT_HEX or PARSE_INT_OCTAL digits are decimal, at most 20.

// Parses an integer at the start of `text`. Reading stops at the first byte
// that is not a digit of the base, or once the base's digit limit is reached
// (the limits are the widest 64-bit values; the remaining bytes are left for
// the caller). The value must fit an integer of the flagged size, signed when
// PARSE_INT_SIGNED is given; HEX wins over OCTAL when both are set. On success
// writes the value to `*out` (an object of exactly that size and signedness,
// e.g. uint8_t for flags 1, int64_t for 0x18; may be null to only validate)
// and returns the bytes consumed, sign included. Returns 0 and leaves `*out`
// alone when there is no digit, the value does not fit or the size is not
// 1, 2, 4 or 8.
size_t parse_integer(std::string_view text, unsigned flags, void *out);

// format_integer flags.
constexpr unsigned FORMAT_INT_SIGNED = 0x01;      // the value is an int64_t
constexpr unsigned FORMAT_INT_HEX_LOWER = 0x02;   // lower-case hexadecimal
constexpr unsigned FORMAT_INT_HEX_UPPER = 0x04;   // upper-case hexadecimal
constexpr unsigned FORMAT_INT_OCTAL = 0x20;       // octal (wins over hexadecimal)
constexpr unsigned FORMAT_INT_FORCE_SIGN = 0x40;  // '+' before non-negative values
// Without a base flag the value is written in decimal. No prefix ("0x", "0")
// is written; a negative signed value is '-' and its magnitude in the base.

// Room that format_integer always fits in: sign, 22 octal digits and the NUL.
constexpr size_t FORMAT_INT_MAX = 24;

// Writes `value` as text followed by a NUL into `buf` (room for `cap` bytes).
// Returns the length without the NUL, or 0 when it does not fit (nothing is
// written then).
size_t format_integer(uint64_t value, char *buf, size_t cap, unsigned flags);
