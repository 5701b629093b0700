// libraries.cpp - the forwarding functions: one row of sonames, and
// for each library the functions it must have, resolved all at once so
// that a library that lacks one is refused whole rather than half used.
//
// The forwarding functions keep the libraries' own names and types (the
// headers declare them, so a wrong one fails the build); each calls
// through the pointer its library's load filled in.  Nothing here is
// exported from the program, so the libraries' own calls stay their own.
#include "libraries.h"

#include <dlfcn.h>
#include <stdio.h>

#include <mutex>

#include <bzlib.h>
#include <lz4.h>
#define LZ4F_STATIC_LINKING_ONLY
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>
#ifdef HOSTCORE_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

// The sonames come from the libraries the build found (this folder's
// CMakeLists.txt reads them), so that the major version the headers were
// written for is the one loaded.
const char *const kSonames[kLibraryCount] = {
    HOSTCORE_SONAME_ZLIB,
#ifdef HOSTCORE_WITH_ISAL
    HOSTCORE_SONAME_ISAL,
#else
    nullptr,
#endif
    HOSTCORE_SONAME_BZIP2, HOSTCORE_SONAME_LZMA, HOSTCORE_SONAME_ZSTD, HOSTCORE_SONAME_LZ4,
};

// Every function the codecs call, by the library it is in.
enum Function {
    // An enumerator's value is the index of its row in kEntries and of its pointer in gSlots:
    // kInflate is 2, so it goes with the third row, "inflate". A new function needs an enumerator,
    // a row at the same place and a forwarding function.
    kInflateInit2,
    kInflateReset,
    kInflate,
    kInflateEnd,
    // These three stay in a build without ISA-L, so the numbering does not change; the null soname
    // stops Load before it looks them up.
    kIsalInflateInit,
    kIsalInflateReset,
    kIsalInflate,
    kBzDecompressInit,
    kBzDecompress,
    kBzDecompressEnd,
    kLzmaStreamDecoderMt,
    kLzmaAloneDecoder,
    kLzmaLzipDecoder,
    kLzmaCode,
    kLzmaEnd,
    kZstdCreateDStream,
    kZstdInitDStream,
    kZstdSetParameter,
    kZstdReset,
    kZstdDecompressStream,
    kZstdIsError,
    kZstdGetErrorCode,
    kZstdGetErrorName,
    kZstdFreeDStream,
    kLz4fCreateContext,
    kLz4fResetContext,
    kLz4fDecompress,
    kLz4fIsError,
    kLz4fGetErrorCode,
    kLz4fGetErrorName,
    kLz4fFreeContext,
    kLz4CompressBound,
    kLz4DecompressSafe,
    kFunctionCount
};

// Ties a symbol to the library whose load must resolve it.
struct Entry {
    int library;
    // The exported symbol as dlsym takes it, hence inflateInit2_ and not the macro inflateInit2.
    const char *name;
};

// Indexed by Function.
const Entry kEntries[] = {
    {kLibraryZlib, "inflateInit2_"},
    {kLibraryZlib, "inflateReset"},
    {kLibraryZlib, "inflate"},
    {kLibraryZlib, "inflateEnd"},
    {kLibraryIsal, "isal_inflate_init"},
    {kLibraryIsal, "isal_inflate_reset"},
    {kLibraryIsal, "isal_inflate"},
    {kLibraryBzip2, "BZ2_bzDecompressInit"},
    {kLibraryBzip2, "BZ2_bzDecompress"},
    {kLibraryBzip2, "BZ2_bzDecompressEnd"},
    {kLibraryLzma, "lzma_stream_decoder_mt"},
    {kLibraryLzma, "lzma_alone_decoder"},
    {kLibraryLzma, "lzma_lzip_decoder"},
    {kLibraryLzma, "lzma_code"},
    {kLibraryLzma, "lzma_end"},
    {kLibraryZstd, "ZSTD_createDStream"},
    {kLibraryZstd, "ZSTD_initDStream"},
    {kLibraryZstd, "ZSTD_DCtx_setParameter"},
    {kLibraryZstd, "ZSTD_DCtx_reset"},
    {kLibraryZstd, "ZSTD_decompressStream"},
    {kLibraryZstd, "ZSTD_isError"},
    {kLibraryZstd, "ZSTD_getErrorCode"},
    {kLibraryZstd, "ZSTD_getErrorName"},
    {kLibraryZstd, "ZSTD_freeDStream"},
    {kLibraryLz4, "LZ4F_createDecompressionContext"},
    {kLibraryLz4, "LZ4F_resetDecompressionContext"},
    {kLibraryLz4, "LZ4F_decompress"},
    {kLibraryLz4, "LZ4F_isError"},
    {kLibraryLz4, "LZ4F_getErrorCode"},
    {kLibraryLz4, "LZ4F_getErrorName"},
    {kLibraryLz4, "LZ4F_freeDecompressionContext"},
    {kLibraryLz4, "LZ4_compressBound"},
    {kLibraryLz4, "LZ4_decompress_safe"},
};
// Only the counts are compared, 33 on each side. Two rows swapped would still compile and put the
// wrong function behind a slot, so the order has to be kept by hand.
static_assert(sizeof kEntries / sizeof kEntries[0] == kFunctionCount, "one entry for each function, in order");

// Filled in by a library's load, before any codec of it runs.
void *gSlots[kFunctionCount] = {};

// The outcome of one library's load. Load writes ready and why inside call_once, and
// CodecLibraryLoad reads them after it, so they need no lock of their own.
struct Loaded {
    std::once_flag once;
    bool ready = false;
    char why[256] = {};
};

// Indexed by CodecLibrary, as kSonames is.
Loaded gLoaded[kLibraryCount];

// Runs under call_once. A failure returns normally, with ready still false and the reason in why,
// so it counts as done: the library is not tried again in this process.
void Load(int library) {
    Loaded &loaded = gLoaded[library];
    const char *soname = kSonames[library];
    if (soname == nullptr) {
        snprintf(loaded.why, sizeof loaded.why, "this build has no such library");
        return;
    }
    // Local: the library's symbols serve only the pointers resolved here.
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Asked once and kept, since dlerror clears its message when read and a second call could
        // return null.
        const char *error = dlerror();
        snprintf(loaded.why, sizeof loaded.why, "cannot load %s: %s", soname,
                 error != nullptr ? error : "not found");
        return;
    }
    // Goes through the whole table and takes this library's rows, so a library's functions need
    // not stand together.
    for (int function = 0; function < kFunctionCount; ++function) {
        const Entry &entry = kEntries[function];
        if (entry.library != library) continue;
        gSlots[function] = dlsym(handle, entry.name);
        // One missing function fails the load. Slots filled before it keep their pointers, but
        // ready stays false and the codecs' open operations stop there.
        if (gSlots[function] == nullptr) {
            snprintf(loaded.why, sizeof loaded.why, "%s has no %s", soname, entry.name);
            // The handle stays open: another thread's pointer may be set.
            return;
        }
    }
    // Set last, once each of the library's rows has its pointer. The handle is neither kept nor
    // closed, so the library stays mapped for as long as the slots may be called.
    loaded.ready = true;
}

// Turns a slot's void pointer back into a function pointer, which POSIX allows for what dlsym
// returns. The template parameter hides the enum Function in here.
template <typename Function>
Function Through(void *slot) {
    return reinterpret_cast<Function>(slot);
}

}  // namespace

bool CodecLibraryLoad(int library, char *why, size_t whySize) {
    if (library < 0 || library >= kLibraryCount) return false;
    Loaded &loaded = gLoaded[library];
    // Threads that ask for the same library meanwhile wait here until Load is done; another
    // library has its own flag and is not held up.
    std::call_once(loaded.once, Load, library);
    // The text is cut to the caller's room: LoadCodecLibrary passes 160 bytes, while loaded.why
    // holds up to 256.
    if (!loaded.ready && why != nullptr) snprintf(why, whySize, "%s", loaded.why);
    return loaded.ready;
}


// --- the forwarding functions, in the headers' words -----------------------

#define HOSTCORE_CALL(function, name) Through<decltype(&::name)>(gSlots[function])

extern "C" {

// Like each function below, this calls its slot without a check, so CodecLibraryLoad must have
// returned true for the library first. zlib's inflateInit2 macro ends up here with the version and
// structure size of the headers the caller was built with, which the loaded zlib compares with its
// own.
int inflateInit2_(z_streamp strm, int windowBits, const char *version, int stream_size) {
    return HOSTCORE_CALL(kInflateInit2, inflateInit2_)(strm, windowBits, version, stream_size);
}
// The macro names inflateReset only inside decltype, for its type; the call goes through
// gSlots[1], so the function does not call itself.
int inflateReset(z_streamp strm) { return HOSTCORE_CALL(kInflateReset, inflateReset)(strm); }
int inflate(z_streamp strm, int flush) { return HOSTCORE_CALL(kInflate, inflate)(strm, flush); }
int inflateEnd(z_streamp strm) { return HOSTCORE_CALL(kInflateEnd, inflateEnd)(strm); }

int BZ2_bzDecompressInit(bz_stream *strm, int verbosity, int small) {
    return HOSTCORE_CALL(kBzDecompressInit, BZ2_bzDecompressInit)(strm, verbosity, small);
}
int BZ2_bzDecompress(bz_stream *strm) { return HOSTCORE_CALL(kBzDecompress, BZ2_bzDecompress)(strm); }
int BZ2_bzDecompressEnd(bz_stream *strm) { return HOSTCORE_CALL(kBzDecompressEnd, BZ2_bzDecompressEnd)(strm); }

lzma_ret lzma_stream_decoder_mt(lzma_stream *strm, const lzma_mt *options) {
    return HOSTCORE_CALL(kLzmaStreamDecoderMt, lzma_stream_decoder_mt)(strm, options);
}
lzma_ret lzma_alone_decoder(lzma_stream *strm, uint64_t memlimit) {
    return HOSTCORE_CALL(kLzmaAloneDecoder, lzma_alone_decoder)(strm, memlimit);
}
lzma_ret lzma_lzip_decoder(lzma_stream *strm, uint64_t memlimit, uint32_t flags) {
    return HOSTCORE_CALL(kLzmaLzipDecoder, lzma_lzip_decoder)(strm, memlimit, flags);
}
lzma_ret lzma_code(lzma_stream *strm, lzma_action action) {
    return HOSTCORE_CALL(kLzmaCode, lzma_code)(strm, action);
}
void lzma_end(lzma_stream *strm) { HOSTCORE_CALL(kLzmaEnd, lzma_end)(strm); }

ZSTD_DStream *ZSTD_createDStream(void) { return HOSTCORE_CALL(kZstdCreateDStream, ZSTD_createDStream)(); }
size_t ZSTD_initDStream(ZSTD_DStream *zds) { return HOSTCORE_CALL(kZstdInitDStream, ZSTD_initDStream)(zds); }
size_t ZSTD_DCtx_setParameter(ZSTD_DCtx *dctx, ZSTD_dParameter param, int value) {
    return HOSTCORE_CALL(kZstdSetParameter, ZSTD_DCtx_setParameter)(dctx, param, value);
}
size_t ZSTD_DCtx_reset(ZSTD_DCtx *dctx, ZSTD_ResetDirective reset) {
    return HOSTCORE_CALL(kZstdReset, ZSTD_DCtx_reset)(dctx, reset);
}
size_t ZSTD_decompressStream(ZSTD_DStream *zds, ZSTD_outBuffer *output, ZSTD_inBuffer *input) {
    return HOSTCORE_CALL(kZstdDecompressStream, ZSTD_decompressStream)(zds, output, input);
}
// zstd returns errors within its size_t results, so even testing a result needs the loaded
// library.
unsigned ZSTD_isError(size_t code) { return HOSTCORE_CALL(kZstdIsError, ZSTD_isError)(code); }
ZSTD_ErrorCode ZSTD_getErrorCode(size_t functionResult) {
    return HOSTCORE_CALL(kZstdGetErrorCode, ZSTD_getErrorCode)(functionResult);
}
// The text belongs to the library and stays readable because Load never closes the handle.
const char *ZSTD_getErrorName(size_t code) { return HOSTCORE_CALL(kZstdGetErrorName, ZSTD_getErrorName)(code); }
size_t ZSTD_freeDStream(ZSTD_DStream *zds) { return HOSTCORE_CALL(kZstdFreeDStream, ZSTD_freeDStream)(zds); }

LZ4F_errorCode_t LZ4F_createDecompressionContext(LZ4F_dctx **dctxPtr, unsigned version) {
    return HOSTCORE_CALL(kLz4fCreateContext, LZ4F_createDecompressionContext)(dctxPtr, version);
}
void LZ4F_resetDecompressionContext(LZ4F_dctx *dctx) {
    HOSTCORE_CALL(kLz4fResetContext, LZ4F_resetDecompressionContext)(dctx);
}
// The two size pointers go in as room and input length and come back as bytes written and taken;
// Lz4Run hands those counts to Advance.
size_t LZ4F_decompress(LZ4F_dctx *dctx, void *dstBuffer, size_t *dstSizePtr, const void *srcBuffer,
                       size_t *srcSizePtr, const LZ4F_decompressOptions_t *dOptPtr) {
    return HOSTCORE_CALL(kLz4fDecompress, LZ4F_decompress)(dctx, dstBuffer, dstSizePtr, srcBuffer, srcSizePtr,
                                                           dOptPtr);
}
unsigned LZ4F_isError(LZ4F_errorCode_t code) { return HOSTCORE_CALL(kLz4fIsError, LZ4F_isError)(code); }
LZ4F_errorCodes LZ4F_getErrorCode(size_t functionResult) {
    return HOSTCORE_CALL(kLz4fGetErrorCode, LZ4F_getErrorCode)(functionResult);
}
const char *LZ4F_getErrorName(LZ4F_errorCode_t code) {
    return HOSTCORE_CALL(kLz4fGetErrorName, LZ4F_getErrorName)(code);
}
LZ4F_errorCode_t LZ4F_freeDecompressionContext(LZ4F_dctx *dctx) {
    return HOSTCORE_CALL(kLz4fFreeContext, LZ4F_freeDecompressionContext)(dctx);
}
// LegacyOpen sizes its block buffer with this, so it has to load liblz4 before it allocates. For 8
// MiB the bound is 8388608 + 32896 + 16 = 8421520 bytes.
int LZ4_compressBound(int inputSize) { return HOSTCORE_CALL(kLz4CompressBound, LZ4_compressBound)(inputSize); }
// A negative result means the block could not be decoded; LegacyRun tests for that before using
// the result as a size.
int LZ4_decompress_safe(const char *src, char *dst, int compressedSize, int dstCapacity) {
    return HOSTCORE_CALL(kLz4DecompressSafe, LZ4_decompress_safe)(src, dst, compressedSize, dstCapacity);
}

#ifdef HOSTCORE_WITH_ISAL
// Built only with ISA-L, since decltype needs the declarations of igzip_lib.h.
void isal_inflate_init(struct inflate_state *state) { HOSTCORE_CALL(kIsalInflateInit, isal_inflate_init)(state); }
void isal_inflate_reset(struct inflate_state *state) {
    HOSTCORE_CALL(kIsalInflateReset, isal_inflate_reset)(state);
}
int isal_inflate(struct inflate_state *state) { return HOSTCORE_CALL(kIsalInflate, isal_inflate)(state); }
#endif

}  // extern "C"
