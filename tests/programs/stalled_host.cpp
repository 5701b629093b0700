// stalled_host.cpp - a host that gets killed in the middle of an extraction.
//
//   stalled_host MODULE DIRECTORY NAME
//   stalled_host MODULE DIRECTORY NAME repeat-new|repeat-replace SIZE
//
// Loads MODULE the way a host does (GetInterface by name, then the table
// only), opens an archive held in memory with one member NAME, and extracts
// it into DIRECTORY.
//
// In the first form the member has kMemberSize bytes.  Once kStallAfter
// bytes of it were delivered, the stream writes "stalled" and a newline to
// standard output and never returns from that read, so the extraction stands
// still with part of the member written out until the process is killed.
//
// In the second form the member has SIZE bytes, and the host writes
// "running PID" (its process id) and a newline and then extracts it again
// and again until it is killed, so that a kill at a random moment lands in
// a random step of an extraction, its commit included.  repeat-new removes
// the file before each extraction, so that every one makes a new file;
// repeat-replace keeps it, so that every one replaces a file.  Byte i of the
// member is i % 251, in both forms.
//
// Exit codes: 2 usage or module, 3 the open failed, 4 the extraction ended
// (in the second form: failed).
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarreader.h"
#include "tests/support/tar_builder.h"

namespace {

// Several times the module's output buffer, so that data reached the file
// before the stream stalls.
constexpr int32_t kMemberSize = 4 * 1024 * 1024;
constexpr int32_t kStallAfter = 3 * 1024 * 1024;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

struct StalledStream {
    HostStream host;  // first, so the module's stream pointer is ours
    std::vector<unsigned char> bytes;
    int32_t position = 0;
    int32_t stallAt = 0;
    int32_t stallEnd = 0;
};

StalledStream *Self(HostStream *stream) { return reinterpret_cast<StalledStream *>(stream); }

[[noreturn]] void StallForever() {
    fputs("stalled\n", stdout);
    fflush(stdout);
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

int32_t TR_CALL Rewind(HostStream *stream) {
    Self(stream)->position = 0;
    return 1;
}

int32_t TR_CALL Read(HostStream *stream, void *buffer, int32_t count) {
    StalledStream *self = Self(stream);
    // Only inside the member: the open reads the headers around it.
    if (self->position >= self->stallAt && self->position < self->stallEnd) StallForever();
    const auto left = static_cast<int32_t>(self->bytes.size()) - self->position;
    const int32_t n = count < left ? count : left;
    if (n <= 0) return 0;
    memcpy(buffer, self->bytes.data() + self->position, static_cast<size_t>(n));
    self->position += n;
    return n;
}

int32_t TR_CALL Seek(HostStream *stream, int32_t position, int32_t origin) {
    if (origin != 0 || position < 0) return 0;
    Self(stream)->position = position;
    return 1;
}

int32_t TR_CALL Tell(HostStream *stream) { return Self(stream)->position; }

int32_t TR_CALL Finish(HostStream *) { return 1; }

GetInterfaceFunction LoadModule(const char *path) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<GetInterfaceFunction>(reinterpret_cast<void *>(GetProcAddress(module, "GetInterface")));
#else
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<GetInterfaceFunction>(dlsym(module, "GetInterface"));
#endif
}

// Extracts the member until the process is killed.
[[noreturn]] void RepeatForever(const ReaderInterface &reader, ArchiveHandle *archive, const char *directory,
                                const char *name, bool replace) {
    std::string target = std::string(directory) + kSeparator + name;
#ifdef _WIN32
    printf("running %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
#else
    printf("running %ld\n", static_cast<long>(getpid()));
#endif
    fflush(stdout);
    for (;;) {
        if (!replace) remove(target.c_str());
        const int32_t result = reader.extractEntry(archive, 0, directory, 0, 0);
        if (result != TR_OK) {
            fprintf(stderr, "stalled_host: an extraction failed with %d\n", result);
            exit(4);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    const bool repeat = argc == 6;
    const bool replace = repeat && strcmp(argv[4], "repeat-replace") == 0;
    const long repeatSize = repeat ? strtol(argv[5], nullptr, 10) : 0;
    if ((argc != 4 && !repeat) || (repeat && !replace && strcmp(argv[4], "repeat-new") != 0) ||
        (repeat && (repeatSize < 0 || repeatSize > kMemberSize))) {
        fprintf(stderr, "usage: stalled_host MODULE DIRECTORY NAME [repeat-new|repeat-replace SIZE]\n");
        return 2;
    }
    const GetInterfaceFunction getInterface = LoadModule(argv[1]);
    if (getInterface == nullptr) {
        fprintf(stderr, "stalled_host: cannot load %s\n", argv[1]);
        return 2;
    }
    ReaderInterface reader{};
    getInterface(&reader);

    std::string data(static_cast<size_t>(repeat ? repeatSize : kMemberSize), '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    StalledStream stream;
    stream.bytes = ArchiveBuilder().Add({argv[3], data}).End().bytes();
    stream.stallAt = repeat ? 0 : 512 + kStallAfter;
    stream.stallEnd = repeat ? 0 : 512 + kMemberSize;
    stream.host.rewind = Rewind;
    stream.host.read = Read;
    stream.host.seek = Seek;
    stream.host.tell = Tell;
    stream.host.finish = Finish;

    ArchiveHandle *archive = nullptr;
    if (reader.openArchive(&stream.host, nullptr, 0, 0, &archive) != TR_OK || reader.getEntryCount(archive) != 1) {
        fprintf(stderr, "stalled_host: the archive did not open\n");
        return 3;
    }
    if (repeat) RepeatForever(reader, archive, argv[2], argv[3], replace);
    const int32_t result = reader.extractEntry(archive, 0, argv[2], 0, 0);
    fprintf(stderr, "stalled_host: the extraction ended with %d instead of stalling\n", result);
    reader.closeArchive(archive);
    return 4;
}
