// member_ways.cpp - one member out of a compressed archive, in either of the
// two ways an extraction can read it, so that bench/run times them side by
// side against tarhost itself.
//
//   member_ways MODULE spool|stream ARCHIVE INDEX DIR
//
// The module's open scans the whole archive, and its extraction rescans
// from the first header up to the member.  "spool" decodes the archive once
// into the spool, as tarhost does, and both scans read the spool; "stream"
// decodes as the open reads, and decodes again from the first byte for the
// rescan: nothing written, the decoding done about one and a half times on
// average.  tarhost takes whichever this measures faster.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive_source.h"
#include "extraction.h"
#include "file_stream.h"
#include "host_platform.h"
#include "reader.h"
#include "stream_tar.h"

int main(int argc, char **argv) {
    if (argc != 6 || (strcmp(argv[2], "spool") != 0 && strcmp(argv[2], "stream") != 0)) {
        fprintf(stderr, "usage: member_ways MODULE spool|stream ARCHIVE INDEX DIR\n");
        return 1;
    }
    Reader reader;
    snprintf(reader.path, sizeof reader.path, "%s", argv[1]);
    std::string problem;
    if (!LoadReader(&reader, &problem)) {
        fprintf(stderr, "member_ways: %s\n", problem.c_str());
        return 3;
    }
    const int use = strcmp(argv[2], "spool") == 0 ? kArchiveExtracted : kArchiveListed;
    ArchiveSource source;
    ArchiveBytes bytes{};
    FileStream stream{};
    std::atomic<bool> stop{false};
    char error[kHostErrorSize];
    int code = 2;
    if (ArchiveSourceOpen(&source, &bytes, argv[3], use, nullptr, error) != kStreamReady ||
        source.compressed == nullptr) {
        fprintf(stderr, "member_ways: %s: %s\n", argv[3],
                source.compressed == nullptr ? "not a compressed archive this build decodes" : error);
    } else if (FileStreamOpen(&stream, &bytes, bytes.size, &stop, error) != kStreamReady) {
        fprintf(stderr, "member_ways: %s: %s\n", argv[3], error);
    } else {
        // As tarhost reads an archive for the module.
        FileStreamJudgeTarHeaders(&stream);
        ArchiveHandle *handle = nullptr;
        std::vector<EntryInfo> entries;
        if (ListWithModule(reader, &stream.host, &stream, nullptr, argv[3], &handle, &entries, &problem) !=
            kListed) {
            fprintf(stderr, "member_ways: %s\n", problem.c_str());
        } else {
            const long index = strtol(argv[4], nullptr, 10);
            if (index < 0 || index >= static_cast<long>(entries.size())) {
                fprintf(stderr, "member_ways: %s: no entry %ld\n", argv[3], index);
            } else {
                const int32_t result =
                    reader.table.extractEntry(handle, static_cast<int32_t>(index), argv[5], 0, 0);
                if (result == TR_OK) {
                    code = 0;
                } else {
                    fprintf(stderr, "member_ways: entry %ld: %s\n", index, ResultMeaning(result));
                }
            }
            reader.table.closeArchive(handle);
        }
        FileStreamClose(&stream);
    }
    ArchiveBytesClose(&bytes);
    ArchiveSourceClose(&source);
    UnloadReader(&reader);
    return code;
}
