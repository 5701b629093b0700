/*
 * tarreader.h - everything a host needs to use the TAR reader module.
 *
 * The host loads the module (LoadLibraryA / dlopen), looks up GetInterface
 * by name, lets it fill a ReaderInterface and from then on calls only the
 * five operations of that table.  The archive is handed over as a HostStream
 * whose operations the host implements; the module never opens the archive
 * itself.
 *
 * Every integer that crosses the boundary is 32 bits wide, and the record
 * layouts below are fixed: they are checked at compile time so that a host
 * built by another compiler sees the same bytes.
 */
#ifndef TARREADER_H
#define TARREADER_H

#include <stddef.h>
#include <stdint.h>

/* The one calling-convention switch: __stdcall on 32-bit Windows, where the
 * module's callers expect it, and the platform default everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define TR_CALL __stdcall
#else
#define TR_CALL
#endif

/* How the module exports GetInterface.  On Windows the export definition
 * (tarreader.def) names it, by name and ordinal, so that no decorated alias
 * appears; elsewhere it is the one symbol the shared library makes visible.
 * Hosts have no use for it. */
#if defined(_WIN32)
#define TR_EXPORT
#else
#define TR_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes; 0 is success everywhere. */
enum {
    TR_OK = 0,
    TR_FAILED = 1,     /* stream or file failure, refused name or path */
    TR_BAD_INDEX = 2,  /* index out of range; no memory for the handle */
    TR_OPEN_FAILED = 6 /* the open scan failed; no handle was made */
};

/* The module's limits: getEntryCount never answers more than TR_MAX_ENTRIES
 * (later headers are walked but not listed), no EntryInfo.name is longer
 * than TR_DISPLAY_NAME_MAX characters (longer names are shown as "..." and
 * their end), and extractEntry writes only where the directory, one
 * separator and the file name fit TR_TARGET_PATH_SIZE bytes with their
 * terminating zero (it answers TR_FAILED for a longer path rather than cut
 * it). */
enum { TR_MAX_ENTRIES = 1000, TR_DISPLAY_NAME_MAX = 50, TR_TARGET_PATH_SIZE = 260 };

typedef struct HostStream HostStream;

/* The host's stream over the archive bytes.  The module calls only the five
 * operations below, each with the record itself as first argument, and never
 * touches hostWords, which the host may use as it likes. */
struct HostStream {
    uint32_t hostWords[8];
    /* nonzero when the next read starts at the archive's first byte */
    int32_t(TR_CALL *rewind)(HostStream *stream);
    /* bytes delivered into buffer, at most count; 0 when nothing is left */
    int32_t(TR_CALL *read)(HostStream *stream, void *buffer, int32_t count);
    /* never called by the module */
    void *unused;
    /* nonzero when the stream now stands at position (origin 0: absolute) */
    int32_t(TR_CALL *seek)(HostStream *stream, int32_t position, int32_t origin);
    /* current absolute position */
    int32_t(TR_CALL *tell)(HostStream *stream);
    /* called once after each member extraction; the result is ignored */
    int32_t(TR_CALL *finish)(HostStream *stream);
};

/* One entry as the host sees it. */
typedef struct EntryInfo {
    char name[260];    /* display name, at most 50 characters */
    char dateText[20]; /* "MM/DD/YYYY HH:MM" local time, or "" */
    int32_t size;      /* member data length in bytes */
} EntryInfo;

/* Opaque to the host: made by openArchive, released by closeArchive. */
typedef struct ArchiveHandle ArchiveHandle;

/* The host owns this table; GetInterface fills its five slots in order. */
typedef struct ReaderInterface {
    int32_t(TR_CALL *openArchive)(HostStream *stream, void *ownerWindow, int32_t hostValue, int32_t reserved,
                                  ArchiveHandle **handleOut);
    void(TR_CALL *closeArchive)(ArchiveHandle *handle);
    int32_t(TR_CALL *getEntryInfo)(ArchiveHandle *handle, int32_t index, EntryInfo *info);
    int32_t(TR_CALL *extractEntry)(ArchiveHandle *handle, int32_t index, const char *directory, int32_t reserved1,
                                   int32_t reserved2);
    int32_t(TR_CALL *getEntryCount)(ArchiveHandle *handle);
} ReaderInterface;

/* The module's only export (by name, and on Windows also ordinal 26). */
typedef ReaderInterface *(TR_CALL *GetInterfaceFunction)(ReaderInterface *table);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Record layouts are part of the contract: checked wherever the compiler can
 * (C++11, C11), so that a host's compiler that lays them out otherwise stops
 * the build instead of handing the module other bytes. */
#if defined(__cplusplus)
#define TR_LAYOUT_CHECK(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TR_LAYOUT_CHECK(condition, text) _Static_assert(condition, text)
#endif
#ifdef TR_LAYOUT_CHECK
TR_LAYOUT_CHECK(sizeof(EntryInfo) == 284, "EntryInfo is 284 bytes");
TR_LAYOUT_CHECK(offsetof(EntryInfo, name) == 0, "EntryInfo.name at 0");
TR_LAYOUT_CHECK(offsetof(EntryInfo, dateText) == 260, "EntryInfo.dateText at 260");
TR_LAYOUT_CHECK(offsetof(EntryInfo, size) == 280, "EntryInfo.size at 280");
TR_LAYOUT_CHECK(offsetof(HostStream, rewind) == 32, "host words take 32 bytes");
TR_LAYOUT_CHECK(sizeof(ReaderInterface) == 5 * sizeof(void (*)(void)), "five slots");
#if UINTPTR_MAX == 0xFFFFFFFFu
TR_LAYOUT_CHECK(offsetof(HostStream, read) == 36, "HostStream.read at 36");
TR_LAYOUT_CHECK(offsetof(HostStream, unused) == 40, "unused slot at 40");
TR_LAYOUT_CHECK(offsetof(HostStream, seek) == 44, "HostStream.seek at 44");
TR_LAYOUT_CHECK(offsetof(HostStream, tell) == 48, "HostStream.tell at 48");
TR_LAYOUT_CHECK(offsetof(HostStream, finish) == 52, "HostStream.finish at 52");
TR_LAYOUT_CHECK(sizeof(HostStream) == 56, "HostStream is 56 bytes");
#endif
#undef TR_LAYOUT_CHECK
#endif

#endif /* TARREADER_H */
