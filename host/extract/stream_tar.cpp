// stream_tar.cpp - the walk over a stream, and a header's verdict as the
// stream's damage.
#include "stream_tar.h"

#include <stdio.h>

#include <string>

#include "member_records.h"
#include "tarformat/header.h"
#include "tarformat/pax.h"

namespace {

int32_t ReadStreamAt(void *source, int64_t offset, void *buffer, int32_t count) {
    return FileStreamReadAt(static_cast<FileStream *>(source), offset, buffer, count);
}

// A decoded archive's size is known once decoding has ended.
int64_t StreamSize(void *source) {
    const ArchiveBytes *bytes = static_cast<FileStream *>(source)->bytes;
    if (bytes->decoded != nullptr && bytes->size >= kLargestArchive) return -1;
    return bytes->size;
}

int32_t ReaderReadAt(void *source, int64_t offset, void *buffer, int32_t count) {
    return ReadAt(static_cast<ArchiveReader *>(source), offset, buffer, count);
}

int64_t ReaderSize(void *source) { return KnownSize(static_cast<ArchiveReader *>(source)); }

static_assert(static_cast<int>(kHeaderSound) == kUndamaged &&
                  static_cast<int>(kHeaderSizeNotANumber) == kSizeNotANumber &&
                  static_cast<int>(kHeaderSizeTooLarge) == kSizeTooLarge,
              "a header's fault is the stream's damage of the same name");

}  // namespace

TarRead ReadThrough(FileStream *stream) { return TarRead{ReadStreamAt, stream, StreamSize}; }

TarRead ReadThrough(ArchiveReader *reader) { return TarRead{ReaderReadAt, reader, ReaderSize}; }

namespace {

// A header of this type speaks for the member after it alone.
bool DescribesMember(unsigned char type) {
    return type == tarformat::kTypePaxExtended || type == tarformat::kTypeSolarisExtended ||
           tarformat::IsGnuLongRecord(type);
}

// A record's data, read where the module will pass over them: a pax header
// tar cannot read is named, and one larger than the host reads is noted,
// since the member it describes is then refused.  A pax size is told for
// the member's own header.
void JudgeRecordData(const unsigned char *block, int64_t at, int64_t data, const HeaderPeek &peek,
                     HeaderJudgment *judgment) {
    const tarformat::Layout layout = tarformat::ChooseLayout(block);
    if (layout.extended) return;
    const unsigned char type = tarformat::TypeOf(block, layout);
    if (!tarformat::IsPaxRecord(type) && !tarformat::IsGnuLongRecord(type)) return;
    judgment->describesMember = DescribesMember(type);
    if (data > kLargestRecord) {
        if (type == tarformat::kTypePaxGlobal) return;
        judgment->noted = kRecordTooLarge;
        judgment->notedAt = at;
        judgment->notedSize = data;
        return;
    }
    if (!tarformat::IsPaxRecord(type) || data == 0) return;
    unsigned char small[4096];
    std::string large;
    unsigned char *bytes = small;
    if (data > static_cast<int64_t>(sizeof small)) {
        large.resize(static_cast<size_t>(data));
        bytes = reinterpret_cast<unsigned char *>(large.data());
    }
    const int32_t got = peek.read(peek.stream, at + tarformat::kBlockSize, bytes, static_cast<int32_t>(data));
    // Cut short: the end of the archive says so when the module gets there.
    if (got != data) return;
    RecordValues values;
    PaxProblem problem;
    ReadPaxRecords(bytes, static_cast<size_t>(data), &values, &problem);
    if (type != tarformat::kTypePaxGlobal && values.hasSize) judgment->realSize = values.size;
    if (problem.found) {
        judgment->noted = kPaxMalformed;
        judgment->notedAt = at + tarformat::kBlockSize + static_cast<int64_t>(problem.at);
        judgment->detail = problem.detail;
        snprintf(judgment->key, sizeof judgment->key, "%s", problem.key.c_str());
    }
}

}  // namespace

HeaderJudgment JudgeTarHeader(const unsigned char *block, int64_t at, const HeaderPeek &peek) {
    const HeaderVerdict verdict = JudgeHeader(block, at);
    HeaderJudgment judgment{verdict.fault, verdict.size, verdict.data};
    // Records only: a test of one byte for every other header.
    const unsigned char type = block[tarformat::standard::kType.offset];
    if (judgment.kind == kUndamaged && (tarformat::IsPaxRecord(type) || tarformat::IsGnuLongRecord(type))) {
        JudgeRecordData(block, at, verdict.data, peek, &judgment);
    }
    return judgment;
}
