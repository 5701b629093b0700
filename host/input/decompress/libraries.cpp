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

struct Entry {
    int library;
    const char *name;
    void **slot;
};

// One pointer per function, named after it.
#define HOSTCORE_SLOT(name) void *slot_##name = nullptr;
#define HOSTCORE_FUNCTIONS(X)                                                                                     \
    X(kLibraryZlib, inflateInit2_) X(kLibraryZlib, inflateReset) X(kLibraryZlib, inflate)                         \
    X(kLibraryZlib, inflateEnd) X(kLibraryBzip2, BZ2_bzDecompressInit) X(kLibraryBzip2, BZ2_bzDecompress)        \
    X(kLibraryBzip2, BZ2_bzDecompressEnd) X(kLibraryLzma, lzma_stream_decoder_mt) X(kLibraryLzma, lzma_code)      \
    X(kLibraryLzma, lzma_end) X(kLibraryZstd, ZSTD_createDStream) X(kLibraryZstd, ZSTD_initDStream)               \
    X(kLibraryZstd, ZSTD_DCtx_setParameter) X(kLibraryZstd, ZSTD_DCtx_reset) X(kLibraryZstd, ZSTD_decompressStream) \
    X(kLibraryZstd, ZSTD_isError) X(kLibraryZstd, ZSTD_getErrorCode) X(kLibraryZstd, ZSTD_getErrorName)           \
    X(kLibraryZstd, ZSTD_freeDStream) X(kLibraryLz4, LZ4F_createDecompressionContext)                             \
    X(kLibraryLz4, LZ4F_resetDecompressionContext) X(kLibraryLz4, LZ4F_decompress) X(kLibraryLz4, LZ4F_isError)  \
    X(kLibraryLz4, LZ4F_getErrorCode) X(kLibraryLz4, LZ4F_getErrorName)                                           \
    X(kLibraryLz4, LZ4F_freeDecompressionContext) X(kLibraryLz4, LZ4_compressBound)                               \
    X(kLibraryLz4, LZ4_decompress_safe)
#define HOSTCORE_SLOT_OF(library, name) HOSTCORE_SLOT(name)
HOSTCORE_FUNCTIONS(HOSTCORE_SLOT_OF)
#ifdef HOSTCORE_WITH_ISAL
void *slot_isal_inflate_init = nullptr;
void *slot_isal_inflate_reset = nullptr;
void *slot_isal_inflate = nullptr;
#endif

#define HOSTCORE_ENTRY(library, name) {library, #name, &slot_##name},
const Entry kEntries[] = {
    HOSTCORE_FUNCTIONS(HOSTCORE_ENTRY)
#ifdef HOSTCORE_WITH_ISAL
    {kLibraryIsal, "isal_inflate_init", &slot_isal_inflate_init},
    {kLibraryIsal, "isal_inflate_reset", &slot_isal_inflate_reset},
    {kLibraryIsal, "isal_inflate", &slot_isal_inflate},
#endif
};

struct Loaded {
    std::once_flag once;
    bool ready = false;
    char why[256] = {};
};

Loaded gLoaded[kLibraryCount];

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
        const char *error = dlerror();
        snprintf(loaded.why, sizeof loaded.why, "cannot load %s: %s", soname, error != nullptr ? error : "not found");
        return;
    }
    for (const Entry &entry : kEntries) {
        if (entry.library != library) continue;
        *entry.slot = dlsym(handle, entry.name);
        if (*entry.slot == nullptr) {
            snprintf(loaded.why, sizeof loaded.why, "%s has no %s", soname, entry.name);
            // The handle stays open: another thread's pointer may be set.
            return;
        }
    }
    loaded.ready = true;
}

template <typename Function>
Function Through(void *slot) {
    return reinterpret_cast<Function>(slot);
}

}  // namespace

bool CodecLibraryLoad(int library, char *why, size_t whySize) {
    if (library < 0 || library >= kLibraryCount) return false;
    Loaded &loaded = gLoaded[library];
    std::call_once(loaded.once, Load, library);
    if (!loaded.ready && why != nullptr) snprintf(why, whySize, "%s", loaded.why);
    return loaded.ready;
}


// --- the forwarding functions, in the headers' words -----------------------

#define HOSTCORE_CALL(name) Through<decltype(&::name)>(slot_##name)

extern "C" {

int inflateInit2_(z_streamp strm, int windowBits, const char *version, int stream_size) {
    return HOSTCORE_CALL(inflateInit2_)(strm, windowBits, version, stream_size);
}
int inflateReset(z_streamp strm) { return HOSTCORE_CALL(inflateReset)(strm); }
int inflate(z_streamp strm, int flush) { return HOSTCORE_CALL(inflate)(strm, flush); }
int inflateEnd(z_streamp strm) { return HOSTCORE_CALL(inflateEnd)(strm); }

int BZ2_bzDecompressInit(bz_stream *strm, int verbosity, int small) {
    return HOSTCORE_CALL(BZ2_bzDecompressInit)(strm, verbosity, small);
}
int BZ2_bzDecompress(bz_stream *strm) { return HOSTCORE_CALL(BZ2_bzDecompress)(strm); }
int BZ2_bzDecompressEnd(bz_stream *strm) { return HOSTCORE_CALL(BZ2_bzDecompressEnd)(strm); }

lzma_ret lzma_stream_decoder_mt(lzma_stream *strm, const lzma_mt *options) {
    return HOSTCORE_CALL(lzma_stream_decoder_mt)(strm, options);
}
lzma_ret lzma_code(lzma_stream *strm, lzma_action action) { return HOSTCORE_CALL(lzma_code)(strm, action); }
void lzma_end(lzma_stream *strm) { HOSTCORE_CALL(lzma_end)(strm); }

ZSTD_DStream *ZSTD_createDStream(void) { return HOSTCORE_CALL(ZSTD_createDStream)(); }
size_t ZSTD_initDStream(ZSTD_DStream *zds) { return HOSTCORE_CALL(ZSTD_initDStream)(zds); }
size_t ZSTD_DCtx_setParameter(ZSTD_DCtx *dctx, ZSTD_dParameter param, int value) {
    return HOSTCORE_CALL(ZSTD_DCtx_setParameter)(dctx, param, value);
}
size_t ZSTD_DCtx_reset(ZSTD_DCtx *dctx, ZSTD_ResetDirective reset) { return HOSTCORE_CALL(ZSTD_DCtx_reset)(dctx, reset); }
size_t ZSTD_decompressStream(ZSTD_DStream *zds, ZSTD_outBuffer *output, ZSTD_inBuffer *input) {
    return HOSTCORE_CALL(ZSTD_decompressStream)(zds, output, input);
}
unsigned ZSTD_isError(size_t code) { return HOSTCORE_CALL(ZSTD_isError)(code); }
ZSTD_ErrorCode ZSTD_getErrorCode(size_t functionResult) { return HOSTCORE_CALL(ZSTD_getErrorCode)(functionResult); }
const char *ZSTD_getErrorName(size_t code) { return HOSTCORE_CALL(ZSTD_getErrorName)(code); }
size_t ZSTD_freeDStream(ZSTD_DStream *zds) { return HOSTCORE_CALL(ZSTD_freeDStream)(zds); }

LZ4F_errorCode_t LZ4F_createDecompressionContext(LZ4F_dctx **dctxPtr, unsigned version) {
    return HOSTCORE_CALL(LZ4F_createDecompressionContext)(dctxPtr, version);
}
void LZ4F_resetDecompressionContext(LZ4F_dctx *dctx) { HOSTCORE_CALL(LZ4F_resetDecompressionContext)(dctx); }
size_t LZ4F_decompress(LZ4F_dctx *dctx, void *dstBuffer, size_t *dstSizePtr, const void *srcBuffer,
                       size_t *srcSizePtr, const LZ4F_decompressOptions_t *dOptPtr) {
    return HOSTCORE_CALL(LZ4F_decompress)(dctx, dstBuffer, dstSizePtr, srcBuffer, srcSizePtr, dOptPtr);
}
unsigned LZ4F_isError(LZ4F_errorCode_t code) { return HOSTCORE_CALL(LZ4F_isError)(code); }
LZ4F_errorCodes LZ4F_getErrorCode(size_t functionResult) { return HOSTCORE_CALL(LZ4F_getErrorCode)(functionResult); }
const char *LZ4F_getErrorName(LZ4F_errorCode_t code) { return HOSTCORE_CALL(LZ4F_getErrorName)(code); }
LZ4F_errorCode_t LZ4F_freeDecompressionContext(LZ4F_dctx *dctx) {
    return HOSTCORE_CALL(LZ4F_freeDecompressionContext)(dctx);
}
int LZ4_compressBound(int inputSize) { return HOSTCORE_CALL(LZ4_compressBound)(inputSize); }
int LZ4_decompress_safe(const char *src, char *dst, int compressedSize, int dstCapacity) {
    return HOSTCORE_CALL(LZ4_decompress_safe)(src, dst, compressedSize, dstCapacity);
}

#ifdef HOSTCORE_WITH_ISAL
void isal_inflate_init(struct inflate_state *state) { HOSTCORE_CALL(isal_inflate_init)(state); }
void isal_inflate_reset(struct inflate_state *state) { HOSTCORE_CALL(isal_inflate_reset)(state); }
int isal_inflate(struct inflate_state *state) { return HOSTCORE_CALL(isal_inflate)(state); }
#endif

}  // extern "C"
