/*
 * base256.h - GNU tar's second spelling of a numeric field, for values its
 * octal digits cannot hold: a size of 8 GiB or more in the twelve bytes of
 * the size field, a time before 1970 or after 2242, a large user number.
 * The field's first byte has its high bit set; the bits after that flag,
 * the rest of the first byte and every byte after it, are the value in
 * two's complement, most significant first, so that bit 6 of the first byte
 * is the sign.  GNU tar writes it ("Basic Tar Format" in its manual, the
 * "base-256" coding), and bsdtar and Python's tarfile read and write it.
 *
 * The module reads octal text only (numbers.h), so a header that holds this
 * form is one the module reads differently from every tar: the host reads
 * it here, and keeps such a header away from the module.
 */
#ifndef TARFORMAT_BASE256_H
#define TARFORMAT_BASE256_H

#include <stdint.h>

#include "tarformat/numbers.h"

namespace tarformat {

constexpr unsigned char kBase256Flag = 0x80;

// Whether the field is in that form (its first byte's high bit set); GNU
// tar writes 0x80 or 0xFF there, and ParseBase256 takes only those.
constexpr bool IsBase256(const unsigned char *field) { return (field[0] & kBase256Flag) != 0; }

// The value of such a field: ParseBase256 (numbers.h).

// A numeric field as tar reads it: octal text (numbers.h, up to the field's
// end) or the base-256 form.  False when it is neither, or holds no digits.
constexpr bool ParseNumberField(const unsigned char *field, int32_t width, int64_t *value) {
    if (IsBase256(field)) return ParseBase256(field, width, value);
    uint64_t octal = 0;
    if (!ParseOctal(field, width, width, &octal)) return false;
    *value = static_cast<int64_t>(octal);  // ParseOctal holds it to 63 bits
    return true;
}

}  // namespace tarformat

#endif
