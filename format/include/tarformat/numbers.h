/*
 * numbers.h - the numeric fields of a TAR header: octal text in a field of
 * fixed width, read the way this project reads it everywhere.
 *
 * The descriptions (the ustar format of POSIX, the GNU tar manual's "Basic
 * Tar Format") say a numeric field holds octal digits, zero-filled on the
 * left and ended by a space or a zero byte.  Writers have never kept to
 * that: v7 tar and early GNU tar pad with spaces on the left, some end the
 * digits with a space and a zero byte, some fill all the field's bytes with
 * digits and leave no terminator, and GNU tar writes values too large for
 * the digits in base 256 (the field's first byte has its high bit set).
 * The reading here takes every spelling a writer of octal text uses, and
 * refuses base 256, which the module cannot hold anyway.
 */
#ifndef TARFORMAT_NUMBERS_H
#define TARFORMAT_NUMBERS_H

#include <stdint.h>

namespace tarformat {

constexpr bool IsOctalDigit(unsigned char c) { return c >= '0' && c <= '7'; }

// What the C library's number conversions skip before the digits (isspace
// in the C locale), the padding v7 tar wrote.  A zero byte is not among
// them: GNU tar, bsdtar and Python's tarfile all read a field that begins
// with one as holding no number, and skipping it would let padding in
// front of stray digits move a walk past real headers.
constexpr bool IsNumberSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether a writer of octal text could have written the field's width
// bytes: each a zero byte, a space or an octal digit, in any order and all
// of them tested (a zero byte does not end the test).  Anything else (8, 9,
// letters, the base-256 form) is a field that cannot be taken at its word.
constexpr bool OctalFieldValid(const unsigned char *field, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        const unsigned char c = field[i];
        if (c != 0 && c != ' ' && !IsOctalDigit(c)) return false;
    }
    return true;
}

// Reads a number as C's "%lo" reads it, within bounds: white space skipped
// within the field's first width bytes, then octal digits up to the first
// byte that is not one, or up to limit bytes from the field's start (limit
// >= width; a field whose digits may run on into the bytes after it, as
// the modification time does, is given a larger limit).  Digits must begin
// inside the field: a blank field is no number, not the start of the next
// field's digits.  False when no digit was found or the value does not fit
// 63 bits; value is then left as it was.
constexpr bool ParseOctal(const unsigned char *field, int32_t width, int32_t limit, uint64_t *value) {
    int32_t i = 0;
    while (i < width && IsNumberSpace(field[i])) ++i;
    if (i == width) return false;
    uint64_t v = 0;
    int32_t digits = 0;
    for (; i < limit && IsOctalDigit(field[i]); ++i, ++digits) {
        if (v > (static_cast<uint64_t>(INT64_MAX) >> 3)) return false;
        v = (v << 3) | static_cast<uint64_t>(field[i] - '0');
    }
    if (digits == 0) return false;
    *value = v;
    return true;
}

// GNU tar's base-256 form of a number too large for octal digits, or
// negative (a time before 1970): the first byte is 0x80 for a positive
// number and 0xFF for a negative one, and the field's bytes, that byte's
// low bits included, are the number in two's complement, most significant
// first.  False for any other field or a value beyond 63 bits.
constexpr bool ParseBase256(const unsigned char *field, int32_t width, int64_t *value) {
    if (width <= 0 || (field[0] != 0x80 && field[0] != 0xFF)) return false;
    const bool negative = field[0] == 0xFF;
    uint64_t v = negative ? ~UINT64_C(0) : 0;
    // Leading bytes that only repeat the sign carry nothing.
    for (int32_t i = 0; i < width; ++i) {
        const unsigned char byte = i == 0 ? (negative ? 0xFF : 0x00) : field[i];
        if (((v >> 55) & 0xFF) != (negative ? 0xFF : 0x00)) return false;
        v = (v << 8) | byte;
    }
    const auto signedValue = static_cast<int64_t>(v);
    if (negative != (signedValue < 0)) return false;
    *value = signedValue;
    return true;
}

}  // namespace tarformat

#endif
