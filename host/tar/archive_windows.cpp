// archive_windows.cpp - cutting the map into the module's windows, and the
// header the host makes for a member the module would misread.
#include "archive_windows.h"

#include <stdio.h>
#include <string.h>

#include "tarformat/header.h"
#include "tarformat/pax.h"

namespace {

ArchiveWindow OwnWindow(const MemberRecord &member, int64_t index) {
    ArchiveWindow window;
    window.firstMember = index;
    window.members = 1;
    if (member.view == kViewMadeHeader) {
        window.kind = kWindowMadeHeader;
        window.start = member.dataStart;
        window.end = MemberEnd(member);
        window.firstEntry = OwnEntry(member);
        window.entries = 1;
    } else {
        window.kind = kWindowHostOnly;
        window.start = member.recordsStart;
        window.end = MemberEnd(member);
        window.firstEntry = member.firstEntry;
        window.entries = 0;
    }
    return window;
}

// Writes value as octal text of width - 1 digits and a zero byte.
void WriteOctal(unsigned char *field, int32_t width, uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%0*llo", width - 1, static_cast<unsigned long long>(value));
    memcpy(field, text, static_cast<size_t>(width - 1));
    field[width - 1] = 0;
}

// The largest value width - 1 octal digits hold.
constexpr uint64_t LargestOctal(int32_t width) { return (UINT64_C(1) << (3 * (width - 1))) - 1; }

}  // namespace

int32_t ModuleIndex(const ArchiveWindow &window, int64_t entry) {
    if (entry < window.firstEntry || entry >= window.firstEntry + window.entries) return -1;
    return static_cast<int32_t>(entry - window.firstEntry);
}

int WindowCutterAdd(WindowCutter *cutter, const MemberRecord &member, ArchiveWindow out[2]) {
    int complete = 0;
    const int64_t index = cutter->nextMember++;
    if (member.view != kViewPlain) {
        if (cutter->open) {
            out[complete++] = cutter->current;
            cutter->open = false;
        }
        out[complete++] = OwnWindow(member, index);
        return complete;
    }
    const int64_t headers = static_cast<int64_t>(member.records) + 1;
    const int64_t end = MemberEnd(member);
    if (cutter->open) {
        ArchiveWindow &current = cutter->current;
        // Members follow each other; one that does not (nothing the walk
        // makes) starts a window of its own rather than hand the module
        // bytes between them.
        const bool joins = current.end == member.recordsStart && current.entries + headers <= cutter->limit &&
                           end - current.start <= tarformat::kLargestPosition;
        if (joins) {
            current.end = end;
            current.entries += static_cast<int32_t>(headers);
            ++current.members;
            if (current.end - current.start >= cutter->span) {
                out[complete++] = current;
                cutter->open = false;
            }
            return complete;
        }
        out[complete++] = current;
        cutter->open = false;
    }
    ArchiveWindow &current = cutter->current;
    current = ArchiveWindow{};
    current.kind = kWindowPlain;
    current.start = member.recordsStart;
    current.end = end;
    current.firstEntry = member.firstEntry;
    current.entries = static_cast<int32_t>(headers);
    current.firstMember = index;
    current.members = 1;
    cutter->open = true;
    if (current.end - current.start >= cutter->span) {
        out[complete++] = current;
        cutter->open = false;
    }
    return complete;
}

bool WindowCutterFinish(WindowCutter *cutter, ArchiveWindow *out) {
    if (!cutter->open) return false;
    *out = cutter->current;
    cutter->open = false;
    return true;
}

std::vector<ArchiveWindow> CutWindows(const ArchiveMap &map, int32_t limit) {
    std::vector<ArchiveWindow> windows;
    WindowCutter cutter;
    cutter.limit = limit > 0 && limit < kWindowMostEntries ? limit : kWindowMostEntries;
    for (const MemberRecord &member : map.members) {
        ArchiveWindow out[2];
        const int complete = WindowCutterAdd(&cutter, member, out);
        windows.insert(windows.end(), out, out + complete);
    }
    ArchiveWindow last;
    if (WindowCutterFinish(&cutter, &last)) windows.push_back(last);
    return windows;
}

int64_t WindowOfEntry(const std::vector<ArchiveWindow> &windows, int64_t entry) {
    // The last window that begins at or before entry.
    size_t low = 0;
    size_t high = windows.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (windows[middle].firstEntry <= entry) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0) return -1;
    const ArchiveWindow &window = windows[low - 1];
    return ModuleIndex(window, entry) >= 0 ? static_cast<int64_t>(low - 1) : -1;
}

void MakeModuleHeader(const MemberRecord &member, std::string_view path, unsigned char *made) {
    namespace standard = tarformat::standard;
    memset(made, 0, static_cast<size_t>(tarformat::kBlockSize));
    // The last part of the path, without the slashes that may end it.
    std::string_view name = path;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == "..") name = "file";
    // A name of the field's width has no zero byte after it, which the module
    // takes, but one byte less keeps the field a string for every reader.
    const auto room = static_cast<size_t>(standard::kName.width - 1);
    if (name.size() > room) name.remove_prefix(name.size() - room);
    memcpy(made + standard::kName.offset, name.data(), name.size());
    WriteOctal(made + standard::kMode.offset, standard::kMode.width,
               (member.flags & kFlagHasMode) != 0 ? member.mode : 0644);
    WriteOctal(made + standard::kUserId.offset, standard::kUserId.width, 0);
    WriteOctal(made + standard::kGroupId.offset, standard::kGroupId.width, 0);
    WriteOctal(made + standard::kSize.offset, standard::kSize.width, static_cast<uint64_t>(member.stored));
    // A time octal text cannot hold stays out: the module then gives the
    // file the time of extraction, and the host sets the member's.
    if ((member.flags & kFlagHasTime) != 0 && member.mtime >= 0 &&
        static_cast<uint64_t>(member.mtime) <= LargestOctal(standard::kTime.width)) {
        WriteOctal(made + standard::kTime.offset, standard::kTime.width, static_cast<uint64_t>(member.mtime));
    }
    made[standard::kType.offset] = tarformat::kTypeFile;
    memcpy(made + standard::kMagic.offset, tarformat::kUstarMagic, tarformat::kMagicLength);
    memcpy(made + standard::kVersion.offset, "00", 2);
    const tarformat::ChecksumSums sums = tarformat::SumHeader(made);
    char checksum[32];
    snprintf(checksum, sizeof checksum, "%06llo", static_cast<unsigned long long>(sums.unsignedSum));
    memcpy(made + standard::kChecksum.offset, checksum, 6);
    made[standard::kChecksum.offset + 6] = 0;
    made[standard::kChecksum.offset + 7] = ' ';
}
