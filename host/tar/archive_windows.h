/*
 * archive_windows.h - the map cut into windows, the parts of the archive
 * the module is handed one at a time.  The module keeps at most
 * TR_MAX_ENTRIES entries, takes every header for one, and counts positions
 * in 32 bits; a window is a run of whole members, with the records before
 * each, that it reads as the host does:
 * - at most kWindowMostEntries headers, so the module lists every one;
 * - its bytes, from its first header to the end of its last member's data,
 *   fit 32-bit positions from the window's start;
 * - no header the module would read otherwise than the host (a size given
 *   by a pax record or in base 256, sparse extension blocks, a member of
 *   2 GiB or more): such a member ends the window before it.
 * A member the module reads wrongly only because of its header
 * (kViewMadeHeader) gets a window of its own, behind a header the host makes
 * (MakeModuleHeader): its data as they stand, its name and size as the
 * module reads them.  A member no module can have (kViewHostOnly) gets a
 * window with no module entry at all, so that every member lies in exactly
 * one window, in archive order, and a listing can go window by window.
 *
 * Entry numbers are the archive's: the module's entry i of a plain window is
 * header firstEntry + i of the archive, wherever the window begins.
 */
#ifndef HOSTTAR_ARCHIVE_WINDOWS_H
#define HOSTTAR_ARCHIVE_WINDOWS_H

#include <stdint.h>

#include <string_view>
#include <vector>

#include "archive_map.h"
#include "tarreader.h"

constexpr int32_t kWindowMostEntries = TR_MAX_ENTRIES;

enum WindowKind {
    kWindowPlain = 0,       // archive bytes [start, end) as they stand
    kWindowMadeHeader = 1,  // a made header, then the member's data [start, end)
    kWindowHostOnly = 2     // one member no module is handed
};

struct ArchiveWindow {
    int kind = kWindowPlain;
    int64_t start = 0;        // plain: its first header; made header: the member's data
    int64_t end = 0;          // where its bytes end: the last member's data, padded
    int64_t firstEntry = 0;   // the archive's header number of the module's entry 0
    int32_t entries = 0;      // the entries the module lists in it
    int64_t firstMember = 0;  // its members, in the walk's order
    int32_t members = 0;
};

// How many bytes the module's stream over the window holds (a host-only
// window is no module's).
constexpr int64_t WindowLength(const ArchiveWindow &window) {
    return (window.kind == kWindowMadeHeader ? tarformat::kBlockSize : 0) + window.end - window.start;
}

// The module's index in window of the archive's header number entry, or -1
// when the window does not hold it.
int32_t ModuleIndex(const ArchiveWindow &window, int64_t entry);

struct WindowCutter {
    // Headers a plain window holds at most: kWindowMostEntries for a listing;
    // fewer make the module's rescans shorter when it extracts.  A member
    // with more records than this still has a window of its own.
    int32_t limit = kWindowMostEntries;
    // Bytes from a window's first header to the end of its last member past
    // which the window is complete at once, without waiting for the next
    // member: a listing shows what it has read while the rest still decodes.
    int64_t span = tarformat::kLargestPosition;
    bool open = false;
    ArchiveWindow current;
    int64_t nextMember = 0;
};

// The members one by one, in the walk's order (member is the next one).
// Answers how many windows are complete, in out[0] and then out[1]: the
// window in progress, when the member cannot join it, and the member's own
// (made header or host only).
int WindowCutterAdd(WindowCutter *cutter, const MemberRecord &member, ArchiveWindow out[2]);
// After the last member: the window in progress, if there is one.
bool WindowCutterFinish(WindowCutter *cutter, ArchiveWindow *out);

// Every window of a whole map, cut with limit as a plain window's most
// headers (WindowCutter::limit).
std::vector<ArchiveWindow> CutWindows(const ArchiveMap &map, int32_t limit);
// The window among windows (in archive order, as CutWindows gives them)
// whose module lists the archive's header number entry, or -1: a header no
// window holds, a record before a member behind a made header, or a member
// no module has.
int64_t WindowOfEntry(const std::vector<ArchiveWindow> &windows, int64_t entry);

// The header block the module reads for a member of kViewMadeHeader, into
// made (one block): a file's header in the standard layout whose name is
// the last part of the member's path (its last 99 bytes, "file" where there
// is none), whose size is the member's, in octal text, and whose time and
// mode are the member's where octal text holds them; its checksum is made
// again.  The data after it are the member's, as they stand.
void MakeModuleHeader(const MemberRecord &member, std::string_view path, unsigned char *made);

#endif
