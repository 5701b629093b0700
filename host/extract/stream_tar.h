/*
 * stream_tar.h - the host's reading of TAR (tar/) over one thread's stream
 * (input/), which know nothing of each other: the walk reads through the
 * stream's own unjudged reads, and the stream judges the headers the module
 * reads by JudgeHeader.
 */
#ifndef TARREADER_HOST_EXTRACT_STREAM_TAR_H
#define TARREADER_HOST_EXTRACT_STREAM_TAR_H

#include "archive_reader.h"
#include "file_stream.h"
#include "tar_headers.h"

// Reads through FileStreamReadAt; the stream must outlive the answer.
TarRead ReadThrough(FileStream *stream);
// Reads through an input reader (input/archive_reader.h): the walk over
// the bytes a listing's windows are cut from.  The reader must outlive it.
TarRead ReadThrough(ArchiveReader *reader);

// JudgeHeader's verdict in the stream's terms, and for a record what its
// data say (read through peek).
HeaderJudgment JudgeTarHeader(const unsigned char *block, int64_t at, const HeaderPeek &peek);

// From now on the stream judges the headers the module reads as TAR.
inline void FileStreamJudgeTarHeaders(FileStream *stream) { FileStreamJudgeHeaders(stream, JudgeTarHeader); }

#endif
