/*
 * file_stream.h - the archive as our hosts hand it to the module, in two
 * parts with one owner each.
 *
 * ArchiveBytes is the archive itself: a regular file, or standard input
 * spooled before the module sees it (the module rewinds and seeks, which a
 * pipe cannot do).  Up to kSpoolInMemory bytes stay in memory; more go to a
 * temporary file that has no name, read like any archive file.  A run opens
 * it once, and every thread's stream reads it; it changes only until
 * ArchiveBytesFreeze, which the run calls once before a second thread reads.
 *
 * FileStream is one thread's stream over those bytes: the HostStream record
 * handed to one module handle, its position, its read-ahead buffer, and why
 * its reads failed since that was last taken.  The module's calls are many
 * and small (a 512-byte header per member and a seek past its data while
 * listing, 2000-byte chunks while extracting); a seek is only arithmetic on
 * the position, and a read that lands in the buffer is a copy, so the
 * system is asked only when the buffer runs out.
 *
 * A compressed archive is the bytes it decodes to (decompress.h): read as
 * they decode, for a listing, which reads them once and in order; or
 * decoded once and spooled as standard input is, for an extraction, which
 * scans them again for every member and on several threads.  Where decoding
 * found damage the bytes end, and a read that goes on from there fails with
 * the damage as its reason, so that the module discards the member it was
 * writing; only the open's own scan finds the archive's end there instead,
 * so that the entries before the damage are listed.
 *
 * Every extraction makes the module scan again from the first header up to
 * its member, so extracting many members reads the same headers over and
 * over.  Bytes told to remember headers keep each header block a stream
 * served (a block read right after a rewind or a seek), up to a bound, and
 * every stream serves them again from memory: a rescan then costs no
 * system call at all.
 */
#ifndef TARREADER_HOST_INPUT_FILE_STREAM_H
#define TARREADER_HOST_INPUT_FILE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "decompress.h"
#include "host_platform.h"
#include "read_failure.h"
#include "tarformat/header.h"
#include "tarreader.h"

// The host reads the archive at 64-bit positions, whatever its size: only
// the streams the module is handed count in 32 bits, each from its own
// window's start (window_stream.h).  This bound only keeps sums of
// positions far from overflow.
constexpr int64_t kLargestArchive = INT64_C(1) << 62;

// Standard input up to this size is kept in memory.
constexpr int64_t kSpoolInMemory = INT64_C(16) * 1024 * 1024;

// A TAR archive is a run of blocks of this size; each header is one.
constexpr int32_t kTarBlock = tarformat::kBlockSize;

// Header blocks a stream served, in the order of their positions, which is
// the order every scan reads them in.
struct HeaderMemory {
    int64_t *positions;
    unsigned char *blocks;  // kTarBlock bytes for each position
    int32_t count;
    int32_t capacity;  // 0: nothing is remembered
};

struct ArchiveBytes {
    HostFile file;          // not open when the archive is held in memory
    unsigned char *memory;  // the whole archive when held in memory, else null
    int64_t size;
    HeaderMemory headers;
    // Only this run ever wrote the bytes: standard input or a decoded
    // archive, spooled in memory or to a temporary file without a name.  A
    // block read twice from the same place is the same block.  Not so for
    // an archive file, which someone may write to while the run reads it.
    bool unchanging;
    // Set once by ArchiveBytesFreeze: from then on nothing is written here,
    // so that streams on several threads may read at once.
    bool frozen;
    // A compressed archive read as it decodes: the decoder's, which one
    // stream reads at a time; size is kLargestArchive until decoding ends.
    // Null for every other archive.
    DecodedSource *decoded;
    // Decoding ended in damage where the bytes end: damage is its one line,
    // damageResult its DecodeResult.  A read from there on fails, unless
    // endsAtDamage says that the archive just ends there.
    bool damaged;
    bool endsAtDamage;
    int damageResult;
    char damage[kDecodeMessageSize];
};

enum FileStreamResult {
    kStreamReady = 0,
    kStreamOpenFailed = 1,  // error holds the system's reason
    kStreamNotAFile = 2,    // error says what it is instead
    kStreamTooLarge = 3,    // larger than kLargestArchive; size says how large
    kStreamTerminal = 4,    // standard input is a terminal, not an archive
    kStreamSpoolFailed = 5  // standard input's temporary file could not be
                            // made or written; error holds the system's reason
};

// Opens path.  On any result but kStreamReady nothing is left open (size
// still tells a too large file's size).
int ArchiveBytesOpen(ArchiveBytes *bytes, const char *path, char *error);
// Reads standard input to its end and holds it as the archive, with the
// same results as ArchiveBytesOpen.  start holds the startLength bytes the
// caller already read from it (to judge them), which come first.
int ArchiveBytesOpenStandardInput(ArchiveBytes *bytes, const unsigned char *start, int32_t startLength,
                                  char *error);

// The bytes source decodes to, read as it decodes them by one stream at a
// time.  source stays the caller's and must outlive the bytes.  The open's
// scan finds the end of the archive where damage is (endsAtDamage).
void ArchiveBytesOpenDecoded(ArchiveBytes *bytes, DecodedSource *source);

// Told the compressed bytes read so far while an archive is spooled.
struct SpoolProgress {
    void (*told)(SpoolProgress *progress, int64_t compressedRead);
};

// All the bytes source decodes to, held as standard input is (in memory up
// to kSpoolInMemory, else in an unnamed temporary file), so that every scan
// and every thread reads them as any archive's; progress may be null.
// Damage ends the bytes there (damaged, endsAtDamage).  kStreamReady, or
// kStreamOpenFailed with the system's reason in error.
int ArchiveBytesSpoolDecoded(ArchiveBytes *bytes, DecodedSource *source, SpoolProgress *progress, char *error);
// Closes the file and releases the memory; every stream over the bytes
// must be closed first.
void ArchiveBytesClose(ArchiveBytes *bytes);

// From now on the streams keep up to count header blocks they serve, and
// serve them again without reading; bytes that already keep some, or that
// are held in memory, stay as they are.  Worth it only when the archive
// will be scanned more than once: a listing alone reads each header once.
// 1, or 0 when there was no memory for them (the streams then work as
// before).
int ArchiveBytesRememberHeaders(ArchiveBytes *bytes, int32_t count);

// Keeps no more headers from now on: what is kept is read by every stream
// and written by none.  The run calls it once, before streams on other
// threads read the bytes.
void ArchiveBytesFreeze(ArchiveBytes *bytes);


// What a stream that judges headers (FileStreamJudgeHeaders) found wrong
// with the archive as the module read it: a header whose size field is no
// number the module reads (it would warn and end its scan there), a header
// the archive cuts short, or a member whose data run past the archive's
// end.  An archive that merely lacks its end blocks is not damaged.
enum DamageKind {
    kUndamaged = 0,
    kSizeNotANumber = 1,  // a byte of the size field is no octal digit, space or zero byte
    kSizeTooLarge = 2,    // the size field claims 2 GiB or more
    kHeaderCut = 3,       // the archive ends inside a header block
    kDataCut = 4,         // the archive ends inside a member's data
    // The archive ends where tar finds it cut or damaged, the members before
    // whole: inside the padding after the last member's data, inside the end
    // blocks, right after a record that describes a member it does not hold,
    // or before its first header is whole.
    kPaddingCut = 5,
    kEndCut = 6,
    kRecordWithoutMember = 7,
    kShorterThanHeader = 8,
    kEndNotEmpty = 9,     // a block that begins with a zero byte, where the end would be, is not all zeros
    kPaxMalformed = 10,   // a pax record tar cannot read: key and detail say which and why
    kRecordTooLarge = 11  // a record larger than the host reads: the member it describes is refused
};

// Whether the kind is one of the ends above, which a compressed archive
// whose decoding failed meets where its bytes stop: the decoder's line
// names that damage.
bool DamageIsCut(int kind);

// All zero: undamaged.
struct ArchiveDamage {
    int kind;            // a DamageKind
    int64_t entry;       // the damaged entry's index: every header before it is one entry
    int64_t at;          // where its header begins (kSize*), or where the archive ends (cut)
    int64_t present;     // cut: the bytes of the header, or of the data, that are there
    int64_t expected;    // cut: the bytes there should be
    int64_t size;        // kSizeTooLarge, kRecordTooLarge: what the field claims
    const char *detail;  // kPaxMalformed: what is wrong with the record
    char key[48];        // kPaxMalformed: the record's key, as far as it goes
};

// What the stream's judge says of one whole header block the module is
// about to read at at: kUndamaged with the data bytes the module's scan
// passes over after it, or kSizeNotANumber or kSizeTooLarge with the size
// the field claims.  The stream knows no header's meaning itself: the judge
// is the host's reading of TAR, handed in by whoever opens the stream.
//
// A judge may read on beyond the block through peek (a record's data, which
// the module passes over), and say more of a sound header: that it
// describes the member after it (a pax header, a long name), the real size
// it gives that member (-1 for none), and damage in those data that does
// not end the scan (noted: kPaxMalformed, kRecordTooLarge, at notedAt, with
// notedSize, detail and key as ArchiveDamage holds them).
struct HeaderPeek {
    // Up to count bytes from offset, leaving the stream as the module left
    // it; the bytes delivered.
    int32_t (*read)(void *stream, int64_t offset, unsigned char *out, int32_t count);
    void *stream;
};
struct HeaderJudgment {
    int kind;
    int64_t size;
    int64_t data;
    bool describesMember = false;
    int64_t realSize = -1;
    int noted = kUndamaged;
    int64_t notedAt = 0;
    int64_t notedSize = 0;
    const char *detail = nullptr;
    char key[48] = {};
};
using HeaderJudge = HeaderJudgment (*)(const unsigned char *block, int64_t at, const HeaderPeek &peek);

// Headers a judging stream found whole and undamaged, in the order of their
// positions (the order every scan from the stream's start meets them), each
// with the data bytes that follow it, up to the module's entry limit: no
// scan but the open's reads further.  Only blocks whose bytes cannot have
// changed since are taken: over unchanging bytes, or kept in the bytes'
// header memory (which never changes a block it holds).
struct JudgedHeaders {
    int64_t *positions;
    int64_t *data;
    int32_t count;
    int32_t capacity;  // 0: every header is judged each time it is read
};

struct FileStream {
    HostStream host;      // first: the module hands this address back to every slot
    ArchiveBytes *bytes;  // not the stream's: it only reads them
    // The stream's first byte lies here in the archive: 0, or for a window
    // over some of its members (FileStreamOpenWindow) the first one's
    // header.  Positions below are the archive's; the module sees them
    // less origin.
    int64_t origin;
    int64_t size;  // the stream ends here: the archive's size, or less
    int64_t position;
    // The archive's bytes [bufferStart, bufferStart + buffered) are in
    // buffer, which is readAhead, the bytes' memory when held there, or the
    // decoder's ring.
    const unsigned char *buffer;
    unsigned char *readAhead;  // the stream's own; null over bytes in memory
    int64_t bufferStart;
    int32_t buffered;
    // How much the next refill asks for, and how much of the current one
    // the module has taken so far: the buffer shrinks when a listing skips
    // most of what it read and grows again while reads run straight on.
    int32_t fill;
    int32_t used;
    // True from a rewind or a seek until the next read: a block read then
    // is a header.
    bool positioned;
    // Where a scan in order finds its next kept header.
    int32_t nextHeader;
    // The last read was served whole from the kept headers.
    bool servedKept;
    // The host's own read (FileStreamReadAt) is under way: what it reads is
    // no header the module meets, so it is never judged.
    bool ownRead;
    // Once the run sets it, every read fails as "interrupted".
    const std::atomic<bool> *stop;
    // The bytes of member data the module read through the stream (every
    // read but a header's) are added here, for a progress line that moves
    // while a large member is written; null: not counted.
    std::atomic<int64_t> *dataRead;
    // A read failed since the failure was last taken, and why.
    bool failed;
    char failure[kHostErrorSize];
    // Judging headers: every block the module reads as a header is judged
    // first, and one it would warn about, or one the archive cuts short, is
    // not delivered: the module's scan ends before it, as at the archive's
    // end, and damage says what was there.
    //
    // The module rescans from the first header for every extraction; a
    // header it meets again where the stream found it undamaged before,
    // over the same bytes, is taken without judging it again (judged).
    bool judging;
    HeaderJudge judge;
    int64_t headersJudged;  // since the module's last rewind, judged again or not
    int64_t lastDataStart;  // the last whole header's data, for a member cut short
    int64_t lastDataSize;
    bool lastWasRecord;    // the last whole header describes the next one
    int64_t lastRecordAt;  // ... and lies here
    // The real size a pax record gives the next member, -1 for none: the
    // archive must hold that many bytes of its data.
    int64_t pendingRealSize;
    ArchiveDamage damage;  // the first damage met
    JudgedHeaders judged;
    int32_t nextJudged;  // where a scan in order finds its next judged header
    int64_t judgments;   // header blocks judged in all (not taken from judged)
};

// A stream over the first size bytes of bytes (all of them when size is
// larger) for one thread, with its own position and read-ahead buffer: a
// file is read only at given offsets, never through a shared file
// position.  stop may be null.  bytes must stay open while the stream is.
// kStreamReady, or kStreamOpenFailed when there was no memory for the
// buffer.
int FileStreamOpen(FileStream *stream, ArchiveBytes *bytes, int64_t size, const std::atomic<bool> *stop,
                   char *error);
// The same over the archive's bytes [start, end) only, which the module
// sees as an archive of its own: start is where a header begins, so that
// the members from there on are its entries 0, 1, ...  A worker extracting
// the 900th member through a window that begins at the 896th rescans four
// headers, not nine hundred.
int FileStreamOpenWindow(FileStream *stream, ArchiveBytes *bytes, int64_t start, int64_t end,
                         const std::atomic<bool> *stop, char *error);
void FileStreamClose(FileStream *stream);

// Whether reads failed since the last call, and why, and forgets it: taken
// before a module call, an earlier failure is not blamed on it; taken after
// it, it tells what became of that call's reads.
ReadFailure FileStreamTakeFailure(FileStream *stream);

// From now on the data the module reads through the stream are added to
// *count; streams on several threads may share one count.
void FileStreamCountData(FileStream *stream, std::atomic<int64_t> *count);

// From now on the stream judges the headers the module reads through judge
// (see FileStream::judging); the run asks damage after the module's open.
// Without memory for the judged headers it judges every header each time.
void FileStreamJudgeHeaders(FileStream *stream, HeaderJudge judge);

// Reads up to count bytes from offset through the stream's own slots, as
// the module would, but unjudged: the host's walks read records' data and
// headers on rules of their own.  The module rewinds before every scan, so
// the position this leaves does not matter.  Answers the bytes delivered,
// or -1.
int32_t FileStreamReadAt(FileStream *stream, int64_t offset, void *buffer, int32_t count);

#endif
