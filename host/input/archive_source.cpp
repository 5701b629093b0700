// archive_source.cpp - opening the input, judging its first block, and
// handing the module either the input itself or what it decodes to.
#include "archive_source.h"

#include <stdio.h>
#include <string.h>

namespace {

// How many threads a stream of xz blocks decodes on: as many as the
// processors, while their memory stays under the decoder's limit.
int32_t DecoderThreads() { return HostProcessorCount(); }

// Reads standard input until the first block is full or the input ends.
int ReadFirstBlock(ArchiveSource *source, char *error) {
    while (source->firstLength < kTarBlock) {
        const int32_t got =
            HostReadStandardInput(source->first + source->firstLength, kTarBlock - source->firstLength, error);
        if (got < 0) return kStreamOpenFailed;
        if (got == 0) break;
        source->firstLength += got;
    }
    return kStreamReady;
}

// Starts the decoder over source->input and makes bytes of it.
int Decode(ArchiveSource *source, ArchiveBytes *bytes, int use, SpoolProgress *progress, char *error) {
    DecodeOptions options;
    options.largest = kLargestArchive;
    options.threads = DecoderThreads();
    source->compressed = CompressionFactsOf(source->start.compression);
    source->compressedSize = source->input.size;
    if (DecodedSourceOpen(&source->input, source->start.compression, options, &source->decoder, error) !=
        kDecodeOk) {
        return kStreamOpenFailed;
    }
    if (use == kArchiveListed) {
        ArchiveBytesOpenDecoded(bytes, source->decoder);
        return kStreamReady;
    }
    const int spooled = ArchiveBytesSpoolDecoded(bytes, source->decoder, progress, error);
    // Everything is decoded: the verdict is in, and neither the decoder nor
    // the compressed file is needed any more.
    DecodedSourceStatus(source->decoder, &source->status);
    DecodedSourceClose(source->decoder);
    source->decoder = nullptr;
    HostCloseFile(&source->compressedFile);
    return spooled;
}

bool Decodable(const ArchiveStart &start) {
    return start.kind == kStartCompressed && CompressionFactsOf(start.compression)->decodable != 0;
}

}  // namespace

int ArchiveSourceOpen(ArchiveSource *source, ArchiveBytes *bytes, const char *path, int use,
                      SpoolProgress *progress, char *error) {
    *source = ArchiveSource{};
    HostNoFile(&source->compressedFile);
    memset(bytes, 0, sizeof *bytes);
    HostNoFile(&bytes->file);
    if (path == nullptr) {
        source->standardInput = true;
        if (HostStdinIsTerminal() != 0) {
            snprintf(error, kHostErrorSize, "standard input is a terminal");
            return kStreamTerminal;
        }
        if (ReadFirstBlock(source, error) != kStreamReady) return kStreamOpenFailed;
        source->start = JudgeArchiveStart(source->first, source->firstLength);
        if (!Decodable(source->start)) {
            return ArchiveBytesOpenStandardInput(bytes, source->first, source->firstLength, error);
        }
        CompressedInputFromStandardInput(&source->input, source->first, source->firstLength);
        return Decode(source, bytes, use, progress, error);
    }

    const int opened = HostOpenFile(path, &source->compressedFile, error);
    if (opened != kHostOpened) return opened == kHostNotAFile ? kStreamNotAFile : kStreamOpenFailed;
    char ignored[kHostErrorSize];
    const int32_t got = HostReadAt(&source->compressedFile, 0, source->first, kTarBlock, ignored);
    source->firstLength = got > 0 ? got : 0;
    source->start = JudgeArchiveStart(source->first, source->firstLength);
    // A first block that cannot be read is the plain path's to report, as
    // the module's stream meets it.
    if (got < 0 || !Decodable(source->start)) {
        HostCloseFile(&source->compressedFile);
        return ArchiveBytesOpen(bytes, path, error);
    }
    CompressedInputFromFile(&source->input, &source->compressedFile);
    return Decode(source, bytes, use, progress, error);
}

const DecodeStatus &ArchiveSourceFinish(ArchiveSource *source, ArchiveBytes *bytes) {
    if (source->decoder == nullptr) return source->status;
    (void)DecodedSourceFinish(source->decoder);
    DecodedSourceStatus(source->decoder, &source->status);
    if (source->status.result != kDecodeOk && !bytes->damaged) {
        // Found after the module's last read: a check at the end.
        bytes->damaged = true;
        bytes->damageResult = source->status.result;
        snprintf(bytes->damage, sizeof bytes->damage, "%s", source->status.message);
    }
    return source->status;
}

bool ArchiveSourceDamagedAtStart(ArchiveSource *source) {
    if (source->decoder != nullptr) {
        const unsigned char *bytes = nullptr;
        (void)DecodedSourcePeek(source->decoder, kDamageLookAhead, &bytes);
        DecodedSourceStatus(source->decoder, &source->status);
    }
    return source->compressed != nullptr && source->status.result != kDecodeOk &&
           source->status.result != kDecodeTooLarge;
}

void ArchiveSourceClose(ArchiveSource *source) {
    DecodedSourceClose(source->decoder);
    source->decoder = nullptr;
    HostCloseFile(&source->compressedFile);
}
