/*
 * gnu_sparse.h - the old GNU form of a sparse file (type 'S'): the header
 * keeps the first four pieces of the file's map and its real size in the
 * bytes POSIX gives to the prefix, and when the map has more pieces, whole
 * blocks of 21 more follow the header, before the data ("Basic Tar Format"
 * and "Storing Sparse Files" in the GNU tar manual).  Each block, and the
 * header, says in one byte whether another block follows.
 *
 * The module knows nothing of these blocks: it takes the first one for the
 * member's data and looks for the next header inside the data.  The host
 * reads past them.
 */
#ifndef TARFORMAT_GNU_SPARSE_H
#define TARFORMAT_GNU_SPARSE_H

#include <stdint.h>

#include "tarformat/header.h"

namespace tarformat::gnu_sparse {

// In the 'S' header: four pieces (offset and length, twelve bytes each),
// whether an extension block follows, and the file's real size.
constexpr Field kPieces{386, 96};
constexpr Field kIsExtended{482, 1};
constexpr Field kRealSize{483, 12};
// In an extension block: 21 pieces, then whether another block follows.
constexpr Field kExtensionPieces{0, 504};
constexpr Field kExtensionIsExtended{504, 1};

static_assert(FieldEnd(kPieces) == kIsExtended.offset && FieldEnd(kIsExtended) == kRealSize.offset,
              "the map, the extension mark and the real size follow each other");
static_assert(FieldEnd(kRealSize) <= kBlockSize && FieldEnd(kExtensionIsExtended) <= kBlockSize,
              "inside the block");

inline bool HeaderIsExtended(const unsigned char *block) { return block[kIsExtended.offset] != 0; }
inline bool ExtensionIsExtended(const unsigned char *block) { return block[kExtensionIsExtended.offset] != 0; }

}  // namespace tarformat::gnu_sparse

#endif
