/* list.c - the smallest host: loads the module, hands it an archive file
 * through a stdio stream and prints each entry's date, size and name.
 *
 *   list MODULE ARCHIVE
 *
 * MODULE is the file to load: pkg-config --variable=module tarreader, or
 * TARREADER_MODULE from find_package(tarreader). */
#include <dlfcn.h>
#include <stdio.h>

#include <tarreader.h>

/* The module hands the record back to every operation; the host's own
 * fields follow it. */
typedef struct {
    HostStream host;
    FILE *file;
} FileStream;

static FILE *FileOf(HostStream *stream) { return ((FileStream *)stream)->file; }

static int32_t TR_CALL Rewind(HostStream *stream) { return fseek(FileOf(stream), 0, SEEK_SET) == 0; }
static int32_t TR_CALL Read(HostStream *stream, void *buffer, int32_t count) {
    return (int32_t)fread(buffer, 1, (size_t)count, FileOf(stream));
}
static int32_t TR_CALL Seek(HostStream *stream, int32_t position, int32_t origin) {
    (void)origin; /* always 0: from the start */
    return fseek(FileOf(stream), position, SEEK_SET) == 0;
}
static int32_t TR_CALL Tell(HostStream *stream) { return (int32_t)ftell(FileOf(stream)); }
static int32_t TR_CALL Finish(HostStream *stream) {
    (void)stream;
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE ARCHIVE\n", argv[0]);
        return 1;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    GetInterfaceFunction getInterface = (GetInterfaceFunction)dlsym(module, "GetInterface");
    ReaderInterface reader;
    FileStream stream = {{{0}, Rewind, Read, NULL, Seek, Tell, Finish}, fopen(argv[2], "rb")};
    ArchiveHandle *archive = NULL;
    if (getInterface == NULL || getInterface(&reader) == NULL || stream.file == NULL ||
        reader.openArchive(&stream.host, NULL, 0, 0, &archive) != TR_OK) {
        fprintf(stderr, "cannot list %s\n", argv[2]);
        return 1;
    }
    for (int32_t i = 0; i < reader.getEntryCount(archive); ++i) {
        EntryInfo info;
        if (reader.getEntryInfo(archive, i, &info) == TR_OK) {
            printf("%-16s %10d  %s\n", info.dateText, (int)info.size, info.name);
        }
    }
    reader.closeArchive(archive);
    fclose(stream.file);
    dlclose(module);
    return 0;
}
