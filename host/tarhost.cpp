// tarhost.cpp - the reference host: loads the TAR reader module by path,
// lists an archive's entries and extracts members, using only the five
// operations GetInterface hands out.  This file runs the commands; the
// command line is read in arguments.cpp, the listing formatted in
// listing.cpp, and messages and progress go out through report.cpp.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "file_stream.h"
#include "host_platform.h"
#include "listing.h"
#include "report.h"
#include "tarreader.h"

namespace {

// The module lists no more than this many entries.
constexpr int32_t kModuleEntryLimit = TR_MAX_ENTRIES;

// Room for the module's path with its terminator. HostModuleBeside is told this size and fails
// when the joined path does not fit, so a search beside the executable does not yield a shortened
// path.
constexpr size_t kPathBytes = 4096;

// The loaded module and the operations it handed out. The pointers in table lead into library's
// code, so none of them may be called once UnloadReader has run. The path is kept for the
// messages.
struct Reader {
    void *library = nullptr;
    // Cleared first, so that an operation GetInterface leaves unset is still null and LoadReader's
    // check sees it.
    ReaderInterface table{};
    char path[kPathBytes] = {};
};

// The value comes from the module and may be any number, hence the default. The texts are literals
// that the caller does not free.
const char *ResultMeaning(int32_t result) {
    switch (result) {
    case TR_FAILED: return "stream or file failure, or refused name or path";
    case TR_BAD_INDEX: return "bad index, or out of memory";
    case TR_OPEN_FAILED: return "the archive could not be opened";
    default: return "not a result the module documents";
    }
}

// Settles the path, loads the library, then fills the table, and prints the reason for a failure
// itself. After a failure library may still be loaded; main calls UnloadReader whatever this
// returns.
int LoadReader(const Options &options, const char *argv0, Reader *reader) {
    char error[kHostErrorSize];
    if (options.modulePath != nullptr) {
        snprintf(reader->path, sizeof reader->path, "%s", options.modulePath);
    } else if (HostModuleBeside(argv0, reader->path, sizeof reader->path, error) == 0) {
        Complain("cannot find the module beside tarhost: %s (use --module PATH)", error);
        return kExitModule;
    }
    reader->library = HostLoadModule(reader->path, error);
    if (reader->library == nullptr) {
        Complain("cannot load the module %s: %s", reader->path, error);
        return kExitModule;
    }
    // The cast is unchecked: finding the name is all the proof there is that the function has this
    // signature.
    auto getInterface = reinterpret_cast<GetInterfaceFunction>(HostFindFunction(reader->library, "GetInterface"));
    if (getInterface == nullptr) {
        Complain("%s is not the TAR reader module: it has no GetInterface", reader->path);
        return kExitModule;
    }
    // The returned pointer is tested before the table is looked at. All five operations are tested
    // here once, so the calls further down go through the table without a test of their own.
    if (getInterface(&reader->table) == nullptr || reader->table.openArchive == nullptr ||
        reader->table.closeArchive == nullptr || reader->table.getEntryInfo == nullptr ||
        reader->table.extractEntry == nullptr || reader->table.getEntryCount == nullptr) {
        Complain("%s: GetInterface did not fill in the reader's operations", reader->path);
        return kExitModule;
    }
    return kExitOk;
}

void UnloadReader(Reader *reader) {
    // Null when loading failed or was not reached. Clearing the pointer afterwards makes a second
    // call do nothing.
    if (reader->library != nullptr) HostUnloadModule(reader->library);
    reader->library = nullptr;
}

// Turns each way of failing to open the file into one message and kExitArchive. main calls it
// before LoadReader, so an unreadable archive is reported without loading the module.
int OpenStream(const char *archive, FileStream *stream) {
    char error[kHostErrorSize];
    switch (FileStreamOpen(stream, archive, error)) {
    case kStreamReady:
        return kExitOk;
    case kStreamTooLarge:
        // 2 GiB is 2147483648 bytes, one more than the largest signed 32-bit number, 2147483647.
        // The size comes from the stream here; error is not used on this branch.
        Complain("%s: too large (%lld bytes): archives of 2 GiB or more cannot be read, positions are 32-bit",
                 archive, static_cast<long long>(stream->file.size));
        return kExitArchive;
    case kStreamNotAFile:
        Complain("%s: cannot read it as an archive: %s", archive, error);
        return kExitArchive;
    default:
        Complain("%s: cannot open: %s", archive, error);
        return kExitArchive;
    }
}

// The stream's own reason, when the system refused a read, for the end of
// a message about a failed module call.
std::string StreamFailure(const FileStream &stream) {
    // The empty string lets callers append the result to a message without asking first whether a
    // read failed.
    if (stream.failed == 0) return std::string();
    return std::string("; reading the archive failed: ") + stream.failure;
}

// Everything the module lists, fetched once.  The archive stays open for
// extraction.
struct OpenedArchive {
    // openArchive gets the address of this stream's host part, and later calls pass only the
    // handle. Keep the object in place and the stream open until the handle is closed.
    FileStream stream;
    ArchiveHandle *handle = nullptr;
    std::vector<EntryInfo> entries;
};

// Needs a stream that OpenStream has opened. When an entry cannot be described, the handle stays
// open on return; main closes it through CloseWithModule.
int OpenWithModule(const Reader &reader, const char *archive, OpenedArchive *opened) {
    const int32_t result =
        reader.table.openArchive(&opened->stream.host, HostOwnerWindow(), 0, 0, &opened->handle);
    if (result != TR_OK) {
        Complain("%s: the module could not open the archive: result %d (%s)%s", archive, result,
                 ResultMeaning(result), StreamFailure(opened->stream).c_str());
        // Whatever a failed call left here must not reach closeArchive.
        opened->handle = nullptr;
        return kExitArchive;
    }
    const int32_t count = reader.table.getEntryCount(opened->handle);
    // A count of zero or less gives an empty listing. Converted directly, -1 would become an
    // enormous size; the loop below does not run for it either.
    opened->entries.resize(count > 0 ? static_cast<size_t>(count) : 0);
    for (int32_t index = 0; index < count; ++index) {
        const int32_t answer = reader.table.getEntryInfo(opened->handle, index, &opened->entries[index]);
        if (answer != TR_OK) {
            Complain("%s: the module lists %d entries but cannot describe entry %d: result %d (%s)", archive,
                     count, index, answer, ResultMeaning(answer));
            return kExitModule;
        }
        // The module promises terminated texts; a host trusts no buffer.
        opened->entries[index].name[sizeof opened->entries[index].name - 1] = '\0';
        // Writing the last byte costs a text that fills the array its final character and leaves a
        // shorter one as it was.
        opened->entries[index].dateText[sizeof opened->entries[index].dateText - 1] = '\0';
    }
    return kExitOk;
}

// Has to run while the library is loaded, since closeArchive is the module's own code.
void CloseWithModule(const Reader &reader, OpenedArchive *opened) {
    if (opened->handle != nullptr) reader.table.closeArchive(opened->handle);
    opened->handle = nullptr;
}

// The whole listing leaves in one write: a thousand lines cost less than
// starting the process.
int WriteOut(const std::string &text) {
    // fwrite may only fill the buffer, so a full disk can first show at the flush; both must
    // succeed.
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        Complain("cannot write the listing to standard output");
        return kExitOutput;
    }
    return kExitOk;
}

int RunList(const Options &options, const Reader &reader, OpenedArchive *opened) {
    int code = OpenWithModule(reader, options.archive, opened);
    if (code != kExitOk) return code;
    code = WriteOut(options.json ? FormatJson(opened->entries) : FormatListing(opened->entries));
    // A listing of exactly the limit looks the same as one that was cut there, so the message says
    // "may". It is printed after the listing and leaves the exit code alone.
    if (opened->entries.size() == static_cast<size_t>(kModuleEntryLimit)) {
        Complain("%s: listing stopped at the module's limit of %d entries; the archive may hold more",
                 options.archive, kModuleEntryLimit);
    }
    return code;
}

// The entry an argument names: an index, or the first entry whose name is
// the argument, raw or as the listing prints it.  -1 when there is none.
int32_t FindMember(const std::vector<EntryInfo> &entries, const MemberRequest &request) {
    // A name made of digits would be taken for an index; byName skips this branch so that such a
    // member can be reached.
    if (!request.byName && IsAllDigits(request.text)) {
        // Ten digits hold any int32_t index, and 9999999999 still fits long long, so strtoll
        // cannot overflow. Longer text finds nothing, even zeros before a small number.
        if (strlen(request.text) > 10) return -1;
        const long long index = strtoll(request.text, nullptr, 10);
        // Compared before narrowing: with 5 entries "003" gives 3, while "4294967297" gives -1 and
        // does not wrap round to 1.
        return index < static_cast<long long>(entries.size()) ? static_cast<int32_t>(index) : -1;
    }
    // Exact names are tried over the whole listing first, so a raw match wins over an earlier
    // entry whose escaped form happens to equal the argument.
    for (size_t index = 0; index < entries.size(); ++index) {
        if (strcmp(entries[index].name, request.text) == 0) return static_cast<int32_t>(index);
    }
    for (size_t index = 0; index < entries.size(); ++index) {
        if (ListedName(entries[index].name) == request.text) return static_cast<int32_t>(index);
    }
    return -1;
}

// The trailing slash is the only sign used. The length test keeps an empty name from being read at
// index -1.
bool IsDirectoryEntry(const EntryInfo &entry) {
    const size_t length = strlen(entry.name);
    return length > 0 && entry.name[length - 1] == '/';
}

// Where the module puts a member: the name after its last '/', else after
// its last '\\'.  Only for saying so with -v.
const char *ExtractedFileName(const char *name) {
    // A backslash counts only when there is no slash at all: "a\b/c" gives "c", but "a/b\c" gives
    // "b\c".
    if (const char *slash = strrchr(name, '/')) return slash + 1;
    if (const char *backslash = strrchr(name, '\\')) return backslash + 1;
    return name;
}

// Resolves all requests to indexes before extracting the first. A missing or failing member does
// not stop the others; it is reported and shows in the exit code.
int RunExtract(const Options &options, const Reader &reader, OpenedArchive *opened) {
    char error[kHostErrorSize];
    // Tested before the archive is opened, so a wrong directory gives one message and not one for
    // each member.
    const int where = HostCheckDirectory(options.directory, error);
    if (where != kHostIsDirectory) {
        Complain("%s: cannot extract into it: %s", options.directory, error);
        return kExitExtraction;
    }
    int code = OpenWithModule(reader, options.archive, opened);
    if (code != kExitOk) return code;
    const std::vector<EntryInfo> &entries = opened->entries;

    // Indexes into entries in the order they will be extracted. A member asked for twice stands
    // here twice.
    std::vector<int32_t> wanted;
    if (options.all) {
        for (size_t index = 0; index < entries.size(); ++index) {
            if (!IsDirectoryEntry(entries[index])) wanted.push_back(static_cast<int32_t>(index));
        }
    } else {
        for (const MemberRequest &request : options.members) {
            const int32_t index = FindMember(entries, request);
            if (index >= 0) {
                wanted.push_back(index);
            } else if (!request.byName && IsAllDigits(request.text)) {
                Complain("%s: no entry with index %s (the listing has %lld)", options.archive, request.text,
                         static_cast<long long>(entries.size()));
                code = kExitNoMember;
            } else {
                // The argument is escaped as listed names are, so that a line break in it cannot
                // split the message.
                Complain("%s: no entry named %s", options.archive, ListedName(request.text).c_str());
                code = kExitNoMember;
            }
        }
    }

    Progress progress;
    // The progress line is rewritten with carriage returns, which would only clutter a file or
    // pipe.
    const bool showProgress = options.all && HostStderrIsTerminal() != 0;
    if (showProgress) {
        progress.members = static_cast<int32_t>(wanted.size());
        for (int32_t index : wanted) progress.bytes += entries[index].size;
        ShowProgress(&progress, 0, 0);
    }
    int64_t bytesDone = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const int32_t index = wanted[i];
        const EntryInfo &entry = entries[index];
        // The position in entries is the module's own index, because OpenWithModule stored the
        // entries in index order.
        const int32_t result = reader.table.extractEntry(opened->handle, index, options.directory, 0, 0);
        if (result != TR_OK) {
            // Does nothing when no progress line is showing, so it needs no test of showProgress.
            BreakProgress(&progress);
            Complain("%s: cannot extract entry %d (%s) into %s: result %d (%s)%s", options.archive, index,
                     ListedName(entry.name).c_str(), options.directory, result, ResultMeaning(result),
                     StreamFailure(opened->stream).c_str());
            code = kExitExtraction;
        } else if (options.verbose) {
            BreakProgress(&progress);
            printf("%s -> %s%c%s\n", ListedName(entry.name).c_str(), options.directory, kHostSeparator,
                   ListedName(ExtractedFileName(entry.name)).c_str());
        }
        // A failed member counts too, so the line still ends at the announced total.
        bytesDone += entry.size;
        if (showProgress) ShowProgress(&progress, static_cast<int32_t>(i + 1), bytesDone);
    }
    BreakProgress(&progress);
    if (fflush(stdout) != 0) {
        Complain("cannot write to standard output");
        // Raises the code only; a larger one from an earlier failure stays.
        if (code < kExitOutput) code = kExitOutput;
    }
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const int parsed = ParseArguments(argc, argv, &options);
    // -1 means the command is to be run. Zero and above is an exit status, 0 after --help or
    // --version.
    if (parsed >= 0) return parsed;

    OpenedArchive opened;
    int code = OpenStream(options.archive, &opened.stream);
    if (code != kExitOk) return code;

    Reader reader;
    // argc may be 0, which makes argv[0] null, and the POSIX HostModuleBeside may search this
    // string for a slash.
    code = LoadReader(options, argc > 0 ? argv[0] : "", &reader);
    if (code == kExitOk) {
        code = strcmp(options.command, "list") == 0 ? RunList(options, reader, &opened)
                                                    : RunExtract(options, reader, &opened);
        // Runs after a failed command too. The order matters: the archive handle needs the
        // module's code and its stream, so it goes first, then the library, then the stream.
        CloseWithModule(reader, &opened);
    }
    UnloadReader(&reader);
    FileStreamClose(&opened.stream);
    return code;
}
