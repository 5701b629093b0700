// file_stream_reader.cpp - the host's reads through a FileStream.
#include "file_stream_reader.h"

namespace {

int32_t StreamReadAt(ArchiveReader *reader, int64_t offset, void *buffer, int32_t count) {
    return FileStreamReadAt(reinterpret_cast<FileStreamReader *>(reader)->stream, offset, buffer, count);
}

// A decoded archive's size is known once decoding has ended.
int64_t StreamSize(ArchiveReader *reader) {
    const ArchiveBytes *bytes = reinterpret_cast<FileStreamReader *>(reader)->stream->bytes;
    if (bytes->decoded != nullptr && bytes->size >= kLargestArchive) return -1;
    return bytes->size;
}

}  // namespace

void FileStreamReaderOpen(FileStreamReader *reader, FileStream *stream) {
    reader->reader.readAt = StreamReadAt;
    reader->reader.size = StreamSize;
    reader->stream = stream;
}
