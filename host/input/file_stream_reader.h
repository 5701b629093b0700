/*
 * file_stream_reader.h - an ArchiveReader over a FileStream: the host's own
 * reads of the archive through the stream's read-ahead buffer, the
 * decoder's ring or the spool, never judged as the module's headers are.
 */
#ifndef HOSTINPUT_FILE_STREAM_READER_H
#define HOSTINPUT_FILE_STREAM_READER_H

#include "archive_reader.h"
#include "file_stream.h"

struct FileStreamReader {
    ArchiveReader reader;  // first: handed back to its slots
    FileStream *stream;
};

void FileStreamReaderOpen(FileStreamReader *reader, FileStream *stream);

#endif
