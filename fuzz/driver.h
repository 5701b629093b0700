/*
 * driver.h - one fuzz input run the way a host runs the module: the
 * operation table from GetInterface, an open over a stream in memory, the
 * count, every entry's information, a few extractions into a scratch
 * directory and the close.  The input also decides what goes wrong on the
 * way: which stream call fails, lies or delivers short, and which
 * allocation of the open is refused.
 *
 * The libFuzzer target and the regression suite both call RunFuzzInput, so
 * an input that broke a promise once is replayed through the very same
 * checks for good.
 *
 * An input is kFuzzControlBytes of steering followed by the archive bytes
 * (a shorter input is read as if padded with zero bytes, which means "no
 * fault"):
 *
 *   byte 0       memory: below 0x40 the open goes through OpenArchiveWith
 *                with counting services that refuse nothing; 0x40-0x7F the
 *                same, refusing request (byte - 0x40); 0x80 and up the
 *                table's openArchive with the module's own services
 *   byte 1       flags, see FuzzFlag
 *   bytes 2-4    extraction picks: index = pick % (count + 3) - 1, so that
 *                -1 and the two indexes past the end are tried too; a pick
 *                of 0xFF extracts nothing
 *   bytes 5-7    unused
 *   bytes 8-15   two stream faults for the open scan
 *   bytes 16-23  two stream faults for each extraction, counted afresh for
 *                every one
 *
 * A stream fault is four bytes: kind (FuzzFaultKind, taken modulo
 * kFuzzFaultKinds), the number of the call it hits (0 = first call of that
 * kind), and a little-endian 16-bit amount whose meaning depends on the kind.
 */
#ifndef TARREADER_FUZZ_DRIVER_H
#define TARREADER_FUZZ_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>

constexpr size_t kFuzzControlBytes = 24;
// Larger inputs are not run: a megabyte holds two thousand headers, twice
// what the directory keeps.
constexpr size_t kFuzzMaxInputBytes = size_t{1} << 20;

constexpr size_t kFuzzMemoryByte = 0;
constexpr size_t kFuzzFlagsByte = 1;
constexpr size_t kFuzzPicksByte = 2;
constexpr size_t kFuzzPickCount = 3;
constexpr size_t kFuzzOpenFaultsByte = 8;
constexpr size_t kFuzzExtractFaultsByte = 16;
constexpr size_t kFuzzFaultBytes = 4;
constexpr size_t kFuzzFaultsPerPhase = 2;

enum FuzzFlag : uint8_t {
    // Before each extraction a file of the target's name is already there:
    // it must be replaced on success and left as it was on failure.
    kFuzzFlagExistingTarget = 1,
    // The directory is handed over with a separator at its end.
    kFuzzFlagTrailingSeparator = 2,
};

enum FuzzFaultKind : uint8_t {
    kFaultNone = 0,
    kFaultRewindFails,     // rewind answers 0
    kFaultReadFails,       // read number call answers a negative count
    kFaultReadShort,       // read number call delivers amount % count bytes
    kFaultReadOverclaims,  // read number call claims more than it was asked for
    kFaultReadTrickle,     // from read number call on, at most 1 + amount % 512 bytes a read
    kFaultReadDry,         // the stream ends at byte call * 512 + amount
    kFaultSeekFails,       // seek number call answers 0 and stays
    kFaultSeekStays,       // seek number call answers 1 but does not move
    kFaultSeekElsewhere,   // seek number call lands amount - 32768 bytes off the target
    kFaultTellBias,        // tell number call answers amount - 32768 off the position
    kFaultTellBiasFrom,    // from tell number call on, (amount - 32768) * 512 off
    kFaultTellNegative,    // tell number call answers a negative position
    kFaultTellHuge,        // tell number call answers INT32_MAX - amount
    kFuzzFaultKinds
};

// Where the runs take place: root/out is the directory extractions go to,
// root/outside a sibling holding one file that must stay as it is.  Made
// fresh by PrepareFuzzScratch, removed by RemoveFuzzScratch.
struct FuzzScratch {
    std::filesystem::path root;
    std::filesystem::path out;
    std::filesystem::path outside;
};

// A directory of its own under base, unique to this process and call.
// False when it could not be made.
bool PrepareFuzzScratch(const std::filesystem::path &base, FuzzScratch *scratch);
void RemoveFuzzScratch(const FuzzScratch &scratch);

// Runs one input.  Answers an empty string when every promise held, else a
// description of the first one that broke.  The scratch directory is left
// as it was found.
std::string RunFuzzInput(const uint8_t *data, size_t size, const FuzzScratch &scratch);

#endif
