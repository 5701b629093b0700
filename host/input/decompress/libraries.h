/*
 * libraries.h - the compression libraries, loaded when an input first
 * needs one rather than at every start.  A listing of a plain archive, or
 * `tarhost --version`, then starts as quickly as a program that links none
 * of them: six libraries loaded and relocated at each start were most of
 * its start-up time.
 *
 * On POSIX, libraries.cpp defines each library function the codecs
 * call, forwarding to the library opened by its soname on first use; the
 * codecs call them by their own names and load the library in their open
 * operation.  The Win32 build links zlib in statically and loads nothing.
 */
#ifndef TARREADER_HOST_INPUT_DECOMPRESS_LIBRARIES_H
#define TARREADER_HOST_INPUT_DECOMPRESS_LIBRARIES_H

#include <stddef.h>

enum CodecLibrary {
    kLibraryZlib = 0,
    kLibraryIsal = 1,
    kLibraryBzip2 = 2,
    kLibraryLzma = 3,
    kLibraryZstd = 4,
    kLibraryLz4 = 5,
    kLibraryCount = 6
};

#ifdef HOSTCORE_LAZY_CODECS
// Loads library and every function of it the codecs call, once for the
// process, whichever thread asks first.  False with the reason in why
// (the soname and the system's words) when it cannot be had.
bool CodecLibraryLoad(int library, char *why, size_t whySize);
#else
inline bool CodecLibraryLoad(int, char *, size_t) { return true; }
#endif

#endif
