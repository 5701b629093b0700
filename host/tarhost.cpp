// tarhost.cpp - the reference host: loads the TAR reader module by path,
// lists an archive's entries and extracts members, using only the five
// operations GetInterface hands out.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file_stream.h"
#include "host_platform.h"
#include "tarreader.h"

#ifndef TARHOST_VERSION
#define TARHOST_VERSION "unknown"
#endif

namespace {

// Exit codes; --help lists them.  When several problems come up in one run,
// the largest code is the one returned.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitArchive = 2,
    kExitModule = 3,
    kExitNoMember = 4,
    kExitExtraction = 5,
    kExitOutput = 6
};

// The module lists no more than this many entries.
constexpr int32_t kModuleEntryLimit = TR_MAX_ENTRIES;

constexpr size_t kPathBytes = 4096;

struct MemberRequest {
    const char *text;
    int byName;  // 1: text is a name, even when it is all digits
};

struct Options {
    const char *command = nullptr;
    const char *archive = nullptr;
    const char *modulePath = nullptr;
    const char *directory = ".";
    int json = 0;
    int all = 0;
    int verbose = 0;
    std::vector<MemberRequest> members;
};

struct Reader {
    void *library = nullptr;
    ReaderInterface table{};
    char path[kPathBytes] = {};
};

void Complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

void Complain(const char *format, ...) {
    char line[2 * kPathBytes];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // One write per message, so that it cannot interleave with the module's
    // own line on the same stream.
    fprintf(stderr, "tarhost: %s\n", line);
}

void PrintUsage(FILE *to) {
    fprintf(to,
            "usage: tarhost [--module PATH] list [--json] ARCHIVE\n"
            "       tarhost [--module PATH] extract ARCHIVE [-C DIR] [-v] (--all | MEMBER...)\n"
            "       tarhost --help | --version\n");
}

void PrintHelp() {
    PrintUsage(stdout);
    printf("\n"
           "Lists and extracts the members of a TAR archive through the TAR reader\n"
           "module, which it loads at run time.\n"
           "\n"
           "commands:\n"
           "  list ARCHIVE          one line per entry: index, date (local time, blank\n"
           "                        when the header has none), size in bytes and name,\n"
           "                        then the number of entries\n"
           "  extract ARCHIVE       writes members into DIR, each under the last part of\n"
           "                        its name\n"
           "\n"
           "options:\n"
           "  --module PATH         the module to load; by default %s\n"
           "                        in tarhost's own directory\n"
           "  --json                list as a JSON array of {index, name, date, size};\n"
           "                        date is null when the entry has none\n"
           "  -C, --directory DIR   extract into DIR, which must exist (default: .)\n"
           "  --all                 extract every listed entry but directories\n"
           "  -n, --name NAME       the member named NAME, also when NAME is all digits\n"
           "  -v, --verbose         say where each extracted member went\n"
           "  --                    every argument after it is a member\n"
           "\n"
           "A MEMBER is an index or a name, both exactly as `list` prints them; a name\n"
           "that several entries share means the first of them.  The module lists at\n"
           "most %d entries and shortens names to %d characters.  At a damaged header\n"
           "it warns and ends the listing there; what was listed counts as done.\n"
           "\n"
           "exit status:\n"
           "  0  everything asked for was done\n"
           "  1  the command line was not understood\n"
           "  2  the archive could not be read: missing, unreadable, 2 GiB or larger,\n"
           "     or refused by the module\n"
           "  3  the module could not be loaded, or offers no GetInterface\n"
           "  4  a member that was asked for is not in the listing\n"
           "  5  a member could not be extracted\n"
           "  6  standard output could not be written\n"
           "When several of these happen in one run, the largest code is returned.\n",
           kHostModuleFileName, kModuleEntryLimit, TR_DISPLAY_NAME_MAX);
}

const char *ResultMeaning(int32_t result) {
    switch (result) {
    case TR_FAILED: return "stream or file failure, or refused name or path";
    case TR_BAD_INDEX: return "bad index, or out of memory";
    case TR_OPEN_FAILED: return "the archive could not be opened";
    default: return "not a result the module documents";
    }
}

bool IsAllDigits(const char *text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// An option's value: "--name=value" or the next argument.
const char *OptionValue(int argc, char **argv, int *at, const char *option) {
    const char *argument = argv[*at];
    const size_t length = strlen(option);
    if (strncmp(argument, option, length) == 0 && argument[length] == '=') return argument + length + 1;
    if (*at + 1 >= argc) {
        Complain("%s needs a value", option);
        return nullptr;
    }
    ++*at;
    return argv[*at];
}

bool Matches(const char *argument, const char *option) {
    const size_t length = strlen(option);
    return strncmp(argument, option, length) == 0 &&
           (argument[length] == '\0' || (option[1] == '-' && argument[length] == '='));
}

// Options may stand anywhere; the first plain argument is the command, the
// second the archive, the rest members.  Answers -1 to go on, else the exit
// code.
int ParseArguments(int argc, char **argv, Options *options) {
    bool plainOnly = false;
    // Plain arguments and --name values in the order given, so that members
    // are extracted (and reported) in that order.
    std::vector<MemberRequest> given;
    for (int at = 1; at < argc; ++at) {
        const char *argument = argv[at];
        if (plainOnly || argument[0] != '-' || argument[1] == '\0') {
            given.push_back({argument, 0});
            continue;
        }
        if (strcmp(argument, "--") == 0) {
            plainOnly = true;
        } else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            PrintHelp();
            return kExitOk;
        } else if (strcmp(argument, "--version") == 0) {
            printf("tarhost %s\n", TARHOST_VERSION);
            return kExitOk;
        } else if (Matches(argument, "--module")) {
            if ((options->modulePath = OptionValue(argc, argv, &at, "--module")) == nullptr) return kExitUsage;
        } else if (Matches(argument, "-C") || Matches(argument, "--directory")) {
            if ((options->directory = OptionValue(argc, argv, &at, argument[1] == '-' ? "--directory" : "-C")) ==
                nullptr) {
                return kExitUsage;
            }
        } else if (Matches(argument, "-n") || Matches(argument, "--name")) {
            const char *name = OptionValue(argc, argv, &at, argument[1] == '-' ? "--name" : "-n");
            if (name == nullptr) return kExitUsage;
            given.push_back({name, 1});
        } else if (strcmp(argument, "--json") == 0) {
            options->json = 1;
        } else if (strcmp(argument, "--all") == 0) {
            options->all = 1;
        } else if (strcmp(argument, "-v") == 0 || strcmp(argument, "--verbose") == 0) {
            options->verbose = 1;
        } else {
            Complain("unknown option %s", argument);
            PrintUsage(stderr);
            return kExitUsage;
        }
    }
    // The first two plain arguments are the command and the archive.
    std::vector<const char *> leading;
    for (const MemberRequest &item : given) {
        if (item.byName == 0 && leading.size() < 2) {
            leading.push_back(item.text);
        } else {
            options->members.push_back(item);
        }
    }
    if (leading.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    options->command = leading[0];
    const bool listing = strcmp(options->command, "list") == 0;
    const bool extracting = strcmp(options->command, "extract") == 0;
    if (!listing && !extracting) {
        Complain("unknown command %s", options->command);
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (leading.size() < 2) {
        Complain("%s needs an archive", options->command);
        return kExitUsage;
    }
    options->archive = leading[1];
    if (listing && !options->members.empty()) {
        Complain("list takes one archive and no members");
        return kExitUsage;
    }
    if (listing && (options->all || options->verbose)) {
        Complain("--all and -v belong to extract");
        return kExitUsage;
    }
    if (extracting && options->json) {
        Complain("--json belongs to list");
        return kExitUsage;
    }
    if (extracting && options->all == (options->members.empty() ? 0 : 1)) {
        Complain(options->all ? "give members or --all, not both" : "name the members to extract, or --all");
        return kExitUsage;
    }
    return -1;
}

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
    auto getInterface = reinterpret_cast<GetInterfaceFunction>(HostFindFunction(reader->library, "GetInterface"));
    if (getInterface == nullptr) {
        Complain("%s is not the TAR reader module: it has no GetInterface", reader->path);
        return kExitModule;
    }
    if (getInterface(&reader->table) == nullptr || reader->table.openArchive == nullptr ||
        reader->table.closeArchive == nullptr || reader->table.getEntryInfo == nullptr ||
        reader->table.extractEntry == nullptr || reader->table.getEntryCount == nullptr) {
        Complain("%s: GetInterface did not fill in the reader's operations", reader->path);
        return kExitModule;
    }
    return kExitOk;
}

void UnloadReader(Reader *reader) {
    if (reader->library != nullptr) HostUnloadModule(reader->library);
    reader->library = nullptr;
}

int OpenStream(const char *archive, FileStream *stream) {
    char error[kHostErrorSize];
    switch (FileStreamOpen(stream, archive, error)) {
    case kStreamReady:
        return kExitOk;
    case kStreamTooLarge:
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
    if (stream.failed == 0) return std::string();
    return std::string("; reading the archive failed: ") + stream.failure;
}

// Names are bytes; in the listing a control character would break the line
// it is on, so those (and the backslash that introduces them) appear as
// backslash escapes in octal, as tar writes them.
void AppendListedName(std::string *out, const char *name) {
    // Runs of plain bytes go in whole: listing a thousand names is the
    // host's hot loop.
    const char *run = name;
    for (const char *p = name;; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c != '\0' && c != '\\' && c >= 0x20 && c != 0x7f) continue;
        out->append(run, static_cast<size_t>(p - run));
        if (c == '\0') return;
        if (c == '\\') {
            out->append("\\\\", 2);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\%03o", c);
            out->append(escape);
        }
        run = p + 1;
    }
}

std::string ListedName(const char *name) {
    std::string text;
    AppendListedName(&text, name);
    return text;
}

// Length of the well-formed UTF-8 sequence at p, or 0.
int Utf8Length(const unsigned char *p) {
    const unsigned char c = p[0];
    int length = 0;
    uint32_t point = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        point = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        point = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        point = c & 0x07u;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;  // also stops at the terminating zero
        point = (point << 6) | (p[i] & 0x3Fu);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// A JSON string for bytes that may not be text: valid UTF-8 passes through,
// and every other byte, like every control character, becomes \u00XX.
void AppendJsonString(std::string *out, const char *bytes) {
    *out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    while (*p != 0) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
            ++p;
        } else if (c >= 0x20 && c < 0x7f) {
            *out += static_cast<char>(c);
            ++p;
        } else if (const int length = c >= 0x80 ? Utf8Length(p) : 0; length > 0) {
            out->append(reinterpret_cast<const char *>(p), static_cast<size_t>(length));
            p += length;
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            *out += escape;
            ++p;
        }
    }
    *out += '"';
}

int DecimalWidth(int64_t value) {
    int width = 1;
    for (; value >= 10; value /= 10) ++width;
    return width;
}

// Everything the module lists, fetched once.  The archive stays open for
// extraction.
struct OpenedArchive {
    FileStream stream;
    ArchiveHandle *handle = nullptr;
    std::vector<EntryInfo> entries;
};

int OpenWithModule(const Reader &reader, const char *archive, OpenedArchive *opened) {
    const int32_t result =
        reader.table.openArchive(&opened->stream.host, HostOwnerWindow(), 0, 0, &opened->handle);
    if (result != TR_OK) {
        Complain("%s: the module could not open the archive: result %d (%s)%s", archive, result,
                 ResultMeaning(result), StreamFailure(opened->stream).c_str());
        opened->handle = nullptr;
        return kExitArchive;
    }
    const int32_t count = reader.table.getEntryCount(opened->handle);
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
        opened->entries[index].dateText[sizeof opened->entries[index].dateText - 1] = '\0';
    }
    return kExitOk;
}

void CloseWithModule(const Reader &reader, OpenedArchive *opened) {
    if (opened->handle != nullptr) reader.table.closeArchive(opened->handle);
    opened->handle = nullptr;
}

// Decimal digits, right-aligned in width columns.  The listing's lines are
// put together by hand: a printf per line would cost more than the module's
// whole scan of a thousand headers.
void AppendNumber(std::string *out, int64_t value, int width) {
    // Right-aligned in width: filled from the end of a buffer of blanks.
    char text[48];
    char *const end = text + sizeof text;
    char *at = end;
    uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *--at = '-';
    const int clamped = width < static_cast<int>(sizeof text) - 24 ? width : static_cast<int>(sizeof text) - 24;
    while (end - at < clamped) *--at = ' ';
    out->append(at, static_cast<size_t>(end - at));
}

std::string FormatListing(const std::vector<EntryInfo> &entries) {
    std::string out;
    out.reserve(entries.size() * 96 + 32);
    int64_t largest = 0;
    for (const EntryInfo &entry : entries) {
        if (entry.size > largest) largest = entry.size;
    }
    const int indexWidth = DecimalWidth(entries.empty() ? 0 : static_cast<int64_t>(entries.size()) - 1);
    const int sizeWidth = DecimalWidth(largest);
    for (size_t index = 0; index < entries.size(); ++index) {
        const EntryInfo &entry = entries[index];
        AppendNumber(&out, static_cast<int64_t>(index), indexWidth);
        out += "  ";
        // The date column is 16 wide whether or not there is a date.
        const size_t dateLength = strnlen(entry.dateText, 16);
        out.append(entry.dateText, dateLength);
        out.append(16 - dateLength + 2, ' ');
        AppendNumber(&out, entry.size, sizeWidth);
        out += "  ";
        AppendListedName(&out, entry.name);
        out += '\n';
    }
    AppendNumber(&out, static_cast<int64_t>(entries.size()), 0);
    out += entries.size() == 1 ? " entry\n" : " entries\n";
    return out;
}

std::string FormatJson(const std::vector<EntryInfo> &entries) {
    std::string out;
    out.reserve(entries.size() * 112 + 8);
    out += '[';
    for (size_t index = 0; index < entries.size(); ++index) {
        const EntryInfo &entry = entries[index];
        out += index == 0 ? "\n  {\"index\": " : ",\n  {\"index\": ";
        AppendNumber(&out, static_cast<int64_t>(index), 0);
        out += ", \"name\": ";
        AppendJsonString(&out, entry.name);
        out += ", \"date\": ";
        if (entry.dateText[0] == '\0') {
            out += "null";
        } else {
            AppendJsonString(&out, entry.dateText);
        }
        out += ", \"size\": ";
        AppendNumber(&out, entry.size, 0);
        out += '}';
    }
    out += entries.empty() ? "]\n" : "\n]\n";
    return out;
}

// The whole listing leaves in one write: a thousand lines cost less than
// starting the process.
int WriteOut(const std::string &text) {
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
    if (opened->entries.size() == static_cast<size_t>(kModuleEntryLimit)) {
        Complain("%s: listing stopped at the module's limit of %d entries; the archive may hold more",
                 options.archive, kModuleEntryLimit);
    }
    return code;
}

// The entry an argument names: an index, or the first entry whose name is
// the argument, raw or as the listing prints it.  -1 when there is none.
int32_t FindMember(const std::vector<EntryInfo> &entries, const MemberRequest &request) {
    if (!request.byName && IsAllDigits(request.text)) {
        if (strlen(request.text) > 10) return -1;
        const long long index = strtoll(request.text, nullptr, 10);
        return index < static_cast<long long>(entries.size()) ? static_cast<int32_t>(index) : -1;
    }
    for (size_t index = 0; index < entries.size(); ++index) {
        if (strcmp(entries[index].name, request.text) == 0) return static_cast<int32_t>(index);
    }
    for (size_t index = 0; index < entries.size(); ++index) {
        if (ListedName(entries[index].name) == request.text) return static_cast<int32_t>(index);
    }
    return -1;
}

bool IsDirectoryEntry(const EntryInfo &entry) {
    const size_t length = strlen(entry.name);
    return length > 0 && entry.name[length - 1] == '/';
}

// Where the module puts a member: the name after its last '/', else after
// its last '\\'.  Only for saying so with -v.
const char *ExtractedFileName(const char *name) {
    if (const char *slash = strrchr(name, '/')) return slash + 1;
    if (const char *backslash = strrchr(name, '\\')) return backslash + 1;
    return name;
}

void FormatBytes(int64_t bytes, char *text, size_t size) {
    if (bytes < 1024) {
        snprintf(text, size, "%lld B", static_cast<long long>(bytes));
        return;
    }
    const char *units[] = {"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    snprintf(text, size, "%.1f %s", value, units[unit]);
}

// The progress line of --all on a terminal, rewritten in place.
struct Progress {
    int shown = 0;
    int width = 0;
    int32_t members = 0;
    int64_t bytes = 0;
};

void ShowProgress(Progress *progress, int32_t membersDone, int64_t bytesDone) {
    char done[32];
    char total[32];
    FormatBytes(bytesDone, done, sizeof done);
    FormatBytes(progress->bytes, total, sizeof total);
    char line[160];
    int length = snprintf(line, sizeof line, "\rextracting: %d of %d members, %s of %s", membersDone,
                          progress->members, done, total);
    // A shorter line than the last one must cover what that one left.
    const int visible = length - 1;
    if (visible < progress->width) {
        length += snprintf(line + length, sizeof line - static_cast<size_t>(length), "%*s",
                           progress->width - visible, "");
    }
    progress->width = visible > progress->width ? visible : progress->width;
    fwrite(line, 1, static_cast<size_t>(length), stderr);
    fflush(stderr);
    progress->shown = 1;
}

// Before a message, the progress line is ended so that the message starts
// on a line of its own.
void BreakProgress(Progress *progress) {
    if (progress->shown) fputc('\n', stderr);
    progress->shown = 0;
    progress->width = 0;
}

int RunExtract(const Options &options, const Reader &reader, OpenedArchive *opened) {
    char error[kHostErrorSize];
    const int where = HostCheckDirectory(options.directory, error);
    if (where != kHostIsDirectory) {
        Complain("%s: cannot extract into it: %s", options.directory, error);
        return kExitExtraction;
    }
    int code = OpenWithModule(reader, options.archive, opened);
    if (code != kExitOk) return code;
    const std::vector<EntryInfo> &entries = opened->entries;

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
                Complain("%s: no entry named %s", options.archive, ListedName(request.text).c_str());
                code = kExitNoMember;
            }
        }
    }

    Progress progress;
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
        const int32_t result = reader.table.extractEntry(opened->handle, index, options.directory, 0, 0);
        if (result != TR_OK) {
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
        bytesDone += entry.size;
        if (showProgress) ShowProgress(&progress, static_cast<int32_t>(i + 1), bytesDone);
    }
    BreakProgress(&progress);
    if (fflush(stdout) != 0) {
        Complain("cannot write to standard output");
        if (code < kExitOutput) code = kExitOutput;
    }
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const int parsed = ParseArguments(argc, argv, &options);
    if (parsed >= 0) return parsed;

    OpenedArchive opened;
    int code = OpenStream(options.archive, &opened.stream);
    if (code != kExitOk) return code;

    Reader reader;
    code = LoadReader(options, argc > 0 ? argv[0] : "", &reader);
    if (code == kExitOk) {
        code = strcmp(options.command, "list") == 0 ? RunList(options, reader, &opened)
                                                    : RunExtract(options, reader, &opened);
        CloseWithModule(reader, &opened);
    }
    UnloadReader(&reader);
    FileStreamClose(&opened.stream);
    return code;
}
